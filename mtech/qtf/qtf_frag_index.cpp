// The shared fragment index of a movie file.
#include "qtf_frag_index.h"

#include "cwutil_err.h"
#include "cwutil_obj_list.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t FOURCC_MOOF = QTF_FOURCC('m', 'o', 'o', 'f');
constexpr int32_t FOURCC_TRAF = QTF_FOURCC('t', 'r', 'a', 'f');
constexpr int32_t FOURCC_TFHD = QTF_FOURCC('t', 'f', 'h', 'd');

} // namespace

const cwu_class qtf_frag_index_class = {"qtf_frag_index", &cwu_obj_class};

static void _qtf_frag_index_dealloc(void *obj) {
    qtf_frag_index *me = static_cast<qtf_frag_index *>(obj);
    free(me->moofs);
    free(me->trafs);
    free(me->kept);
    free(me->traf_window);
    // Runs last because the arrays above are reached through the object itself.
    me->super_dealloc(obj);
}

qtf_frag_index *qtf_frag_index_create(FILE *f, int64_t size) {
    qtf_frag_index *me = static_cast<qtf_frag_index *>(
        cwu_obj_alloc(sizeof(qtf_frag_index), "cannot alloc qtf_frag_index object"));
    cwu_obj_init(&me->z);
    me->z.clazz = &qtf_frag_index_class;
    // The inherited dealloc is saved before it is replaced, so that _qtf_frag_index_dealloc can
    // chain to it.
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _qtf_frag_index_dealloc;
    // The index borrows the stream and its descriptor and closes neither, so f has to stay open as
    // long as the index is used.
    qtf_window_init(&me->window, fileno(f));
    qtf_get_root_atom_in(f, &me->window, size, &me->root);
    me->moofs = nullptr;
    me->moof_count = me->moof_max = 0;
    me->trafs = nullptr;
    me->traf_count = me->traf_max = 0;
    me->kept = nullptr;
    me->kept_size = me->kept_max = 0;
    me->traf_window = nullptr;
    return me;
}

void qtf_frag_index_set_scan_start(qtf_frag_index *index, int64_t scan_start) {
    // Moves where the search for moofs begins, so it belongs before the first qtf_frag_index_get;
    // entries already listed are not dropped.
    index->root.child_offset = scan_start;
}

int qtf_frag_index_refresh(qtf_frag_index *index) {
    int rc = qtf_adjust_root_atom(&index->root);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot get qt input file size");
    return 0;
}

// Keeps a copy of the traf's data when the read window holds all of it (it
// does for the trafs of a usual moof, read whole by the search): its place in
// the kept bytes, or -1.
static int64_t _keep(qtf_frag_index *me, const qtf_atom &traf) {
    if (traf.size <= 0 || traf.size > QTF_WINDOW_SIZE) return -1;
    const uint8_t *bytes = qtf_window_peek(&me->window, traf.offset, size_t(traf.size));
    if (!bytes) return -1;
    const size_t need = me->kept_size + size_t(traf.size);
    if (need > me->kept_max) {
        size_t max = me->kept_max ? me->kept_max : 16384;
        // Doubles until the traf fits: with 16000 bytes kept in a block of 16384, a traf of 1000
        // needs 17000 and the block becomes 32768.
        while (max < need)
            max *= 2;
        uint8_t *grown = static_cast<uint8_t *>(realloc(me->kept, max));
        if (!grown) return -1; // read from the file instead
        me->kept = grown;
        me->kept_max = max;
    }
    memcpy(me->kept + me->kept_size, bytes, size_t(traf.size));
    // A position rather than a pointer is handed out, because a later realloc may move the block.
    const int64_t at = int64_t(me->kept_size);
    me->kept_size = need;
    return at;
}

// The trafs of a moof and their track ids; false when any of them cannot be
// read (the moof is then read by each track on its own, as a whole).
static bool _add_trafs(qtf_frag_index *me, const qtf_atom *moof, qtf_frag_index_moof *entry) {
    // Trafs of one moof lie side by side in the shared array, so a first index and a count
    // describe them. The first index is also the point to fall back to when a traf fails.
    const int32_t first = me->traf_count;
    qtf_atom m = *moof;
    if (qtf_rewind(&m) < 0) return false;
    for (;;) {
        qtf_atom traf, tfhd;
        int rc = qtf_find_atom_by_fourcc(&m, FOURCC_TRAF, &traf);
        if (rc < 0) break;
        if (rc == 0) {
            entry->first_traf = first;
            entry->traf_count = me->traf_count - first;
            return true;
        }
        qtf_atom t = traf;
        rc = qtf_find_atom_by_fourcc(&t, FOURCC_TFHD, &tfhd);
        qtf_tfhd_params hd;
        // A traf without a tfhd (rc 0) fails the whole moof just as a read error does, since its
        // track would be unknown.
        if (rc <= 0 || qtf_get_tfhd_params(&tfhd, &hd) < 0) break;
        if (me->traf_count >= me->traf_max)
            me->trafs = static_cast<qtf_frag_index_traf *>(
                cwu_grow_items(me->trafs, &me->traf_max, sizeof(qtf_frag_index_traf)));
        me->trafs[me->traf_count++] = {hd.track_id, traf.offset, traf.size, _keep(me, traf)};
    }
    me->traf_count = first;
    return false;
}

