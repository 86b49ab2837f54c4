// The props element of a maker: key/value pairs for key properties and the
// hex blob of blob properties.
#include "vmaker.h"

#include "cwutil_err.h"
#include "cwutil_libxml2.h"
#include "cwutil_misc.h"
#include "cwutil_str.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {
struct free_deleter {
    void operator()(void *p) const { free(p); }
};
using heap_text = std::unique_ptr<char, free_deleter>;

// The record header of a blob: {prop_id, size}, little-endian 32-bit each.
constexpr int32_t BLOB_HEADER_SIZE = 8;
// Limit in characters for the indent of the lines inside props, its extra tab included.
constexpr int32_t MAX_INDENT = 127;

// Shifting writes the low byte first on any host: 0x01020304 becomes 04 03 02 01.
void _put_le32(std::vector<uint8_t> *out, uint32_t v) {
    for (int i = 0; i < 4; i++)
        out->push_back(uint8_t(v >> (8 * i)));
}

uint32_t _get_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// memcpy reads the raw bits of a float or integer without breaking the aliasing rules.
uint32_t _bits_of(const void *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}
} // namespace

// Writes one {prop_id, size, data} record after another for the blob properties that differ from
// their defaults, as hex text without separators. Property 5 holding the float 2.0 gives 05000000
// 04000000 00000040, here spaced for reading.
void vmaker_xml_write_blob(vmaker *me, FILE *out) {
    std::vector<uint8_t> bytes;
    for (int32_t i = 0; i < me->prop_count; i++) {
        const vprop_def *d = me->_prop_lst[i].def;
        if (!(d->flags & VPROP_F_BLOB)) continue;
        const void *slot = vmaker_prop_value(me, i);
        switch (d->type_id) {
        case VPROP_T_BOOL:
        case VPROP_T_INT32:
        case VPROP_T_FLOAT32:
            // Bits are compared, not numbers, so -0.0 against a default of 0.0 is written.
            if (_bits_of(slot) == _bits_of(d->default_value.bytes)) break;
            _put_le32(&bytes, uint32_t(d->prop_id));
            _put_le32(&bytes, 4);
            _put_le32(&bytes, _bits_of(slot));
            break;
        case VPROP_T_FLOAT_LIST: {
            const vprop_float_list *list = static_cast<const vprop_float_list *>(slot);
            if (vprop_is_default(d, slot)) break;
            _put_le32(&bytes, uint32_t(d->prop_id));
            // The size counts bytes, not items: three floats give 12.
            _put_le32(&bytes, uint32_t(4 * list->count));
            for (int32_t e = 0; e < list->count; e++)
                _put_le32(&bytes, _bits_of(&list->items[e]));
            break;
        }
        default:
            CWU_ASSERT_FAIL("false");
        }
    }
    // Two hex digits and the terminating null.
    char hex[3];
    for (uint8_t b : bytes) {
        cwu_hex_encode(&b, 1, hex, sizeof hex);
        fputs(hex, out);
    }
}

// Writes changed key properties as a key element followed by its value, and gathers the blob ones
// into a single pblob at the end. Properties at their defaults are left out, so a reader must
// start from the defaults to get the same state.
void _vmaker_xml_write_props(vmaker *me, FILE *out, const char *indent) {
    std::string inner = std::string(indent ? indent : "") + "\t";
    if (inner.size() > size_t(MAX_INDENT)) inner.resize(MAX_INDENT);
    fprintf(out, "%s<props>\n", indent ? indent : "");
    bool blob = false;
    for (int32_t i = 0; i < me->prop_count; i++) {
        const vprop_def *d = me->_prop_lst[i].def;
        const void *slot = vmaker_prop_value(me, i);
        // The blob test comes first, so a property with both flags is written in the blob and not
        // as a key.
        if ((d->flags & VPROP_F_BLOB) && !vprop_is_default(d, slot)) {
            blob = true;
        } else if ((d->flags & VPROP_F_KEY) && !vprop_is_default(d, slot)) {
            fprintf(out, "%s<key>", inner.c_str());
            vprop_xml_write_escaped(out, d->name, VPROP_XML_TEXT_ESCAPES);
            fputs("</key>\n", out);
            vprop_xml_write_value(out, inner.c_str(), d, slot);
        }
    }
    if (blob) {
        fprintf(out, "%s<pblob>", inner.c_str());
        vmaker_xml_write_blob(me, out);
        fputs("</pblob>\n", out);
    }
    fprintf(out, "%s</props>\n", indent ? indent : "");
}

// The first property with that filter property id, or -1.
static int32_t _index_of_prop_id(const vmaker *me, int32_t id) {
    for (int32_t i = 0; i < me->prop_count; i++)
        if (me->_prop_lst[i].def->prop_id == id) return i;
    return -1;
}

