// The XML forms of property values and the reading of propdef elements.
#include "vprop.h"

#include "cwutil_err.h"
#include "cwutil_libxml2.h"
#include "cwutil_locale.h"
#include "cwutil_misc.h"
#include "cwutil_str.h"
#include "vres_image_def.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
// Text handed out by the reader goes back through xmlFree, while element texts and duplicated
// strings go through free. The two pointer types keep the allocators apart and must not be
// swapped.
struct xml_free_deleter {
    void operator()(xmlChar *p) const { xmlFree(p); }
};
using xml_text = std::unique_ptr<xmlChar, xml_free_deleter>;
struct free_deleter {
    void operator()(char *p) const { free(p); }
};
using heap_text = std::unique_ptr<char, free_deleter>;
} // namespace

// A node without a name gives an empty string, so the comparisons built on this need no null test.
static const char *_name(xmlTextReaderPtr reader) {
    const xmlChar *n = xmlTextReaderConstName(reader);
    return n ? reinterpret_cast<const char *>(n) : "";
}

static bool _is(xmlTextReaderPtr reader, const char *name) { return strcmp(_name(reader), name) == 0; }

static xml_text _attr(xmlTextReaderPtr reader, const char *name) {
    return xml_text(xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar *>(name)));
}

void vprop_xml_write_escaped(FILE *out, const char *text, const char *escape) {
    for (const char *p = text; *p; p++) {
        // The loop stops before the terminator, so strchr cannot match the end of the escape set
        // by accident. A character outside the set is written as it is, even if an entity exists
        // for it.
        const char *entity = strchr(escape, *p) ? cwu_xml_entity_of(static_cast<unsigned char>(*p)) : nullptr;
        // An XML parser turns a literal tab inside an attribute value into a space. The character
        // reference keeps it a tab when the value is read back.
        if (!entity && *p == '\t' && strchr(escape, '\t')) entity = "&#9;";
        if (entity)
            fputs(entity, out);
        else
            fputc(*p, out);
    }
}

// With a prefix the value takes a line of its own, the prefix in front and a line feed behind.
// With a null prefix it is written inline without either. The slot is read according to the
// definition's type, so the two must belong together.
void vprop_xml_write_value(FILE *out, const char *prefix, const vprop_def *def, const void *slot) {
    const char *pre = prefix ? prefix : "";
    const char *post = prefix ? "\n" : "";
    switch (def->type_id) {
    case VPROP_T_BOOL:
        fprintf(out, "%s<%s/>%s", pre, *static_cast<const int32_t *>(slot) ? "true" : "false", post);
        return;
    case VPROP_T_STRING: {
        const cwu_string *s = *static_cast<cwu_string *const *>(slot);
        // A missing string object and an object without characters are both written as null. An
        // empty text is different and gives a string element with nothing in it.
        if (!s || !s->str) {
            fprintf(out, "%s<null/>%s", pre, post);
            return;
        }
        fprintf(out, "%s<string>", pre);
        // Line breaks are in the escape set because an XML parser changes a literal carriage
        // return to a line feed.
        vprop_xml_write_escaped(out, s->str, "&<>\n\r");
        fprintf(out, "</string>%s", post);
        return;
    }
    case VPROP_T_INT32:
        fprintf(out, "%s<integer>%d</integer>%s", pre, *static_cast<const int32_t *>(slot), post);
        return;
    case VPROP_T_FLOAT32: {
        char num[64];
        // The %g form keeps six significant digits: 1234567 is written as 1.23457e+06.
        cwu_snprintf_c(num, sizeof num, "%g", double(*static_cast<const float *>(slot)));
        fprintf(out, "%s<real>%s</real>%s", pre, num, post);
        return;
    }
    case VPROP_T_IMAGE_DEF: {
        const vres_image_def *image = *static_cast<vres_image_def *const *>(slot);
        if (!image) {
            // Reads back as the default (none).
            fprintf(out, "%s<null/>%s", pre, post);
            return;
        }
        fprintf(out, "%s<image src=\"", pre);
        // An image without a URL still gets its element, with an empty src, so it stays distinct
        // from having no image at all.
        if (image->url && image->url->str)
            vprop_xml_write_escaped(out, image->url->str, VPROP_XML_ATTR_ESCAPES);
        fprintf(out, "\" />%s", post);
        return;
    }
    default:
        CWU_ASSERT_FAIL("false");
    }
}

