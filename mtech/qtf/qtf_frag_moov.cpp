#include "qtf_frag_moov.h"

#include "cwutil_err.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

const cwu_class qtf_frag_moov_class = {"qtf_frag_moov", &qtf_frag_class};

static void _frag_moov_dealloc(void *obj) {
    qtf_frag_moov *me = static_cast<qtf_frag_moov *>(obj);
    free(me->sample_sizes);
    free(me->chunk_offsets);
    free(me->sample2chunk_entries);
    free(me->sample2time_entries);
    free(me->dts2pts_entries);
    free(me->sync_samples);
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

// A table array for count entries (none for 0); counts are bounded by the
// size of their atom, so the allocation is bounded by the file.
static int _alloc(void **out, int32_t count, size_t entry_size, const char *message) {
    *out = nullptr;
    if (count <= 0) return 0;
    *out = malloc(static_cast<size_t>(count) * entry_size);
    if (!*out) return CWU_ERR(cwu_err_from_errno_value(errno ? errno : ENOMEM), "%s", message);
    return 0;
}

static int _load_sizes(qtf_frag_moov *me, qtf_atom *stbl) {
    qtf_atom stsz;
    int rc = _find_required(stbl, "stsz", &stsz);
    if (rc < 0) return rc;
    int32_t common = 0;
    int32_t count = qtf_get_stsz_array(&stsz, &common, nullptr, 0);
    if (count < 0) return CWU_ERR_PASS(count, "cannot get sample size count from stsz atom");
    me->sample_count = count;
    me->common_sample_size = common;
    if (common < 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid common sample size %d", common);
    if (common != 0 || count == 0) return 0;
    void *sizes;
    if ((rc = _alloc(&sizes, count, sizeof(int32_t), "cannot alloc sample size array")) < 0)
        return rc;
    me->sample_sizes = static_cast<int32_t *>(sizes);
    rc = qtf_get_stsz_array(&stsz, nullptr, me->sample_sizes, count);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot get sample sizes from stsz atom");
    for (int32_t i = 0; i < count; i++) {
        if (me->sample_sizes[i] < 0)
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid size %u of sample %d",
                           static_cast<uint32_t>(me->sample_sizes[i]), i);
    }
    return 0;
}

static int _load_chunks(qtf_frag_moov *me, qtf_atom *stbl) {
    qtf_atom stco;
    int rc = _find(stbl, "stco", &stco, "error searching for stco atom");
    if (rc < 0) return rc;
    if (rc == 0) {
        if ((rc = _rewind_stbl(stbl)) < 0) return rc;
        rc = _find(stbl, "co64", &stco, "error searching for co64 atom");
        if (rc < 0) return rc;
        if (rc == 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "neither stco nor co64 atom found");
    }
    int32_t count = qtf_get_stco_array(&stco, nullptr, 0);
    if (count < 0) return CWU_ERR_PASS(count, "cannot get data offset from stco atom");
    void *offsets;
    if ((rc = _alloc(&offsets, count, sizeof(int64_t), "cannot alloc chunk offset array")) < 0)
        return rc;
    me->chunk_offsets = static_cast<int64_t *>(offsets);
    me->chunk_count = count;
    if (count > 0 && (rc = qtf_get_stco_array(&stco, me->chunk_offsets, count)) < 0)
        return CWU_ERR_PASS(rc, "cannot get data offset from stco atom");
    for (int32_t i = 0; i < count; i++) {
        if (me->chunk_offsets[i] < 0 || me->chunk_offsets[i] > QTF_FRAG_MAX_OFFSET)
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid offset %lld of chunk %d",
                           static_cast<long long>(me->chunk_offsets[i]), i);
    }
    return 0;
}

