// Helpers of the AAC tests: the error trace as text and the fixture files.
#pragma once

#include "cwutil_err.h"
#include "kv_fixture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

// True when the calling thread's newest trace records carry these messages,
// in this order from the newest record down.
inline bool trace_has(const std::vector<std::string> &messages) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    cwu_err_print_trace(f);
    fclose(f);
    std::string t(buf, len);
    free(buf);
    size_t at = 0;
    for (const std::string &m : messages) {
        size_t p = t.find("[" + m + "]", at);
        if (p == std::string::npos) return false;
        at = p;
    }
    return true;
}

inline bool read_file(const std::string &path, bytes *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

inline std::string aac_fixture_dir() {
    return kv_fixture_path("bitstreams/aac");
}

inline std::vector<std::string> aac_fixture_names() {
    std::vector<std::string> names;
    std::ifstream in(aac_fixture_dir() + "/list");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) names.push_back(line);
    return names;
}
