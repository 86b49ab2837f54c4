// The pieces both generators share: the rate table and its format names, the
// journal's name without its extension, and the document write that leaves
// a whole document or nothing.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "export_support.h"
#include "fcpx_format.h"
#include "kv_temp.h"

using namespace fcpx_test;

namespace {

TEST(FcpxFormat, RatesWithASequenceFormatHaveANameAndAFrame) {
    struct Row {
        float rate;
        std::string name;
        cwu_ratio_i64 frame;
    } rows[] = {
        {24000.0f / 1001.0f, "FFVideoFormat1080p2398", {1001, 24000}},
        {24.0f, "FFVideoFormat1080p24", {1, 24}},
        {25.0f, "FFVideoFormat1080p25", {1, 25}},
        {30000.0f / 1001.0f, "FFVideoFormat1080p2997", {1001, 30000}},
        {30.0f, "FFVideoFormat1080p30", {1, 30}},
        // The editor has no format for these.
        {60000.0f / 1001.0f, "", {0, 0}},
        {60.0f, "", {0, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.rate);
        EXPECT_EQ(fcpx_format_name(1080, r.rate), r.name);
        const fcpx_rate *e = fcpx_rate_of(r.rate);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->frame.numer, r.frame.numer);
        EXPECT_EQ(e->frame.denom, r.frame.denom);
    }
    // Not in the table: 23.976 written out is not 24000/1001 in single
    // precision.
    for (float rate : {23.976f, 29.97f, 50.0f, 0.0f}) {
        EXPECT_EQ(fcpx_rate_of(rate), nullptr) << rate;
        EXPECT_EQ(fcpx_format_name(1080, rate), "") << rate;
    }
}

TEST(FcpxFormat, JournalBaseNameDropsOnlyTheLastExtension) {
    const std::pair<std::string, std::string> rows[] = {
        {"/m/#abc.qvjrnl", "#abc"}, {"/m/Show & Tell.v2.qvjrnl", "Show & Tell.v2"},
        {"/m/.hidden", ".hidden"},  {"/m/plain", "plain"},
        {"name.qvjrnl", "name"},
    };
    for (const auto &[path, base] : rows)
        EXPECT_EQ(fcpx_journal_base_name(path), base) << path;
}

std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(FcpxFormat, DocumentAppearsWholeOrNotAtAll) {
    std::string tmpl = kv_temp_template("kv-fcpx-write-");
    std::string dir = mkdtemp(tmpl.data());
    std::string path = dir + "/doc.fcpxml";
    // A whole document, its times in the frame given.
    ASSERT_EQ(fcpx_write_document(path, {1001, 30000},
                                  [](xml_out *out) {
                                      printx(out, "<a d=\"%v\"/>\n", int64_t{2});
                                      return true;
                                  }),
              0);
    EXPECT_EQ(read_file(path), "<a d=\"2002/30000s\"/>\n");
    // A writer that gives up, or a write that failed, leaves the earlier
    // document as it was and no temporary file.
    EXPECT_LT(fcpx_write_document(path, {1, 25},
                                  [](xml_out *out) {
                                      printx(out, "<b/>\n");
                                      return false;
                                  }),
              0);
    EXPECT_LT(fcpx_write_document(path, {1, 25},
                                  [](xml_out *out) {
                                      printx(out, "<c/>\n");
                                      out->failed = true;
                                      return true;
                                  }),
              0);
    EXPECT_EQ(read_file(path), "<a d=\"2002/30000s\"/>\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"doc.fcpxml"});
    // A folder that is not there.
    EXPECT_LT(
        fcpx_write_document(dir + "/none/doc.fcpxml", {1, 25}, [](xml_out *) { return true; }), 0);
    unlink(path.c_str());
    rmdir(dir.c_str());
}

// The document is the user's like any editor's: its mode follows the
// process's file mode creation mask, whatever the export's temporary file
// had.
TEST(FcpxFormat, DocumentModeFollowsTheUmask) {
    std::string tmpl = kv_temp_template("kv-fcpx-mode-");
    std::string dir = mkdtemp(tmpl.data());
    std::string path = dir + "/doc.fcpxml";
    const std::pair<mode_t, mode_t> rows[] = {{022, 0644}, {002, 0664}, {077, 0600}, {027, 0640}};
    for (const auto &[mask, mode] : rows) {
        SCOPED_TRACE(mask);
        mode_t before = umask(mask);
        int rc = fcpx_write_document(path, {1, 25}, [](xml_out *out) {
            printx(out, "<a/>\n");
            return true;
        });
        umask(before);
        ASSERT_EQ(rc, 0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
    EXPECT_EQ(entries(dir), std::vector<std::string>{"doc.fcpxml"});
    unlink(path.c_str());
    rmdir(dir.c_str());
}

} // namespace