// Finds moofs only as far as asked: with none listed, k = 2 reads three. k must not be negative.
// An answer of 0 adds no entry, so the same k can be asked again after qtf_frag_index_refresh. The
// entry handed out lies in an array that a later call may move while growing it.
int qtf_frag_index_get(qtf_frag_index *me, int32_t k, const qtf_frag_index_moof **out) {
    *out = nullptr;
    while (me->moof_count <= k) {
        qtf_atom moof;
        int rc = qtf_find_atom_by_fourcc(&me->root, FOURCC_MOOF, &moof);
        if (rc < 0) return CWU_ERR_PASS(rc, "error searching for moof atom");
        if (rc == 0) return 0;
        if (me->moof_count >= me->moof_max)
            me->moofs = static_cast<qtf_frag_index_moof *>(
                cwu_grow_items(me->moofs, &me->moof_max, sizeof(qtf_frag_index_moof)));
        qtf_frag_index_moof *entry = &me->moofs[me->moof_count];
        entry->offset = moof.offset;
        entry->size = moof.size;
        entry->first_traf = entry->traf_count = 0;
        // A moof whose trafs cannot be read still gets its entry, with a traf count of 0, so the
        // numbering of the moofs stays complete.
        entry->trafs_known = _add_trafs(me, &moof, entry);
        me->moof_count++;
    }
    *out = &me->moofs[k];
    return 1;
}

static qtf_atom _atom(const qtf_frag_index *me, int32_t fourcc, int64_t offset, int64_t size) {
    qtf_atom a;
    memset(&a, 0, sizeof a);
    a.file = me->root.file;
    a.window = const_cast<qtf_window *>(&me->window);
    a.fourcc = fourcc;
    a.offset = offset;
    a.size = size;
    a.child_offset = offset;
    return a;
}

qtf_atom qtf_frag_index_moof_atom(const qtf_frag_index *me, const qtf_frag_index_moof *moof) {
    qtf_atom a = _atom(me, FOURCC_MOOF, moof->offset, moof->size);
    a.parent_fourcc = -1;
    return a;
}

// The first traf of the track wins if there are several. Null also comes back when the trafs could
// not be read, so trafs_known has to be checked to tell that from a moof without this track.
const qtf_frag_index_traf *qtf_frag_index_find_traf(const qtf_frag_index *me,
                                                    const qtf_frag_index_moof *moof,
                                                    int32_t track_id) {
    for (int32_t i = 0; i < moof->traf_count; i++) {
        const qtf_frag_index_traf *t = &me->trafs[moof->first_traf + i];
        if (t->track_id == track_id) return t;
    }
    return nullptr;
}

qtf_atom qtf_frag_index_traf_atom(qtf_frag_index *me, const qtf_frag_index_traf *traf) {
    qtf_atom a = _atom(me, FOURCC_TRAF, traf->offset, traf->size);
    a.parent_fourcc = FOURCC_MOOF;
    // Created on first need; if malloc fails, the atom keeps the shared window and is read from
    // the file.
    if (traf->kept_at >= 0 && !me->traf_window) {
        me->traf_window = static_cast<qtf_window *>(malloc(sizeof(qtf_window)));
        if (me->traf_window) qtf_window_init(me->traf_window, me->window.fd);
    }
    if (traf->kept_at >= 0 && me->traf_window) {
        // The window holds the traf's data at its place in the file; a read
        // outside it goes to the file as through any window.
        qtf_window *w = me->traf_window;
        // _keep refuses trafs larger than QTF_WINDOW_SIZE, which bounds this copy. A traf of 300
        // bytes at 5000 makes the window cover 5000 to 5299. The one window serves every kept
        // traf, so the next call replaces what an earlier atom saw in it.
        memcpy(w->buf, me->kept + traf->kept_at, size_t(traf->size));
        w->pos = traf->offset;
        w->len = int32_t(traf->size);
        a.window = w;
    }
    return a;
}
