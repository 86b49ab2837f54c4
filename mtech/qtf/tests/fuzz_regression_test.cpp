// Runs the fuzz target's walk over every fixture, every truncated copy and
// every input kept in fuzz/corpus (inputs that once crashed the walker). The
// sanitizer build turns any out-of-bounds access or leak into a failure.
#include "fuzz/qtf_reader_fuzz_walk.h"
#include "fuzz/qtf_recording_fuzz_walk.h"
#include "fuzz/qtf_scan_fuzz_walk.h"
#include "kv_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    // A directory that cannot be opened gives an empty list and no error, so callers have to check
    // that they got enough files.
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name != "README.md") out.push_back(dir + "/" + name);
    }
    closedir(d);
    return out;
}

// Feeds the same bytes to both walks. Their results are not examined: the check is that they
// return without a crash or a sanitizer report. False means only that the file could not be
// opened.
bool run_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    qtf_fuzz::run_one(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    qtf_fuzz::run_reader(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return true;
}

} // namespace

TEST(FuzzRegression, FixturesAndKeptInputsWalkCleanly) {
    std::vector<std::string> inputs;
    for (const std::string &f : files_in(kv_fixture_dir()))
        if (f.size() > 4 && (f.substr(f.size() - 4) == ".mov" || f.substr(f.size() - 4) == ".mp4"))
            inputs.push_back(f);
    for (const kv_truncated_copy &c : kv_truncated_copies())
        inputs.push_back(kv_fixture_path(c.name));
    const char *src = getenv("KV_SOURCE_DIR");
    // Stops here when the variable is unset, because building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(src, nullptr);
    for (const std::string &f : files_in(std::string(src) + "/mtech/qtf/fuzz/corpus"))
        inputs.push_back(f);
    // Guards against a wrong or empty directory, with which the loop below would pass after
    // walking next to nothing.
    ASSERT_GT(inputs.size(), 100u);
    for (const std::string &f : inputs)
        EXPECT_TRUE(run_file(f)) << f;
}

// These inputs are kept apart from the other corpus because they go through run_recording, not
// through the two walks of run_file.
TEST(FuzzRegression, KeptRecordingDirectoryInputsReadCleanly) {
    const char *src = getenv("KV_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::vector<std::string> inputs = files_in(std::string(src) + "/mtech/qtf/fuzz/corpus_rec");
    ASSERT_GE(inputs.size(), 2u);
    for (const std::string &f : inputs) {
        std::ifstream in(f, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        qtf_fuzz::run_recording(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}
