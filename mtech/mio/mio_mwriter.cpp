// The media writer base: metadata list and the factory.
#include "mio_mwriter.h"

#include "mio_mwriter_avf.h"
#include "mio_mwriter_eaf.h"

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_str.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

// Holds what the writers share: the metadata list, the base constructor and destructor, the audio
// sink builder and the choice of writer by path. A concrete writer calls mio_mwriter_init first,
// then fills the remaining function slots and puts its own destroy in front of the base one. The
// metadata list belongs to the base, and the writers read it when they start.
const cwu_class mio_mwriter_class = {"mio_mwriter", &cwu_obj_class};

// Ensures room for one more entry, doubling from 8: 8, 16, 32. Pointers into the array may go
// stale here.
static void _grow_metadata(mio_mwriter *me) {
    if (me->metadata.count < me->metadata.capacity) return;
    if (me->metadata.capacity < 0) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "invalid negative count");
    const int capacity = me->metadata.capacity ? me->metadata.capacity * 2 : 8;
    void *grown = realloc(me->metadata.entries, size_t(capacity) * sizeof(*me->metadata.entries));
    if (!grown) CWU_FATAL(CWU_ERR_SYSTEM, "cannot resize array memory");
    me->metadata.entries = static_cast<_mio_mwriter_metadata_entry *>(grown);
    me->metadata.capacity = capacity;
}

// Keys stay unique: a repeated key gets the new value in its old place. Key and value are copied,
// so the caller keeps its strings.
static void _put_metadata_utf8_str(mio_mwriter *me, const char *key, const char *value) {
    for (int i = 0; i < me->metadata.count; i++) {
        _mio_mwriter_metadata_entry *e = &me->metadata.entries[i];
        if (strcmp(e->key, key) != 0) continue;
        if (e->type == MIO_MWRITER_META_UTF8) free(e->value);
        e->type = MIO_MWRITER_META_UTF8;
        e->value = cwu_str_dup(value);
        return;
    }
    _grow_metadata(me);
    me->metadata.entries[me->metadata.count++] = {cwu_str_dup(key), MIO_MWRITER_META_UTF8,
                                                  cwu_str_dup(value)};
}

static void _mio_mwriter_dealloc(void *obj) {
    mio_mwriter *me = static_cast<mio_mwriter *>(obj);
    for (int i = 0; i < me->metadata.count; i++) {
        free(me->metadata.entries[i].key);
        if (me->metadata.entries[i].type == MIO_MWRITER_META_UTF8)
            free(me->metadata.entries[i].value);
    }
    free(me->metadata.entries);
    me->metadata.entries = nullptr;
    me->metadata.count = me->metadata.capacity = 0;
    me->super_dealloc(obj);
}

void mio_mwriter_init(mio_mwriter *me) {
    cwu_obj_init(me);
    // Everything after the header: the slots, the list and the saved destroy.
    memset(reinterpret_cast<char *>(me) + sizeof(cwu_obj), 0, sizeof(*me) - sizeof(cwu_obj));
    me->z.clazz = &mio_mwriter_class;
    me->put_metadata_utf8_str = _put_metadata_utf8_str;
    // The object's own destroy must be saved before the slot is overwritten, because
    // _mio_mwriter_dealloc ends by calling it.
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _mio_mwriter_dealloc;
}

mflow_pcm_pushable *mio_mwriter_new_audio_sink(
    mio_mwriter *w,
    void (*begin)(mflow_pcm_pushable *, const mflow_pcm_def *, const mflow_atime_ref *, int64_t),
    void (*push)(mflow_pcm_pushable *, int64_t, const mflow_pcm_seg *),
    void (*end)(mflow_pcm_pushable *)) {
    mflow_pcm_pushable *sink = mflow_pcm_pushable_create();
    sink->begin = begin;
    sink->push = push;
    sink->end = end;
    mflow_pcm_pushable_set_owner(sink, w);
    return sink;
}

mio_mwriter *mio_mwriter_create(const char *path) {
    const char *ext = cwu_path_extension(path);
    // A path without an extension falls through to the movie writer. Returning the address of z
    // works because it is the base object inside each writer.
    if (ext && strcasecmp(ext, "caf") == 0) return &mio_mwriter_eaf_create(path)->z;
    return &mio_mwriter_avf_create(path)->z;
}
