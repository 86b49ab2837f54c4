#include "qtf_frag_moof.h"
#include "qtf_scan_util.h"

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_obj_list.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

const cwu_class qtf_frag_moof_class = {"qtf_frag_moof", &qtf_frag_class};

static void _frag_moof_dealloc(void *obj) {
    qtf_frag_moof *me = static_cast<qtf_frag_moof *>(obj);
    for (int32_t i = 0; i < me->run_count; i++)
        free(me->runs[i].table);
    free(me->runs);
    me->super_dealloc(obj);
}

static int _sample_next(qtf_frag *frag);

void qtf_frag_moof_init(qtf_frag_moof *frag) {
    qtf_frag_init(&frag->z);
    frag->z.z.clazz = &qtf_frag_moof_class;
    frag->super_dealloc = frag->z.z.dealloc;
    frag->z.z.dealloc = _frag_moof_dealloc;
    frag->z.sample_next = _sample_next;
    frag->runs = nullptr;
    frag->run_count = 0;
    frag->run_max = 0;
    frag->base_data_offset = 0;
    frag->default_sample_size = 0;
    frag->default_sample_duration = 0;
    frag->default_sample_flags = 0;
    frag->data_end = 0;
    frag->run_index = 0;
    frag->sample_index = 0;
    frag->started = false;
    frag->ended = false;
}

qtf_frag_moof *qtf_frag_moof_create(void) {
    qtf_frag_moof *frag = static_cast<qtf_frag_moof *>(
        cwu_obj_alloc(sizeof(qtf_frag_moof), "cannot alloc qtf_frag_moof object"));
    qtf_frag_moof_init(frag);
    return frag;
}

int64_t qtf_frag_moof_get_data_end(const qtf_frag_moof *frag) {
    return frag->data_end;
}

// ---------------------------------------------------------------------------
// Loading.

static void _add_run(qtf_frag_moof *me, const qtf_trun_params &params, int32_t *table) {
    if (me->run_count == me->run_max) {
        me->runs = static_cast<qtf_frag_moof_run *>(
            cwu_grow_items(me->runs, &me->run_max, sizeof(qtf_frag_moof_run)));
    }
    me->runs[me->run_count++] = {params, table};
}

// Reads the per-sample table that follows a run header; its size was checked
// against the trun atom by qtf_get_trun_params.
static int _read_table(const qtf_atom *trun, const qtf_trun_params &p, int32_t **out) {
    *out = nullptr;
    if (p.words_per_sample <= 0 || p.sample_count <= 0) return 0;
    const size_t words =
        static_cast<size_t>(p.sample_count) * static_cast<size_t>(p.words_per_sample);
    int32_t *table = static_cast<int32_t *>(malloc(words * sizeof(int32_t)));
    if (!table)
        return CWU_ERR(cwu_err_from_errno_value(errno ? errno : ENOMEM), "cannot alloc trun array");
    qtf_cur cur = _qtf_cur_at(trun, p.table_offset);
    int rc = _qtf_cur_words(&cur, table, words);
    if (rc < 0) {
        free(table);
        return CWU_ERR_PASS(rc, "trun read error");
    }
    *out = table;
    return 0;
}

static int32_t _word(const qtf_frag_moof_run &r, int32_t index, int32_t i, int32_t fallback) {
    return index >= 0 ? r.table[index + i * r.params.words_per_sample] : fallback;
}

// The end of the furthest sample byte, following the runs the way the steps
// do; it stops at the first run the steps would refuse.
static int64_t _data_end(const qtf_frag_moof *me) {
    int64_t offset = me->base_data_offset, end = 0;
    int32_t size = 0;
    for (int32_t r = 0; r < me->run_count; r++) {
        const qtf_frag_moof_run &run = me->runs[r];
        const int32_t n = run.params.sample_count;
        if (n <= 0) break;
        if (run.params.flags & QTF_TRUN_DATA_OFFSET)
            offset = me->base_data_offset + run.params.data_offset;
        else
            offset += size;
        if (offset < 0 || offset > QTF_FRAG_MAX_OFFSET) break;
        if (run.params.size_index < 0) {
            // Every sample of the run has the default size.
            size = me->default_sample_size;
            if (size < 0) break;
            offset += static_cast<int64_t>(n - 1) * size;
            end = offset + size > end ? offset + size : end;
            continue;
        }
        for (int32_t i = 0; i < n; i++) {
            if (i > 0) offset += size;
            if (offset > QTF_FRAG_MAX_OFFSET) return end;
            size = _word(run, run.params.size_index, i, 0);
            if (size < 0) return end;
            end = offset + size > end ? offset + size : end;
        }
    }
    return end;
}

