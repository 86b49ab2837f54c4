// A small reader and writer of journal-shaped filter trees (flt elements with
// name, channel, inputs, template and props) over the maker operations, for
// the fixture tests and the fuzz target. It follows the journal's element
// layout; the journal reader itself lives with the media library.
#pragma once

#include "cwutil_libxml2.h"
#include "vmaker_def.h"
#include "vmaker_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vmix_flt {

inline bool is(xmlTextReaderPtr r, const char *name) {
    const xmlChar *n = xmlTextReaderConstName(r);
    return n && !strcmp(reinterpret_cast<const char *>(n), name);
}

inline void destroy_all(std::vector<vmaker_node_def *> &nodes) {
    for (vmaker_node_def *n : nodes)
        vmaker_node_def_destroy(n);
    nodes.clear();
}

// Reads the flt element the reader stands on into a tree, or null.
inline vmaker_node_def *parse_flt(xmlTextReaderPtr r) {
    xmlChar *name = xmlTextReaderGetAttribute(r, reinterpret_cast<const xmlChar *>("name"));
    xmlChar *channel = xmlTextReaderGetAttribute(r, reinterpret_cast<const xmlChar *>("channel"));
    int ch = channel ? atoi(reinterpret_cast<const char *>(channel)) : -1;
    vmaker *m = nullptr;
    if (name && !strcmp(reinterpret_cast<const char *>(name), "input")) {
        if (ch >= 0) m = &vmaker_input_create(ch)->z.z;
    } else if (name) {
        m = vmaker_create_by_type(reinterpret_cast<const char *>(name));
    }
    xmlFree(name);
    xmlFree(channel);
    int depth = xmlTextReaderDepth(r);
    int empty = xmlTextReaderIsEmptyElement(r);
    if (!m) {
        // Nothing is built from an unknown element either way; a failed skip
        // ends the caller's walk at its next read.
        static_cast<void>(cwu_libxml2_skip_element(r));
        return nullptr;
    }
    std::vector<vmaker_node_def *> children;
    bool ok = empty == 1;
    if (empty == 0) {
        int rc;
        while ((rc = cwu_libxml2_read(r)) == 1) {
            int d = xmlTextReaderDepth(r);
            int type = xmlTextReaderNodeType(r);
            if (d <= depth) {
                ok = type == CWU_XML_NODE_END_ELEMENT;
                break;
            }
            if (type != CWU_XML_NODE_ELEMENT) continue;
            if (is(r, "flt") && d == depth + 2) {
                vmaker_node_def *child = parse_flt(r);
                if (child) children.push_back(child);
            } else if (is(r, "template") && d == depth + 1) {
                if (m->read_template(m, r) != 1) break;
            } else if (is(r, "props") && d == depth + 1) {
                if (m->xml_read_props(m, r) != 1) break;
            }
        }
    }
    if (!ok) {
        destroy_all(children);
        cwu_obj_release(m);
        return nullptr;
    }
    vmaker_node_def *node = vmaker_node_def_create(int32_t(children.size()));
    node->vmaker = m;
    node->owns = true;
    for (size_t i = 0; i < children.size(); i++)
        node->children[i] = children[i];
    return node;
}

// Writes a tree as the journal writer does, at n tabs.
inline void write_flt(FILE *out, int n, const vmaker_node_def *node) {
    std::string tabs(size_t(n), '\t');
    vmaker *m = node->vmaker;
    fprintf(out, "%s<flt name=\"%s\"", tabs.c_str(), m->name);
    if (m->kind == VMAKER_KIND_INPUT) fprintf(out, " channel=\"%d\"", vmaker_input_get_index(m));
    bool modified = m->is_modified(m);
    bool templ = m->has_template(m);
    if (!node->child_count && !modified && !templ) {
        fputs("/>\n", out);
        return;
    }
    fputs(">\n", out);
    if (node->child_count) {
        fprintf(out, "%s\t<inputs>\n", tabs.c_str());
        for (int32_t i = 0; i < node->child_count; i++)
            write_flt(out, n + 2, node->children[i]);
        fprintf(out, "%s\t</inputs>\n", tabs.c_str());
    }
    if (templ) m->write_template(m, out, (tabs + "\t").c_str());
    if (modified) m->xml_write_props(m, out, (tabs + "\t").c_str());
    fprintf(out, "%s</flt>\n", tabs.c_str());
}

// Reads every flt tree under the document's root element, in order.
inline std::vector<vmaker_node_def *> parse_document(const char *bytes, size_t size) {
    std::vector<vmaker_node_def *> trees;
    xmlTextReaderPtr r = cwu_libxml2_open_memory(bytes, size, "trees.xml");
    if (!r) return trees;
    while (cwu_libxml2_read(r) == 1) {
        if (xmlTextReaderNodeType(r) == CWU_XML_NODE_ELEMENT && is(r, "flt") && xmlTextReaderDepth(r) == 1) {
            vmaker_node_def *t = parse_flt(r);
            if (t) trees.push_back(t);
        }
    }
    xmlFreeTextReader(r);
    return trees;
}

} // namespace vmix_flt
