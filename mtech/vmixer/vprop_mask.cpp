/*
 * Bits are kept in 64-bit words, bit 70 being bit 6 of word 1. Setting a bit or adding another set
 * grows the array first, while testing and unsetting treat a word past the end as zero and leave
 * the size alone.
 */
#include "vprop_mask.h"
#include "vmixer_items.h"

#include "cwutil_err.h"

#include <cstdlib>
#include <cstring>

static void _vprop_mask_reserve(vprop_mask *me, int32_t words) {
    if (words <= me->count) return;
    // The words gained by growing are zeroed below, since they must read as unset bits.
    me->words = static_cast<uint64_t *>(vmixer_resize_items(me->words, words, sizeof(uint64_t)));
    memset(me->words + me->count, 0, size_t(words - me->count) * sizeof(uint64_t));
    me->count = words;
}

void vprop_mask_set(vprop_mask *me, int32_t bit) {
    if (bit < 0) return;
    _vprop_mask_reserve(me, bit / 64 + 1);
    me->words[bit / 64] |= uint64_t(1) << (bit % 64);
}

void vprop_mask_unset(vprop_mask *me, int32_t bit) {
    if (bit < 0 || bit / 64 >= me->count) return;
    me->words[bit / 64] &= ~(uint64_t(1) << (bit % 64));
}

bool vprop_mask_test(const vprop_mask *me, int32_t bit) {
    if (bit < 0 || bit / 64 >= me->count) return false;
    return (me->words[bit / 64] >> (bit % 64)) & 1u;
}

bool vprop_mask_any(const vprop_mask *me) {
    for (int32_t i = 0; i < me->count; i++)
        if (me->words[i]) return true;
    return false;
}

bool vprop_mask_intersects(const vprop_mask *a, const vprop_mask *b) {
    // A word that one set lacks counts as zero there, so comparing the common words is enough.
    int32_t n = a->count < b->count ? a->count : b->count;
    for (int32_t i = 0; i < n; i++)
        if (a->words[i] & b->words[i]) return true;
    return false;
}

void vprop_mask_add(vprop_mask *me, const vprop_mask *other) {
    _vprop_mask_reserve(me, other->count);
    for (int32_t i = 0; i < other->count; i++)
        me->words[i] |= other->words[i];
}

void vprop_mask_clear(vprop_mask *me) {
    if (me->count) memset(me->words, 0, size_t(me->count) * sizeof(uint64_t));
}

void vprop_mask_free(vprop_mask *me) {
    free(me->words);
    me->words = nullptr;
    // With the count back at zero, a later set grows the record again from nothing.
    me->count = 0;
}
