// Helpers of the H.264 tests: a bit writer for hand-made syntax, the
// bitstream fixtures and the trace_headers oracle.
#pragma once

#include "cwutil_err.h"
#include "kv_err_trace.h"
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

// The folder of the bitstream fixtures of a kind ("h264", "aac").
inline std::string fixture_dir(const char *kind) {
    return kv_fixture_path(std::string("bitstreams/") + kind);
}

// The recipe names of a fixture kind.
inline std::vector<std::string> fixture_names(const char *kind) {
    return kv_read_lines(fixture_dir(kind) + "/list");
}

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