static int _load_stsc(qtf_frag_moov *me, qtf_atom *stbl) {
    qtf_atom stsc;
    int rc = _find_required(stbl, "stsc", &stsc);
    if (rc < 0) return rc;
    int32_t count = qtf_get_stsc_array(&stsc, nullptr, 0);
    if (count < 0) return CWU_ERR_PASS(count, "cannot get sample to chunk mapping from stsc atom");
    void *entries;
    if ((rc = _alloc(&entries, count, sizeof(qtf_stsc_entry),
                     "cannot alloc sample to chunk array")) < 0)
        return rc;
    me->sample2chunk_entries = static_cast<qtf_stsc_entry *>(entries);
    me->sample2chunk_count = count;
    if (count > 0 && (rc = qtf_get_stsc_array(&stsc, me->sample2chunk_entries, count)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample to chunk mapping from stsc atom");
    // The walk relies on entries that start at chunk 1, in increasing chunk
    // order, each with at least one sample per chunk.
    for (int32_t i = 0; i < count; i++) {
        const qtf_stsc_entry &e = me->sample2chunk_entries[i];
        const int32_t previous = i == 0 ? 0 : me->sample2chunk_entries[i - 1].first_chunk;
        if (e.samples_per_chunk <= 0 || e.first_chunk <= previous || (i == 0 && e.first_chunk != 1))
            return CWU_ERR(CWU_ERR_BAD_FORMAT,
                           "invalid stsc entry %d (first chunk %d, %d samples per chunk)", i,
                           e.first_chunk, e.samples_per_chunk);
    }
    return 0;
}

static int _load_stts(qtf_frag_moov *me, qtf_atom *stbl) {
    qtf_atom stts;
    int rc = _find_required(stbl, "stts", &stts);
    if (rc < 0) return rc;
    int32_t count = qtf_get_stts_array(&stts, nullptr, 0);
    if (count < 0) return CWU_ERR_PASS(count, "cannot get sample to time mapping from stts atom");
    void *entries;
    if ((rc = _alloc(&entries, count, sizeof(qtf_stts_entry),
                     "cannot alloc sample to time array")) < 0)
        return rc;
    me->sample2time_entries = static_cast<qtf_stts_entry *>(entries);
    me->sample2time_count = count;
    if (count > 0 && (rc = qtf_get_stts_array(&stts, me->sample2time_entries, count)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample to time mapping from stts atom");
    for (int32_t i = 0; i < count; i++) {
        if (me->sample2time_entries[i].sample_count < 0)
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid sample count in stts entry %d", i);
    }
    return 0;
}

static int _load_ctts(qtf_frag_moov *me, qtf_atom *stbl) {
    qtf_atom ctts;
    int rc = _find(stbl, "ctts", &ctts, "error searching for ctts atom");
    if (rc <= 0) return rc;
    int32_t count = qtf_get_ctts_array(&ctts, nullptr, 0);
    if (count < 0) return CWU_ERR_PASS(count, "error reading ctts atom");
    void *entries;
    if ((rc = _alloc(&entries, count, sizeof(qtf_ctts_entry), "cannot alloc cts to pts array")) < 0)
        return rc;
    me->dts2pts_entries = static_cast<qtf_ctts_entry *>(entries);
    me->dts2pts_count = count;
    if (count > 0 && (rc = qtf_get_ctts_array(&ctts, me->dts2pts_entries, count)) < 0)
        return CWU_ERR_PASS(rc, "error reading ctts atom");
    for (int32_t i = 0; i < count; i++) {
        if (me->dts2pts_entries[i].sample_count < 0)
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid sample count in ctts entry %d", i);
    }
    return 0;
}

static int _load_stss(qtf_frag_moov *me, qtf_atom *stbl) {
    qtf_atom stss;
    int rc = _find(stbl, "stss", &stss, "error searching for stss atom");
    if (rc < 0) return rc;
    if (rc == 0) {
        printf("qtf_frag_moov: WARNING: no stss atom found\n");
        return 0;
    }
    int32_t count = qtf_get_stss_array(&stss, nullptr, 0);
    if (count < 0) return CWU_ERR_PASS(count, "error reading stss atom");
    void *numbers;
    // An empty table still says that no sample is a sync sample.
    if ((rc = _alloc(&numbers, count > 0 ? count : 1, sizeof(int32_t),
                     "cannot alloc sample sync array")) < 0)
        return rc;
    me->sync_samples = static_cast<int32_t *>(numbers);
    me->sync_count = count;
    if (count > 0 && (rc = qtf_get_stss_array(&stss, me->sync_samples, count)) < 0)
        return CWU_ERR_PASS(rc, "error reading stss atom");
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
    typedef int (*loader)(qtf_frag_moov *, qtf_atom *);
    const loader loaders[] = {_load_sizes, _load_chunks, _load_stsc, _load_stts, _load_ctts};
    for (loader load : loaders) {
        if ((rc = _rewind_stbl(&stbl)) < 0 || (rc = load(me, &stbl)) < 0) return rc;
    }
    if (me->sample_count > 0) {
        if ((rc = _rewind_stbl(&stbl)) < 0 || (rc = _load_stss(me, &stbl)) < 0) return rc;
        // The first step reads entry 0 of these tables.
        if (me->chunk_count == 0 || me->sample2chunk_count == 0 || me->sample2time_count == 0)
            return CWU_ERR(CWU_ERR_BAD_FORMAT,
                           "%d samples but %d chunks, %d sample to chunk and %d time entries",
                           me->sample_count, me->chunk_count, me->sample2chunk_count,
                           me->sample2time_count);
    }
    if (me->dts2pts_count == 0) {
        // An empty ctts gives no composition offsets.
        free(me->dts2pts_entries);
        me->dts2pts_entries = nullptr;
    }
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

static int32_t _size_of(const qtf_frag_moov *me, int32_t s) {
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

static void _set_sync(qtf_frag_moov *me) {
    qtf_frag_moov_walk &w = me->walk;
    if (!me->sync_samples) {
        me->z.sync = true;
        return;
    }
    const int32_t number = w.sample_index + 1;
    while (w.sync_index < me->sync_count && me->sync_samples[w.sync_index] < number)
        w.sync_index++;
    me->z.sync = w.sync_index < me->sync_count && me->sync_samples[w.sync_index] == number;
}

static int _sample_first(qtf_frag_moov *me) {
    qtf_frag_moov_walk &w = me->walk;
    if (me->sample_count == 0) {
        w.ended = true;
        return QTF_FRAG_END;
    }
    memset(&w, 0, sizeof w);
    w.started = true;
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
    me->z.offset = me->chunk_offsets[0];
    _set_sync(me);
    return QTF_FRAG_SAMPLE;
}

static int _sample_following(qtf_frag_moov *me) {
    qtf_frag_moov_walk &w = me->walk;
    if (w.sample_index == me->sample_count - 1) {
        // Every table must be used up exactly.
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
    const int32_t previous_size = me->z.size;
    const int32_t s = ++w.sample_index;
    if (--w._c_s_rem > 0) {
        me->z.offset += previous_size;
    } else {
        // The sample opens the next chunk.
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
        me->z.offset = me->chunk_offsets[w._c_idx];
        w._c_s_rem = me->sample2chunk_entries[w._s2c_idx].samples_per_chunk;
    }
    if (me->z.offset > QTF_FRAG_MAX_OFFSET) return _inconsistent(me, "sample offset out of range");
    me->z.size = _size_of(me, s);
    if (--w._s2t_s_rem == 0) {
        if (!_next_entry(me->sample2time_entries, me->sample2time_count, w._s2t_idx + 1,
                         &w._s2t_idx, &w._s2t_s_rem))
            return _inconsistent(me, "time-to-sample entries used up");
        me->z.duration = me->sample2time_entries[w._s2t_idx].sample_delta;
    }
    if (me->dts2pts_entries) {
        if (--w._d2p_rem == 0) {
            if (!_next_entry(me->dts2pts_entries, me->dts2pts_count, w._d2p_idx + 1, &w._d2p_idx,
                             &w._d2p_rem))
                return _inconsistent(me, "composition offsets used up");
        }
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
