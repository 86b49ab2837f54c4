// A growable bit set indexed by property or resource number: changed masks,
// binding dependency masks and resource masks. Any index of 0 or more has its
// own bit (a fixed 32-bit word would alias or shift out of range past 31); a
// negative index is no bit. A zeroed record is an empty set.
#pragma once

#include <cstdint>

struct vprop_mask {
    uint64_t *words; // null while no bit was ever set
    int32_t count;   // number of words
};

void vprop_mask_set(vprop_mask *me, int32_t bit);
void vprop_mask_unset(vprop_mask *me, int32_t bit);
bool vprop_mask_test(const vprop_mask *me, int32_t bit);
// True when any bit is set.
bool vprop_mask_any(const vprop_mask *me);
// True when a bit is set in both sets.
bool vprop_mask_intersects(const vprop_mask *a, const vprop_mask *b);
// Sets in me every bit of other.
void vprop_mask_add(vprop_mask *me, const vprop_mask *other);
// Unsets every bit (the storage stays).
void vprop_mask_clear(vprop_mask *me);
// Frees the storage; the set is then empty.
void vprop_mask_free(vprop_mask *me);
