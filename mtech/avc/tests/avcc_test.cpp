/*
 * Checks the avcC record functions and the insertion and removal of emulation prevention bytes
 * against hand-computed bytes, size limits, truncated input and random data. The record tests
 * build a record through one helper, then decode it, locate its parameter sets or damage chosen
 * bytes by position. The emulation prevention tests pass a running count of trailing zeros from
 * call to call, which is what lets a stream be processed in pieces.
 */
#include "avc.h"
#include "cwutil_err.h"
#include "avc_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

const bytes kSps = {0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9, 0x40, 0x50};
const bytes kPps = {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};

// Splits the sets into the parallel pointer and size arrays that the C function takes. The
// pointers borrow from the arguments, so these must outlive the call. The result code goes to rc,
// and on failure the returned vector is empty.
bytes create(const std::vector<bytes> &sps, const std::vector<bytes> &pps, int length_size,
             int *rc) {
    std::vector<const uint8_t *> sp, pp;
    std::vector<int32_t> ss, ps;
    for (const bytes &b : sps) {
        sp.push_back(b.data());
        ss.push_back(static_cast<int32_t>(b.size()));
    }
    for (const bytes &b : pps) {
        pp.push_back(b.data());
        ps.push_back(static_cast<int32_t>(b.size()));
    }
    uint8_t *out = nullptr;
    int32_t size = 0;
    *rc = avc_avcC_create(sp.data(), ss.data(), static_cast<int32_t>(sps.size()), pp.data(),
                          ps.data(), static_cast<int32_t>(pps.size()), length_size, &out, &size);
    bytes r;
    if (*rc == 0) {
        // The record is copied out first because the caller owns the malloc'd buffer and has to
        // free it.
        r.assign(out, out + size);
        free(out);
    }
    return r;
}

TEST(AvcCRecord, CreateWritesHeaderCountsAndLengthPrefixedSets) {
    uint8_t *out = nullptr;
    int32_t size = 0;
    ASSERT_EQ(0, avc_avcC_create_single(kSps.data(), 8, kPps.data(), 6, 4, &out, &size));
    // After version 1 come SPS bytes 1 to 3 (64 00 1f). 0xff is six reserved one bits plus the
    // length size minus one (4 - 1 = 3), 0xe1 is three reserved one bits plus an SPS count of 1,
    // and 00 08 is the length of the SPS.
    bytes expected = {0x01, 0x64, 0x00, 0x1f, 0xff, 0xe1, 0x00, 0x08};
    expected.insert(expected.end(), kSps.begin(), kSps.end());
    expected.insert(expected.end(), {0x01, 0x00, 0x06});
    expected.insert(expected.end(), kPps.begin(), kPps.end());
    EXPECT_EQ(expected, bytes(out, out + size));
    free(out);

    int rc = 0;
    bytes two = create({kSps, kSps}, {kPps, kPps, kPps}, 2, &rc);
    ASSERT_EQ(0, rc);
    // Six header bytes and the PPS count byte make 7, and each set adds a two-byte length: 7 + 20
    // + 24 = 51.
    EXPECT_EQ(static_cast<size_t>(7 + 2 * (2 + 8) + 3 * (2 + 6)), two.size());
    // 0xFC for the reserved bits plus 2 - 1 for the length size; the next byte is 0xE0 plus two
    // SPSs.
    EXPECT_EQ(0xFD, two[4]);
    EXPECT_EQ(0xE2, two[5]);
}

