// The atom walker over the media fixtures: the atoms found equal what
// FFmpeg's demuxer reports (ffprobe -v trace), and truncated copies show the
// complete top-level atoms only, then the rest once appended.
#include "kv_fixture.h"
#include "cwutil_err.h"
#include "qtf_scan.h"
#include "qtf_test_util.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace qtf_test;

namespace {

const char *const MOVIES[] = {
    "plain.mov",     "plain.mp4", "video_only.mov", "audio_only.mov",    "video_nob.mov",
    "pcm.mov",       "frag.mov",  "frag.mp4",       "frag_separate.mov", "frag_default_base.mov",
    "meta_keys.mov", "xmp.mov",   "xmp.mp4",        "rotate90.mov",      "mdhd_v1.mov",
};

// One atom as FFmpeg's trace lists it: type, parent type, total size and the
// bytes of its parent consumed up to the end of its header (-1 when not
// compared); trak is the number of trak atoms seen before it.
struct atom_line {
    std::string type, parent;
    int64_t size;
    int64_t consumed;
    int trak;
    bool operator==(const atom_line &o) const {
        return type == o.type && parent == o.parent && size == o.size &&
               (consumed < 0 || o.consumed < 0 || consumed == o.consumed);
    }
};

std::ostream &operator<<(std::ostream &os, const atom_line &l) {
    return os << l.parent << "/" << l.type << " " << l.size << " @" << l.consumed;
}

// Parses "type:'T' parent:'P' sz: SIZE CONSUMED PARENT_SIZE" of a trace line.
bool parse_trace_line(const std::string &line, atom_line *out) {
    size_t t = line.find("type:'");
    if (t == std::string::npos) return false;
    size_t t_end = line.find("' parent:'", t + 6);
    if (t_end == std::string::npos) return false;
    size_t p_end = line.find("' sz: ", t_end + 10);
    if (p_end == std::string::npos) return false;
    out->type = line.substr(t + 6, t_end - t - 6);
    out->parent = line.substr(t_end + 10, p_end - t_end - 10);
    std::istringstream nums(line.substr(p_end + 6));
    return static_cast<bool>(nums >> out->size >> out->consumed);
}

std::vector<atom_line> ffprobe_atoms(const std::string &path) {
    std::string out = kv_run_capture("ffprobe -v trace " + kv_shell_quote(path) + " 2>&1");
    std::vector<atom_line> lines;
    std::istringstream in(out);
    std::string line;
    int trak = 0;
    bool in_udta_meta = false;
    while (std::getline(in, line)) {
        atom_line a{};
        if (!parse_trace_line(line, &a)) continue;
        a.trak = trak;
        // FFmpeg reads udta/meta as an ISO full box; the walker leaves that
        // meta alone (its body starts with a version word, not a child).
        if (in_udta_meta && (a.parent == "meta" || a.parent == "ilst")) continue;
        in_udta_meta = false;
        if (a.type == "meta" && a.parent == "udta") in_udta_meta = true;
        if (a.type == "trak") a.trak = ++trak;
        if (a.parent == "stsd") a.consumed = -1;
        lines.push_back(a);
    }
    return lines;
}

bool is(int32_t fourcc, const char *t) {
    return fourcc == QTF_FOURCC(t[0], t[1], t[2], t[3]);
}

// Walks the atom tree into the containers FFmpeg descends into. Sample
// entries are not listed themselves (FFmpeg does not list them) but their
// children are, under the parent "stsd". Traks whose sample entry cannot be
// walked are collected in skipped.
struct walker {
    std::vector<atom_line> lines;
    std::set<int> skipped;
    std::vector<std::string> errors;
    int trak = 0;

    bool descend(const qtf_atom &a) const {
        static const char *const containers[] = {"moov", "trak", "edts", "mdia", "minf",
                                                 "dinf", "stbl", "mvex", "moof", "traf",
                                                 "udta", "ilst", "wave", "stsd"};
        for (const char *c : containers)
            if (is(a.fourcc, c)) return true;
        return is(a.fourcc, "meta") && is(a.parent_fourcc, "moov");
    }

