/*
 * Base part of a sample cursor, plus the pair its step functions use to honour the data limit: one
 * copies the current sample before the step moves on, the other puts that copy back.
 */
#include "qtf_frag.h"

#include "cwutil_err.h"

const cwu_class qtf_frag_class = {"qtf_frag", &cwu_obj_class};

void qtf_frag_init(qtf_frag *frag) {
    cwu_obj_init(frag);
    frag->z.clazz = &qtf_frag_class;
    frag->error = 0;
    frag->file = nullptr;
    frag->offset = 0;
    frag->size = 0;
    frag->duration = 0;
    frag->composition_offset = 0;
    frag->sync = false;
    frag->data_limit = 0;
    frag->sample_next = nullptr;
}

qtf_frag *qtf_frag_create(void) {
    qtf_frag *frag =
        static_cast<qtf_frag *>(cwu_obj_alloc(sizeof(qtf_frag), "cannot alloc qtf_frag object"));
    qtf_frag_init(frag);
    return frag;
}

void qtf_frag_set_data_limit(qtf_frag *frag, int64_t limit) {
    frag->data_limit = limit;
}

qtf_frag_sample _qtf_frag_keep(const qtf_frag *frag) {
    return {frag->offset, frag->size, frag->duration, frag->composition_offset, frag->sync};
}

bool _qtf_frag_step_back_past_limit(qtf_frag *frag, const qtf_frag_sample &kept) {
    // A sample ending exactly at the limit passes: with limit 1000, offset 900 and size 100 stays,
    // size 101 is undone. Only the sample fields return, not a cursor's own table position.
    if (frag->data_limit <= 0 || frag->offset + frag->size <= frag->data_limit) return false;
    frag->offset = kept.offset;
    frag->size = kept.size;
    frag->duration = kept.duration;
    frag->composition_offset = kept.composition_offset;
    frag->sync = kept.sync;
    return true;
}
