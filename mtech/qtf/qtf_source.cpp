// The base of the sources.
#include "qtf_source.h"

#include "cwutil_err.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

const cwu_class qtf_source_class = {"qtf_source", &cwu_obj_class};

static void _qtf_source_dealloc(void *obj) {
    qtf_source *me = static_cast<qtf_source *>(obj);
    free(me->codec_config);
    me->codec_config = nullptr;
    me->super_dealloc(obj);
}

void qtf_source_init(qtf_source *source) {
    // The order matters: the memset clears everything behind the cwu_obj header, super_dealloc
    // included, so the saved destructor and the new one can be stored only after it.
    cwu_obj_init(source);
    // Every information field starts at zero.
    memset(reinterpret_cast<char *>(source) + sizeof(cwu_obj), 0,
           sizeof(qtf_source) - sizeof(cwu_obj));
    source->z.clazz = &qtf_source_class;
    source->super_dealloc = source->z.dealloc;
    source->z.dealloc = _qtf_source_dealloc;
}

qtf_source *qtf_source_create(void) {
    qtf_source *me = static_cast<qtf_source *>(
        cwu_obj_alloc(sizeof(qtf_source), "cannot alloc qtf_source object"));
    qtf_source_init(me);
    return me;
}

// The old buffer is freed before data is read, so data must not point into the source's own
// configuration. Null data or a size of 0 or less just clears it.
void _qtf_source_set_codec_config(qtf_source *source, const uint8_t *data, int32_t size) {
    free(source->codec_config);
    source->codec_config = nullptr;
    source->codec_config_size = 0;
    if (!data || size <= 0) return;
    uint8_t *copy = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
    // Pointer and size are still null and 0 here, and are set together after the copy, so they
    // agree at each exit.
    if (!copy) CWU_FATAL(cwu_err_from_errno(), "cannot alloc codec configuration");
    memcpy(copy, data, static_cast<size_t>(size));
    source->codec_config = copy;
    source->codec_config_size = size;
}
