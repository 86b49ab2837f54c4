// Helpers shared by the atom parsers of qtf_scan (not for other modules).
#pragma once

#include "qtf_scan.h"

// Reads n (1 to 8) big-endian bytes at the stream's position.
int _qtf_read_be(FILE *f, int n, uint64_t *value);
// -1030 with message when the atom is not of the given kind.
int _qtf_check_kind(const qtf_atom *atom, int32_t fourcc, const char *message);
// -1033 when the atom's data is shorter than needed bytes, so that a parser
// never reads its fixed fields out of the next atom.
int _qtf_check_fits(const qtf_atom *atom, int64_t needed);
// Bytes of the atom's data from pos to its end.
static inline int64_t _qtf_bytes_left(const qtf_atom *atom, int64_t pos) {
    return atom->offset + atom->size - pos;
}
