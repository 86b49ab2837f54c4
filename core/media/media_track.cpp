/*
 * Builds a track in its default state and frees what it owns through the dealloc pointer of its
 * object header.
 */
#include "media_track.h"

#include <cstdlib>

const cwu_class media_track_class = {"media_track", nullptr};

static void _mtrack_dealloc(void *obj) {
    media_track *me = static_cast<media_track *>(obj);
    free(me->mid);
    free(me->hostname);
    cwu_obj_release(me->time_table);
    me->super_dealloc(obj);
}

void mtrack_init(media_track *me) {
    cwu_obj_init(me);
    me->z.clazz = &media_track_class;
    // The inherited dealloc is saved before it is replaced, because _mtrack_dealloc frees the
    // members first and then calls it to finish the object.
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _mtrack_dealloc;
    me->mid = nullptr;
    me->hostname = nullptr;
    me->channel = 0;
    me->its = 0;
    me->mts = 0;
    me->audio = true;
    me->video = true;
    me->audio_ref = false;
    me->refts_given = false;
    me->live = true;
    me->time_table = mtt_create();
}

media_track *mtrack_create(void) {
    media_track *me = static_cast<media_track *>(cwu_obj_alloc(sizeof(media_track), "out of memory"));
    mtrack_init(me);
    return me;
}
