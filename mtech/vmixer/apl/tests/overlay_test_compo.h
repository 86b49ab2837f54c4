// Shape compositions for the shape-composition tests, read from the
// `shapes` and `animations` elements of a template text and frozen as the
// maker hands them to its filter.
#pragma once

#include "cwutil_libxml2.h"
#include "vshape_compo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// The composition of the template (a reference), or null when it does not
// read.
inline vshape_compo *overlay_test_compo(const std::string &xml) {
    xmlTextReaderPtr r = cwu_libxml2_open_memory(xml.data(), xml.size(), "template.xml");
    if (!r) return nullptr;
    vshape_compo *compo = vshape_compo_create();
    bool ok = true;
    while (ok && cwu_libxml2_read(r) == 1) {
        if (xmlTextReaderNodeType(r) != CWU_XML_NODE_ELEMENT) continue;
        const char *name = reinterpret_cast<const char *>(xmlTextReaderConstName(r));
        if (!strcmp(name, "shapes"))
            ok = vshape_compo_load_shapes(compo, r) == 1;
        else if (!strcmp(name, "animations"))
            ok = vshape_compo_load_animations(compo, r) == 1;
    }
    xmlFreeTextReader(r);
    if (!ok) {
        cwu_obj_release(compo);
        return nullptr;
    }
    vprop_mask changed{nullptr, 0};
    vshape_compo_make_immutable(compo, &changed);
    vprop_mask_free(&changed);
    return compo;
}

// The reference of a test, released at the end.
struct overlay_test_compo_ref {
    vshape_compo *compo;
    explicit overlay_test_compo_ref(const std::string &xml) : compo(overlay_test_compo(xml)) {}
    ~overlay_test_compo_ref() {
        if (compo) cwu_obj_release(compo);
    }
    overlay_test_compo_ref(const overlay_test_compo_ref &) = delete;
    overlay_test_compo_ref &operator=(const overlay_test_compo_ref &) = delete;
};
