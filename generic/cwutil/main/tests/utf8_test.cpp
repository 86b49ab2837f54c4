#include "cwutil_utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

TEST(Utf8Prefix, CutsOnlyAtCharacterBoundaries) {
    struct Case {
        const char *text;
        size_t max;
        size_t expected;
    } cases[] = {
        {"Studio", 63, 6},
        {"Studio", 3, 3},
        {"", 5, 0},
        {"a\xc3\xa9", 2, 1},                // "aé": a cut inside é keeps "a"
        {"a\xc3\xa9", 3, 3},                // the whole é fits
        {"\xe2\x82\xac\xe2\x82\xac", 4, 3}, // "€€": one euro sign
        {"\xf0\x9f\x8e\xa5x", 3, 0},        // a four-byte character does not fit in 3
    };
    for (const Case &c : cases)
        EXPECT_EQ(cwu_utf8_prefix_length(c.text, c.max), c.expected) << c.text << " " << c.max;
}

TEST(Utf8Decode, GivesCodePointsAndRefusesMalformedSequences) {
    struct Case {
        const char *bytes;
        size_t left;
        int32_t code_point;
        size_t length;
    } cases[] = {
        {"A", 1, 'A', 1},
        {"\xc3\xa9", 2, 0xE9, 2},
        {"\xe2\x82\xac", 3, 0x20AC, 3},
        {"\xf0\x9f\x8e\xa5", 4, 0x1F3A5, 4},
        {"\xc3\xa9", 1, -1, 1},         // cut short
        {"\xc0\xaf", 2, -1, 1},         // overlong "/"
        {"\xe0\x80\xaf", 3, -1, 1},     // overlong three-byte form
        {"\xed\xa0\x80", 3, -1, 1},     // a surrogate
        {"\xf4\x90\x80\x80", 4, -1, 1}, // past U+10FFFF
        {"\x80", 1, -1, 1},             // a lone continuation byte
        {"\xc3(", 2, -1, 1},            // no continuation byte
    };
    for (const Case &c : cases) {
        size_t n = 0;
        EXPECT_EQ(cwu_utf8_decode(reinterpret_cast<const unsigned char *>(c.bytes), c.left, &n),
                  c.code_point)
            << c.bytes;
        EXPECT_EQ(n, c.length) << c.bytes;
    }
}

} // namespace
