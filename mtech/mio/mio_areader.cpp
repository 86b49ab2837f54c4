// The audio reader's record and its slots, which forward to the platform
// reader.
#include "mio_areader.h"

#include "mio_areader_platform.h"

#include "cwutil_err.h"
#include "cwutil_str.h"

#include <new>

// Routes the operation slots of the C record to one owned C++ reader and uses `opened` to guard
// setting, opening, closing and reading. Path and rate have to be set before open, which raises
// the flag only on success and then copies `stereo` into the record, where the pullable reads it
// directly. Close clears both fields, after which a new path may be set and the reader opened
// again.
static void _set_path(mio_areader *me, const char *path) {
    CWU_ASSERT(!me->opened);
    // Null and "" stay distinct: null makes the next open fail with an illegal state, while ""
    // goes on to the decoder as a path.
    me->platform_reader->has_path = path != nullptr;
    me->platform_reader->path = path ? path : "";
}

static void _set_sample_rate(mio_areader *me, uint32_t rate) {
    CWU_ASSERT(!me->opened);
    me->platform_reader->requiredSampleRate = rate;
}

static int _open(mio_areader *me) {
    if (me->opened) return 0;
    int rc = me->platform_reader->open();
    if (rc < 0) return CWU_ERR_PASS(rc, "open error");
    me->opened = true;
    me->stereo = me->platform_reader->stereo();
    return 0;
}

static void _close(mio_areader *me) {
    if (!me->opened) return;
    me->platform_reader->close();
    me->opened = false;
    me->stereo = false;
}

static int32_t _get_sample_rate(mio_areader *me) {
    return me->platform_reader->sampleRate();
}

static int64_t _get_sample_count(mio_areader *me) {
    return me->platform_reader->sampleCount();
}

static int64_t _get_sample_index(mio_areader *me) {
    return me->platform_reader->sampleIndex();
}

// Needs no open reader: close leaves the dictionary alone, so the values of the last open stay
// readable, even when that open failed for want of an audio track.
static char *_get_metadata_value(mio_areader *me, const char *key) {
    if (!key) return nullptr;
    const mio_metadata_dict &dict = me->platform_reader->userMetadata();
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : cwu_str_dup(it->second.c_str());
}

static int _read_segment(mio_areader *me, mflow_pcm_seg *seg) {
    if (!me->opened) return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "audio reader not open");
    return me->platform_reader->readPCMSegment(seg);
}

static void _mio_areader_dealloc(void *obj) {
    mio_areader *me = static_cast<mio_areader *>(obj);
    delete me->platform_reader; // its destructor closes it
    me->platform_reader = nullptr;
    me->super_dealloc(obj);
}

mio_areader *mio_areader_create(void) {
    mio_areader *me = static_cast<mio_areader *>(
        cwu_obj_alloc(sizeof(mio_areader), "cannot alloc MIO_AREADER object"));
    cwu_obj_init(me);
    me->set_path = _set_path;
    me->set_sample_rate = _set_sample_rate;
    me->open = _open;
    me->close = _close;
    me->get_sample_rate = _get_sample_rate;
    me->get_sample_count = _get_sample_count;
    me->get_sample_index = _get_sample_index;
    me->get_metadata_value = _get_metadata_value;
    me->read_segment = _read_segment;
    me->opened = false;
    me->stereo = false;
    me->platform_reader = new (std::nothrow) MIOAudioReader;
    if (!me->platform_reader) CWU_FATAL(CWU_ERR_SYSTEM, "cannot alloc MIO_AREADER object");
    // The base dealloc has to be saved before the slot is overwritten; in the other order
    // _mio_areader_dealloc would end by calling itself.
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _mio_areader_dealloc;
    return me;
}
