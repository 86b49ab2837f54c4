// The editor description of shape-composition templates: sections, headers
// and items read from the template's `editor` element, with headers and
// titles chosen by the user's language preference.
#include "vmaker_shape_compo.h"

#include "cwutil_apl.h"
#include "cwutil_err.h"
#include "cwutil_libxml2.h"
#include "vshape_xml.h"
#include "cwutil_locale.h"
#include "cwutil_str.h"
#include "cwutil_string.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The items read so far, with their texts owned here until the description
// copies them.
struct _items {
    // Items are copied bit by bit, so each text pointer must have one owner at a time; the
    // destructor frees them on success and on error alike.
    std::vector<vprop_editor_item> list;
    ~_items() {
        for (vprop_editor_item &i : list) {
            free(i.section_header);
            free(i.title);
        }
    }
};

// The item element that is open but not yet closed. It waits here because its title arrives as a
// child element. depth and element have meaning only while active is true.
struct _pending {
    bool active = false;
    vprop_editor_item item{};
    int depth = 0;
    std::string element;
    // Rank of the title held so far, where lower is better; INT32_MAX lets the first title in a
    // listed language win.
    int32_t title_rank = INT32_MAX;
    void clear() {
        free(item.title);
        item = vprop_editor_item{};
        active = false;
        title_rank = INT32_MAX;
    }
    ~_pending() { free(item.title); }
};

} // namespace

// The position of a language code in the preference list "fr,de,en,", or -1.
static int32_t _lang_rank(const char *langs, const char *code) {
    if (!langs || !code || !*code) return -1;
    size_t n = strlen(code);
    // Counts the non-empty entries before the match: in "fr,de,en" the code "de" has rank 1, and
    // in "fr,,de" it has rank 1 too. The match is exact, so "en" does not find "en-US".
    int32_t rank = 0;
    for (const char *p = langs; *p;) {
        const char *end = strchr(p, ',');
        size_t len = end ? size_t(end - p) : strlen(p);
        if (len == n && !strncmp(p, code, n)) return rank;
        if (len > 0) rank++;
        if (!end) break;
        p = end + 1;
    }
    return -1;
}

// The index of the property named by the attribute when it has the kind (any
// kind for 0), else -1.
static int32_t _prop_of(vmaker *maker, xmlTextReaderPtr reader, const char *attr, int32_t type_id) {
    vshape_xml_text name = vshape_xml_attr(reader, attr);
    if (!name) return -1;
    int32_t index = vmaker_find_prop(maker, vshape_xml_str(name));
    if (index < 0) return -1;
    // A type_id of 0 skips this test, so a property of any kind is accepted.
    if (type_id && maker->_prop_lst[index].def->type_id != type_id) return -1;
    return index;
}

static float _float_attr(xmlTextReaderPtr reader, const char *attr, float fallback) {
    vshape_xml_text text = vshape_xml_attr(reader, attr);
    if (!text) return fallback;
    char *stop = nullptr;
    // The C locale makes "0.5" parse the same when the user's locale writes decimals with a comma.
    float v = strtof_l(vshape_xml_str(text), &stop, cwu_c_locale());
    // An unmoved stop means that no number was found. Text after a number is ignored, so "12px"
    // gives 12, while infinities and NaN give the fallback.
    return stop != vshape_xml_str(text) && std::isfinite(v) ? v : fallback;
}

static int32_t _align_choices(xmlTextReaderPtr reader) {
    vshape_xml_text choice = vshape_xml_attr(reader, "choice");
    // No attribute allows all four choices, 1 + 2 + 4 + 8 = 15. Otherwise the letters add up, so
    // "lr" gives 5, and an empty attribute gives 0.
    if (!choice) return 15;
    int32_t bits = 0;
    for (const char *p = vshape_xml_str(choice); *p; p++) {
        if (*p == 'l') bits |= 1;
        if (*p == 'c') bits |= 2;
        if (*p == 'r') bits |= 4;
        if (*p == 'j') bits |= 8;
    }
    return bits;
}

