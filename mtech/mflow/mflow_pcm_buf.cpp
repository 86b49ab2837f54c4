// PCM sample buffers, the borrowing buffers over decoded platform buffers,
// and their pools.
#include "mflow_pcm_buf.h"

#include "cwutil_err.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

const cwu_class mflow_pcm_buf_class = {"mflow_pcm_buf", &cwu_pool_entry_class};
// Derives from mflow_pcm_buf, so a borrowing buffer can be handed out wherever an owning one is
// expected.
const cwu_class mflow_pcm_buf_cm_class = {"mflow_pcm_buf_cm", &mflow_pcm_buf_class};
const cwu_class mflow_pcm_buf_pool_class = {"mflow_pcm_buf_pool", &cwu_pool_basic_class};
const cwu_class mflow_pcm_buf_cm_pool_class = {"mflow_pcm_buf_cm_pool", &cwu_pool_detachable_class};

static float *_alloc_samples(int32_t slen) {
    // calloc makes a new buffer start as silence. A failed allocation is fatal, so callers use the
    // result without a check.
    float *s = static_cast<float *>(calloc(static_cast<size_t>(slen), sizeof(float)));
    if (!s) CWU_FATAL(cwu_err_from_errno(), "cannot alloc mflow_pcm_buf samples (slen=%d)", slen);
    return s;
}

static void _mflow_pcm_buf_dealloc(void *obj) {
    mflow_pcm_buf *me = static_cast<mflow_pcm_buf *>(obj);
    // max doubles as the ownership mark: above 0 the samples were allocated here and are freed,
    // while 0 with samples set means they are borrowed from a platform buffer.
    if (me->max) free(me->samples);
    me->samples = nullptr;
    me->super_dealloc(obj);
}

void _mflow_pcm_buf_init(mflow_pcm_buf *buf, int32_t slen) {
    if (slen < 0) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "invalid negative count");
    cwu_pool_entry_init(&buf->z);
    buf->z.z.clazz = &mflow_pcm_buf_class;
    buf->super_dealloc = buf->z.z.dealloc;
    buf->z.z.dealloc = _mflow_pcm_buf_dealloc;
    // A length of 0 allocates nothing and leaves max at 0, the state a borrowing buffer starts
    // from and keeps.
    buf->samples = slen ? _alloc_samples(slen) : nullptr;
    buf->max = slen;
}

mflow_pcm_buf *mflow_pcm_buf_create(int32_t slen) {
    mflow_pcm_buf *me = static_cast<mflow_pcm_buf *>(
        cwu_obj_alloc(sizeof(mflow_pcm_buf), "cannot alloc mflow_pcm_buf object"));
    _mflow_pcm_buf_init(me, slen);
    return me;
}

void mflow_pcm_buf_resize(mflow_pcm_buf *me, int32_t slen) {
    // Refuses a buffer that borrows its samples, since the free below would hit memory it doesn't
    // own.
    CWU_ASSERT(!(me->samples && !me->max));
    if (slen < 0) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "invalid negative count");
    // The old contents are not carried over; after a resize the samples are all zero, or null for
    // length 0.
    free(me->samples);
    me->samples = slen ? _alloc_samples(slen) : nullptr;
    me->max = slen;
}

void mflow_pcm_buf_cm_clear(mflow_pcm_buf_cm *me) {
    // Drops the reference that _borrow took. Both pointers become null, so clearing an empty or
    // already cleared buffer does nothing.
    if (me->_block_buf) pmedia_audio_buffer_release(me->_block_buf);
    me->_block_buf = nullptr;
    me->z.samples = nullptr;
}

static void _mflow_pcm_buf_cm_dealloc(void *obj) {
    mflow_pcm_buf_cm *me = static_cast<mflow_pcm_buf_cm *>(obj);
    // Clearing comes before the chain continues into _mflow_pcm_buf_dealloc, which finds max at 0
    // and frees no samples.
    mflow_pcm_buf_cm_clear(me);
    me->super_dealloc(obj);
}

