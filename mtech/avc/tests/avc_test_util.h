// Helpers of the H.264 tests: a bit writer for hand-made syntax, the error
// trace as text, fixture files and the trace_headers oracle.
#pragma once

#include "cwutil_err.h"
#include "kv_fixture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

// Writes bits most significant first, with exp-Golomb codes.
struct BitWriter {
    bytes data;
    int64_t bits = 0;

    void u(int n, uint64_t v) {
        for (int i = n - 1; i >= 0; i--) {
            if (bits % 8 == 0) data.push_back(0);
            if ((v >> i) & 1) data.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
            bits++;
        }
    }
    void ue(uint32_t v) {
        uint64_t c = static_cast<uint64_t>(v) + 1;
        int len = 0;
        while ((c >> len) > 1)
            len++;
        u(len, 0);
        u(len + 1, c);
    }
    void se(int32_t v) {
        ue(v > 0 ? static_cast<uint32_t>(2 * static_cast<int64_t>(v) - 1)
                 : static_cast<uint32_t>(-2 * static_cast<int64_t>(v)));
    }
    void trailing() {
        u(1, 1);
        while (bits % 8)
            u(1, 0);
    }
};

// The calling thread's error trace, newest record first.
inline std::string trace_text() {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    cwu_err_print_trace(f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

// True when the newest trace records carry these messages, in this order
// from the newest record down.
inline bool trace_has(const std::vector<std::string> &messages) {
    std::string t = trace_text();
    size_t at = 0;
    for (const std::string &m : messages) {
        size_t p = t.find("[" + m + "]", at);
        if (p == std::string::npos) return false;
        at = p;
    }
    return true;
}

inline bool read_file(const std::string &path, bytes *out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

// The folder of the bitstream fixtures of a kind ("h264", "aac").
inline std::string fixture_dir(const char *kind) {
    return kv_fixture_path(std::string("bitstreams/") + kind);
}

// The recipe names of a fixture kind.
std::vector<std::string> fixture_names(const char *kind);

// One syntax element as trace_headers prints it.
struct TraceField {
    int64_t pos;
    std::string name;
    int64_t value;
};

// One NAL unit of a trace: its section title ("Sequence Parameter Set") and
// its elements from forbidden_zero_bit on, sub-section titles left out.
struct TraceNal {
    std::string title;
    std::vector<TraceField> fields;
    // Index of the packet it belongs to, -1 for the extradata.
    int packet;

    // The first element of a name, or null.
    const TraceField *find(const std::string &name) const;
    int64_t value(const std::string &name, int64_t absent = -1) const;
    int type() const { return static_cast<int>(value("nal_unit_type")); }
};

struct Trace {
    std::vector<TraceNal> nals;
    std::vector<int64_t> packet_sizes;
};

// Reads a file written by the fixture tool from trace_headers output.
bool read_trace(const std::string &path, Trace *out);
