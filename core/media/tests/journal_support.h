// Shared by the journal tests: a temporary folder, the xmllint oracle, and
// stand-in makers that record what the reader asked of them, so that trees
// can be compared as short texts ("gen(input#0,input#1)").
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cwutil_libxml2.h"
#include "cwutil_str.h"
#include "journal_reader.h"
#include "kv_locale.h"

namespace journal_test {

// A new folder under TMPDIR, removed with its content at the end.
struct TempDir {
    std::string path;
    TempDir() {
        const char *tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kv-journal-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) ADD_FAILURE() << "mkdtemp failed";
        path = buf.data();
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string write(const std::string &name, const std::string &text) const {
        std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
};

// Whether xmllint finds the file well-formed.
inline bool xmllint_accepts(const std::string &path) {
    std::string cmd = "xmllint --noout --nonet '" + path + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

// Switches the process to a German locale (comma as decimal mark), compiling
// it into the folder when it is not installed (package locales); whether the
// decimal mark now is a comma. leave_comma_locale goes back to C.
inline bool enter_comma_locale(const TempDir &dir) {
    return kv_use_comma_locale(dir.path);
}
inline void leave_comma_locale(void) {
    kv_end_comma_locale();
}

// Stand-in makers. A maker is made for "input" (with its index) and for
// every name but "unknown"; a `props` or `template` element with fail="yes"
// makes the maker's reader fail.
struct FakeMaker {
    std::string name;
    int32_t index = -1;
    int props = 0;
    int templates = 0;
};

struct FakeNode {
    FakeMaker *maker;
    std::vector<FakeNode *> children;
};

inline int &live_makers() {
    static int n = 0;
    return n;
}
inline int &live_nodes() {
    static int n = 0;
    return n;
}

inline vmaker *to_vmaker(FakeMaker *m) { return reinterpret_cast<vmaker *>(m); }
inline FakeMaker *from_vmaker(vmaker *m) { return reinterpret_cast<FakeMaker *>(m); }
inline FakeNode *from_node(vmaker_node_def *n) { return reinterpret_cast<FakeNode *>(n); }

inline vmaker *fake_create_by_type(const char *name) {
    if (std::string(name) == "unknown" || std::string(name) == "input") return nullptr;
    live_makers()++;
    return to_vmaker(new FakeMaker{name});
}
inline vmaker *fake_input_create(int32_t index) {
    live_makers()++;
    return to_vmaker(new FakeMaker{"input", index});
}
inline int fake_read(xmlTextReaderPtr reader) {
    xmlChar *fail = xmlTextReaderGetAttribute(reader, BAD_CAST "fail");
    bool failing = fail != nullptr;
    xmlFree(fail);
    if (cwu_libxml2_skip_element(reader) != 1) return -1;
    return failing ? -1 : 1;
}
inline int fake_read_template(vmaker *m, xmlTextReaderPtr reader) {
    from_vmaker(m)->templates++;
    return fake_read(reader);
}
inline int fake_read_props(vmaker *m, xmlTextReaderPtr reader) {
    from_vmaker(m)->props++;
    return fake_read(reader);
}
inline void fake_release(vmaker *m) {
    live_makers()--;
    delete from_vmaker(m);
}
inline vmaker_node_def *fake_node_create(vmaker *m, vmaker_node_def *const *children,
                                         int32_t count) {
    FakeNode *node = new FakeNode{from_vmaker(m), {}};
    for (int32_t i = 0; i < count; i++)
        node->children.push_back(from_node(children[i]));
    live_nodes()++;
    return reinterpret_cast<vmaker_node_def *>(node);
}
inline void fake_node_destroy(vmaker_node_def *n) {
    FakeNode *node = from_node(n);
    for (FakeNode *c : node->children)
        fake_node_destroy(reinterpret_cast<vmaker_node_def *>(c));
    fake_release(to_vmaker(node->maker));
    live_nodes()--;
    delete node;
}

inline const jr_makers fake_makers = {
    fake_create_by_type, fake_input_create, fake_read_template, fake_read_props,
    fake_release,        fake_node_create,  fake_node_destroy,
};

// Installs the stand-in makers for one test and checks that every maker
// and node made was given back.
struct FakeMakersScope {
    const jr_makers *old;
    FakeMakersScope() : old(jr_set_makers(&fake_makers)) {
        live_makers() = 0;
        live_nodes() = 0;
    }
    ~FakeMakersScope() {
        jr_set_makers(old);
        EXPECT_EQ(live_makers(), 0) << "makers not released";
        EXPECT_EQ(live_nodes(), 0) << "nodes not destroyed";
    }
};

// "name" or "input#N", then "+p"/"+t" per props/template read, then the
// children in parentheses; "-" for no tree.
inline std::string describe(vmaker_node_def *tree) {
    if (!tree) return "-";
    FakeNode *node = from_node(tree);
    std::string s = node->maker->name;
    if (node->maker->index >= 0) s += "#" + std::to_string(node->maker->index);
    for (int i = 0; i < node->maker->props; i++)
        s += "+p";
    for (int i = 0; i < node->maker->templates; i++)
        s += "+t";
    if (!node->children.empty()) {
        s += "(";
        for (size_t i = 0; i < node->children.size(); i++) {
            if (i) s += ",";
            s += describe(reinterpret_cast<vmaker_node_def *>(node->children[i]));
        }
        s += ")";
    }
    return s;
}

// "channel/gain/mute" per input, gain "-" when absent, joined by " ".
inline std::string describe(const jr_audio_input *list) {
    std::string s;
    char buf[64];
    for (const jr_audio_input *in = list; in; in = in->next) {
        if (!s.empty()) s += " ";
        if (in->gain != in->gain)
            snprintf(buf, sizeof buf, "%d/-/%d", in->channel, in->mute);
        else
            cwu_snprintf_c(buf, sizeof buf, "%d/%g/%d", in->channel, double(in->gain), in->mute);
        s += buf;
    }
    return s.empty() ? "-" : s;
}

} // namespace journal_test