// Reads an int32 text: decimal, or hexadecimal after "0x" (unsigned, taken as
// its 32-bit two's complement). Decimal values beyond 32 bits keep their low
// 32 bits, like the hexadecimal form.
static int32_t _parse_int32(const char *text) {
    const char *p = text;
    // The cast matters where char is signed: without it, bytes above 127 would compare as negative
    // and be skipped like blanks.
    while (*p && static_cast<unsigned char>(*p) <= ' ')
        p++;
    // 0xffffffff gives -1. The prefix must come first and in lower case; other texts go to the
    // decimal branch, which stops at the first character that is no digit.
    if (p[0] == '0' && p[1] == 'x')
        return static_cast<int32_t>(static_cast<uint32_t>(strtoull(p + 2, nullptr, 16)));
    // 4294967297 is 2 to the 32nd plus 1, so it reads as 1.
    return static_cast<int32_t>(static_cast<uint32_t>(strtoll(p, nullptr, 10)));
}

// The C locale fixes the decimal separator as a point, whatever locale the process runs in.
static float _parse_float32(const char *text) { return strtof_l(text, nullptr, cwu_c_locale()); }

// Reads an element's text: the reader result, and the text (null when the
// element holds none).
static int _read_text(xmlTextReaderPtr reader, heap_text *out) {
    char *text = nullptr;
    int rc = cwu_libxml2_read_element_text(reader, &text);
    // Empty text becomes null, so callers have one test for "no text". The holder does not adopt
    // the empty buffer, which is why it is freed separately below.
    out->reset(text && *text ? text : nullptr);
    if (text && !*text) free(text);
    return rc;
}

// The typed readers share one result scheme: 2 means a value was stored, 1 that reading can go on
// without one, and anything else is the reader's own result, which ends the reading. The walks
// further up must turn 2 into 1.
int vprop_xml_read_bool(xmlTextReaderPtr reader, int32_t *out) {
    // The name is tested before the skip, because skipping can move the reader off this element.
    bool t = _is(reader, "true");
    if (t || _is(reader, "false")) {
        int rc = cwu_libxml2_skip_element(reader);
        if (rc != 1) return rc;
        *out = t ? 1 : 0;
        return 2;
    }
    return cwu_libxml2_skip_element(reader);
}

// The text of an element named name1 or name2, parsed: 2 read, 1 another
// name or no text.
template <typename T>
static int _read_number_element(xmlTextReaderPtr reader, T *out, const char *name1, const char *name2,
                                T (*parse)(const char *)) {
    if (!_is(reader, name1) && !_is(reader, name2)) return cwu_libxml2_skip_element(reader);
    heap_text text;
    int rc = _read_text(reader, &text);
    if (rc != 1) return rc;
    // The output is untouched here, as on every path that does not return 2, so whatever the
    // caller put there beforehand survives.
    if (!text) return 1;
    *out = parse(text.get());
    return 2;
}

// The element name integer is the one vprop_xml_write_value produces; int32 is accepted as a
// second spelling.
int vprop_xml_read_int32(xmlTextReaderPtr reader, int32_t *out) {
    return _read_number_element(reader, out, "integer", "int32", _parse_int32);
}

int vprop_xml_read_float32(xmlTextReaderPtr reader, float *out) {
    return _read_number_element(reader, out, "real", "float32", _parse_float32);
}

// A null element returns 1 like an unknown one, but it also sets the output to null, whereas an
// unknown or textless element leaves the output alone. _read_default depends on that difference.
// On 2 the caller owns the new string's reference.
int vprop_xml_read_string(xmlTextReaderPtr reader, cwu_string **out) {
    if (_is(reader, "null")) {
        int rc = cwu_libxml2_skip_element(reader);
        if (rc != 1) return rc;
        *out = nullptr;
        return 1;
    }
    if (!_is(reader, "string")) return cwu_libxml2_skip_element(reader);
    heap_text text;
    int rc = _read_text(reader, &text);
    if (rc != 1) return rc;
    if (!text) return 1;
    *out = cwu_string_create_no_copy(text.release(), true);
    return 2;
}

// The default goes in before the skip, so the slot has already changed even when the skip then
// fails.
static int _reset_and_skip(xmlTextReaderPtr reader, const vprop_def *def, void *slot) {
    vprop_set_default(def, slot);
    return cwu_libxml2_skip_element(reader);
}

