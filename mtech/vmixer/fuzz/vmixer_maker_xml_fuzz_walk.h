// The walk of the maker XML fuzz target, shared with its regression test: the
// input is read as a document of filter trees (every maker kind with its
// props, blobs and templates), each tree is written back, read again, frozen,
// compared and destroyed; every propdef element is read as a property
// definition and every value element of a values element into slots of each
// value kind.
#pragma once

#include "vmaker_shape_compo.h"
#include "vmixer_flt_tree.h"
#include "vprop.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vmix_fuzz {

// A shape-composition maker that has read no template cannot be frozen (its
// snapshot needs the template's identifier: a broken invariant that stops the
// program); such a tree is written and read back but not frozen.
inline bool can_freeze(const vmaker_node_def *node) {
    const vmaker *m = node->vmaker;
    if (m && m->z.clazz == &vmaker_shape_compo_class && !m->template_id) return false;
    for (int32_t i = 0; i < node->child_count; i++)
        if (!can_freeze(node->children[i])) return false;
    return true;
}

inline void write_read_compare(vmaker_node_def *tree) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    fputs("<trees>\n", f);
    vmix_flt::write_flt(f, 1, tree);
    fputs("</trees>\n", f);
    fclose(f);
    std::vector<vmaker_node_def *> again = vmix_flt::parse_document(buf, len);
    free(buf);
    if (!can_freeze(tree)) {
        vmix_flt::destroy_all(again);
        return;
    }
    vmaker_node_def_freeze(tree);
    for (vmaker_node_def *t : again) {
        (void)vmaker_node_def_is_equal(tree, t, true);
        vmaker_node_def_destroy(t);
    }
}

inline void read_values_and_defs(const uint8_t *data, size_t size) {
    xmlTextReaderPtr r = cwu_libxml2_open_memory(reinterpret_cast<const char *>(data), size, "values.xml");
    if (!r) return;
    static const int32_t kinds[] = {VPROP_T_BOOL, VPROP_T_STRING, VPROP_T_INT32, VPROP_T_FLOAT32,
                                    VPROP_T_IMAGE_DEF, VPROP_T_FLOAT_LIST};
    int k = 0;
    while (cwu_libxml2_read(r) == 1) {
        if (xmlTextReaderNodeType(r) != CWU_XML_NODE_ELEMENT) continue;
        if (vmix_flt::is(r, "propdef")) {
            vprop_def *def = nullptr;
            if (vprop_def_xml_read(r, &def) == 1 && def) {
                uint8_t slot[16] = {};
                vprop_init(def, slot);
                vprop_release(def, slot);
                vprop_def_destroy(def);
            }
        } else if (xmlTextReaderDepth(r) == 2) {
            vprop_def def{};
            def.type_id = kinds[k++ % 6];
            def.name = "v";
            alignas(8) uint8_t slot[16] = {};
            vprop_init(&def, slot);
            if (vprop_xml_read_value(r, &def, slot) == 1 && def.type_id != VPROP_T_FLOAT_LIST) {
                char *out = nullptr;
                size_t len = 0;
                FILE *f = open_memstream(&out, &len);
                vprop_xml_write_value(f, "", &def, slot);
                fclose(f);
                free(out);
            }
            vprop_release(&def, slot);
        }
    }
    xmlFreeTextReader(r);
}

inline void run_one(const uint8_t *data, size_t size) {
    std::vector<vmaker_node_def *> trees =
        vmix_flt::parse_document(reinterpret_cast<const char *>(data), size);
    for (vmaker_node_def *t : trees) {
        write_read_compare(t);
        vmaker_node_def_destroy(t);
    }
    read_values_and_defs(data, size);
}

} // namespace vmix_fuzz
