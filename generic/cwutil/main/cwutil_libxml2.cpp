#include "cwutil_libxml2.h"
#include "cwutil_err.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A retry stops once the reader reports its error state; the bound only
// guards against a reader that never does.
constexpr int READ_TRIES = 4;

bool _is_end_of(xmlTextReaderPtr reader, int depth, const xmlChar *name) {
    return xmlTextReaderNodeType(reader) == CWU_XML_NODE_END_ELEMENT &&
           xmlTextReaderDepth(reader) == depth && xmlStrEqual(xmlTextReaderConstName(reader), name);
}

char *_dup_text(const char *text, size_t len) {
    char *s = static_cast<char *>(malloc(len + 1));
    if (!s) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
    memcpy(s, text, len);
    s[len] = 0;
    return s;
}

} // namespace

xmlTextReaderPtr cwu_libxml2_open_file(const char *path) {
    return xmlReaderForFile(path, nullptr, CWU_LIBXML2_OPTIONS);
}

xmlTextReaderPtr cwu_libxml2_open_memory(const char *bytes, size_t size, const char *url) {
    if (size > INT32_MAX) return nullptr;
    return xmlReaderForMemory(bytes, static_cast<int>(size), url, nullptr, CWU_LIBXML2_OPTIONS);
}

int cwu_libxml2_read(xmlTextReaderPtr reader) {
    int rc = -1;
    for (int i = 0; i < READ_TRIES; i++) {
        int state = xmlTextReaderReadState(reader);
        rc = xmlTextReaderRead(reader);
        if (rc != -1 || state == XML_TEXTREADER_MODE_ERROR) break;
    }
    return rc;
}

int cwu_libxml2_read_element_text(xmlTextReaderPtr reader, char **out_text) {
    *out_text = nullptr;
    int empty = xmlTextReaderIsEmptyElement(reader);
    if (empty < 0) return -1;
    if (empty) {
        *out_text = _dup_text("", 0);
        return 1;
    }
    xmlChar *name = xmlStrdup(xmlTextReaderConstName(reader));
    int depth = xmlTextReaderDepth(reader);
    if (!name || depth < 0) {
        xmlFree(name);
        return -1;
    }
    char *text = nullptr;
    size_t len = 0;
    size_t cap = 0;
    int rc;
    while ((rc = cwu_libxml2_read(reader)) == 1) {
        int type = xmlTextReaderNodeType(reader);
        int d = xmlTextReaderDepth(reader);
        if (type == CWU_XML_NODE_TEXT) {
            const char *value = reinterpret_cast<const char *>(xmlTextReaderConstValue(reader));
            size_t n = value ? strlen(value) : 0;
            if (len + n + 1 > cap) {
                size_t want = cap ? cap : 64;
                while (want < len + n + 1)
                    want *= 2;
                char *grown = static_cast<char *>(realloc(text, want));
                if (!grown) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
                text = grown;
                cap = want;
            }
            memcpy(text + len, value, n);
            len += n;
            continue;
        }
        if (d <= depth) {
            if (_is_end_of(reader, depth, name)) break;
            rc = -1; // a node at or above the element that is not its end
            break;
        }
    }
    xmlFree(name);
    if (rc == 1 && xmlTextReaderReadState(reader) == XML_TEXTREADER_MODE_ERROR) {
        // The end tag came after the parser failed: libxml2 closes the open
        // elements of a cut document, so the document really ended here.
        rc = 0;
    }
    if (rc == 1 || rc == 0) {
        *out_text = text ? text : _dup_text("", 0);
        if (text) text[len] = 0;
        return rc;
    }
    free(text);
    return -1;
}

int cwu_libxml2_skip_whitespace_and_comments(xmlTextReaderPtr reader) {
    for (;;) {
        int type = xmlTextReaderNodeType(reader);
        // Without a DTD libxml2 reports indentation as significant whitespace.
        if (type != CWU_XML_NODE_WHITESPACE && type != CWU_XML_NODE_SIGNIFICANT_WHITESPACE &&
            type != CWU_XML_NODE_COMMENT)
            return 1;
        int rc = xmlTextReaderRead(reader);
        if (rc != 1) return rc;
    }
}

int cwu_libxml2_skip_element(xmlTextReaderPtr reader) {
    if (xmlTextReaderNodeType(reader) == CWU_XML_NODE_END_ELEMENT) return 1;
    int empty = xmlTextReaderIsEmptyElement(reader);
    if (empty < 0) return empty;
    if (empty) return 1;
    int depth = xmlTextReaderDepth(reader);
    int rc;
    while ((rc = xmlTextReaderRead(reader)) == 1) {
        if (xmlTextReaderNodeType(reader) == CWU_XML_NODE_END_ELEMENT &&
            xmlTextReaderDepth(reader) == depth)
            return 1;
    }
    return rc;
}
