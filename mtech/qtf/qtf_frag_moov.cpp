#include "qtf_frag_moov.h"

#include "cwutil_err.h"
#include "pbase_log.h"
#include "qtf_scan_util.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

const cwu_class qtf_frag_moov_class = {"qtf_frag_moov", &qtf_frag_class};

static void _frag_moov_dealloc(void *obj) {
    qtf_frag_moov *me = static_cast<qtf_frag_moov *>(obj);
    free(me->tables);
    me->super_dealloc(obj);
}

static int _sample_next(qtf_frag *frag);

void qtf_frag_moov_init(qtf_frag_moov *frag) {
    qtf_frag_init(&frag->z);
    frag->z.z.clazz = &qtf_frag_moov_class;
    frag->super_dealloc = frag->z.z.dealloc;
    frag->z.z.dealloc = _frag_moov_dealloc;
    frag->z.sample_next = _sample_next;
    frag->sample_count = 0;
    frag->sample_sizes = nullptr;
    frag->common_sample_size = 0;
    frag->chunk_offsets32 = nullptr;
    frag->chunk_offsets = nullptr;
    frag->chunk_count = 0;
    frag->sample2chunk_entries = nullptr;
    frag->sample2chunk_count = 0;
    frag->sample2time_entries = nullptr;
    frag->sample2time_count = 0;
    frag->dts2pts_entries = nullptr;
    frag->dts2pts_count = 0;
    frag->sync_samples = nullptr;
    frag->sync_count = 0;
    frag->tables = nullptr;
    memset(&frag->walk, 0, sizeof frag->walk);
}

qtf_frag_moov *qtf_frag_moov_create(void) {
    qtf_frag_moov *frag = static_cast<qtf_frag_moov *>(
        cwu_obj_alloc(sizeof(qtf_frag_moov), "cannot alloc qtf_frag_moov object"));
    qtf_frag_moov_init(frag);
    return frag;
}

// ---------------------------------------------------------------------------
// Loading.

static int _find(qtf_atom *parent, const char *type, qtf_atom *out, const char *search_message) {
    int rc = qtf_find_atom_by_fourcc(parent, QTF_FOURCC(type[0], type[1], type[2], type[3]), out);
    if (rc < 0) return CWU_ERR_PASS(rc, "%s", search_message);
    return rc;
}

static int _find_required(qtf_atom *parent, const char *type, qtf_atom *out) {
    char search[48], missing[48];
    snprintf(search, sizeof search, "error searching for %s atom", type);
    snprintf(missing, sizeof missing, "%s atom not found", type);
    int rc = _find(parent, type, out, search);
    if (rc < 0) return rc;
    if (rc == 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "%s", missing);
    return 0;
}

static int _rewind_stbl(qtf_atom *stbl) {
    int rc = qtf_rewind(stbl);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot rewind stbl atom");
    return 0;
}

// Loading goes in three rounds: every table's atom is found and its entry
// count read; one allocation is made for all of them; each table is read
// into its place, converted and checked in one pass. The counts are bounded
// by the size of their atoms, so the allocation is bounded by the file.

namespace {

// One table of the track: its atom, its entry count, where it goes in the
// allocation and how many bytes it takes there.
struct _table {
    qtf_atom atom;
    bool present;
    int32_t count;
    size_t at, bytes;
};

enum { T_SIZES, T_CHUNKS, T_STSC, T_STTS, T_CTTS, T_STSS, T_COUNT };

struct _plan {
    _table t[T_COUNT];
    size_t total;
};

} // namespace

