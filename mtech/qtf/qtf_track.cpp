// The generic track: opening over its source and the sample walk.
#include "qtf_track.h"

#include "qtf_frag.h"

#include "cwutil_err.h"

#include <cstdio>

const cwu_class qtf_track_class = {"qtf_track", &cwu_obj_class};

static void _qtf_track_dealloc(void *obj) {
    qtf_track *me = static_cast<qtf_track *>(obj);
    if (me->frag) cwu_obj_release(me->frag);
    me->frag = nullptr;
    if (me->source) cwu_obj_release(me->source);
    me->source = nullptr;
    me->super_dealloc(obj);
}

static int _open(qtf_track *me) {
    if (me->opened) return 1;
    if (!me->source || !me->source->open)
        return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "track without source");
    int rc = me->source->open(me->source);
    if (rc < 0) return CWU_ERR_PASS(rc, "track open error");
    if (rc == 2) return 2;
    me->start_pts = me->source->start_pts;
    me->time_scale = me->source->time_scale;
    me->d2p_shift = me->source->d2p_shift;
    me->rotation = me->source->rotation;
    if (me->collect_info) {
        rc = me->collect_info(me);
        if (rc < 0) return CWU_ERR_PASS(rc, "track info collection error");
    }
    me->opened = true;
    return 1;
}

static int _close(qtf_track *me) {
    if (me->frag) cwu_obj_release(me->frag);
    me->frag = nullptr;
    return 0;
}

static int _latch(qtf_track *me, int rc, const char *message) {
    me->error = rc;
    return CWU_ERR_PASS(rc, "%s", message);
}

// The rest of a step once the current cursor answered rc, anything but a
// sample: bytes not written yet, an error, or its end (the next cursor).
static int _after_frag_step(qtf_track *me, int rc) {
    for (;;) {
        if (rc == 2 && me->source->refresh_frag) {
            // The sample's bytes are not all written yet: look again once.
            int r = me->source->refresh_frag(me->source, me->frag);
            if (r < 0) return _latch(me, r, "cannot move to next sample");
            if (r == 0) return 0;
            if (r == 1) rc = qtf_frag_sample_next(me->frag);
        }
        if (rc < 0) return _latch(me, rc, "cannot move to next sample");
        if (rc != 0) return rc; // a sample, or its bytes are not written yet
        qtf_frag *next = nullptr;
        rc = me->source->create_next_frag(me->source, &next);
        if (rc < 0) return _latch(me, rc, "cannot create next frag");
        // The end or not yet: the exhausted cursor stays current and is
        // asked again first next time.
        if (rc != 1) return rc;
        cwu_obj_release(me->frag);
        me->frag = next;
        rc = qtf_frag_sample_next(me->frag);
    }
}

static int _sample_next(qtf_track *me) {
    if (me->error) return CWU_ERR(me->error, "qtf track in error");
    if (!me->opened) {
        int rc = me->open(me);
        if (rc < 0) return CWU_ERR_PASS(rc, "track open error");
        if (rc == 2) return 2;
    }
    if (!me->frag) {
        qtf_frag *first = nullptr;
        int rc = me->source->create_first_frag(me->source, &first);
        if (rc < 0) return _latch(me, rc, "cannot create first frag");
        if (rc != 1) return rc;
        me->frag = first;
    }
    // The common step ends here: the current cursor has a next sample.
    const int rc = qtf_frag_sample_next(me->frag);
    if (rc == QTF_FRAG_SAMPLE) return rc;
    return _after_frag_step(me, rc);
}

static void _print(qtf_track *) {
    printf("generic track\n");
}

void qtf_track_init(qtf_track *track) {
    cwu_obj_init(track);
    track->z.clazz = &qtf_track_class;
    track->super_dealloc = track->z.dealloc;
    track->z.dealloc = _qtf_track_dealloc;
    track->source = nullptr;
    track->frag = nullptr;
    track->type = QTF_TRACK_GENERIC;
    track->error = 0;
    track->opened = false;
    track->start_pts = {0, 0};
    track->time_scale = 0;
    track->d2p_shift = 0;
    track->rotation = 0;
    track->collect_info = nullptr;
    track->open = _open;
    track->close = _close;
    track->sample_next = _sample_next;
    track->print = _print;
}

qtf_track *qtf_track_create(void) {
    qtf_track *me =
        static_cast<qtf_track *>(cwu_obj_alloc(sizeof(qtf_track), "cannot alloc qtf_track object"));
    qtf_track_init(me);
    return me;
}

void _qtf_track_set_source(qtf_track *me, qtf_source *source) {
    CWU_ASSERT(!me->frag);
    if (source) cwu_obj_retain(source);
    if (me->source) cwu_obj_release(me->source);
    me->source = source;
}