mflow_pcm_buf_cm *mflow_pcm_buf_cm_create(void) {
    mflow_pcm_buf_cm *me = static_cast<mflow_pcm_buf_cm *>(
        cwu_obj_alloc(sizeof(mflow_pcm_buf_cm), "cannot alloc mflow_pcm_buf_cm object"));
    // The base init installs its own class and dealloc, so the lines below must follow it to
    // override the class and save the dealloc for chaining.
    _mflow_pcm_buf_init(&me->z, 0);
    me->z.z.z.clazz = &mflow_pcm_buf_cm_class;
    me->_block_buf = nullptr;
    me->super_dealloc = me->z.z.z.dealloc;
    me->z.z.z.dealloc = _mflow_pcm_buf_cm_dealloc;
    return me;
}

// ---------------------------------------------------------------------------
// The basic pool of owning buffers.

static void *_create_buf(cwu_pool *pool) {
    // The cast works because the cwu_pool is the first part of the pool record, at the same
    // address.
    return mflow_pcm_buf_create(reinterpret_cast<mflow_pcm_buf_pool *>(pool)->buf_len);
}

mflow_pcm_buf_pool *mflow_pcm_buf_pool_create(int32_t count, int32_t slen) {
    mflow_pcm_buf_pool *me = static_cast<mflow_pcm_buf_pool *>(
        cwu_obj_alloc(sizeof(mflow_pcm_buf_pool), "cannot alloc mflow_pcm_buf_pool object"));
    cwu_pool_basic_init(&me->z, count);
    me->z.z.z.clazz = &mflow_pcm_buf_pool_class;
    me->z.z.create_entry = _create_buf;
    // _create_buf reads this length for each new entry, so it must be set before the first get.
    me->buf_len = slen;
    me->super_dealloc = me->z.z.z.dealloc;
    return me;
}

mflow_pcm_buf *mflow_pcm_buf_pool_get(mflow_pcm_buf_pool *pool) {
    return static_cast<mflow_pcm_buf *>(_cwu_pool_basic_get_entry(&pool->z));
}

// ---------------------------------------------------------------------------
// The detachable pool of borrowing buffers.

static void *_create_buf_cm(cwu_pool *) {
    return mflow_pcm_buf_cm_create();
}

// Runs when the last user of a taken entry lets go: the borrowed memory is
// dropped before the entry is idle again (or destroyed, once the pool is gone).
static void _return_entry(void *entry) {
    mflow_pcm_buf_cm *e = static_cast<mflow_pcm_buf_cm *>(entry);
    // Guards the cast: only borrowing buffers may come back through this hook.
    CWU_ASSERT(e->z.z.z.clazz == &mflow_pcm_buf_cm_class);
    mflow_pcm_buf_cm_clear(e);
    cwu_pool_detachable_return_entry(entry);
}

mflow_pcm_buf_cm_pool *mflow_pcm_buf_cm_pool_create(int32_t count) {
    mflow_pcm_buf_cm_pool *me = static_cast<mflow_pcm_buf_cm_pool *>(
        cwu_obj_alloc(sizeof(mflow_pcm_buf_cm_pool), "cannot alloc mflow_pcm_buf_cm_pool object"));
    cwu_pool_detachable_init(&me->z, count);
    me->z.z.z.clazz = &mflow_pcm_buf_cm_pool_class;
    me->z.z.create_entry = _create_buf_cm;
    // Replaces the plain return hook, so that a returned entry first gives up its borrowed memory.
    me->z.return_entry = _return_entry;
    me->_audio_buf_list_count = 0;
    me->super_dealloc = me->z.z.z.dealloc;
    return me;
}

