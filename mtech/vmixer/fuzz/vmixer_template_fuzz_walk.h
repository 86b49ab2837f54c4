// The walk of the template fuzz target, shared with the test that runs it
// over the seed corpus: every `template` element of the input is read into a
// new shape-composition maker, every `props` element into the last maker;
// each maker's template is then written back and read again, its dimensions
// resolved and its animations run, and a snapshot made and destroyed.
#pragma once

#include "vmaker_shape_compo.h"

#include "cwutil_libxml2.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vmix_template_fuzz {

inline void _quiet(void *, const char *, ...) {}

inline bool _is(xmlTextReaderPtr reader, const char *name) {
    const xmlChar *n = xmlTextReaderConstName(reader);
    return xmlTextReaderNodeType(reader) == CWU_XML_NODE_ELEMENT && n &&
           !strcmp(reinterpret_cast<const char *>(n), name);
}

inline void _exercise(vmaker_shape_compo *m) {
    if (m->composition) {
        vshape_compo *c = m->composition;
        std::vector<float> values(size_t(c->dimensions.count));
        vshape_compo_resolve_dims(c, vdim_factors_of({1920.0f, 1080.0f}), values.data());
        for (float t : {0.0f, 0.3f, 1.0f}) {
            vshape_compo_apply_animations(c->in_animations, values.data(), int32_t(values.size()), t);
            vshape_compo_apply_animations(c->out_animations, values.data(), int32_t(values.size()), t);
        }
    }
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    if (!out) return;
    m->z.write_template(&m->z, out, "\t");
    fclose(out);
    if (len > 0) {
        xmlTextReaderPtr again = cwu_libxml2_open_memory(buf, len, "again");
        if (again) {
            vmaker_shape_compo *copy = vmaker_shape_compo_create();
            while (cwu_libxml2_read(again) == 1)
                if (_is(again, "template")) {
                    (void)copy->z.read_template(&copy->z, again);
                    break;
                }
            xmlFreeTextReader(again);
            cwu_obj_release(copy);
        }
    }
    free(buf);
    if (m->z.template_id) {
        vmaker_snapshot *snap = m->z.create_snapshot(&m->z);
        (void)m->z.snapshot_equals(&m->z, snap);
        m->z.destroy_snapshot(&m->z, snap);
    }
}

inline void run_one(const uint8_t *data, size_t size) {
    xmlSetGenericErrorFunc(nullptr, _quiet);
    xmlTextReaderPtr reader =
        cwu_libxml2_open_memory(reinterpret_cast<const char *>(data), size, "fuzz");
    if (!reader) return;
    xmlTextReaderSetErrorHandler(reader, [](void *, const char *, xmlParserSeverities,
                                            xmlTextReaderLocatorPtr) {}, nullptr);
    std::vector<vmaker_shape_compo *> makers;
    while (cwu_libxml2_read(reader) == 1) {
        if (_is(reader, "template")) {
            vmaker_shape_compo *m = vmaker_shape_compo_create();
            makers.push_back(m);
            if (m->z.read_template(&m->z, reader) <= 0) break;
        } else if (_is(reader, "props") && !makers.empty()) {
            vmaker *m = &makers.back()->z;
            if (m->xml_read_props(m, reader) <= 0) break;
        }
    }
    xmlFreeTextReader(reader);
    for (vmaker_shape_compo *m : makers) {
        _exercise(m);
        cwu_obj_release(m);
    }
}

} // namespace vmix_template_fuzz
