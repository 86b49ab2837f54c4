// The container reader's base: three operation slots that a variant fills at
// open (track rewind, next track, metadata read), the metadata items and the
// XMP packet, and the two lookups the media library calls.
//
// Results of the track and sample operations of the reader and its tracks:
// 1 an item, 0 the end, 2 not yet (the file is still growing or the
// recording still runs; ask again later), negative an error code.
#pragma once

#include "cwutil_obj.h"
#include "qtf_scan.h"

#include <cstdint>

struct qtf_track;
struct qtf_reader;

typedef int (*qtf_reader_track_rewind_fn)(qtf_reader *reader);
// 1 with a new track (the caller owns one reference), 0 at the end (*out
// null), or an error.
typedef int (*qtf_reader_track_get_next_fn)(qtf_reader *reader, qtf_track **out);
typedef int (*qtf_reader_read_metadata_fn)(qtf_reader *reader);

struct qtf_reader {
    cwu_obj z;
    cwu_obj_dealloc_fn super_dealloc;
    qtf_reader_track_rewind_fn track_rewind;
    qtf_reader_track_get_next_fn track_get_next;
    qtf_reader_read_metadata_fn read_metadata;
    bool metadata_read;
    qtf_meta_item *items;
    int32_t item_count;
    int32_t item_max;
    char *xmp; // owned zero-terminated packet, or null
};

extern const cwu_class qtf_reader_class;

void qtf_reader_init(qtf_reader *reader);
qtf_reader *qtf_reader_create(void);

// The value of the first text item whose key is exactly key, or null. The
// metadata is read once, at the first lookup (a failed read is not retried).
// The text stays owned by the reader until it is destroyed.
const char *qtf_reader_get_metadata(qtf_reader *reader, const char *key);
// The XMP packet (owned by the reader), or null; same one-time read.
const char *qtf_reader_get_xmp(qtf_reader *reader);

// For the variants: free every item and set the count to 0.
void _qtf_reader_clear_items(qtf_reader *reader);
// Makes room for n items (n >= 0), all slots empty, count 0.
void _qtf_reader_reset_items(qtf_reader *reader, int32_t n);
// Appends a text item; takes ownership of key and value.
void _qtf_reader_add_text_item(qtf_reader *reader, char *key, char *value);
// Replaces the XMP packet, taking ownership of the new one.
void _qtf_reader_set_xmp(qtf_reader *reader, char *xmp);
