// The template fuzz target's walk over its seed corpus (every input that once
// failed is kept there); the sanitizer build reports any fault.
#include "fuzz/vmixer_template_fuzz_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(TemplateFuzz, CorpusRunsClean) {
    const char *source = getenv("KV_SOURCE_DIR");
    std::filesystem::path dir =
        std::filesystem::path(source ? source : ".") / "mtech/vmixer/fuzz/corpus_template";
    std::vector<std::filesystem::path> inputs;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_GE(inputs.size(), 2u) << dir;
    for (const auto &path : inputs) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        std::string data = bytes.str();
        vmix_template_fuzz::run_one(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    }
}

} // namespace
