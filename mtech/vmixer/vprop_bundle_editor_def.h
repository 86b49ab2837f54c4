// The editor description of a maker: how an editor would present its
// properties, as a list of items (kind, section, header, title, property).
// Built from the property formats for the built-in makers and read from a
// template's editor element for shape compositions.
#pragma once

#include "cwutil_obj.h"
#include "vprop.h"

#include <cstdint>

// Item kinds.
enum {
    VPROP_EDITOR_BOOLEAN = 1,
    VPROP_EDITOR_RANGE = 2,
    VPROP_EDITOR_LIST_ELEMENT = 3,
    VPROP_EDITOR_TEXT = 4,
    VPROP_EDITOR_MULTI_LINE_TEXT = 5,
    VPROP_EDITOR_COLOR = 6,
    VPROP_EDITOR_DIRECTION = 7,
    VPROP_EDITOR_DURATION = 8,
    VPROP_EDITOR_REFRAMING = 9,
    VPROP_EDITOR_OUTER_FILL_MODE = 10,
    VPROP_EDITOR_FRAME_FORMAT = 11,
    VPROP_EDITOR_FONT_FAMILY = 12,
    VPROP_EDITOR_FONT_STYLE = 13,
    VPROP_EDITOR_TEXT_ALIGN = 14,
};

struct vprop_editor_item {
    int32_t kind;
    int32_t section;
    char *section_header; // first item of a section only, or null
    char *title;          // or null
    int32_t prop_index;
    vprop_num32 aux;  // kind-dependent
    vprop_num32 aux2; // kind-dependent
    vprop_num32 aux3; // element maximum for list elements, else 0
};

struct vprop_bundle_editor_def {
    cwu_obj z;
    char *identifier; // owned, or null
    int32_t item_count;
    vprop_editor_item *items; // owned, with their texts
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class vprop_bundle_editor_def_class;

vprop_bundle_editor_def *vprop_bundle_editor_def_create(void);
// Replaces the items with copies of count items (their texts duplicated).
void vprop_bundle_editor_def_set_items(vprop_bundle_editor_def *me, const vprop_editor_item *items,
                                       int32_t count);
// Replaces the identifier with a copy of the text (or none).
void vprop_bundle_editor_def_set_identifier(vprop_bundle_editor_def *me, const char *identifier);
