// Checks of a written FCPXML document: validity against Apple's FCPXML 1.5
// DTD (xmllint), XPath values (xmllint), and what an editor's import checks
// beyond the DTD, read with libxml2: time values and their time base, positive
// durations, references, angles, clips of one angle in order, and connected
// clips placed inside their parents.
#pragma once

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "kv_library_fixture.h"

namespace fcpx_test {

// Beside the project's folder; KV_FCPXML_DTD names another place (a work
// tree outside the usual layout).
inline std::string dtd_path() {
    const char *given = getenv("KV_FCPXML_DTD");
    if (given && *given) return given;
    const char *src = getenv("KV_SOURCE_DIR");
    return std::string(src ? src : ".") + "/../shared/dtd/FCPXMLv1_5.dtd";
}

inline bool have_dtd() { return access(dtd_path().c_str(), R_OK) == 0; }

// xmllint's complaints, empty when the document is valid.
inline std::string dtd_errors(const std::string &path) {
    int status = 0;
    std::string out = fixture::run("xmllint --noout --nonet --dtdvalid " + fixture::quote(dtd_path()) + " " +
                                       fixture::quote(path) + " 2>&1",
                                   &status);
    return status == 0 ? std::string() : out.empty() ? "xmllint failed" : out;
}

inline std::string xpath(const std::string &path, const std::string &expr) {
    return fixture::run("xmllint --nonet --xpath " + fixture::quote("string(" + expr + ")") + " " +
                        fixture::quote(path) + " 2>/dev/null");
}

inline std::string attr(xmlNode *n, const char *name) {
    xmlChar *v = xmlGetProp(n, BAD_CAST name);
    std::string s = v ? reinterpret_cast<const char *>(v) : "";
    xmlFree(v);
    return s;
}

inline bool has_attr(xmlNode *n, const char *name) { return xmlHasProp(n, BAD_CAST name) != nullptr; }

inline std::string name_of(xmlNode *n) { return reinterpret_cast<const char *>(n->name); }

inline std::vector<xmlNode *> children(xmlNode *n) {
    std::vector<xmlNode *> v;
    for (xmlNode *c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) v.push_back(c);
    return v;
}

// A time "a/bs" or "as" as a fraction; false when it is not one.
struct Time {
    long long num = 0;
    long long den = 1;
    double seconds() const { return static_cast<double>(num) / den; }
};

inline bool parse_time(const std::string &text, Time *t) {
    static const std::regex re("^(-?[0-9]+)(/([0-9]+))?s$");
    std::smatch m;
    if (!std::regex_match(text, m, re)) return false;
    t->num = std::stoll(m[1]);
    t->den = m[3].matched ? std::stoll(m[3]) : 1;
    return t->den > 0;
}

class Document {
  public:
    explicit Document(const std::string &path) {
        doc_ = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    }
    ~Document() {
        if (doc_) xmlFreeDoc(doc_);
    }
    bool ok() const { return doc_ != nullptr; }
    xmlNode *root() const { return xmlDocGetRootElement(doc_); }

    // Every failure of the import checks, one a line; frame = {numer, denom}.
    std::string problems(long long numer, long long denom) {
        out_.clear();
        ids_.clear();
        angles_.clear();
        collect(root());
        walk(root(), numer, denom);
        return out_;
    }

  private:
    void fail(xmlNode *n, const std::string &what) {
        out_ += "line " + std::to_string(xmlGetLineNo(n)) + " <" + name_of(n) + ">: " + what + "\n";
    }

    void collect(xmlNode *n) {
        for (xmlNode *c : children(n)) {
            if (has_attr(c, "id")) ids_.insert(attr(c, "id"));
            if (name_of(c) == "mc-angle") angles_.insert(attr(c, "angleID"));
            collect(c);
        }
    }

    bool time(xmlNode *n, const char *a, Time *t) {
        if (!has_attr(n, a)) return false;
        if (!parse_time(attr(n, a), t)) {
            fail(n, std::string(a) + " is no time: " + attr(n, a));
            return false;
        }
        return true;
    }

    // Story items of the spine and of the angles sit on frame boundaries.
    void frame_aligned(xmlNode *n, long long numer, long long denom) {
        for (const char *a : {"offset", "duration", "start"}) {
            Time t;
            if (!time(n, a, &t) || t.num == 0) continue;
            if (t.den != denom || t.num % numer != 0)
                fail(n, std::string(a) + " " + attr(n, a) + " is off the frame grid");
        }
    }

    void walk(xmlNode *n, long long numer, long long denom) {
        std::string name = name_of(n);
        Time d;
        for (const char *a : {"offset", "start"}) {
            Time t;
            time(n, a, &t);
        }
        if (time(n, "duration", &d) && name != "asset" && d.num <= 0) fail(n, "duration " + attr(n, "duration"));
        for (const char *a : {"ref", "format"})
            if (has_attr(n, a) && !ids_.count(attr(n, a))) fail(n, std::string(a) + " to nothing: " + attr(n, a));
        if (name == "mc-source" && !angles_.count(attr(n, "angleID")))
            fail(n, "no angle " + attr(n, "angleID"));
        if (name == "spine" || name == "mc-angle") {
            double end = 0;
            for (xmlNode *c : children(n)) {
                frame_aligned(c, numer, denom);
                Time o, cd;
                if (name == "mc-angle" && time(c, "offset", &o) && time(c, "duration", &cd)) {
                    if (o.seconds() < end - 1e-9) fail(c, "overlaps the clip before it");
                    end = o.seconds() + cd.seconds();
                }
            }
        }
        // Connected items begin inside their parent's local timeline.
        if (name != "spine" && has_attr(n, "duration") && n->parent && name_of(n->parent) == "spine") {
            Time ps, pd;
            double start = time(n, "start", &ps) ? ps.seconds() : 0;
            time(n, "duration", &pd);
            for (xmlNode *c : children(n)) {
                Time o;
                if (!has_attr(c, "lane") || !time(c, "offset", &o)) continue;
                if (o.seconds() < start - 1e-9 || o.seconds() >= start + pd.seconds() + 1e-9)
                    fail(c, "connected at " + attr(c, "offset") + " outside its parent");
            }
        }
        for (xmlNode *c : children(n))
            walk(c, numer, denom);
    }

    xmlDoc *doc_ = nullptr;
    std::string out_;
    std::set<std::string> ids_;
    std::set<std::string> angles_;
};

} // namespace fcpx_test
