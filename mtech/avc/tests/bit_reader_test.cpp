/*
 * Checks the bit-level readers: exp-Golomb codes, fixed-width fields and RBSP trailing bits.
 * Inputs are bit strings written as text, values encoded by the test writer, or small byte arrays.
 * A successful read returns the number of bits used, which the tests add to the position to reach
 * the next element, and a failed one returns a negative code.
 */
#include "avc.h"
#include "avc_test_util.h"

#include <gtest/gtest.h>

namespace {

// Bits given as text, "0" and "1" (other characters ignored), in a buffer
// that holds exactly that many bits.
struct Bits {
    bytes data;
    int64_t length = 0;
    // The last byte is padded with zeros but length counts only the given bits, so a reader has to
    // stop at length and not at the end of the buffer.
    explicit Bits(const char *text) {
        BitWriter w;
        for (const char *p = text; *p; p++)
            if (*p == '0' || *p == '1') w.u(1, *p == '1');
        data = w.data;
        length = w.bits;
    }
};

struct GolombCase {
    const char *bits;
    int64_t pos;
    int32_t ue; // expected ue(v), or the error code
    int32_t se; // expected se(v) when ue succeeds
    int used;   // bits used, or 0 for an error
    const char *message;
};

// A code is n zeros, a one and n more bits, read as a number minus one: 00111 is 7 - 1 = 6. For
// se(v) odd numbers are positive and even ones negative, so 3 gives 2 and 6 gives -3. With 31
// zeros only the smallest suffix fits in an int32_t, giving 2147483647.
TEST(ExpGolomb, CodesDecodeToValueAndLength) {
    const GolombCase cases[] = {
        {"1", 0, 0, 0, 1, nullptr},
        {"0000000 1", 7, 0, 0, 1, nullptr},
        {"010", 0, 1, 1, 3, nullptr},
        {"011", 0, 2, -1, 3, nullptr},
        {"00111", 0, 6, -3, 5, nullptr},
        {"00100", 0, 3, 2, 5, nullptr},
        {"0001000", 0, 7, 4, 7, nullptr},
        {"00000000 00000000 00000000 0000000 1 00000000 00000000 00000000 0000000", 0, 2147483647,
         1073741824, 63, nullptr},
        {"00000000 00000000 00000000 0000000 1 11111111 11111111 11111111 1111110", 0, -1033, 0, 0,
         "exp golomb value out of range"},
        {"00000000 00000000 00000000 00000000 1", 0, -1033, 0, 0, "exp golomb value out of range"},
        {"0000", 0, -1033, 0, 0, "truncated buffer"},
        {"0001 00", 0, -1033, 0, 0, "truncated buffer"},
        {"", 0, -1033, 0, 0, "truncated buffer"},
    };
    for (const GolombCase &c : cases) {
        SCOPED_TRACE(c.bits);
        Bits b(c.bits);
        // Starts at a value no case expects, so a read that reports success without storing a
        // result fails.
        int32_t v = -7;
        int rc = avc_bitbuf_ue_i32(b.data.data(), b.length, c.pos, &v);
        if (c.used) {
            EXPECT_EQ(c.used, rc);
            EXPECT_EQ(c.ue, v);
            int32_t s = -7;
            EXPECT_EQ(c.used, avc_bitbuf_se_i32(b.data.data(), b.length, c.pos, &s));
            EXPECT_EQ(c.se, s);
            EXPECT_EQ(c.used, avc_decode_exp_golomb_i32(b.data.data(), b.length, c.pos, &v));
        } else {
            // In error cases the ue column holds the error code, and the signed reader must return
            // the same one.
            EXPECT_EQ(c.ue, rc);
            EXPECT_TRUE(kv_err_trace_has({c.message}));
            EXPECT_EQ(c.ue, avc_bitbuf_se_i32(b.data.data(), b.length, c.pos, &v));
        }
    }
}

TEST(ExpGolomb, EveryValueRoundTripsThroughTheWriter) {
    BitWriter w;
    const int32_t ue_values[] = {0, 1, 2, 3, 254, 255, 256, 65535, 1 << 20, 2147483646, 2147483647};
    // se(v) spans -2^30 + 1 .. 2^30: its code number is at most 2^31 - 1.
    const int32_t se_values[] = {0, 1, -1, 2, -2, 1000, -1000, 1073741824, -1073741823};
    for (int32_t v : ue_values)
        w.ue(static_cast<uint32_t>(v));
    for (int32_t v : se_values)
        w.se(v);
    // All codes lie back to back, so one wrong length would misplace every later read; at the end
    // the position must equal the bits written.
    int64_t pos = 0;
    for (int32_t v : ue_values) {
        int32_t got = 0;
        int rc = avc_bitbuf_ue_i32(w.data.data(), w.bits, pos, &got);
        ASSERT_GT(rc, 0);
        EXPECT_EQ(v, got);
        pos += rc;
    }
    for (int32_t v : se_values) {
        int32_t got = 0;
        int rc = avc_bitbuf_se_i32(w.data.data(), w.bits, pos, &got);
        ASSERT_GT(rc, 0);
        EXPECT_EQ(v, got);
        pos += rc;
    }
    EXPECT_EQ(w.bits, pos);

    BitWriter over;
    // One below the smallest signed value: its code number is 2^31, which does not fit.
    over.se(-1073741824);
    int32_t got = 0;
    EXPECT_EQ(-1033, avc_bitbuf_se_i32(over.data.data(), over.bits, 0, &got));
}

TEST(FixedWidthReads, ReadEndingAtTheLastBitIsValidOnePastIsTruncated) {
    // The bits are 10100101 00111100. Eight bits from position 4 are 0101 0011, or 0x53, which
    // also tests a read across a byte boundary.
    const uint8_t data[2] = {0xA5, 0x3C};
    uint8_t b = 9;
    EXPECT_EQ(1, avc_bitbuf_u_b(data, 16, 0, &b));
    EXPECT_EQ(1, b);
    EXPECT_EQ(1, avc_bitbuf_u_b(data, 16, 15, &b));
    EXPECT_EQ(0, b);
    EXPECT_EQ(-1033, avc_bitbuf_u_b(data, 16, 16, &b));
    EXPECT_TRUE(kv_err_trace_has({"truncated buffer"}));
    // The limit is the bit length passed in, 12 here, even though the array holds 16 bits.
    EXPECT_EQ(-1033, avc_bitbuf_u_b(data, 12, 12, &b));

    uint8_t u = 0;
    EXPECT_EQ(8, avc_bitbuf_u_u8(data, 16, 4, 8, &u));
    EXPECT_EQ(0x53, u);
    EXPECT_EQ(3, avc_bitbuf_u_u8(data, 16, 13, 3, &u));
    EXPECT_EQ(0x4, u);
    EXPECT_EQ(-1033, avc_bitbuf_u_u8(data, 16, 14, 3, &u));
    // Running out of bits gives -1033, while a width too large for the result type or a negative
    // position gives -1030.
    EXPECT_EQ(-1030, avc_bitbuf_u_u8(data, 16, 0, 9, &u));

    const uint8_t word[5] = {0xFF, 0xFF, 0xFF, 0xFE, 0x80};
    int32_t v = 0;
    EXPECT_EQ(32, avc_bitbuf_u_i32(word, 40, 0, 32, &v));
    EXPECT_EQ(static_cast<int32_t>(0xFFFFFFFEu), v);
    EXPECT_EQ(32, avc_bitbuf_u_i32(word, 40, 8, 32, &v));
    EXPECT_EQ(static_cast<int32_t>(0xFFFFFE80u), v);
    EXPECT_EQ(-1033, avc_bitbuf_u_i32(word, 40, 9, 32, &v));
    EXPECT_EQ(-1030, avc_bitbuf_u_i32(word, 40, 0, 33, &v));
    EXPECT_EQ(-1030, avc_bitbuf_u_i32(word, 40, -1, 1, &v));
}

// The result is the number of bits from the position to the byte boundary: 10110000 read from bit
// 3 gives 5. A second one bit, a missing stop bit, data that ends before the boundary (1000) and a
// position at the end are all errors.
TEST(TrailingBits, StopBitThenZerosToTheByteBoundary) {
    struct Case {
        const char *bits;
        int64_t pos;
        int result;
    } cases[] = {
        {"10000000", 0, 8}, {"11000000", 0, -1033}, {"00000000", 0, -1033},
        {"10110000", 3, 5}, {"00000001", 7, 1},     {"00000011 10000000", 6, -1033},
        {"1000", 0, -1033}, {"01000000", 8, -1033},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        Bits b(c.bits);
        EXPECT_EQ(c.result, avc_bitbuf_rbsp_trailing_bits(b.data.data(), b.length, c.pos));
        if (c.result < 0) {
            EXPECT_TRUE(kv_err_trace_has({"trailing bit format error"}));
        }
    }
}

} // namespace