// Fills the item for an item element; false when the element makes no item
// (not an item element, or its property is missing or of the wrong kind).
static bool _item_of(vmaker *m, xmlTextReaderPtr reader, const char *element, vprop_editor_item *it) {
    struct simple {
        const char *element;
        int32_t kind;
        int32_t type_id;
    };
    // These elements differ only in the kind they make and the property type they require; the
    // ones with further attributes are handled one by one below.
    static const simple simples[] = {
        {"boolean", VPROP_EDITOR_BOOLEAN, VPROP_T_BOOL},
        {"color", VPROP_EDITOR_COLOR, VPROP_T_INT32},
        {"direction", VPROP_EDITOR_DIRECTION, VPROP_T_FLOAT32},
        {"duration", VPROP_EDITOR_DURATION, VPROP_T_FLOAT32},
        {"reframing", VPROP_EDITOR_REFRAMING, VPROP_T_INT32},
        {"outer-fill-mode", VPROP_EDITOR_OUTER_FILL_MODE, VPROP_T_INT32},
        {"frame-format", VPROP_EDITOR_FRAME_FORMAT, VPROP_T_FLOAT32},
    };
    *it = vprop_editor_item{};
    for (const simple &s : simples) {
        if (strcmp(element, s.element)) continue;
        it->kind = s.kind;
        it->prop_index = _prop_of(m, reader, "prop", s.type_id);
        return it->prop_index >= 0;
    }
    if (!strcmp(element, "range")) {
        it->kind = VPROP_EDITOR_RANGE;
        it->prop_index = _prop_of(m, reader, "prop", VPROP_T_FLOAT32);
        // The limits fall back to 0 and 1 when they are missing or not finite numbers.
        it->aux.f = _float_attr(reader, "min", 0.0f);
        it->aux2.f = _float_attr(reader, "max", 1.0f);
        return it->prop_index >= 0;
    }
    if (!strcmp(element, "text")) {
        vshape_xml_text format = vshape_xml_attr(reader, "format");
        bool multi = format && !strcmp(vshape_xml_str(format), "multi-line");
        it->kind = multi ? VPROP_EDITOR_MULTI_LINE_TEXT : VPROP_EDITOR_TEXT;
        vshape_xml_text text_prop = vshape_xml_attr(reader, "text-prop");
        // text-prop takes precedence over prop when both are present.
        it->prop_index = _prop_of(m, reader, text_prop ? "text-prop" : "prop", VPROP_T_STRING);
        // The alignment property is optional: aux becomes -1 without it and the item is still
        // kept.
        if (multi) it->aux.i = _prop_of(m, reader, "align-prop", 0);
        return it->prop_index >= 0;
    }
    if (!strcmp(element, "font-family")) {
        it->kind = VPROP_EDITOR_FONT_FAMILY;
        vshape_xml_text prop = vshape_xml_attr(reader, "prop");
        // Here prop takes precedence, and family-prop is looked up when prop is absent.
        it->prop_index = _prop_of(m, reader, prop ? "prop" : "family-prop", VPROP_T_STRING);
        // Missing italic or bold properties are stored as -1 and do not reject the item.
        it->aux.i = _prop_of(m, reader, "italic-prop", VPROP_T_BOOL);
        it->aux2.i = _prop_of(m, reader, "bold-prop", VPROP_T_BOOL);
        return it->prop_index >= 0;
    }
    if (!strcmp(element, "font-style")) {
        it->kind = VPROP_EDITOR_FONT_STYLE;
        it->prop_index = _prop_of(m, reader, "italic-prop", VPROP_T_BOOL);
        it->aux.i = _prop_of(m, reader, "bold-prop", VPROP_T_BOOL);
        // One of the two is enough, so an accepted item can have a prop_index of -1 and only the
        // bold property in aux.
        return it->prop_index >= 0 || it->aux.i >= 0;
    }
    if (!strcmp(element, "text-align")) {
        it->kind = VPROP_EDITOR_TEXT_ALIGN;
        it->prop_index = _prop_of(m, reader, "prop", VPROP_T_INT32);
        it->aux.i = _align_choices(reader);
        return it->prop_index >= 0;
    }
    return false;
}

// Must name every element that _item_of handles, because the reading loop calls _item_of only for
// names found here.
static bool _is_item_element(const char *name) {
    static const char *const names[] = {"boolean",  "range",         "text",
                                        "color",    "direction",     "duration",
                                        "reframing", "outer-fill-mode", "frame-format",
                                        "font-family", "font-style", "text-align"};
    for (const char *n : names)
        if (!strcmp(n, name)) return true;
    return false;
}

// Reads the text of a header or title element when its language ranks better
// than *rank: 1 (the element consumed), or a reader error.
static int _read_ranked_text(xmlTextReaderPtr reader, const char *langs, int32_t *rank, char **text) {
    vshape_xml_text lang = vshape_xml_attr(reader, "lang");
    int32_t r = _lang_rank(langs, vshape_xml_str(lang));
    // Skips languages that are not listed and those no better than the text already held; between
    // equal ranks the first one stays. With "fr,de,en", an "en" text is replaced by a later "fr",
    // and a "de" after that is skipped.
    if (r < 0 || r >= *rank) return cwu_libxml2_skip_element(reader);
    char *value = nullptr;
    int rc = cwu_libxml2_read_element_text(reader, &value);
    if (rc != 1) {
        free(value);
        return rc;
    }
    // The earlier text is freed only once the new one was read, so an error leaves it in place.
    free(*text);
    *text = value;
    *rank = r;
    return 1;
}