// A number value: its element (one of two names) read into the slot; another
// element, or one without text, resets the default.
template <typename T>
static int _read_number(xmlTextReaderPtr reader, const vprop_def *def, void *slot, const char *name1,
                        const char *name2, int (*read)(xmlTextReaderPtr, T *)) {
    if (!_is(reader, name1) && !_is(reader, name2)) return _reset_and_skip(reader, def, slot);
    // The number is read into a local first. Result 2 copies it to the slot, 1 puts the default
    // there, and a reader failure leaves the slot as it was.
    T v{};
    int rc = read(reader, &v);
    if (rc == 2) memcpy(slot, &v, sizeof v);
    if (rc == 1) vprop_set_default(def, slot);
    return rc == 2 ? 1 : rc;
}

// Result 1 means the element was dealt with and the slot holds either the value read or a
// replacement for it; a caller cannot tell which. The slot must be initialized beforehand, because
// storing a string or an image releases what it held.
int vprop_xml_read_value(xmlTextReaderPtr reader, const vprop_def *def, void *slot) {
    if (xmlTextReaderNodeType(reader) != CWU_XML_NODE_ELEMENT) return -1;
    switch (def->type_id) {
    case VPROP_T_BOOL: {
        int32_t v = 0;
        if (!_is(reader, "true") && !_is(reader, "false")) return _reset_and_skip(reader, def, slot);
        int rc = vprop_xml_read_bool(reader, &v);
        if (rc == 2) *static_cast<int32_t *>(slot) = v;
        return rc == 2 ? 1 : rc;
    }
    case VPROP_T_STRING: {
        // Null is a value of its own for strings: it releases the current string instead of
        // bringing back the default, which an unknown element would do.
        if (_is(reader, "null")) {
            int rc = cwu_libxml2_skip_element(reader);
            if (rc == 1) vprop_release(def, slot);
            return rc;
        }
        if (!_is(reader, "string")) return _reset_and_skip(reader, def, slot);
        cwu_string *s = nullptr;
        int rc = vprop_xml_read_string(reader, &s);
        // The old string is released only once the new one is complete, so a failed read does not
        // lose it.
        if (rc == 2) {
            vprop_release(def, slot);
            *static_cast<cwu_string **>(slot) = s; // the creation reference moves in
            return 1;
        }
        if (rc == 1) vprop_set_default(def, slot); // a string element without text
        return rc;
    }
    case VPROP_T_INT32:
        return _read_number<int32_t>(reader, def, slot, "integer", "int32", vprop_xml_read_int32);
    case VPROP_T_FLOAT32:
        return _read_number<float>(reader, def, slot, "real", "float32", vprop_xml_read_float32);
    case VPROP_T_IMAGE_DEF: {
        // The source must be fetched while the reader still stands on the element. The attribute
        // call returns a separate copy, which stays valid after the skip. An image element without
        // src is treated like an unknown element.
        xml_text src = _is(reader, "image") ? _attr(reader, "src") : xml_text();
        if (!src) return _reset_and_skip(reader, def, slot);
        int rc = cwu_libxml2_skip_element(reader);
        if (rc != 1) return rc;
        // The new definition is frozen before it is shared, and its creation
        // reference moves into the slot (the previous value is released).
        vres_image_def *image = vres_image_def_create();
        vres_image_def_set_url(image, reinterpret_cast<const char *>(src.get()));
        vres_image_def_make_immutable(image);
        vprop_release(def, slot);
        *static_cast<vres_image_def **>(slot) = image;
        return 1;
    }
    // The remaining types have no XML form here, so whatever element is found, the slot falls back
    // to its default.
    default:
        return _reset_and_skip(reader, def, slot);
    }
}

namespace {
// Walks the children of the element the reader stands on (not empty) until
// its end tag: calls step for each element start one level below. step
// returns 1 to go on or the result that ends the walk.
template <typename Step> int walk_children(xmlTextReaderPtr reader, Step step) {
    // This depth is the reference for the whole walk, so it must be taken before the first read.
    int depth = xmlTextReaderDepth(reader);
    if (depth < 0) return -1;
    int rc;
    while ((rc = cwu_libxml2_read(reader)) == 1) {
        int type = xmlTextReaderNodeType(reader);
        int d = xmlTextReaderDepth(reader);
        // The element's own end tag is the one regular way out. Any other node at this depth or
        // above means that the walk has left the element without seeing that tag, which is
        // reported as an error.
        if (d <= depth) return type == CWU_XML_NODE_END_ELEMENT && d == depth ? 1 : -1;
        // Deeper elements are passed over. That lets a step return 1 without consuming its
        // element: the loop then runs through the subtree until the next sibling.
        if (type == CWU_XML_NODE_ELEMENT && d == depth + 1) {
            int r = step();
            if (r != 1) return r;
        }
    }
    // The input ended or failed before the end tag, so the result here is not 1 and callers treat
    // it as a failure.
    return rc;
}

// Destroys a half-built definition on an early return. The success path clears the pointer to hand
// the definition to the caller.
struct def_holder {
    vprop_def *def = nullptr;
    ~def_holder() {
        if (def) vprop_def_destroy(def);
    }
};
} // namespace

