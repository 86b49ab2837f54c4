// Typed properties: the definition record, the value kinds with their slot
// storage, the value operations every holder of values uses, the XML value
// elements of journals and templates, the reading of a propdef element, and
// two helpers of filter property lists.
#pragma once

#include "cwutil_string.h"
#include "vres_def.h"

#include <cstdint>
#include <cstdio>
#include <libxml/xmlreader.h>

// Value kinds (type_id).
enum {
    VPROP_T_BOOL = 1,       // 32-bit, 0 or 1
    VPROP_T_STRING = 2,     // cwu_string reference or null
    VPROP_T_INT32 = 10,     // signed 32-bit
    VPROP_T_FLOAT32 = 11,   // 32-bit float
    VPROP_T_64A = 12,       // 64-bit value
    VPROP_T_64B = 13,       // 64-bit value
    VPROP_T_IMAGE_DEF = 14, // vres_image_def reference or null
    VPROP_T_IMAGE_RES = 15, // loaded image resource (starts with vres_head) or null
    VPROP_T_RES_DEF = 16,   // other resource definition or null
    VPROP_T_SHADER_RES = 17, // loaded shader resource (starts with vres_head) or null
    VPROP_T_RES_DEF2 = 18,  // other resource definition or null
    VPROP_T_FLOAT_LIST = 267, // vprop_float_list
};

// Presentation formats (fmt_id).
enum {
    VPROP_FMT_NONE = 0,
    VPROP_FMT_DURATION = 1,
    VPROP_FMT_COLOR = 2,
    VPROP_FMT_DIRECTION = 3,
    VPROP_FMT_TEST_PATTERN = 4,
    VPROP_FMT_LINEAR_RANGE = 5,
    VPROP_FMT_CENTER = 6,
    VPROP_FMT_REFRAMING_MODE = 7,
    VPROP_FMT_REFRAMING_ALIGN = 8,
    VPROP_FMT_OUTER_FILL_MODE = 9,
    VPROP_FMT_LIST = 10,
    VPROP_FMT_FRAME_FORMAT = 11,
};

// Flag values (not bit positions).
enum : uint32_t {
    VPROP_F_BLOB = 1,   // written in the props element's hex blob
    VPROP_F_KEY = 2,    // written as a key element and a value element
    VPROP_F_EDITOR = 4, // listed in the editor description
    VPROP_F_NOCMP = 8,  // skipped by snapshot equality
};

// A 32-bit number of a range: a float for float properties, an integer for
// integer properties.
union vprop_num32 {
    float f;
    int32_t i;
};

// Format data of VPROP_FMT_LINEAR_RANGE.
struct vprop_range {
    const char *label; // or null
    vprop_num32 min;
    vprop_num32 max;
};

// Format data of VPROP_FMT_LIST.
struct vprop_list_format {
    const char *label; // or null
    float min;
    float max;
    int32_t count;
    const char *const *names;
    int32_t name_count;
};

// Format data of VPROP_FMT_FRAME_FORMAT.
struct vprop_label_format {
    const char *label;
};

// The 8-byte default. The 4-byte kinds use b, i or f; the string kind s (a
// reference owned by the definition); the list kind lst (default element and
// default element count).
union vprop_default {
    int32_t b;
    int32_t i;
    float f;
    int64_t i64;
    cwu_string *s;
    struct {
        float item;
        int32_t count;
    } lst;
    uint8_t bytes[8];
};

typedef vres_def *(*vprop_res_factory_fn)(void);

struct vprop_def {
    int32_t prop_id; // row of vfilter_prop_type_lst, or -1
    int32_t type_id;
    int32_t fmt_id;
    uint32_t flags;
    const char *name;
    const void *fmt_data; // vprop_range, vprop_list_format, vprop_label_format or null
    vprop_default default_value;
    const float *default_items; // list kind: the default elements, or null
    // When set, the value is loaded from the definition this function makes.
    vprop_res_factory_fn default_res_factory;
};

