// Helpers of the container reader's tests: a small big-endian atom builder,
// in-memory files, the error trace as text, and the atom dumps of the
// fixtures.
#pragma once

#include "cwutil_err.h"
#include "qtf_scan.h"

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qtf_test {

inline std::string be8(uint32_t v) {
    return std::string(1, static_cast<char>(v & 0xff));
}
inline std::string be16(uint32_t v) {
    return be8(v >> 8) + be8(v);
}
inline std::string be32(uint32_t v) {
    return be16(v >> 16) + be16(v);
}
inline std::string be64(uint64_t v) {
    return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v));
}

// An atom with an 8-byte header.
inline std::string atom(const char *type, const std::string &body) {
    return be32(static_cast<uint32_t>(8 + body.size())) + std::string(type, 4) + body;
}

// An atom with a 16-byte header (size 1 and a 64-bit size).
inline std::string atom64(const char *type, const std::string &body) {
    return be32(1) + std::string(type, 4) + be64(16 + body.size()) + body;
}

// A full atom: version/flags word first.
inline std::string full_atom(const char *type, uint32_t version_flags, const std::string &body) {
    return atom(type, be32(version_flags) + body);
}

// The big-endian words in order.
inline std::string words(std::initializer_list<uint32_t> values) {
    std::string out;
    for (uint32_t v : values)
        out += be32(v);
    return out;
}

// A temporary file holding the bytes, positioned at 0; closed by the caller.
inline FILE *open_bytes(const std::string &bytes) {
    FILE *f = tmpfile();
    if (!f) return nullptr;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fflush(f);
    rewind(f);
    return f;
}

// The calling thread's error trace, newest first.
inline std::string trace_text() {
    char *buf = nullptr;
    size_t len = 0;
    FILE *m = open_memstream(&buf, &len);
    cwu_err_print_trace(m);
    fclose(m);
    std::string out(buf ? buf : "", len);
    free(buf);
    return out;
}

inline bool trace_has(const std::string &text) {
    return trace_text().find(text) != std::string::npos;
}

// A file holding one top-level atom, with its cursor.
struct one_atom {
    FILE *f = nullptr;
    qtf_atom a{};
    explicit one_atom(const std::string &bytes) {
        f = open_bytes(bytes);
        qtf_atom root;
        if (f && qtf_get_root_atom(f, &root) == 0) (void)qtf_get_next_atom(&root, &a);
    }
    ~one_atom() {
        if (f) fclose(f);
    }
    one_atom(const one_atom &) = delete;
    one_atom &operator=(const one_atom &) = delete;
};

// The four characters of a four-cc as FFmpeg's trace writes them: printable
// bytes as they are, others as "[n]".
inline std::string fourcc_text(int32_t fourcc) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned c = (static_cast<uint32_t>(fourcc) >> shift) & 0xff;
        if (c >= 0x20 && c < 0x7f)
            out += static_cast<char>(c);
        else
            out += "[" + std::to_string(c) + "]";
    }
    return out;
}

// The first child of parent with the four-cc, searched from parent's start.
inline bool find_child(qtf_atom parent, const char *type, qtf_atom *out) {
    if (qtf_rewind(&parent) < 0) return false;
    return qtf_find_atom_by_fourcc(&parent, QTF_FOURCC(type[0], type[1], type[2], type[3]), out) ==
           1;
}

// Follows a path of four-ccs ("moov/trak/mdia") from a parent; `index`
// selects the index-th match of the last step.
inline bool find_path(qtf_atom parent, const std::string &path, qtf_atom *out, int index = 0) {
    size_t pos = 0;
    qtf_atom cur = parent;
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        std::string step =
            path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        bool last = slash == std::string::npos;
        qtf_atom p = cur;
        if (qtf_rewind(&p) < 0) return false;
        int want = last ? index : 0;
        qtf_atom found;
        for (int i = 0; i <= want; i++) {
            if (qtf_find_atom_by_fourcc(&p, QTF_FOURCC(step[0], step[1], step[2], step[3]),
                                        &found) != 1)
                return false;
        }
        cur = found;
        if (last) break;
        pos = slash + 1;
    }
    *out = cur;
    return true;
}

// A test name for a fixture file name ("plain.mov" gives plain_mov).
struct file_param_name {
    template <typename info> std::string operator()(const info &i) const {
        std::string n = i.param;
        for (char &c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    }
};

} // namespace qtf_test