static int _plan_sizes(qtf_frag_moov *me, qtf_atom *stbl, _table *t) {
    int rc = _find_required(stbl, "stsz", &t->atom);
    if (rc < 0) return rc;
    int32_t common = 0;
    int32_t count = qtf_get_stsz_array(&t->atom, &common, nullptr, 0);
    if (count < 0) return CWU_ERR_PASS(count, "cannot get sample size count from stsz atom");
    me->sample_count = count;
    me->common_sample_size = common;
    if (common < 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid common sample size %d", common);
    // A common size is kept as it is: no table in the file, none here.
    t->present = common == 0 && count > 0;
    t->count = count;
    t->bytes = t->present ? size_t(count) * sizeof(int32_t) : 0;
    return 0;
}

static int _plan_chunks(qtf_frag_moov *, qtf_atom *stbl, _table *t) {
    int rc = _find(stbl, "stco", &t->atom, "error searching for stco atom");
    if (rc < 0) return rc;
    if (rc == 0) {
        if ((rc = _rewind_stbl(stbl)) < 0) return rc;
        rc = _find(stbl, "co64", &t->atom, "error searching for co64 atom");
        if (rc < 0) return rc;
        if (rc == 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "neither stco nor co64 atom found");
    }
    int32_t count = qtf_get_stco_array(&t->atom, nullptr, 0);
    if (count < 0) return CWU_ERR_PASS(count, "cannot get data offset from stco atom");
    const bool is64 = t->atom.fourcc == QTF_FOURCC('c', 'o', '6', '4');
    t->present = true;
    t->count = count;
    t->bytes = size_t(count > 0 ? count : 0) * (is64 ? sizeof(int64_t) : sizeof(uint32_t));
    return 0;
}

// The tables of entries: a required or optional atom and its count.
static int _plan_entries(qtf_atom *stbl, const char *type, bool required, size_t entry_size,
                         int32_t (*counter)(const qtf_atom *), const char *count_message,
                         _table *t) {
    int rc;
    if (required) {
        rc = _find_required(stbl, type, &t->atom);
        if (rc < 0) return rc;
    } else {
        char search[48];
        snprintf(search, sizeof search, "error searching for %s atom", type);
        rc = _find(stbl, type, &t->atom, search);
        if (rc <= 0) return rc;
    }
    int32_t count = counter(&t->atom);
    if (count < 0) return CWU_ERR_PASS(count, "%s", count_message);
    t->present = true;
    t->count = count;
    t->bytes = size_t(count > 0 ? count : 0) * entry_size;
    return 0;
}

static int32_t _stsc_count(const qtf_atom *a) {
    return qtf_get_stsc_array(a, nullptr, 0);
}
static int32_t _stts_count(const qtf_atom *a) {
    return qtf_get_stts_array(a, nullptr, 0);
}
static int32_t _ctts_count(const qtf_atom *a) {
    return qtf_get_ctts_array(a, nullptr, 0);
}
static int32_t _stss_count(const qtf_atom *a) {
    return qtf_get_stss_array(a, nullptr, 0);
}

static int _plan_tables(qtf_frag_moov *me, qtf_atom *stbl, _plan *plan) {
    memset(plan, 0, sizeof *plan);
    _table *t = plan->t;
    int rc;
    if ((rc = _rewind_stbl(stbl)) < 0 || (rc = _plan_sizes(me, stbl, &t[T_SIZES])) < 0) return rc;
    if ((rc = _rewind_stbl(stbl)) < 0 || (rc = _plan_chunks(me, stbl, &t[T_CHUNKS])) < 0) return rc;
    if ((rc = _rewind_stbl(stbl)) < 0 ||
        (rc = _plan_entries(stbl, "stsc", true, sizeof(qtf_stsc_entry), _stsc_count,
                            "cannot get sample to chunk mapping from stsc atom", &t[T_STSC])) < 0)
        return rc;
    if ((rc = _rewind_stbl(stbl)) < 0 ||
        (rc = _plan_entries(stbl, "stts", true, sizeof(qtf_stts_entry), _stts_count,
                            "cannot get sample to time mapping from stts atom", &t[T_STTS])) < 0)
        return rc;
    if ((rc = _rewind_stbl(stbl)) < 0 ||
        (rc = _plan_entries(stbl, "ctts", false, sizeof(qtf_ctts_entry), _ctts_count,
                            "error reading ctts atom", &t[T_CTTS])) < 0)
        return rc;
    // An empty ctts gives no composition offsets.
    if (t[T_CTTS].count == 0) t[T_CTTS].present = false;
    if (me->sample_count > 0) {
        if ((rc = _rewind_stbl(stbl)) < 0) return rc;
        if ((rc = _plan_entries(stbl, "stss", false, sizeof(int32_t), _stss_count,
                                "error reading stss atom", &t[T_STSS])) < 0)
            return rc;
        if (!t[T_STSS].present) pbase_log(PBASE_LOG_WARNING, "qtf_frag_moov", "no stss atom found");
        // An empty table still says that no sample is a sync sample.
        else if (t[T_STSS].count == 0)
            t[T_STSS].bytes = sizeof(int32_t);
    }
    size_t at = 0;
    for (_table &table : plan->t) {
        if (!table.present) table.bytes = 0;
        table.at = at;
        at += (table.bytes + 7) & ~size_t(7);
    }
    plan->total = at;
    return 0;
}

// Messages of an allocation that fails, by the first table it was for.
static const char *const _alloc_messages[T_COUNT] = {
    "cannot alloc sample size array",     "cannot alloc chunk offset array",
    "cannot alloc sample to chunk array", "cannot alloc sample to time array",
    "cannot alloc cts to pts array",      "cannot alloc sample sync array"};

// Tables from this size on have their pages put in place at once, rather
// than one fault at a time while the reads fill them.
constexpr size_t POPULATE_FROM = size_t(256) << 10;

static int _alloc_tables(qtf_frag_moov *me, const _plan &plan) {
    if (plan.total == 0) return 0;
    me->tables = malloc(plan.total);
    if (!me->tables) {
        int first = 0;
        while (first < T_COUNT - 1 && plan.t[first].bytes == 0)
            first++;
        return CWU_ERR(cwu_err_from_errno_value(errno ? errno : ENOMEM), "%s",
                       _alloc_messages[first]);
    }
#ifdef MADV_POPULATE_WRITE
    if (plan.total >= POPULATE_FROM) {
        // Whole pages inside the allocation; a kernel without the advice
        // simply faults them in as before.
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        const uintptr_t from = (uintptr_t(me->tables) + page - 1) & ~(page - 1);
        const uintptr_t to = (uintptr_t(me->tables) + plan.total) & ~(page - 1);
        if (to > from)
            (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
    }
#endif
    return 0;
}

template <typename T> static T *_place(qtf_frag_moov *me, const _table &t) {
    return t.bytes ? reinterpret_cast<T *>(static_cast<char *>(me->tables) + t.at) : nullptr;
}

static int _fill_sizes(qtf_frag_moov *me, const _table &t) {
    if (!t.bytes) return 0;
    me->sample_sizes = _place<int32_t>(me, t);
    int rc = qtf_get_stsz_array(&t.atom, nullptr, me->sample_sizes, t.count);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot get sample sizes from stsz atom");
    for (int32_t i = 0; i < t.count; i++) {
        if (me->sample_sizes[i] < 0)
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid size %u of sample %d",
                           static_cast<uint32_t>(me->sample_sizes[i]), i);
    }
    return 0;
}

static int _fill_chunks(qtf_frag_moov *me, const _table &t) {
    me->chunk_count = t.count;
    if (!t.bytes) return 0;
    if (t.atom.fourcc == QTF_FOURCC('c', 'o', '6', '4')) {
        me->chunk_offsets = _place<int64_t>(me, t);
        int rc = qtf_get_stco_array(&t.atom, me->chunk_offsets, t.count);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot get data offset from stco atom");
        for (int32_t i = 0; i < t.count; i++) {
            if (me->chunk_offsets[i] < 0 || me->chunk_offsets[i] > QTF_FRAG_MAX_OFFSET)
                return CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid offset %lld of chunk %d",
                               static_cast<long long>(me->chunk_offsets[i]), i);
        }
        return 0;
    }
    // 32-bit offsets stay 32-bit words: every one is a valid offset, and the
    // table takes half the memory of widened ones. They follow the header
    // whose count the planning read.
    me->chunk_offsets32 = _place<uint32_t>(me, t);
    qtf_cur cur = _qtf_cur_at(&t.atom, t.atom.offset + 8);
    int rc =
        _qtf_cur_words(&cur, reinterpret_cast<int32_t *>(me->chunk_offsets32), size_t(t.count));
    if (rc < 0) {
        rc = CWU_ERR_PASS(rc, "cannot get data from stco atom");
        return CWU_ERR_PASS(rc, "cannot get data offset from stco atom");
    }
    return 0;
}