TEST(AvcCRecord, CreateRefusesUnusableSets) {
    // A set length is stored in 16 bits, so 65536 bytes is the first size that cannot be written
    // and 65535 the last that can.
    bytes big(65536, 0);
    big[0] = 0x67;
    bytes max(65535, 0);
    max[0] = 0x67;
    // The count cases sit one past their fields: 32 SPSs do not fit in 5 bits, nor 256 PPSs in 8
    // bits. Swapped sets are refused by the NAL type in their first byte, 7 for 0x67 and 8 for
    // 0x68. A null message means that only the error code is checked.
    struct Case {
        std::vector<bytes> sps, pps;
        int length_size;
        const char *message;
    } cases[] = {
        {{}, {kPps}, 4, "you have to provide at least one sps"},
        {{kSps}, {}, 4, "you have to provide at least one pps"},
        {{bytes{0x67, 0x64, 0x00}}, {kPps}, 4, "sps size too small"},
        {{kPps}, {kPps}, 4, "bad sps header"},
        {{kSps}, {bytes{}}, 4, "pps size too small"},
        {{kSps}, {kSps}, 4, "bad pps header"},
        {{big}, {kPps}, 4, nullptr},
        {std::vector<bytes>(32, kSps), {kPps}, 4, nullptr},
        {{kSps}, std::vector<bytes>(256, kPps), 4, nullptr},
        {{kSps}, {kPps}, 0, nullptr},
        {{kSps}, {kPps}, 5, nullptr},
    };
    for (const Case &c : cases) {
        int rc = 0;
        create(c.sps, c.pps, c.length_size, &rc);
        EXPECT_EQ(CWU_ERR_ILLEGAL_ARGUMENT, rc);
        if (c.message) {
            EXPECT_TRUE(kv_err_trace_has({c.message}));
        }
    }
    // The largest accepted values together: a 65535-byte SPS, 255 PPSs and a length size of 1,
    // which leaves the low two bits of byte 4 at zero. Bytes 6 and 7 hold the SPS length, ff ff.
    int rc = -1;
    bytes limits = create({max}, std::vector<bytes>(255, kPps), 1, &rc);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0xFC, limits[4]);
    EXPECT_EQ(0xFF, limits[6]);
    EXPECT_EQ(0xFF, limits[7]);
}

TEST(AvcCRecord, DecodeAndLocateRoundTripCreatedRecord) {
    // The second SPS is one byte longer than the first, so a lookup that returned the wrong index
    // would show.
    bytes sps2 = kSps;
    sps2.push_back(0x11);
    int rc = 0;
    bytes rec = create({kSps, sps2}, {kPps}, 3, &rc);
    ASSERT_EQ(0, rc);
    avc_avcC_info info;
    ASSERT_EQ(0, avc_avcC_decode(rec.data(), static_cast<int32_t>(rec.size()), &info));
    EXPECT_EQ(1, info.configurationVersion);
    EXPECT_EQ(0x64, info.AVCProfileIndication);
    EXPECT_EQ(0x00, info.profile_compatibility);
    EXPECT_EQ(0x1f, info.AVCLevelIndication);
    EXPECT_EQ(3, info.nal_length_size);
    EXPECT_EQ(2, info.sps_count);
    EXPECT_EQ(1, info.pps_count);
    EXPECT_EQ(0, info.reserved_bits_flag);
    EXPECT_EQ(0, info.ext_flag);
    EXPECT_EQ(0, info.trailing_bytes);

    // Offsets count from the start of the record and point past the two-byte length, at the NAL
    // header. An index equal to the count, or a negative one, gives -1.
    int32_t offset = 0, size = 0;
    ASSERT_EQ(0, avc_avcC_get_sps(rec.data(), static_cast<int32_t>(rec.size()), 1, &offset, &size));
    EXPECT_EQ(sps2, bytes(rec.begin() + offset, rec.begin() + offset + size));
    ASSERT_EQ(0, avc_avcC_get_pps(rec.data(), static_cast<int32_t>(rec.size()), 0, &offset, &size));
    EXPECT_EQ(kPps, bytes(rec.begin() + offset, rec.begin() + offset + size));
    EXPECT_EQ(-1,
              avc_avcC_get_sps(rec.data(), static_cast<int32_t>(rec.size()), 2, &offset, &size));
    EXPECT_EQ(-1,
              avc_avcC_get_pps(rec.data(), static_cast<int32_t>(rec.size()), 1, &offset, &size));
    EXPECT_EQ(-1,
              avc_avcC_get_sps(rec.data(), static_cast<int32_t>(rec.size()), -1, &offset, &size));
}

