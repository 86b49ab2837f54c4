/*
 * Keeps an identifier and an array of editor items in a reference-counted object that owns all its
 * strings. Setters duplicate what they are given and then free what they replace, so callers keep
 * ownership of their arguments. The same freeing code serves replacement and destruction.
 */
#include "vprop_bundle_editor_def.h"

#include "cwutil_err.h"
#include "cwutil_str.h"

#include <cstdlib>
#include <cstring>

const cwu_class vprop_bundle_editor_def_class = {"vprop_bundle_editor_def", &cwu_obj_class};

static void _free_items(vprop_bundle_editor_def *me) {
    for (int32_t i = 0; i < me->item_count; i++) {
        free(me->items[i].section_header);
        free(me->items[i].title);
    }
    free(me->items);
    me->items = nullptr;
    me->item_count = 0;
}

static void _vprop_bundle_editor_def_dealloc(void *obj) {
    vprop_bundle_editor_def *me = static_cast<vprop_bundle_editor_def *>(obj);
    free(me->identifier);
    me->identifier = nullptr;
    _free_items(me);
    // The base dealloc comes last, after the object's own fields have been freed.
    me->super_dealloc(obj);
}

vprop_bundle_editor_def *vprop_bundle_editor_def_create(void) {
    vprop_bundle_editor_def *me = static_cast<vprop_bundle_editor_def *>(cwu_obj_alloc(
        sizeof(vprop_bundle_editor_def), "cannot alloc vprop_bundle_editor_def object"));
    cwu_obj_init(&me->z);
    me->z.clazz = &vprop_bundle_editor_def_class;
    me->identifier = nullptr;
    me->item_count = 0;
    me->items = nullptr;
    // Saved after cwu_obj_init has run and before the override, so that the object's own dealloc
    // can chain to it.
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _vprop_bundle_editor_def_dealloc;
    return me;
}

void vprop_bundle_editor_def_set_items(vprop_bundle_editor_def *me, const vprop_editor_item *items,
                                       int32_t count) {
    if (count < 0) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "invalid negative count");
    vprop_editor_item *copy = nullptr;
    if (count > 0) {
        copy = static_cast<vprop_editor_item *>(malloc(size_t(count) * sizeof(vprop_editor_item)));
        if (!copy) CWU_FATAL(cwu_err_from_errno(), "cannot resize array memory");
        for (int32_t i = 0; i < count; i++) {
            copy[i] = items[i];
            // The struct assignment copied the caller's pointers; both strings are replaced by
            // duplicates because _free_items will free them.
            copy[i].section_header = cwu_str_dup(items[i].section_header);
            copy[i].title = cwu_str_dup(items[i].title);
        }
    }
    // The old items go only once the copy is complete, so the object's own array may be passed in.
    // A count of 0 leaves it empty.
    _free_items(me);
    me->items = copy;
    me->item_count = count;
}

void vprop_bundle_editor_def_set_identifier(vprop_bundle_editor_def *me, const char *identifier) {
    // Duplicated before the free, so passing the current identifier works.
    char *copy = cwu_str_dup(identifier);
    free(me->identifier);
    me->identifier = copy;
}