static int _fill_stsc(qtf_frag_moov *me, const _table &t) {
    me->sample2chunk_count = t.count;
    if (!t.bytes) return 0;
    me->sample2chunk_entries = _place<qtf_stsc_entry>(me, t);
    int rc = qtf_get_stsc_array(&t.atom, me->sample2chunk_entries, t.count);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot get sample to chunk mapping from stsc atom");
    // The walk relies on entries that start at chunk 1, in increasing chunk
    // order, each with at least one sample per chunk.
    for (int32_t i = 0; i < t.count; i++) {
        const qtf_stsc_entry &e = me->sample2chunk_entries[i];
        const int32_t previous = i == 0 ? 0 : me->sample2chunk_entries[i - 1].first_chunk;
        if (e.samples_per_chunk <= 0 || e.first_chunk <= previous || (i == 0 && e.first_chunk != 1))
            return CWU_ERR(CWU_ERR_BAD_FORMAT,
                           "invalid stsc entry %d (first chunk %d, %d samples per chunk)", i,
                           e.first_chunk, e.samples_per_chunk);
    }
    return 0;
}

static int _fill_stts(qtf_frag_moov *me, const _table &t) {
    me->sample2time_count = t.count;
    if (!t.bytes) return 0;
    me->sample2time_entries = _place<qtf_stts_entry>(me, t);
    int rc = qtf_get_stts_array(&t.atom, me->sample2time_entries, t.count);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot get sample to time mapping from stts atom");
    for (int32_t i = 0; i < t.count; i++) {
        if (me->sample2time_entries[i].sample_count < 0)
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid sample count in stts entry %d", i);
    }
    return 0;
}

