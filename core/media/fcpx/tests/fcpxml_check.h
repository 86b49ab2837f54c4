// Checks of a written FCPXML document: validity against Apple's FCPXML 1.5
// DTD (xmllint), XPath values (xmllint), and what an editor's import checks
// beyond the DTD, read with libxml2: time values and their time base, positive
// durations, references, angles, clips of one angle in order, and connected
// items placed inside their parents, media taken only inside its asset and
// nothing of the spine past the project's end.
#pragma once

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <map>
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

// Validates the document against the DTD when it is there. Without it
// (a clone of the project alone) only this step is left out, which the
// test's output says.
inline void expect_dtd_valid(const std::string &path) {
    if (!have_dtd()) {
        std::printf("[ SKIPPED  ] DTD validation of %s: no FCPXML 1.5 DTD at %s\n", path.c_str(),
                    dtd_path().c_str());
        ::testing::Test::RecordProperty("dtd_validation", "skipped: no DTD at " + dtd_path());
        return;
    }
    EXPECT_EQ(dtd_errors(path), "") << path;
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

inline bool _digits(const std::string &s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; i++)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

inline bool parse_time(const std::string &text, Time *t) {
    if (text.size() < 2 || text.back() != 's') return false;
    size_t end = text.size() - 1;
    size_t begin = text[0] == '-' ? 1 : 0;
    size_t slash = text.find('/');
    if (slash == std::string::npos) slash = end;
    if (!_digits(text, begin, slash) || (slash < end && !_digits(text, slash + 1, end))) return false;
    t->num = std::stoll(text.substr(0, slash));
    t->den = slash < end ? std::stoll(text.substr(slash + 1, end - slash - 1)) : 1;
    return t->den > 0;
}

// Whether the text ends in " - yyyy-MM-dd HH:mm:ss".
inline bool ends_with_date(const std::string &text) {
    const std::string shape = " - 0000-00-00 00:00:00";
    if (text.size() < shape.size()) return false;
    std::string tail = text.substr(text.size() - shape.size());
    for (size_t i = 0; i < shape.size(); i++) {
        bool digit = tail[i] >= '0' && tail[i] <= '9';
        if (shape[i] == '0' ? !digit : tail[i] != shape[i]) return false;
    }
    return true;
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
        asset_seconds_.clear();
        collect(root());
        walk(root(), numer, denom);
        frame_ = static_cast<double>(numer) / denom;
        connected(root());
        media(root());
        placed(root());
        return out_;
    }

  private:
    void fail(xmlNode *n, const std::string &what) {
        out_ += "line " + std::to_string(xmlGetLineNo(n)) + " <" + name_of(n) + ">: " + what + "\n";
    }

    void collect(xmlNode *n) {
        for (xmlNode *c : children(n)) {
            if (has_attr(c, "id")) ids_.insert(attr(c, "id"));
            Time d;
            if (name_of(c) == "asset" && parse_time(attr(c, "duration"), &d))
                asset_seconds_[attr(c, "id")] = d.seconds();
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
        for (xmlNode *c : children(n))
            walk(c, numer, denom);
    }

    // A time attribute in seconds, the fallback when it is absent.
    double seconds(xmlNode *n, const char *a, double fallback = 0) {
        Time t;
        return time(n, a, &t) ? t.seconds() : fallback;
    }

    static bool is_connected(xmlNode *n) {
        return has_attr(n, "lane") && n->parent && name_of(n->parent) != "spine";
    }

    // An editor places a connected item by its offset in the parent's local
    // timeline (from the parent's start, 0 without one, for its duration):
    // an offset outside that range lies outside the parent.
    void connected(xmlNode *n) {
        for (xmlNode *c : children(n)) {
            if (is_connected(c) && has_attr(n, "duration")) {
                double start = seconds(n, "start"), end = start + seconds(n, "duration");
                double o = seconds(c, "offset");
                if (o < start - 1e-9 || o >= end - 1e-9)
                    fail(c, "connected at " + std::to_string(o) + " s outside its parent's " +
                                std::to_string(start) + " s to " + std::to_string(end) + " s");
            }
            connected(c);
        }
    }

    // What an element takes from an asset of known length (a still has
    // none) lies inside it: from its start for its duration. Frame rounding
    // of a span's ends may reach into the last frame.
    void media(xmlNode *n) {
        for (xmlNode *c : children(n)) {
            auto a = asset_seconds_.find(attr(c, "ref"));
            if (a != asset_seconds_.end() && a->second > 0 && has_attr(c, "duration") &&
                name_of(c) != "asset") {
                double end = seconds(c, "start") + seconds(c, "duration");
                if (end > a->second + frame_ + 1e-9)
                    fail(c, "takes " + attr(c, "ref") + " up to " + std::to_string(end) + " s of " +
                                std::to_string(a->second) + " s");
            }
            media(c);
        }
    }

    // The spine's items and the items connected to them end with the
    // project: the sum of the spine's durations.
    void placed(xmlNode *n) {
        if (name_of(n) == "spine") {
            double end = 0;
            for (xmlNode *c : children(n))
                end += seconds(c, "duration");
            for (xmlNode *c : children(n))
                placed_in(c, seconds(c, "offset"), end);
            return;
        }
        for (xmlNode *c : children(n))
            placed(c);
    }

    // n begins at position `at` of the project.
    void placed_in(xmlNode *n, double at, double end) {
        if (at + seconds(n, "duration") > end + 1e-6)
            fail(n, "runs to " + std::to_string(at + seconds(n, "duration")) +
                        " s, past the project's end at " + std::to_string(end) + " s");
        double start = seconds(n, "start");
        for (xmlNode *c : children(n))
            if (is_connected(c)) placed_in(c, at + seconds(c, "offset") - start, end);
    }

    xmlDoc *doc_ = nullptr;
    double frame_ = 0;
    std::map<std::string, double> asset_seconds_;
    std::string out_;
    std::set<std::string> ids_;
    std::set<std::string> angles_;
};

// The DTD validation and the import checks of a written document whose
// sequence has frames of numer/denom seconds.
inline void expect_importable(const std::string &path, long long numer, long long denom) {
    expect_dtd_valid(path);
    Document doc(path);
    ASSERT_TRUE(doc.ok()) << path;
    EXPECT_EQ(doc.problems(numer, denom), "") << path;
}

} // namespace fcpx_test