TEST(AvcCRecord, DecodeReadsExtensionReservedBitsAndTrailingBytes) {
    int rc = 0;
    bytes rec = create({kSps}, {kPps}, 4, &rc);
    ASSERT_EQ(0, rc);
    // High-profile extension with one SPS extension set, then 2 stray bytes.
    bytes ext = rec;
    // FE, F9 and FA carry chroma format 2 and bit depths 1 and 2 below their reserved one bits.
    // Then come a count of 1, the length 00 02, the set AA BB and two stray zeros.
    ext.insert(ext.end(), {0xFE, 0xF9, 0xFA, 0x01, 0x00, 0x02, 0xAA, 0xBB, 0x00, 0x00});
    avc_avcC_info info;
    ASSERT_EQ(0, avc_avcC_decode(ext.data(), static_cast<int32_t>(ext.size()), &info));
    EXPECT_EQ(1, info.ext_flag);
    EXPECT_EQ(2, info.chroma_format);
    EXPECT_EQ(1, info.bit_depth_luma_minus8);
    EXPECT_EQ(2, info.bit_depth_chroma_minus8);
    EXPECT_EQ(1, info.sps_ext_count);
    EXPECT_EQ(2, info.trailing_bytes);
    EXPECT_EQ(0, info.reserved_bits_flag);

    // Three bytes after the PPSs are too few for the extension: trailing.
    bytes three = rec;
    three.insert(three.end(), {0xFC, 0xF8, 0xF8});
    ASSERT_EQ(0, avc_avcC_decode(three.data(), static_cast<int32_t>(three.size()), &info));
    EXPECT_EQ(0, info.ext_flag);
    EXPECT_EQ(3, info.trailing_bytes);

    bytes reserved = rec;
    // Clears the six reserved bits but keeps the value 3, so the length size is still 4 and only
    // the flag changes.
    reserved[4] = 0x03;
    ASSERT_EQ(0, avc_avcC_decode(reserved.data(), static_cast<int32_t>(reserved.size()), &info));
    EXPECT_EQ(1, info.reserved_bits_flag);
    EXPECT_EQ(4, info.nal_length_size);
    reserved = rec;
    // Same for the three reserved bits above the SPS count, which stays 1.
    reserved[5] = 0x01;
    ASSERT_EQ(0, avc_avcC_decode(reserved.data(), static_cast<int32_t>(reserved.size()), &info));
    EXPECT_EQ(1, info.reserved_bits_flag);

    // Every truncation of a record with its extension set: -1 or a record
    // that ends before the extension, never a read past the end.
    for (size_t n = 0; n < ext.size() - 2; n++) {
        // A heap block of exactly n bytes lets a memory checker catch a read past the end; one
        // byte is requested for n = 0, as malloc(0) may return null.
        uint8_t *p = static_cast<uint8_t *>(malloc(n ? n : 1));
        std::copy(ext.begin(), ext.begin() + static_cast<long>(n), p);
        int r = avc_avcC_decode(p, static_cast<int32_t>(n), &info);
        bool ends_before_extension = n >= rec.size() && n <= rec.size() + 3;
        EXPECT_EQ(ends_before_extension ? 0 : -1, r) << n;
        int32_t offset, size;
        (void)avc_avcC_get_sps(p, static_cast<int32_t>(n), 0, &offset, &size);
        (void)avc_avcC_get_pps(p, static_cast<int32_t>(n), 0, &offset, &size);
        free(p);
    }
}

TEST(AvcCRecord, LastPpsRunningPastTheEndIsMinusOne) {
    int rc = 0;
    bytes rec = create({kSps}, {kPps, kPps}, 4, &rc);
    ASSERT_EQ(0, rc);
    // Seven bytes from the end is the low byte of the last PPS length. Raising it from 6 to 7
    // makes that set end one byte past the record, while the first PPS can still be located.
    rec[rec.size() - 7] = 0x07;
    avc_avcC_info info;
    EXPECT_EQ(-1, avc_avcC_decode(rec.data(), static_cast<int32_t>(rec.size()), &info));
    int32_t offset = 0, size = 0;
    EXPECT_EQ(0, avc_avcC_get_pps(rec.data(), static_cast<int32_t>(rec.size()), 0, &offset, &size));
    EXPECT_EQ(-1,
              avc_avcC_get_pps(rec.data(), static_cast<int32_t>(rec.size()), 1, &offset, &size));
}

// Inserts in place on its own copy. The buffer first grows by half, rounded up, the worst case:
// with two zeros carried in, three zero bytes become 3 0 0 3 0, five bytes. The length n goes in
// as the input size and comes back as the output size.
bytes insert_ep(bytes data, int32_t *zero_count) {
    int32_t n = static_cast<int32_t>(data.size());
    data.resize(data.size() + (data.size() + 1) / 2);
    avc_insert_emulation_prevention_three_byte(data.data(), &n, zero_count);
    data.resize(static_cast<size_t>(n));
    return data;
}