static int _fill_ctts(qtf_frag_moov *me, const _table &t) {
    if (!t.present) return 0;
    me->dts2pts_count = t.count;
    me->dts2pts_entries = _place<qtf_ctts_entry>(me, t);
    int rc = qtf_get_ctts_array(&t.atom, me->dts2pts_entries, t.count);
    if (rc < 0) return CWU_ERR_PASS(rc, "error reading ctts atom");
    for (int32_t i = 0; i < t.count; i++) {
        if (me->dts2pts_entries[i].sample_count < 0)
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid sample count in ctts entry %d", i);
    }
    return 0;
}

static int _fill_stss(qtf_frag_moov *me, const _table &t) {
    if (!t.present) return 0;
    me->sync_samples = _place<int32_t>(me, t);
    me->sync_count = t.count;
    if (t.count > 0) {
        int rc = qtf_get_stss_array(&t.atom, me->sync_samples, t.count);
        if (rc < 0) return CWU_ERR_PASS(rc, "error reading stss atom");
    }
    return 0;
}

int qtf_frag_moov_open(qtf_frag_moov *me, const qtf_atom *trak) {
    me->z.file = trak->file;
    qtf_atom t = *trak, mdia, minf, stbl;
    int rc = qtf_rewind(&t);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot rewind trak atom");
    if ((rc = _find_required(&t, "mdia", &mdia)) < 0 ||
        (rc = _find_required(&mdia, "minf", &minf)) < 0 ||
        (rc = _find_required(&minf, "stbl", &stbl)) < 0)
        return rc;
    _plan plan;
    if ((rc = _plan_tables(me, &stbl, &plan)) < 0 || (rc = _alloc_tables(me, plan)) < 0) return rc;
    if ((rc = _fill_sizes(me, plan.t[T_SIZES])) < 0 ||
        (rc = _fill_chunks(me, plan.t[T_CHUNKS])) < 0 ||
        (rc = _fill_stsc(me, plan.t[T_STSC])) < 0 || (rc = _fill_stts(me, plan.t[T_STTS])) < 0 ||
        (rc = _fill_ctts(me, plan.t[T_CTTS])) < 0 || (rc = _fill_stss(me, plan.t[T_STSS])) < 0)
        return rc;
    // The first step reads entry 0 of these tables.
    if (me->sample_count > 0 &&
        (me->chunk_count == 0 || me->sample2chunk_count == 0 || me->sample2time_count == 0))
        return CWU_ERR(
            CWU_ERR_BAD_FORMAT, "%d samples but %d chunks, %d sample to chunk and %d time entries",
            me->sample_count, me->chunk_count, me->sample2chunk_count, me->sample2time_count);
    return 0;
}

// ---------------------------------------------------------------------------
// Stepping.