static void _set_defaults(qtf_frag_moof *me, const qtf_trex_params *trex) {
    if (!trex) return;
    if (trex->default_sample_size != 0) me->default_sample_size = trex->default_sample_size;
    if (trex->default_sample_duration != 0)
        me->default_sample_duration = trex->default_sample_duration;
    me->default_sample_flags = trex->default_sample_flags;
}

// Loads the runs of a traf whose header was read into hd.
static int _load_traf(qtf_frag_moof *me, qtf_atom traf, const qtf_tfhd_params &hd) {
    if (!(hd.flags & QTF_TFHD_BASE_DATA_OFFSET))
        return CWU_ERR(CWU_ERR_NOT_IMPLEMENTED, "missing base_data_offset");
    if (hd.base_data_offset < 0 || hd.base_data_offset > QTF_FRAG_MAX_OFFSET)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid base_data_offset %lld",
                       static_cast<long long>(hd.base_data_offset));
    me->base_data_offset = hd.base_data_offset;
    if (hd.flags & QTF_TFHD_DEFAULT_SAMPLE_SIZE) me->default_sample_size = hd.default_sample_size;
    if (hd.flags & QTF_TFHD_DEFAULT_SAMPLE_DURATION)
        me->default_sample_duration = hd.default_sample_duration;
    if (hd.flags & QTF_TFHD_DEFAULT_SAMPLE_FLAGS)
        me->default_sample_flags = hd.default_sample_flags;
    for (;;) {
        qtf_atom trun;
        int rc = qtf_find_atom_by_fourcc(&traf, QTF_FOURCC('t', 'r', 'u', 'n'), &trun);
        if (rc < 0) return CWU_ERR_PASS(rc, "trun search error");
        if (rc == 0) break;
        qtf_trun_params p;
        if ((rc = qtf_get_trun_params(&trun, &p)) < 0) return CWU_ERR_PASS(rc, "trun read error");
        int32_t *table;
        if ((rc = _read_table(&trun, p, &table)) < 0) return rc;
        _add_run(me, p, table);
    }
    me->data_end = _data_end(me);
    return 0;
}

// The tfhd of a traf, searched from the traf's cursor on.
static int _read_tfhd(qtf_atom *traf, qtf_tfhd_params *hd) {
    qtf_atom tfhd;
    int rc = qtf_find_atom_by_fourcc(traf, QTF_FOURCC('t', 'f', 'h', 'd'), &tfhd);
    if (rc < 0) return CWU_ERR_PASS(rc, "error searching for tfhd atom");
    if (rc == 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "tfhd atom not found");
    if ((rc = qtf_get_tfhd_params(&tfhd, hd)) < 0) return CWU_ERR_PASS(rc, "tfhd read error");
    return 0;
}

int qtf_frag_moof_open(qtf_frag_moof *me, const qtf_atom *moof, int32_t track_id,
                       const qtf_trex_params *trex) {
    me->z.file = moof->file;
    _set_defaults(me, trex);
    qtf_atom m = *moof, traf;
    int rc = qtf_rewind(&m);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot rewind moof atom");
    qtf_tfhd_params hd;
    for (;;) {
        rc = qtf_find_atom_by_fourcc(&m, QTF_FOURCC('t', 'r', 'a', 'f'), &traf);
        if (rc < 0) return CWU_ERR_PASS(rc, "error searching for traf atom");
        if (rc == 0) {
            // A fragment may carry no run of this track (one traf per moof,
            // or a track without samples in this interval): nothing to step.
            return 0;
        }
        if ((rc = _read_tfhd(&traf, &hd)) < 0) return rc;
        if (hd.track_id == track_id) break;
    }
    return _load_traf(me, traf, hd);
}

