// The container reader's base: items, XMP packet and lookups.
#include "qtf_reader.h"

#include "cwutil_err.h"
#include "cwutil_obj_list.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Holds a container's metadata items and XMP packet in heap memory and answers lookups from them.
// The first lookup runs the read_metadata slot, through which a variant fills the reader with the
// underscore helpers; later lookups search what that one read left. Items, packet and array are
// freed when the reader is destroyed.
const cwu_class qtf_reader_class = {"qtf_reader", &cwu_obj_class};

static void _qtf_reader_dealloc(void *obj) {
    qtf_reader *me = static_cast<qtf_reader *>(obj);
    _qtf_reader_clear_items(me);
    free(me->items);
    me->items = nullptr;
    me->item_max = 0;
    free(me->xmp);
    me->xmp = nullptr;
    me->super_dealloc(obj);
}

void qtf_reader_init(qtf_reader *reader) {
    cwu_obj_init(reader);
    reader->z.clazz = &qtf_reader_class;
    // The dealloc from cwu_obj_init is saved so that _qtf_reader_dealloc can end with it. A
    // derived class chains onto this one in the same way, so the most derived part is freed first.
    reader->super_dealloc = reader->z.dealloc;
    reader->z.dealloc = _qtf_reader_dealloc;
    reader->track_rewind = nullptr;
    reader->track_get_next = nullptr;
    reader->read_metadata = nullptr;
    reader->metadata_read = false;
    reader->items = nullptr;
    reader->item_count = 0;
    reader->item_max = 0;
    reader->xmp = nullptr;
}

qtf_reader *qtf_reader_create(void) {
    qtf_reader *me = static_cast<qtf_reader *>(
        cwu_obj_alloc(sizeof(qtf_reader), "cannot alloc qtf_reader object"));
    qtf_reader_init(me);
    return me;
}

static void _read_once(qtf_reader *me) {
    if (me->metadata_read) return;
    // Set even when the slot is still null, so a lookup before open uses up the one read.
    me->metadata_read = true;
    // A failed read leaves what was found before the failure; it is seen
    // only as missing values.
    if (me->read_metadata) me->read_metadata(me);
}

const char *qtf_reader_get_metadata(qtf_reader *reader, const char *key) {
    _read_once(reader);
    if (!key) return nullptr;
    for (int32_t i = 0; i < reader->item_count; i++) {
        const qtf_meta_item *item = &reader->items[i];
        // Slots that a decode left zeroed have type 0 and a null key, and are passed over here.
        if (item->type == 1 && item->key && item->value && strcmp(item->key, key) == 0)
            return item->value;
    }
    return nullptr;
}

const char *qtf_reader_get_xmp(qtf_reader *reader) {
    _read_once(reader);
    return reader->xmp;
}

void _qtf_reader_clear_items(qtf_reader *reader) {
    for (int32_t i = 0; i < reader->item_count; i++)
        qtf_free_meta_item(&reader->items[i]);
    reader->item_count = 0;
}

static void _resize(qtf_reader *me, int32_t max) {
    // At least one element is requested: realloc to size 0 may return null, which would be taken
    // for a failure.
    void *items =
        realloc(me->items, static_cast<size_t>(max > 0 ? max : 1) * sizeof(qtf_meta_item));
    if (!items) CWU_FATAL(cwu_err_from_errno(), "cannot resize array memory");
    me->items = static_cast<qtf_meta_item *>(items);
    me->item_max = max;
}

void _qtf_reader_reset_items(qtf_reader *reader, int32_t n) {
    if (n < 0) CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "invalid negative count");
    _qtf_reader_clear_items(reader);
    if (n > reader->item_max) _resize(reader, n);
    // item_count stays 0 here; the caller sets it once the slots are filled.
    if (n > 0) memset(reader->items, 0, static_cast<size_t>(n) * sizeof(qtf_meta_item));
}

void _qtf_reader_add_text_item(qtf_reader *reader, char *key, char *value) {
    if (reader->item_count >= reader->item_max) _resize(reader, cwu_grow_max(reader->item_max));
    qtf_meta_item *item = &reader->items[reader->item_count++];
    item->key = key;
    item->type = 1;
    item->value = value;
}

void _qtf_reader_set_xmp(qtf_reader *reader, char *xmp) {
    free(reader->xmp);
    reader->xmp = xmp;
}
