/*
 * Parses a textual bitstream trace into NAL units with their syntax elements, plus a list of
 * packet sizes, and finds elements in a unit by name. The reader sorts each line into one of three
 * kinds: an element goes to the current unit, a packet line ends that unit, and anything else is
 * kept as the title for the next one.
 */
#include "avc_test_util.h"

#include <cctype>
#include <fstream>
#include <sstream>

const TraceField *TraceNal::find(const std::string &name) const {
    for (const TraceField &f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

int64_t TraceNal::value(const std::string &name, int64_t absent) const {
    const TraceField *f = find(name);
    return f ? f->value : absent;
}

// "POS NAME BITS = VALUE": true with the parts when the line is an element.
static bool _parse_field(const std::string &line, TraceField *out) {
    std::istringstream in(line);
    std::vector<std::string> tok;
    std::string t;
    while (in >> t)
        tok.push_back(t);
    // Five tokens is the minimum because the bits need at least one token between the name and the
    // equals sign.
    if (tok.size() < 5 || tok[tok.size() - 2] != "=") return false;
    for (char c : tok[0])
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    out->pos = std::stoll(tok[0]);
    out->name = tok[1];
    out->value = std::stoll(tok.back());
    return true;
}

bool read_trace(const std::string &path, Trace *out) {
    std::ifstream in(path);
    if (!in) return false;
    out->nals.clear();
    out->packet_sizes.clear();
    std::string line, title;
    bool in_nal = false;
    while (std::getline(in, line)) {
        TraceField f;
        if (_parse_field(line, &f)) {
            if (f.name == "forbidden_zero_bit") {
                out->nals.push_back(
                    TraceNal{title, {}, static_cast<int>(out->packet_sizes.size()) - 1});
                in_nal = true;
            }
            // Elements before the first forbidden_zero_bit, or after a packet line, are dropped;
            // the flag also keeps back() off an empty list.
            if (in_nal) out->nals.back().fields.push_back(f);
            continue;
        }
        long long size = 0;
        if (sscanf(line.c_str(), "Packet: %lld bytes", &size) == 1) {
            out->packet_sizes.push_back(size);
            in_nal = false;
            continue;
        }
        // A section title: a NAL's when an element at bit 0 follows.
        title = line;
    }
    return true;
}