// Reads the text of a key element into *key (replacing a pending one).
static int _read_key(xmlTextReaderPtr reader, heap_text *key) {
    heap_text text;
    int rc = _read_text(reader, &text);
    if (rc != 1) return rc;
    *key = text ? std::move(text) : heap_text(cwu_str_dup(""));
    return 1;
}

// Walks the key/value children of the element the reader stands on (an empty
// element has none): a key element's text becomes the pending key, the next
// element goes to on_value with that key (which is then cleared), any other
// element to on_other. The handlers return 1 to go on, else the result that
// ends the walk.
template <typename OnValue, typename OnOther>
static int _walk_key_values(xmlTextReaderPtr reader, OnValue on_value, OnOther on_other) {
    int empty = xmlTextReaderIsEmptyElement(reader);
    if (empty < 0) return -1;
    // The reader reports no end tag for an empty element, so walking from here would run on into
    // whatever follows it.
    if (empty) return 1;
    heap_text key;
    return walk_children(reader, [&]() -> int {
        // Keys are recognized before values: of two keys in a row, the second replaces the first.
        if (_is(reader, "key")) return _read_key(reader, &key);
        // An element reaches on_other only when no key is pending. A format element directly after
        // a key is therefore taken as that key's value.
        if (!key) return on_other();
        heap_text k = std::move(key);
        return on_value(k.get());
    });
}

// On success the format data is a heap block that the caller must free, or null for the formats
// without data. An unknown format name is no error: it yields VPROP_FMT_NONE and result 1.
int vprop_def_xml_read_format(xmlTextReaderPtr reader, int32_t type_id, int32_t *fmt_id,
                              void **fmt_data) {
    *fmt_id = VPROP_FMT_NONE;
    *fmt_data = nullptr;
    xml_text name = _attr(reader, "name");
    const char *n = name ? reinterpret_cast<const char *>(name.get()) : "";
    if (strcmp(n, "linear_range") != 0) {
        int rc = cwu_libxml2_skip_element(reader);
        if (rc != 1) return rc;
        if (!strcmp(n, "color")) *fmt_id = VPROP_FMT_COLOR;
        if (!strcmp(n, "direction")) *fmt_id = VPROP_FMT_DIRECTION;
        return 1;
    }
    struct range_holder {
        // Zeroed memory gives a bound that is absent or has no text the value 0: with just a max
        // of 10, the range is 0 to 10.
        vprop_range *r = static_cast<vprop_range *>(calloc(1, sizeof(vprop_range)));
        ~range_holder() { free(r); }
    } range;
    if (!range.r) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
    int rc = _walk_key_values(
        reader,
        [&](const char *key) -> int {
            bool is_min = !strcmp(key, "min");
            if (!is_min && strcmp(key, "max") != 0) return cwu_libxml2_skip_element(reader);
            // The bound is written through the member that matches the property type, so a range
            // must later be read with the same type.
            vprop_num32 *target = is_min ? &range.r->min : &range.r->max;
            int r;
            if (type_id == VPROP_T_INT32)
                r = vprop_xml_read_int32(reader, &target->i);
            else if (type_id == VPROP_T_FLOAT32)
                r = vprop_xml_read_float32(reader, &target->f);
            else
                r = cwu_libxml2_skip_element(reader);
            // A stored bound gives 2, which the walk would take as a reason to stop, so both
            // positive results become 1.
            return r <= 0 ? r : 1;
        },
        [&]() { return cwu_libxml2_skip_element(reader); });
    if (rc != 1) return rc;
    *fmt_id = VPROP_FMT_LINEAR_RANGE;
    *fmt_data = range.r;
    // The caller now owns the range; clearing the pointer keeps the holder from freeing it.
    range.r = nullptr;
    return 1;
}

