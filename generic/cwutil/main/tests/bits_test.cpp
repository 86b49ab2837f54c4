// Bounded bit reads and exp-Golomb codes of the utility library.
#include "cwutil_bits.h"

#include <gtest/gtest.h>

TEST(BitReads, FixedWidthReadsAreBoundedByTheBitLength) {
    const uint8_t data[] = {0xA5, 0x0F, 0x80, 0x00, 0x01};
    uint8_t b = 0, u = 0;
    int32_t v = 0;
    EXPECT_EQ(cwu_bits_u_b(data, 40, 0, &b), 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(cwu_bits_u_u8(data, 40, 4, 8, &u), 8);
    EXPECT_EQ(u, 0x50);
    EXPECT_EQ(cwu_bits_u_i32(data, 40, 8, 32, &v), 32);
    EXPECT_EQ(static_cast<uint32_t>(v), 0x0F800001u);
    // Ending exactly at the last bit is valid; one bit further is not.
    EXPECT_EQ(cwu_bits_u_u8(data, 12, 4, 8, &u), 8);
    EXPECT_EQ(cwu_bits_u_u8(data, 12, 5, 8, &u), -1033);
    EXPECT_EQ(cwu_bits_u_b(data, 40, 40, &b), -1033);
    // Bad counts and positions are the caller's fault.
    EXPECT_EQ(cwu_bits_u_u8(data, 40, 0, 9, &u), -1030);
    EXPECT_EQ(cwu_bits_u_i32(data, 40, 0, 33, &v), -1030);
    EXPECT_EQ(cwu_bits_u_i32(data, 40, -1, 1, &v), -1030);
}

TEST(BitReads, ExpGolombCodes) {
    struct code {
        uint8_t bytes[5];
        int64_t bits;
        int used;
        int32_t ue, se;
    };
    const code codes[] = {
        {{0x80}, 8, 1, 0, 0},         // 1
        {{0x40}, 8, 3, 1, 1},         // 010
        {{0x60}, 8, 3, 2, -1},        // 011
        {{0x28}, 8, 5, 4, -2},        // 00101
        {{0x00, 0x01, 0x00, 0x00}, 32, 31, 32767, 16384}, // 15 zeros, 1, 15 zeros
    };
    for (const code &c : codes) {
        int32_t ue = -7, se = -7;
        EXPECT_EQ(cwu_bits_ue_i32(c.bytes, c.bits, 0, &ue), c.used);
        EXPECT_EQ(ue, c.ue);
        EXPECT_EQ(cwu_bits_se_i32(c.bytes, c.bits, 0, &se), c.used);
        EXPECT_EQ(se, c.se);
    }
    // A code whose suffix runs past the end, and one of 32 leading zeros.
    const uint8_t cut[] = {0x08};
    int32_t v;
    EXPECT_EQ(cwu_bits_ue_i32(cut, 8, 0, &v), -1033);
    const uint8_t zeros[] = {0, 0, 0, 0, 0x80};
    EXPECT_EQ(cwu_bits_ue_i32(zeros, 40, 0, &v), -1033);
}