static int _inconsistent(qtf_frag_moov *me, const char *what) {
    int rc = CWU_ERR(CWU_ERR_BAD_FORMAT, "inconsistent sample tables: %s (sample %d of %d)", what,
                     me->walk.sample_index, me->sample_count);
    me->z.error = rc;
    return rc;
}

static inline int64_t _chunk_offset(const qtf_frag_moov *me, int32_t c) {
    return me->chunk_offsets32 ? int64_t(me->chunk_offsets32[c]) : me->chunk_offsets[c];
}

static inline int32_t _size_of(const qtf_frag_moov *me, int32_t s) {
    return me->sample_sizes ? me->sample_sizes[s] : me->common_sample_size;
}

// Chunks covered by sample-to-chunk entry i.
static int32_t _chunks_of_entry(const qtf_frag_moov *me, int32_t i) {
    if (i == me->sample2chunk_count - 1)
        return me->chunk_count - me->sample2chunk_entries[i].first_chunk + 1;
    return me->sample2chunk_entries[i + 1].first_chunk - me->sample2chunk_entries[i].first_chunk;
}

// Moves a time or composition entry index to the next entry that has
// samples, from `from` on; false when none is left.
template <typename entry>
static bool _next_entry(const entry *entries, int32_t count, int32_t from, int32_t *index,
                        int32_t *rem) {
    for (int32_t i = from; i < count; i++) {
        if (entries[i].sample_count > 0) {
            *index = i;
            *rem = entries[i].sample_count;
            return true;
        }
    }
    return false;
}

template <typename entry>
static bool _used_up(const entry *entries, int32_t count, int32_t index, int32_t rem) {
    if (rem != 1) return false;
    for (int32_t i = index + 1; i < count; i++)
        if (entries[i].sample_count != 0) return false;
    return true;
}

// The sync table's entry at index, or a number above every sample's past
// its end.
static int64_t _sync_at(const qtf_frag_moov *me, int32_t index) {
    return index < me->sync_count ? int64_t(me->sync_samples[index]) : INT64_MAX;
}

// Whether the current sample is a sync sample: the table's index moves past
// the entries below the sample's number, and the entry it rests on says.
static inline void _set_sync(qtf_frag_moov *me) {
    qtf_frag_moov_walk &w = me->walk;
    if (!me->sync_samples) {
        me->z.sync = true;
        return;
    }
    const int64_t number = int64_t(w.sample_index) + 1;
    while (w.next_sync < number)
        w.next_sync = _sync_at(me, ++w.sync_index);
    me->z.sync = w.next_sync == number;
}

static int _sample_first(qtf_frag_moov *me) {
    qtf_frag_moov_walk &w = me->walk;
    if (me->sample_count == 0) {
        w.ended = true;
        return QTF_FRAG_END;
    }
    memset(&w, 0, sizeof w);
    w.started = true;
    w.next_sync = me->sync_samples ? _sync_at(me, 0) : INT64_MAX;
    w._c_s_rem = me->sample2chunk_entries[0].samples_per_chunk;
    w._s2c_c_rem = _chunks_of_entry(me, 0);
    if (w._s2c_c_rem <= 0) return _inconsistent(me, "no chunk for the first sample-to-chunk entry");
    if (!_next_entry(me->sample2time_entries, me->sample2time_count, 0, &w._s2t_idx, &w._s2t_s_rem))
        return _inconsistent(me, "time-to-sample table without samples");
    me->z.duration = me->sample2time_entries[w._s2t_idx].sample_delta;
    me->z.composition_offset = 0;
    if (me->dts2pts_entries) {
        if (!_next_entry(me->dts2pts_entries, me->dts2pts_count, 0, &w._d2p_idx, &w._d2p_rem))
            return _inconsistent(me, "composition offset table without samples");
        me->z.composition_offset = me->dts2pts_entries[w._d2p_idx].sample_offset;
    }
    me->z.size = _size_of(me, 0);
    me->z.offset = _chunk_offset(me, 0);
    _set_sync(me);
    return QTF_FRAG_SAMPLE;
}