    void walk(qtf_atom parent, const std::string &parent_name) {
        const bool entries = is(parent.fourcc, "stsd");
        for (;;) {
            const int64_t pos = parent.child_offset;
            qtf_atom child;
            int rc = qtf_get_next_atom(&parent, &child);
            if (rc < 0) {
                if (entries && rc == CWU_ERR_NOT_SUPPORTED) {
                    // An mp4a entry of sound description version 0.
                    skipped.insert(trak);
                    return;
                }
                errors.push_back(parent_name + ": " + std::to_string(rc));
                return;
            }
            if (rc == 0) return;
            if (entries) {
                if (is(child.fourcc, "avc1") || is(child.fourcc, "mp4a"))
                    walk(child, "stsd");
                else
                    skipped.insert(trak);
                continue;
            }
            const int64_t header = child.offset - pos;
            atom_line l{fourcc_text(child.fourcc), parent_name, child.size + header,
                        parent_name == "stsd" ? -1 : pos - parent.offset + header, trak};
            if (is(child.fourcc, "trak")) l.trak = ++trak;
            lines.push_back(l);
            if (descend(child)) walk(child, fourcc_text(child.fourcc));
        }
    }
};

class AtomWalkerFixture : public ::testing::TestWithParam<const char *> {};

TEST_P(AtomWalkerFixture, FindsTheAtomsFfprobeReports) {
    const std::string path = kv_fixture_path(GetParam());
    ASSERT_TRUE(kv_fixture_exists(GetParam())) << path;
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    qtf_atom root;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    walker w;
    w.walk(root, "root");
    fclose(f);
    EXPECT_TRUE(w.errors.empty()) << w.errors[0] << "\n" << trace_text();

    std::vector<atom_line> want;
    for (const atom_line &l : ffprobe_atoms(path))
        if (!(l.parent == "stsd" && w.skipped.count(l.trak))) want.push_back(l);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(w.lines, want);
    // Only MP4 sound entries (version 0) and non-AAC entries are not walked.
    const std::string name = GetParam();
    if (name == "plain.mov" || name == "frag.mov" || name == "video_only.mov") {
        EXPECT_TRUE(w.skipped.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, AtomWalkerFixture, ::testing::ValuesIn(MOVIES), file_param_name());

struct top_atom {
    int32_t fourcc;
    int64_t end;
};

std::vector<top_atom> top_level(FILE *f, qtf_atom *root, int *last) {
    std::vector<top_atom> out;
    qtf_atom child;
    while ((*last = qtf_get_next_atom(root, &child)) == 1)
        out.push_back({child.fourcc, child.offset + child.size});
    return out;
    (void)f;
}

// Every truncated copy shows exactly the complete top-level atoms of its
// source, ends the walk with 0, and after the rest is appended and the root
// adjusted, the walk goes on with the remaining atoms of the source.
TEST(AtomWalkerFixture, TruncatedCopiesShowTheCompleteAtomsThenGrow) {
    std::vector<kv_truncated_copy> copies = kv_truncated_copies();
    ASSERT_GT(copies.size(), 20u);
    std::set<std::string> kinds;
    for (const kv_truncated_copy &copy : copies) {
        SCOPED_TRACE(copy.name);
        kinds.insert(copy.kind);
        FILE *src = fopen(kv_fixture_path(copy.source).c_str(), "rb");
        ASSERT_NE(src, nullptr);
        qtf_atom full_root;
        ASSERT_EQ(qtf_get_root_atom(src, &full_root), 0);
        int last;
        std::vector<top_atom> full = top_level(src, &full_root, &last);
        ASSERT_EQ(last, 0);

        // Work on a private copy: the walker reads while this test appends.
        std::string bytes(static_cast<size_t>(full_root.size), '\0');
        fseeko(src, 0, SEEK_SET);
        ASSERT_EQ(fread(&bytes[0], 1, bytes.size(), src), bytes.size());
        fclose(src);
        FILE *f = open_bytes(bytes.substr(0, static_cast<size_t>(copy.length)));
        ASSERT_NE(f, nullptr);
        qtf_atom root;
        ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
        std::vector<top_atom> seen = top_level(f, &root, &last);
        EXPECT_EQ(last, 0);
        size_t complete = 0;
        while (complete < full.size() && full[complete].end <= copy.length)
            complete++;
        ASSERT_EQ(seen.size(), complete);
        for (size_t i = 0; i < complete; i++)
            EXPECT_EQ(seen[i].fourcc, full[i].fourcc);
        EXPECT_EQ(root.child_offset, complete ? full[complete - 1].end : 0)
            << "cursor must stay on the incomplete atom";

        fseeko(f, 0, SEEK_END);
        fwrite(bytes.data() + copy.length, 1, bytes.size() - static_cast<size_t>(copy.length), f);
        fflush(f);
        ASSERT_EQ(qtf_adjust_root_atom(&root), 0);
        std::vector<top_atom> rest = top_level(f, &root, &last);
        EXPECT_EQ(last, 0);
        ASSERT_EQ(complete + rest.size(), full.size());
        for (size_t i = 0; i < rest.size(); i++)
            EXPECT_EQ(rest[i].fourcc, full[complete + i].fourcc);
        fclose(f);
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"boundary", "header", "inside"}));
}

} // namespace
