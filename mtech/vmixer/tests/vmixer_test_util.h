// Helpers of the template-side tests: readers over XML texts, writers into
// strings, xmllint as the oracle of written documents, and a temporary folder.
#pragma once

#include "cwutil_libxml2.h"
#include "kv_fixture.h"
#include "kv_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace vmix_test {

// A reader over a copy of the text, moved onto its first element.
struct reader {
    std::string text;
    xmlTextReaderPtr r = nullptr;
    explicit reader(std::string xml) : text(std::move(xml)) {
        r = cwu_libxml2_open_memory(text.data(), text.size(), "test.xml");
        while (r && cwu_libxml2_read(r) == 1)
            if (xmlTextReaderNodeType(r) == CWU_XML_NODE_ELEMENT) return;
    }
    // Moves to the next element start (after the current node).
    bool next_element() {
        while (cwu_libxml2_read(r) == 1)
            if (xmlTextReaderNodeType(r) == CWU_XML_NODE_ELEMENT) return true;
        return false;
    }
    std::string name() const {
        const xmlChar *n = xmlTextReaderConstName(r);
        return n ? reinterpret_cast<const char *>(n) : "";
    }
    ~reader() {
        if (r) xmlFreeTextReader(r);
    }
    operator xmlTextReaderPtr() const { return r; }
};

// What a writer function writes into a stream, as a string.
inline std::string written(const std::function<void(FILE *)> &write) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    write(f);
    fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

struct temp_dir {
    std::string path;
    temp_dir() {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vmixer-XXXXXX";
        char *made = mkdtemp(pattern.data());
        if (made) path = made;
    }
    ~temp_dir() {
        if (!path.empty()) kv_run_capture("rm -rf " + kv_shell_quote(path));
    }
    std::string file(const std::string &name, const std::string &content) const {
        std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
};

// xmllint --noout on the document: true when it is well-formed.
inline bool xmllint_ok(const std::string &doc, std::string *errors = nullptr) {
    temp_dir dir;
    std::string p = dir.file("doc.xml", doc);
    int status = 0;
    std::string out = kv_run_capture("xmllint --noout " + kv_shell_quote(p) + " 2>&1", &status);
    if (errors) *errors = out;
    return status == 0;
}

// The canonical form of the document without whitespace-only text
// (xmllint --noblanks, then --c14n); empty when xmllint refuses it.
inline std::string c14n(const std::string &doc) {
    temp_dir dir;
    std::string p = dir.file("doc.xml", doc);
    std::string q = dir.path + "/blank.xml";
    int status = 0;
    kv_run_capture("xmllint --noblanks --output " + kv_shell_quote(q) + " " + kv_shell_quote(p), &status);
    if (status != 0) return std::string();
    std::string out = kv_run_capture("xmllint --c14n " + kv_shell_quote(q), &status);
    return status == 0 ? out : std::string();
}

// The XPath string value of an expression over the document.
inline std::string xpath_string(const std::string &doc, const std::string &expr) {
    temp_dir dir;
    std::string p = dir.file("doc.xml", doc);
    std::string out = kv_run_capture("xmllint --xpath " + kv_shell_quote("string(" + expr + ")") + " " +
                                     kv_shell_quote(p) + " 2>/dev/null");
    if (!out.empty() && out.back() == '\n') out.pop_back(); // xmllint ends its answer with a line
    return out;
}

// Switches the process to a locale whose decimal mark is a comma (de_DE, made
// with localedef into the folder when it is not installed). False when none
// could be made; end_comma_locale goes back to C.
inline bool use_comma_locale(const temp_dir &dir) {
    return kv_use_comma_locale(dir.path);
}

inline void end_comma_locale() {
    kv_end_comma_locale();
}

} // namespace vmix_test