// The value of the list kind; an empty list has no storage.
struct vprop_float_list {
    float *items;
    int32_t count;
    int32_t capacity;
};

// The size of a kind's value slot: 4, 8 or 16. An unknown kind stops on the
// assertion "size".
int32_t vprop_type_size(int32_t type_id);
// True for the reference kinds 2 and 14 to 18.
bool vprop_type_is_object(int32_t type_id);

// Stores an object reference in an object slot: the new one is retained
// before the old one is released, so storing a slot's own value back cannot
// free it.
void vprop_store_object(void *slot, void *object);

// Value operations on a slot laid out for the definition's kind.
void vprop_init(const vprop_def *def, void *slot);
void vprop_release(const vprop_def *def, void *slot);
void vprop_set_default(const vprop_def *def, void *slot);
bool vprop_is_default(const vprop_def *def, const void *slot);
void vprop_copy(const vprop_def *def, const void *src, void *dst);
bool vprop_equals(const vprop_def *def, const void *a, const void *b);
// The default element for index i of a list (the definition's element i when
// it has one, else the default element).
float vprop_list_default_at(const vprop_def *def, int32_t i);
// Resizes a list to exactly count elements (0 frees the storage); new
// elements are uninitialised.
void vprop_list_resize(vprop_float_list *list, int32_t count);

// Writes one value element on one line: "P<elem>\n" with a prefix P, "<elem>"
// without one. Texts are XML-escaped; numbers use the C locale.
void vprop_xml_write_value(FILE *out, const char *prefix, const vprop_def *def, const void *slot);
// Escape sets of the writers: element text, and attribute values (a tab,
// line feed or carriage return in an attribute is written as a character
// reference, since a parser turns the bare character into a blank).
#define VPROP_XML_TEXT_ESCAPES "&<>"
#define VPROP_XML_ATTR_ESCAPES "&<>\"\n\r\t"
// Writes text with each character of escape that XML needs replaced by its
// entity or character reference.
void vprop_xml_write_escaped(FILE *out, const char *text, const char *escape);

// Reads the value element the reader stands on into the slot: 1 consumed,
// 0 or less for a reader error. An unexpected element resets the default.
[[nodiscard]] int vprop_xml_read_value(xmlTextReaderPtr reader, const vprop_def *def, void *slot);

// Element readers: 2 read, 1 another name or no text (out unchanged), 0 or
// less for a reader error.
[[nodiscard]] int vprop_xml_read_bool(xmlTextReaderPtr reader, int32_t *out);
[[nodiscard]] int vprop_xml_read_int32(xmlTextReaderPtr reader, int32_t *out);
[[nodiscard]] int vprop_xml_read_float32(xmlTextReaderPtr reader, float *out);
// 2 with a new string for "string" with text; 1 with null for "null"; 1 with
// *out unchanged otherwise; 0 or less for a reader error.
[[nodiscard]] int vprop_xml_read_string(xmlTextReaderPtr reader, cwu_string **out);

// Reads a propdef element: 1 with a new definition or with none (a kind the
// system does not keep), 0 or less for a reader error (no definition).
[[nodiscard]] int vprop_def_xml_read(xmlTextReaderPtr reader, vprop_def **out);
// Reads a format element for a property of the kind: 1 on success.
[[nodiscard]] int vprop_def_xml_read_format(xmlTextReaderPtr reader, int32_t type_id,
                                            int32_t *fmt_id, void **fmt_data);
// Destroys a definition read from XML (name, format data, string default).
void vprop_def_destroy(vprop_def *def);

// The index of the definition with prop_id id in an array sorted by prop_id,
// or -1.
int32_t vfilter_prop_index(const vprop_def *const *defs, int32_t count, int32_t id);
// A list property's element at index, falling back on the definition's
// default elements, then on its default element.
float vprop_list_value_at(const vprop_def *def, const vprop_float_list *value, int32_t index);