// An idle entry of the pool borrowing one plane of the decoded buffer from
// sample first on, or null when the pool is exhausted.
static mflow_pcm_buf *_borrow(mflow_pcm_buf_cm_pool *pool, pmedia_audio_buffer *buffer,
                              int plane, int32_t first) {
    cwu_pool_entry *e = cwu_pool_detachable_get_entry(&pool->z);
    if (!e) return nullptr;
    mflow_pcm_buf_cm *b = reinterpret_cast<mflow_pcm_buf_cm *>(e);
    // An idle entry must hold no buffer; otherwise the assignment below would lose a reference.
    CWU_ASSERT(!b->_block_buf);
    // Each borrowed plane holds its own reference, so a stereo segment retains the decoded buffer
    // twice and the memory lasts until both entries are returned.
    pmedia_audio_buffer_retain(buffer);
    b->_block_buf = buffer;
    b->z.samples = buffer->planes[plane] + first;
    return &b->z;
}

void mflow_pcm_buf_cm_pool_get_segment_range(mflow_pcm_buf_cm_pool *pool,
                                             pmedia_audio_buffer *buffer, int32_t first,
                                             int32_t count, mflow_pcm_seg *seg) {
    const pmedia_audio_format *desc = &buffer->format;
    // A count of 0 means no buffer has been seen yet. The first one has its sample format checked
    // and fixes the channel count, and later buffers are checked against that count only.
    if (pool->_audio_buf_list_count == 0) {
        CWU_ASSERT(desc->format_id == PMEDIA_FORMAT_LPCM);
        CWU_ASSERT(desc->bits_per_channel == 32);
        CWU_ASSERT(desc->is_float);
        CWU_ASSERT(desc->non_interleaved);
        CWU_ASSERT(!desc->big_endian);
        CWU_ASSERT(desc->channels > 0);
        pool->_audio_buf_list_count = desc->channels;
    }
    CWU_ASSERT(desc->channels == pool->_audio_buf_list_count);
    // Comparing count with what is left after first avoids a sum that could overflow. With 1024
    // samples and first = 1000, a count of 24 passes and 25 fails.
    CWU_ASSERT(first >= 0 && count >= 0 && first <= buffer->sample_count &&
               count <= buffer->sample_count - first);
    // slen is stored in 16 bits, so a longer range would be cut off silently.
    CWU_ASSERT(count <= UINT16_MAX);

    // Overwrites the segment without releasing anything, so it must not hold references when
    // passed in.
    mflow_pcm_seg_clear(seg);
    // With more than two channels only planes 0 and 1 are used, and the segment is marked as
    // stereo.
    if (desc->channels >= 2) {
        seg->buf[1] = _borrow(pool, buffer, 1, first);
        seg->flags |= MFLOW_PCM_BUF_FLAG_STEREO;
    }
    // An exhausted pool leaves this pointer null, and likewise buf[1], while slen is set
    // regardless; a caller has to test the pointers before reading samples.
    seg->buf[0] = _borrow(pool, buffer, 0, first);
    seg->slen = static_cast<uint16_t>(count);
}

void mflow_pcm_buf_cm_pool_get_segment(mflow_pcm_buf_cm_pool *pool, pmedia_audio_buffer *buffer,
                                       mflow_pcm_seg *seg) {
    mflow_pcm_buf_cm_pool_get_segment_range(pool, buffer, 0, buffer->sample_count, seg);
}

void mflow_pcm_seg_clear(mflow_pcm_seg *seg) {
    // Zeroes the pointers without giving up references; a segment that owns its buffers goes
    // through mflow_pcm_seg_release instead.
    memset(seg, 0, sizeof *seg);
}

void mflow_pcm_seg_release(mflow_pcm_seg *seg) {
    for (mflow_pcm_buf *&b : seg->buf) {
        if (b) cwu_obj_release(b);
        // The loop variable is a reference, so this empties the slot itself and a second release
        // of the same segment finds nothing to do.
        b = nullptr;
    }
    mflow_pcm_seg_clear(seg);
}