// Names are matched exactly. The result 0 stands for an unknown name and makes vprop_def_xml_read
// skip the whole propdef.
static int32_t _type_of_name(const char *name) {
    static const struct {
        const char *name;
        int32_t type_id;
    } types[] = {{"bool", VPROP_T_BOOL},
                 {"string", VPROP_T_STRING},
                 {"int32", VPROP_T_INT32},
                 {"float32", VPROP_T_FLOAT32}};
    for (const auto &t : types)
        if (!strcmp(t.name, name)) return t.type_id;
    return 0;
}

static int _read_default(xmlTextReaderPtr reader, vprop_def *def) {
    switch (def->type_id) {
    case VPROP_T_BOOL:
        return vprop_xml_read_bool(reader, &def->default_value.b);
    case VPROP_T_INT32:
        return vprop_xml_read_int32(reader, &def->default_value.i);
    case VPROP_T_FLOAT32:
        return vprop_xml_read_float32(reader, &def->default_value.f);
    default: {
        // A second default replaces the first, which is released.
        cwu_string *s = def->default_value.s;
        // The local starts as the current default. An unknown or textless element leaves it equal,
        // so nothing changes, while a null element or a new string makes it differ and replaces
        // the old default.
        int rc = vprop_xml_read_string(reader, &s);
        if (rc > 0 && s != def->default_value.s) {
            if (def->default_value.s) cwu_obj_release(def->default_value.s);
            def->default_value.s = s;
        }
        return rc;
    }
    }
}

// A propdef without a name or with an unknown type is skipped with result 1 and a null output, so
// callers must check the output as well as the result.
int vprop_def_xml_read(xmlTextReaderPtr reader, vprop_def **out) {
    *out = nullptr;
    CWU_ASSERT(!strcmp((char *)xmlTextReaderConstName(reader), "propdef"));
    xml_text name = _attr(reader, "name");
    xml_text type = _attr(reader, "type");
    int32_t type_id = type ? _type_of_name(reinterpret_cast<const char *>(type.get())) : 0;
    if (!name || !type_id) return cwu_libxml2_skip_element(reader);

    def_holder holder;
    // The zeroed record can be destroyed at any point from here on, because pointers not yet
    // filled in are null. It also gives number defaults of 0 and a null string default when no
    // default key follows.
    holder.def = static_cast<vprop_def *>(calloc(1, sizeof(vprop_def)));
    if (!holder.def) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
    vprop_def *def = holder.def;
    def->prop_id = -1;
    def->type_id = type_id;
    def->fmt_id = VPROP_FMT_NONE;
    def->flags = VPROP_F_KEY | VPROP_F_EDITOR;
    def->name = cwu_str_dup(reinterpret_cast<const char *>(name.get()));

    int rc = _walk_key_values(
        reader,
        [&](const char *key) -> int {
            // Unknown keys have their value skipped. As in the range walk, a result of 2 has to
            // become 1 for the walk to go on.
            int r = !strcmp(key, "default") ? _read_default(reader, def) : cwu_libxml2_skip_element(reader);
            return r <= 0 ? r : 1;
        },
        [&]() -> int {
            if (!_is(reader, "format")) return 1; // anything else: its subtree is walked over
            int32_t fmt_id = 0;
            void *data = nullptr;
            int r = vprop_def_xml_read_format(reader, type_id, &fmt_id, &data);
            if (r != 1) return r;
            free(const_cast<void *>(def->fmt_data)); // a second format replaces the first
            def->fmt_id = fmt_id;
            def->fmt_data = data;
            return 1;
        });
    if (rc != 1) return rc;
    *out = holder.def;
    holder.def = nullptr;
    return 1;
}

// Meant for definitions built like those of vprop_def_xml_read, with name and format data on the
// heap. One that points at constant texts must not be passed in, since both pointers are freed.
void vprop_def_destroy(vprop_def *def) {
    if (!def) return;
    if (def->type_id == VPROP_T_FLOAT_LIST) CWU_ASSERT_FAIL("false");
    free(const_cast<char *>(def->name));
    free(const_cast<void *>(def->fmt_data));
    // The type is checked first because the default is held in a different member for each type,
    // and the string member counts for strings alone.
    if (def->type_id == VPROP_T_STRING && def->default_value.s) cwu_obj_release(def->default_value.s);
    free(def);
}
