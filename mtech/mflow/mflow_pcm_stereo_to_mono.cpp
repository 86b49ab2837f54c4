// Stereo to mono downmix.
#include "mflow_pcm_stereo_to_mono.h"

#include "pbase_log.h"

const cwu_class mflow_pcm_stereo_to_mono_class = {"mflow_pcm_stereo_to_mono", &cwu_obj_class};

// Pool buffers grow in steps of this many samples.
constexpr int32_t BUF_STEP = 512;

// The last release of the converter lands here. The pool goes first, then the dealloc saved at
// create finishes the object; a lazy converter that has not mixed yet has no pool to release.
static void _mflow_pcm_stereo_to_mono_dealloc(void *obj) {
    mflow_pcm_stereo_to_mono *me = static_cast<mflow_pcm_stereo_to_mono *>(obj);
    if (me->pool) cwu_obj_release(me->pool);
    me->pool = nullptr;
    me->super_dealloc(obj);
}

mflow_pcm_stereo_to_mono *mflow_pcm_stereo_to_mono_create(int32_t buf_len, int32_t pool_size,
                                                          bool lazy) {
    mflow_pcm_stereo_to_mono *me = static_cast<mflow_pcm_stereo_to_mono *>(cwu_obj_alloc(
        sizeof(mflow_pcm_stereo_to_mono), "cannot alloc mflow_pcm_stereo_to_mono object"));
    cwu_obj_init(me);
    me->z.clazz = &mflow_pcm_stereo_to_mono_class;
    me->buf_len = buf_len;
    me->pool_size = pool_size;
    me->pool = lazy ? nullptr : mflow_pcm_buf_pool_create(pool_size, buf_len);
    // The base dealloc must be saved before it is replaced, since the cleanup above chains to it.
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _mflow_pcm_stereo_to_mono_dealloc;
    return me;
}

void mflow_pcm_stereo_to_mono_convert(mflow_pcm_stereo_to_mono *me, const mflow_pcm_seg *in,
                                      mflow_pcm_seg *out) {
    // Clearing first lets each early return below leave a valid silent segment that has its length
    // set. It also means that out must not be the same segment as in.
    mflow_pcm_seg_clear(out);
    out->slen = in->slen;
    if (!(in->flags & MFLOW_PCM_BUF_FLAG_STEREO)) {
        if (in->buf[0]) {
            out->offset = in->offset;
            cwu_obj_retain(in->buf[0]);
            out->buf[0] = in->buf[0];
        }
        return;
    }
    const mflow_pcm_buf *l = in->buf[0], *r = in->buf[1];
    if (!l && !r) return;
    if (!me->pool) me->pool = mflow_pcm_buf_pool_create(me->pool_size, me->buf_len);
    // The capacity is rounded up to a whole step and is not lowered again: 1537 samples give (1537
    // + 511) / 512 * 512 = 2048, and a later segment of 100 keeps 2048.
    if (me->pool->buf_len < in->slen)
        me->pool->buf_len = (in->slen + BUF_STEP - 1) / BUF_STEP * BUF_STEP;
    mflow_pcm_buf *m = mflow_pcm_buf_pool_get(me->pool);
    if (!m) {
        pbase_log(PBASE_LOG_WARNING, "mflow_pcm_stereo_to_mono", "pool is empty");
        return;
    }
    // A recycled buffer may date from before the pool's capacity grew. Losing its contents in the
    // resize is harmless, because the mix overwrites the n samples that out exposes.
    if (m->max < me->pool->buf_len) mflow_pcm_buf_resize(m, me->pool->buf_len);
    const int32_t n = in->slen;
    float *o = m->samples;
    // The input offset is consumed here. The mix is written from index 0, which matches the
    // cleared offset of out.
    const float *ls = l ? l->samples + in->offset : nullptr;
    const float *rs = r ? r->samples + in->offset : nullptr;
    if (ls && rs) {
        for (int32_t i = 0; i < n; i++)
            o[i] = 0.5f * ls[i] + 0.5f * rs[i];
    } else {
        // A lone channel is still halved, as if mixed with silence: 0.8 on the left alone gives
        // 0.4.
        const float *s = ls ? ls : rs;
        for (int32_t i = 0; i < n; i++)
            o[i] = 0.5f * s[i];
    }
    out->buf[0] = m;
}
