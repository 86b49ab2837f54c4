// Journal-shaped filter trees of every maker kind, read through the maker
// operations, written back as the journal writer does, and compared with the
// fixtures in canonical form (xmllint --c14n).
#include "fuzz/vmixer_flt_tree.h"
#include "fuzz/vmixer_maker_xml_fuzz_walk.h"
#include "vmixer_test_util.h"
#include "vmaker_image.h"
#include "vmaker_logo.h"
#include "vres_image_def.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
// Without the environment variable the current directory is taken as the source root.
std::string source_dir() {
    const char *s = getenv("KV_SOURCE_DIR");
    return std::string(s ? s : ".") + "/mtech/vmixer";
}

// Owns the nodes parsed from one document and destroys them at the end of the scope. It must not
// be copied, because both copies would destroy the same nodes.
struct trees {
    std::vector<vmaker_node_def *> list;
    explicit trees(const std::string &xml) : list(vmix_flt::parse_document(xml.data(), xml.size())) {}
    ~trees() { vmix_flt::destroy_all(list); }
    // Adds the declaration and the root element around the written trees, so that the result is a
    // full document which can be checked by xmllint and parsed again.
    std::string write() const {
        return vmix_test::written([&](FILE *f) {
            fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<trees>\n", f);
            for (const vmaker_node_def *t : list)
                vmix_flt::write_flt(f, 1, t);
            fputs("</trees>\n", f);
        });
    }
};

// Gives full paths in whatever order the directory yields them. A directory that can't be opened
// gives an empty list, not an error, so callers have to check the count.
std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != ".." && name != "README.md") out.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    return out;
}
} // namespace

TEST(JournalTrees, FixturesReadAndWriteBackEquivalently) {
    for (const char *name : {"maker_kinds.xml", "nested.xml"}) {
        std::string fixture = kv_read_text(source_dir() + "/tests/data/" + name);
        ASSERT_FALSE(fixture.empty()) << name;
        ASSERT_TRUE(vmix_test::xmllint_ok(fixture)) << name;
        trees t(fixture);
        std::string out = t.write();
        std::string errors;
        ASSERT_TRUE(vmix_test::xmllint_ok(out, &errors)) << out << errors;
        std::string want = vmix_test::c14n(fixture), got = vmix_test::c14n(out);
        // If canonicalising failed on both sides, two empty strings would compare as equal; this
        // rules that out.
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(got, want) << name << "\n" << out;
        // Written again from what was written, the text is the same.
        trees again(out);
        // The first comparison ignores differences such as attribute order. This one compares
        // plain text, so the writer's output has to be stable under reading and writing.
        EXPECT_EQ(again.write(), out) << name;
    }
}

TEST(JournalTrees, EveryKindAndNestingIsRead) {
    trees kinds(kv_read_text(source_dir() + "/tests/data/maker_kinds.xml"));
    std::vector<std::string> names;
    for (const vmaker_node_def *t : kinds.list)
        names.push_back(t->vmaker->name);
    EXPECT_EQ(names, (std::vector<std::string>{"input", "input", "gen", "cut", "crossfade", "wipe", "cube", "twist",
                                               "cockpit", "flap", "slot", "pinp", "image", "logo"}));
    // Stops here on a wrong count, as the indexes below reach up to 12.
    ASSERT_EQ(kinds.list.size(), 14u);
    EXPECT_EQ(kinds.list[8]->child_count, 4);
    EXPECT_EQ(vmaker_input_get_index(kinds.list[9]->children[0]->vmaker), 1);
    const vmaker *image = kinds.list[12]->vmaker;
    // vmaker_prop_value gives the address of the stored value. For an image property that value is
    // itself a pointer, hence the extra dereference.
    const vres_image_def *src = *static_cast<vres_image_def **>(vmaker_prop_value(image, vmaker_find_prop(image, "image")));
    ASSERT_NE(src, nullptr);
    // XML entities are decoded on reading, while the percent escape %2F stays as it is.
    EXPECT_STREQ(src->url->str, "mid:ABC%2F1?size=large&v=\"2\"");

    trees nested(kv_read_text(source_dir() + "/tests/data/nested.xml"));
    ASSERT_EQ(nested.list.size(), 2u);
    const vmaker_node_def *flap = nested.list[0]->children[0]->children[0]->children[1]->children[1];
    EXPECT_STREQ(flap->vmaker->name, "flap");
    EXPECT_EQ(flap->children[1]->vmaker->z.clazz, &vmaker_image_class);
    EXPECT_TRUE(nested.list[0]->vmaker->is_overlay);
}

// Three of the five elements yield no tree: an unknown name, an input without a channel and an
// input with a negative one. Their neighbours survive, so the list holds crossfade and wipe, and
// the stray props inside wipe does not cost it its direction.
TEST(JournalTrees, BrokenElementsDropOnlyTheirTree) {
    trees t("<trees><flt name=\"nothing\"/><flt name=\"input\"/><flt name=\"input\" channel=\"-1\"/>"
            "<flt name=\"crossfade\"><props/></flt>"
            "<flt name=\"wipe\"><props><key>direction</key><real>9</real><props/></props></flt></trees>");
    ASSERT_EQ(t.list.size(), 2u) << "an empty props keeps its maker";
    EXPECT_STREQ(t.list[0]->vmaker->name, "crossfade");
    // The 1 is a position among the maker's properties, not a property id: direction comes second
    // in wipe, after duration.
    EXPECT_EQ(*static_cast<float *>(vmaker_prop_value(t.list[1]->vmaker, 1)), 9.0f);
    // A mismatched end tag makes the document itself malformed, and then no tree is returned.
    trees cut("<trees><flt name=\"wipe\"><props><key>direction</key></prop></props></flt></trees>");
    EXPECT_TRUE(cut.list.empty());
}

TEST(JournalTrees, FrozenTreesCompareWithTheirRereading) {
    std::string fixture = kv_read_text(source_dir() + "/tests/data/nested.xml");
    trees a(fixture), b(fixture);
    // Only the first copy is frozen. The comparison must not depend on that state, and the second
    // copy stays open to the change made below.
    for (vmaker_node_def *n : a.list)
        vmaker_node_def_freeze(n);
    EXPECT_TRUE(vmaker_node_def_is_equal(a.list[0], b.list[0], true));
    EXPECT_FALSE(vmaker_node_def_is_equal(a.list[0], b.list[1], true));
    // Points into the maker's own storage, so writing through it changes the tree directly. A
    // single differing value at the root must be enough to make the trees unequal.
    float *x = static_cast<float *>(vmaker_prop_value(b.list[0]->vmaker, VMAKER_LOGO_X));
    *x = 0.5f;
    EXPECT_FALSE(vmaker_node_def_is_equal(a.list[0], b.list[0], true));
}

// The fuzz target's walk over the fixtures and every input kept in its
// corpus (inputs that once failed); the sanitizer build reports any fault.
TEST(JournalTrees, FuzzCorpusRunsClean) {
    std::vector<std::string> inputs = files_in(source_dir() + "/fuzz/corpus");
    for (const std::string &f : files_in(source_dir() + "/tests/data"))
        inputs.push_back(f);
    // The two fixtures alone satisfy this. A wrong source directory yields empty lists, and
    // without the check the test would pass having run nothing.
    ASSERT_GE(inputs.size(), 2u);
    for (const std::string &path : inputs) {
        std::string bytes = kv_read_text(path);
        vmix_fuzz::run_one(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}
