// The pull source over an audio reader.
#include "mio_areader.h"

#include "cwutil_err.h"

// Answers pulls at positions on an audio time reference with samples from a reader that only moves
// forward. Begin fixes the offset between the reference and the file; each pull turns its position
// into a file sample and gives silence outside what can still be read, or else reads ahead to the
// segment holding that sample. The reader must be open, at the reference's rate, before begin.
const cwu_class mio_areader_pullable_class = {"mio_areader_pullable", &mflow_pcm_pullable_class};

static void _begin(mflow_pcm_pullable *source, const mflow_atime_ref *ref) {
    mio_areader_pullable *me = reinterpret_cast<mio_areader_pullable *>(source);
    me->ref = *ref;
    // Negative, as it is added to positions: if the start time falls at position 48000, a pull at
    // 48100 asks for file sample 100.
    me->_sample_offset = -mflow_atime_from_us(&me->ref, me->_start_time_us);
    me->_running = true;
    CWU_ASSERT(me->_reader->get_sample_rate(me->_reader) == mflow_atime_get_sample_rate(ref));
}

static void _silence(const mio_areader_pullable *me, int64_t count, mflow_pcm_seg *seg) {
    seg->slen = static_cast<uint16_t>(count);
    seg->flags = me->_reader->stereo ? MFLOW_PCM_BUF_FLAG_STEREO : 0;
}

static void _pull(mflow_pcm_pullable *source, int64_t position, int32_t count, mflow_pcm_seg *seg) {
    mio_areader_pullable *me = reinterpret_cast<mio_areader_pullable *>(source);
    CWU_ASSERT(count >= 0 && count <= UINT16_MAX);
    mflow_pcm_seg_clear(seg);
    mio_areader *r = me->_reader;
    const int64_t p = position + me->_sample_offset;
    int64_t i = r->get_sample_index(r);
    const int64_t n = r->get_sample_count(r);
    // Before the file's start, or already read past. The silence stops where the reader stands: p
    // 300, i 500 and count 512 give 200 samples.
    if (p < i) {
        _silence(me, count < i - p ? count : i - p, seg);
        return;
    }
    if (p >= n) {
        _silence(me, count, seg);
        return;
    }
    for (;;) {
        mflow_pcm_seg s;
        mflow_pcm_seg_clear(&s);
        // An error or the end while skipping leaves the answer empty: the
        // skip cannot go on past it.
        if (r->read_segment(r, &s) != MIO_AREADER_SEGMENT) return;
        // With i 1000, p 1500 and a 1024-sample segment, 500 samples are skipped and 524 remain.
        // The buffer references pass to the caller with the copy, so only segments skipped whole
        // are released.
        if (p - i < s.slen) {
            const uint16_t skip = static_cast<uint16_t>(p - i);
            s.offset = static_cast<uint16_t>(s.offset + skip);
            s.slen = static_cast<uint16_t>(s.slen - skip);
            *seg = s;
            return;
        }
        i += s.slen;
        mflow_pcm_seg_release(&s);
    }
}

static void _end(mflow_pcm_pullable *source) {
    reinterpret_cast<mio_areader_pullable *>(source)->_running = false;
}

static void _mio_areader_pullable_dealloc(void *obj) {
    mio_areader_pullable *me = static_cast<mio_areader_pullable *>(obj);
    if (me->_reader) cwu_obj_release(me->_reader);
    me->_reader = nullptr;
    me->super_dealloc(obj);
}

mio_areader_pullable *mio_areader_pullable_create(mio_areader *reader) {
    mio_areader_pullable *me = static_cast<mio_areader_pullable *>(
        cwu_obj_alloc(sizeof(mio_areader_pullable), "cannot alloc mio_areader_pullable object"));
    mflow_pcm_pullable_init(&me->z);
    me->z.z.clazz = &mio_areader_pullable_class;
    me->z.begin = _begin;
    me->z.pull = _pull;
    me->z.end = _end;
    me->_running = false;
    // Keeps the reader alive as long as the pullable; the dealloc gives this reference back.
    cwu_obj_retain(reader);
    me->_reader = reader;
    me->ref = {};
    me->_start_time_us = 0;
    me->_sample_offset = 0;
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _mio_areader_pullable_dealloc;
    return me;
}

// The offset is computed once in begin, so a later change would have no effect on the running
// source.
void mio_areader_pullable_start_time_us(mio_areader_pullable *me, int64_t us) {
    CWU_ASSERT(!me->_running);
    me->_start_time_us = us;
}