// The step after the last sample: every table must be used up exactly.
static int _sample_after_last(qtf_frag_moov *me) {
    qtf_frag_moov_walk &w = me->walk;
    if (w._c_idx != me->chunk_count - 1 || w._s2c_idx != me->sample2chunk_count - 1 ||
        w._c_s_rem != 1 || w._s2c_c_rem != 1)
        return _inconsistent(me, "chunks left after the last sample");
    if (!_used_up(me->sample2time_entries, me->sample2time_count, w._s2t_idx, w._s2t_s_rem))
        return _inconsistent(me, "time-to-sample entries left after the last sample");
    if (me->dts2pts_entries &&
        !_used_up(me->dts2pts_entries, me->dts2pts_count, w._d2p_idx, w._d2p_rem))
        return _inconsistent(me, "composition offsets left after the last sample");
    w.ended = true;
    return QTF_FRAG_END;
}

// The current sample opens the next chunk: 0, or the failure of tables that
// contradict each other.
static inline __attribute__((always_inline)) int _next_chunk(qtf_frag_moov *me) {
    qtf_frag_moov_walk &w = me->walk;
    if (++w._c_idx >= me->chunk_count)
        return _inconsistent(me, "more samples than the chunks hold");
    if (--w._s2c_c_rem == 0) {
        if (++w._s2c_idx >= me->sample2chunk_count)
            return _inconsistent(me, "sample-to-chunk entries used up");
        if (w._c_idx != me->sample2chunk_entries[w._s2c_idx].first_chunk - 1)
            return _inconsistent(me, "sample-to-chunk entry out of step with the chunks");
        w._s2c_c_rem = _chunks_of_entry(me, w._s2c_idx);
        if (w._s2c_c_rem <= 0) return _inconsistent(me, "sample-to-chunk entry without chunks");
    }
    me->z.offset = _chunk_offset(me, w._c_idx);
    w._c_s_rem = me->sample2chunk_entries[w._s2c_idx].samples_per_chunk;
    return 0;
}

// One step from the current sample to the next. The state of the walk
// carries everything a step needs: the common step (a sample in the same
// chunk, the same time and composition entries) only counts down and adds.
static inline __attribute__((always_inline)) int _sample_following(qtf_frag_moov *me) {
    qtf_frag_moov_walk &w = me->walk;
    if (w.sample_index >= me->sample_count - 1) return _sample_after_last(me);
    const int32_t s = ++w.sample_index;
    if (--w._c_s_rem > 0) {
        me->z.offset += me->z.size;
    } else {
        int rc = _next_chunk(me);
        if (rc < 0) return rc;
    }
    if (me->z.offset > QTF_FRAG_MAX_OFFSET) return _inconsistent(me, "sample offset out of range");
    me->z.size = _size_of(me, s);
    if (--w._s2t_s_rem == 0) {
        if (!_next_entry(me->sample2time_entries, me->sample2time_count, w._s2t_idx + 1,
                         &w._s2t_idx, &w._s2t_s_rem))
            return _inconsistent(me, "time-to-sample entries used up");
        me->z.duration = me->sample2time_entries[w._s2t_idx].sample_delta;
    }
    if (me->dts2pts_entries && --w._d2p_rem == 0) {
        if (!_next_entry(me->dts2pts_entries, me->dts2pts_count, w._d2p_idx + 1, &w._d2p_idx,
                         &w._d2p_rem))
            return _inconsistent(me, "composition offsets used up");
        me->z.composition_offset = me->dts2pts_entries[w._d2p_idx].sample_offset;
    }
    _set_sync(me);
    return QTF_FRAG_SAMPLE;
}

static int _sample_next(qtf_frag *frag) {
    qtf_frag_moov *me = reinterpret_cast<qtf_frag_moov *>(frag);
    if (frag->error) return CWU_ERR_PASS(frag->error, "qtf frag in error");
    if (me->walk.ended) return QTF_FRAG_END;
    // Without a data limit no step is taken back: nothing to keep.
    if (frag->data_limit <= 0) return me->walk.started ? _sample_following(me) : _sample_first(me);
    // Kept to step back when the next sample is beyond the data limit.
    const qtf_frag_moov_walk walk = me->walk;
    const qtf_frag_sample kept = _qtf_frag_keep(frag);
    int rc = me->walk.started ? _sample_following(me) : _sample_first(me);
    if (rc == QTF_FRAG_SAMPLE && _qtf_frag_step_back_past_limit(frag, kept)) {
        me->walk = walk;
        return QTF_FRAG_NOT_YET;
    }
    return rc;
}