int qtf_frag_moof_open_traf(qtf_frag_moof *me, const qtf_atom *traf, const qtf_trex_params *trex,
                            FILE *file) {
    me->z.file = file;
    _set_defaults(me, trex);
    if (!traf) return 0;
    qtf_atom t = *traf;
    int rc = qtf_rewind(&t);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot rewind traf atom");
    qtf_tfhd_params hd;
    if ((rc = _read_tfhd(&t, &hd)) < 0) return rc;
    return _load_traf(me, t, hd);
}

// ---------------------------------------------------------------------------
// Stepping.

static int _latch(qtf_frag_moof *me, int rc) {
    me->z.error = rc;
    return rc;
}

// A field of a table row, or the fallback when the run has no such field.
static inline int32_t _field(const int32_t *row, int32_t index, int32_t fallback) {
    return index >= 0 ? row[index] : fallback;
}

// Makes sample i of run r current. The sample's row of the run's table is
// found once; its fields are read from it.
static int _fill(qtf_frag_moof *me) {
    const qtf_frag_moof_run &run = me->runs[me->run_index];
    const qtf_trun_params &p = run.params;
    const int32_t i = me->sample_index;
    const int32_t *row = run.table ? run.table + size_t(i) * size_t(p.words_per_sample) : nullptr;
    if (i == 0 && (p.flags & QTF_TRUN_DATA_OFFSET))
        me->z.offset = me->base_data_offset + p.data_offset;
    else
        me->z.offset += me->z.size;
    me->z.size = _field(row, p.size_index, me->default_sample_size);
    me->z.duration = _field(row, p.duration_index, me->default_sample_duration);
    me->z.composition_offset = _field(row, p.composition_offset_index, 0);
    int32_t flags;
    if (i == 0 && (p.flags & QTF_TRUN_FIRST_SAMPLE_FLAGS))
        flags = p.first_sample_flags;
    else
        flags = _field(row, p.flags_index, me->default_sample_flags);
    me->z.sync = !(flags & QTF_SAMPLE_FLAG_NON_SYNC);
    if (me->z.size < 0)
        return _latch(me, CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid sample size %u",
                                  static_cast<uint32_t>(me->z.size)));
    if (me->z.offset < 0 || me->z.offset > QTF_FRAG_MAX_OFFSET)
        return _latch(me, CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid sample offset %lld",
                                  static_cast<long long>(me->z.offset)));
    return QTF_FRAG_SAMPLE;
}

static int _step(qtf_frag_moof *me) {
    if (!me->started) {
        me->started = true;
        me->run_index = 0;
        me->sample_index = 0;
        me->z.size = 0;
        me->z.offset = me->base_data_offset;
        if (me->run_count == 0) {
            me->ended = true;
            return QTF_FRAG_END;
        }
        if (me->runs[0].params.sample_count <= 0) {
            int rc = _latch(me, CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid sample_count"));
            return CWU_ERR_PASS(rc, "cannot access to first sample");
        }
        return _fill(me);
    }
    if (++me->sample_index >= me->runs[me->run_index].params.sample_count) {
        me->sample_index = 0;
        if (++me->run_index >= me->run_count) {
            me->ended = true;
            return QTF_FRAG_END;
        }
        if (me->runs[me->run_index].params.sample_count < 1)
            return _latch(me, CWU_ERR(CWU_ERR_BAD_FORMAT, "invalid sample_count"));
    }
    return _fill(me);
}

static int _sample_next(qtf_frag *frag) {
    qtf_frag_moof *me = reinterpret_cast<qtf_frag_moof *>(frag);
    if (frag->error) return CWU_ERR_PASS(frag->error, "qtf frag in error");
    if (me->ended) return QTF_FRAG_END;
    // Without a data limit no step is taken back: nothing to keep.
    if (frag->data_limit <= 0) return _step(me);
    // Kept to step back when the next sample is beyond the data limit.
    const int32_t run_index = me->run_index, sample_index = me->sample_index;
    const bool started = me->started;
    const qtf_frag_sample kept = _qtf_frag_keep(frag);
    int rc = _step(me);
    if (rc == QTF_FRAG_SAMPLE && _qtf_frag_step_back_past_limit(frag, kept)) {
        me->run_index = run_index;
        me->sample_index = sample_index;
        me->started = started;
        return QTF_FRAG_NOT_YET;
    }
    return rc;
}