int _vmaker_shape_compo_read_editor(vmaker_shape_compo *me, xmlTextReaderPtr reader) {
    return _vmaker_shape_compo_read_editor_in(me, reader, cwu_apl_get_preferred_languages());
}

// Walks the editor element node by node, holding one pending item and the current section's
// header. Finished items gather in a local list, and the maker's description is replaced only
// after the closing tag was reached without an error.
int _vmaker_shape_compo_read_editor_in(vmaker_shape_compo *me, xmlTextReaderPtr reader,
                                       const char *langs) {
    int empty = xmlTextReaderIsEmptyElement(reader);
    if (empty < 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "cannot read editor element");
    // An empty editor element has no end tag to wait for, and the cached description is left as it
    // is.
    if (empty) return 1;
    int depth = xmlTextReaderDepth(reader);
    _items items;
    _pending pending;
    int32_t section = 0;
    char *header = nullptr;
    int32_t header_rank = INT32_MAX;

    // Moves the pending item into the list, where _items owns its title and header from then on.
    auto store = [&]() {
        pending.item.section = section;
        pending.item.section_header = header;
        header = nullptr; // only the section's first stored item carries it
        items.list.push_back(pending.item);
        // Forgets the title pointer before clear, which would otherwise free a text that the list
        // now owns.
        pending.item = vprop_editor_item{};
        pending.clear();
    };

    int rc;
    for (;;) {
        rc = cwu_libxml2_read(reader);
        if (rc != 1) break;
        int type = xmlTextReaderNodeType(reader);
        int d = xmlTextReaderDepth(reader);
        const char *name = reinterpret_cast<const char *>(xmlTextReaderConstName(reader));
        if (type == CWU_XML_NODE_END_ELEMENT) {
            if (d == depth) { // the end of the editor
                // Reaching the end tag leaves rc at 1, so a failure recorded by the reader has to
                // be asked for.
                if (vshape_xml_failed(reader)) rc = -1;
                break;
            }
            // Depth and name must both match, so the end tags of an item's children do not close
            // it.
            if (pending.active && d == pending.depth && pending.element == name) {
                store();
            } else if (d == depth + 1 && !strcmp(name, "section")) {
                // The number advances even for a section without items. A header that no item took
                // is freed here, so it cannot slip into the next section.
                section++;
                header_rank = INT32_MAX;
                free(header);
                header = nullptr;
            }
            continue;
        }
        if (type != CWU_XML_NODE_ELEMENT) continue;
        if (!strcmp(name, "header")) {
            rc = _read_ranked_text(reader, langs, &header_rank, &header);
            if (rc != 1) break;
            continue;
        }
        if (!strcmp(name, "title")) {
            // A title outside an accepted item has nothing to belong to and is passed over.
            if (!pending.active) continue;
            rc = _read_ranked_text(reader, langs, &pending.title_rank, &pending.item.title);
            if (rc != 1) break;
            continue;
        }
        if (_is_item_element(name)) {
            // Drops an item still open, even when the new element turns out to make none; later
            // titles then cannot attach to the old item.
            pending.clear();
            vprop_editor_item item;
            if (_item_of(&me->z, reader, name, &item)) {
                pending.active = true;
                pending.item = item;
                pending.depth = d;
                pending.element = name;
                int e = xmlTextReaderIsEmptyElement(reader);
                if (e < 0) {
                    rc = -1;
                    break;
                }
                // The reader reports no end tag for a self-closing element, so such an item is
                // stored at once.
                if (e) store();
            }
        }
    }
    // Still set when the reading stopped before an item took the header; after a clean section end
    // it is null.
    free(header);
    // A result of 0 means the input ended before the closing tag and is reported as a bad format;
    // negative results keep their code.
    if (rc != 1) return CWU_ERR_PASS(rc < 0 ? rc : CWU_ERR_BAD_FORMAT, "cannot read editor element");

    vprop_bundle_editor_def *def = vprop_bundle_editor_def_create();
    vprop_bundle_editor_def_set_items(def, items.list.data(), int32_t(items.list.size()));
    // A template with the id "abc" gets the identifier "shape-composition:abc", and one without an
    // id ends at the colon.
    cwu_string *id = cwu_string_create_f("%s:%s", me->z.name, me->z.template_id ? me->z.template_id : "");
    vprop_bundle_editor_def_set_identifier(def, id->str);
    cwu_obj_release(id);
    // The old description is released only now that the new one is complete, and the maker takes
    // over the reference from create.
    if (me->z.editor_def) cwu_obj_release(me->z.editor_def);
    me->z.editor_def = def;
    return 1;
}
