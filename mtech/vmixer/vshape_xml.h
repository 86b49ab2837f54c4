// The child walk shared by the template readers (shapes, animations,
// bindings, operators, the template itself).
#pragma once

#include "cwutil_err.h"
#include "cwutil_libxml2.h"

#include <cstring>
#include <libxml/xmlreader.h>
#include <memory>

struct vshape_xml_free {
    void operator()(xmlChar *p) const { xmlFree(p); }
};
// An attribute value or other text of the reader, freed with xmlFree.
using vshape_xml_text = std::unique_ptr<xmlChar, vshape_xml_free>;

static inline vshape_xml_text vshape_xml_attr(xmlTextReaderPtr reader, const char *name) {
    return vshape_xml_text(xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar *>(name)));
}

static inline const char *vshape_xml_str(const vshape_xml_text &text) {
    return reinterpret_cast<const char *>(text.get());
}

// True when the reader's current node has the name.
static inline bool vshape_xml_name_is(xmlTextReaderPtr reader, const char *name) {
    const xmlChar *n = xmlTextReaderConstName(reader);
    return n && !strcmp(reinterpret_cast<const char *>(n), name);
}

// True when the parser failed earlier in the document: libxml2 then still
// reports end tags for the elements a cut document left open.
static inline bool vshape_xml_failed(xmlTextReaderPtr reader) {
    return xmlTextReaderReadState(reader) == XML_TEXTREADER_MODE_ERROR;
}

// On an element's start tag: calls `child` on each element start one level
// below until the element's end tag. 1 at the end tag (an empty element
// included); a result of `child` other than 1 ends the walk with it; a read
// error or a document that ends inside the element gives 0 or less.
template <typename F> static int vshape_xml_walk_children(xmlTextReaderPtr reader, F child) {
    int empty = xmlTextReaderIsEmptyElement(reader);
    if (empty < 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "cannot read template element");
    if (empty) return 1;
    int depth = xmlTextReaderDepth(reader);
    for (;;) {
        int rc = cwu_libxml2_read(reader);
        if (rc != 1) return rc < 0 ? CWU_ERR_PASS(rc, "template read error") : rc;
        int type = xmlTextReaderNodeType(reader);
        int d = xmlTextReaderDepth(reader);
        if (type == CWU_XML_NODE_END_ELEMENT && d == depth)
            return vshape_xml_failed(reader) ? CWU_ERR(CWU_ERR_BAD_FORMAT, "template cut short") : 1;
        if (type == CWU_XML_NODE_ELEMENT && d == depth + 1) {
            rc = child();
            if (rc != 1) return rc;
        }
    }
}