// The zero count is the number of zeros just before the input, and on return the number that ends
// the output. With 2 carried in, a single 1 becomes 3 1; a nonzero byte such as 5 resets the
// count.
TEST(EmulationPrevention, InsertBeforeLowBytesAfterTwoZeros) {
    struct Case {
        bytes in;
        int32_t zeros_in;
        bytes out;
        int32_t zeros_out;
    } cases[] = {
        {{0, 0, 1}, 0, {0, 0, 3, 1}, 0},
        {{0, 0, 4}, 0, {0, 0, 4}, 0},
        {{0, 0, 0, 0}, 0, {0, 0, 3, 0, 0}, 2},
        {{0, 0, 3, 0, 0, 2}, 0, {0, 0, 3, 3, 0, 0, 3, 2}, 0},
        {{1}, 2, {3, 1}, 0},
        {{0}, 2, {3, 0}, 1},
        {{0, 0, 0}, 2, {3, 0, 0, 3, 0}, 1},
        {{}, 2, {}, 2},
        {{5, 0, 0}, 1, {5, 0, 0}, 2},
    };
    for (const Case &c : cases) {
        int32_t zeros = c.zeros_in;
        EXPECT_EQ(c.out, insert_ep(c.in, &zeros));
        EXPECT_EQ(c.zeros_out, zeros);
    }
}

TEST(EmulationPrevention, PiecewiseEqualsWholeAndRemovalRestoresTheInput) {
    // The fixed seed makes each run use the same inputs. About three bytes in four are zero and
    // the rest at most 4, so patterns that need an insertion are frequent.
    std::mt19937 rng(20261218);
    for (int round = 0; round < 300; round++) {
        bytes in(rng() % 200);
        for (uint8_t &b : in)
            b = static_cast<uint8_t>(rng() % 3 ? 0 : rng() % 5);
        bytes whole = insert_ep(in, nullptr);

        bytes pieces;
        int32_t zeros = 0;
        for (size_t at = 0; at < in.size();) {
            // A piece may be empty; it must leave the carried count alone, and the loop just draws
            // again.
            size_t n = std::min(in.size() - at, static_cast<size_t>(rng() % 9));
            bytes part = insert_ep(
                bytes(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + n)),
                &zeros);
            pieces.insert(pieces.end(), part.begin(), part.end());
            at += n;
        }
        ASSERT_EQ(whole, pieces);
        // No three-byte pattern 00 00 0x (x <= 3) is left in the output.
        for (size_t i = 2; i < whole.size(); i++)
            ASSERT_FALSE(whole[i - 2] == 0 && whole[i - 1] == 0 && whole[i] <= 2);

        // In place, in pieces, with the zero count carried.
        bytes back = whole;
        // Reading and writing share one buffer. This works because removal never lengthens the
        // data, so the write position cannot pass the read position.
        int32_t r_total = 0, w_total = 0;
        zeros = 0;
        while (r_total < static_cast<int32_t>(back.size())) {
            int32_t n = std::min(static_cast<int32_t>(back.size()) - r_total,
                                 static_cast<int32_t>(rng() % 7 + 1));
            int32_t src_end = 0, dst_end = 0;
            avc_remove_emulation_prevention_three_byte(back.data() + r_total, n, &src_end,
                                                       back.data() + w_total, n, &dst_end, &zeros);
            ASSERT_EQ(n, src_end);
            r_total += src_end;
            w_total += dst_end;
        }
        back.resize(static_cast<size_t>(w_total));
        ASSERT_EQ(in, back);
    }
}

// The four output bytes 00 00 01 00 use up five source bytes, since the 03 is skipped. The count
// of 1 reflects the single zero written last, so a caller could resume at src_end.
TEST(EmulationPrevention, RemovalStopsWhenTheDestinationIsFull) {
    const uint8_t src[] = {0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x00, 0x07};
    uint8_t dst[4];
    int32_t src_end = 0, dst_end = 0, zeros = 0;
    avc_remove_emulation_prevention_three_byte(src, sizeof src, &src_end, dst, sizeof dst, &dst_end,
                                               &zeros);
    EXPECT_EQ(4, dst_end);
    EXPECT_EQ(5, src_end);
    EXPECT_EQ(bytes({0x00, 0x00, 0x01, 0x00}), bytes(dst, dst + 4));
    EXPECT_EQ(1, zeros);
}

} // namespace