// Decodes the element's hex text and walks its records, storing the values straight into the
// property slots. The result is that of reading the element text: a malformed record ends the walk
// but still returns 1, and the records before it stay applied. Changed properties are marked in
// the maker's mask and, when given, in out_mask.
int vmaker_xml_read_blob(vmaker *me, xmlTextReaderPtr reader, vprop_mask *out_mask) {
    char *raw = nullptr;
    int rc = cwu_libxml2_read_element_text(reader, &raw);
    heap_text text(raw);
    if (rc != 1 || !text) return rc;
    size_t len = strlen(text.get());
    // The decoder takes its buffer size as an int, so longer text is not decoded.
    if (len / 2 > size_t(INT32_MAX)) return rc;
    // The extra byte keeps the buffer non-empty when the text is empty.
    std::vector<uint8_t> bytes(len / 2 + 1);
    int32_t n = cwu_hex_decode(text.get(), nullptr, bytes.data(), int(len / 2));
    const uint8_t *p = bytes.data();
    int32_t left = n;
    while (left >= BLOB_HEADER_SIZE) {
        int32_t id = int32_t(_get_le32(p));
        int32_t size = int32_t(_get_le32(p + 4));
        p += BLOB_HEADER_SIZE;
        left -= BLOB_HEADER_SIZE;
        // With such a size the start of the next record cannot be found, so the walk ends here.
        if (size < 0 || size > left) break;
        int32_t i = _index_of_prop_id(me, id);
        if (i >= 0) {
            const vprop_def *d = me->_prop_lst[i].def;
            void *slot = vmaker_prop_value(me, i);
            if (d->type_id == VPROP_T_BOOL || d->type_id == VPROP_T_INT32 || d->type_id == VPROP_T_FLOAT32) {
                // A scalar slot takes exactly four bytes; another size ends the whole walk, not
                // just this record.
                if (size != 4) break;
                uint32_t v = _get_le32(p);
                memcpy(slot, &v, sizeof v);
            } else if (d->type_id == VPROP_T_FLOAT_LIST) {
                vprop_float_list *list = static_cast<vprop_float_list *>(slot);
                // A size of 12 gives three items. Bytes left over from a division by 4 are not
                // stored but are still stepped over below.
                vprop_list_resize(list, size / 4);
                for (int32_t e = 0; e < list->count; e++) {
                    uint32_t v = _get_le32(p + 4 * e);
                    memcpy(&list->items[e], &v, sizeof v);
                }
            } else {
                fprintf(stderr, "WARNING: ignored property id=%d\n", id);
                // Keeps the property from being marked as changed, since nothing was stored.
                i = -1;
            }
            if (i >= 0) {
                vprop_mask_set(&me->changed_mask, i);
                if (out_mask) vprop_mask_set(out_mask, i);
            }
        }
        // Records with an unknown id also arrive here, so their size alone is enough to pass over
        // them.
        p += size;
        left -= size;
    }
    return rc;
}

static bool _is(xmlTextReaderPtr reader, const char *name) {
    const xmlChar *n = xmlTextReaderConstName(reader);
    return n && !strcmp(reinterpret_cast<const char *>(n), name);
}

// Pairs each key element with the next sibling element, which holds its value. Returns 1 at the
// closing props tag, and otherwise the reader's result or -1.
static int _walk_props(vmaker *me, xmlTextReaderPtr reader, int depth) {
    heap_text key;
    int rc;
    while ((rc = cwu_libxml2_read(reader)) == 1) {
        int type = xmlTextReaderNodeType(reader);
        int d = xmlTextReaderDepth(reader);
        // Leaving the depth of the children is right only at the end tag of props itself; any
        // other node here is a structure error.
        if (d <= depth) return type == CWU_XML_NODE_END_ELEMENT && d == depth && _is(reader, "props") ? 1 : -1;
        // Deeper nodes, such as the contents of a value nobody asked for, are passed by.
        if (type != CWU_XML_NODE_ELEMENT || d != depth + 1) continue;
        if (_is(reader, "pblob")) {
            int r = vmaker_xml_read_blob(me, reader, nullptr);
            if (r != 1) return r;
        } else if (_is(reader, "key")) {
            char *text = nullptr;
            int r = cwu_libxml2_read_element_text(reader, &text);
            // Ownership is taken before the result is checked, so the text is freed on the error
            // path too.
            key.reset(text);
            if (r != 1) return r;
        } else if (key) {
            int32_t i = vmaker_find_prop(me, key.get());
            // A key serves one value only; a second element after it finds no key and is ignored.
            key.reset();
            // Unknown names and properties with neither flag, such as a loaded resource, are
            // skipped without an error.
            if (i >= 0 && (me->_prop_lst[i].def->flags & (VPROP_F_BLOB | VPROP_F_KEY))) {
                int r = vprop_xml_read_value(reader, me->_prop_lst[i].def, vmaker_prop_value(me, i));
                if (r != 1) return r;
                vprop_mask_set(&me->changed_mask, i);
            }
        }
    }
    return rc;
}

int _vmaker_xml_read_props(vmaker *me, xmlTextReaderPtr reader) {
    if (!reader || xmlTextReaderNodeType(reader) != CWU_XML_NODE_ELEMENT || !_is(reader, "props")) return -1;
    xmlChar *format = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar *>("format"));
    bool hex = format && !strcmp(reinterpret_cast<const char *>(format), "hex");
    xmlFree(format);
    int empty = xmlTextReaderIsEmptyElement(reader);
    int depth = xmlTextReaderDepth(reader);
    if (empty < 0 || depth < 0) return -1;
    // Starts the change only after the checks above, so those early returns never leave it open.
    if (me->begin_props_change) me->begin_props_change(me);
    int rc;
    if (hex)
        rc = vmaker_xml_read_blob(me, reader, nullptr);
    else if (empty)
        rc = 1; // <props/>: nothing changes, and the maker is kept
    else
        rc = _walk_props(me, reader, depth);
    // Runs after a failed read as well, because values stored before the error are already in the
    // slots and marked as changed.
    if (me->end_props_change) me->end_props_change(me);
    return rc;
}
