/*
 * Checks bit counts, greatest common divisors and CRC-32 against fixed values and against Python.
 * Random input comes from generators with fixed seeds, so each run tests the same values. A test
 * writes its script or data to a temporary directory and runs Python once. Where there are many
 * results, they are read back in the order in which the script printed them, so both loops must
 * walk the same list.
 */
#include "cwutil_math.h"
#include "text_oracle.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(BitCounts, TableAndParallelCountsAgreeWithPython) {
    EXPECT_EQ(cwu_popcount16(0xFFFF), 16);
    EXPECT_EQ(cwu_popcount32(0x80000001u), 2);
    // Bits above the width are ignored: 0x1FF has nine bits set, but the low byte has eight.
    EXPECT_EQ(cwu_popcount8(0x1FF), 8);
    EXPECT_EQ(cwu_popcount16(0x1FFFF), 16);
    std::mt19937 rng(7);
    std::vector<uint32_t> values = {0, 1, 0xFFFFFFFFu, 0x80000000u, 0x55555555u};
    for (int i = 0; i < 200; i++)
        values.push_back(rng());
    std::ostringstream script;
    for (uint32_t v : values)
        script << "print((" << v << ").bit_count(), (" << v << " & 0xffff).bit_count(), (" << v
               << " & 0xff).bit_count())\n";
    text_oracle::temp_dir tmp;
    text_oracle::write_file(tmp.file("bits.py"), script.str());
    std::istringstream out(text_oracle::run("python3 " + tmp.file("bits.py")));
    for (uint32_t v : values) {
        int c32, c16, c8;
        ASSERT_TRUE(out >> c32 >> c16 >> c8);
        EXPECT_EQ(cwu_popcount32(v), c32) << v;
        EXPECT_EQ(cwu_popcount16(v), c16) << v;
        EXPECT_EQ(cwu_popcount8(v), c8) << v;
    }
}

TEST(GreatestCommonDivisor, MatchesPythonMathGcd) {
    EXPECT_EQ(cwu_gcd_i64(1000000, 48), 16);
    EXPECT_EQ(cwu_gcd_i64(-12, 18), 6);
    EXPECT_EQ(cwu_gcd_i64(0, 0), 0);
    EXPECT_EQ(cwu_gcd_i64(-7, 0), 7);
    EXPECT_EQ(cwu_gcd_i32(0, -9), 9);
    EXPECT_EQ(cwu_gcd_u64(UINT64_MAX, 3), 3u);
    // No overflow on the most negative values.
    EXPECT_EQ(cwu_gcd_i64(INT64_MIN, 6), 2);
    EXPECT_EQ(cwu_gcd_i32(INT32_MIN, 12), 4);
    std::mt19937_64 rng(11);
    std::vector<std::pair<int64_t, int64_t>> pairs;
    for (int i = 0; i < 100; i++) {
        // The random shift of 0 to 59 bits varies the magnitude, and the sign is kept.
        int64_t a = int64_t(rng()) >> (rng() % 60);
        int64_t b = int64_t(rng()) >> (rng() % 60);
        pairs.push_back({a, b});
        // Gives both numbers a common factor of 2. Shifting by 4 first keeps the products in
        // range: 2^59 * 6 is below 2^63.
        pairs.push_back({(a >> 4) * 6, (b >> 4) * 4});
    }
    std::ostringstream script;
    script << "import math\n";
    for (auto [a, b] : pairs)
        script << "print(math.gcd(" << a << ", " << b << "), math.gcd(" << int32_t(a) << ", "
               << int32_t(b) << "))\n";
    text_oracle::temp_dir tmp;
    text_oracle::write_file(tmp.file("gcd.py"), script.str());
    std::istringstream out(text_oracle::run("python3 " + tmp.file("gcd.py")));
    for (auto [a, b] : pairs) {
        long long g64, g32;
        ASSERT_TRUE(out >> g64 >> g32);
        EXPECT_EQ(cwu_gcd_i64(a, b), g64) << a << " " << b;
        EXPECT_EQ(cwu_gcd_i32(int32_t(a), int32_t(b)), g32) << a << " " << b;
    }
}

TEST(Crc32, CheckValueAndChainedBlocksMatchZlib) {
    EXPECT_EQ(cwu_crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(cwu_crc32("", 0), 0u);
    std::mt19937 rng(3);
    std::string data(100000, '\0');
    for (char &c : data)
        c = char(rng());
    text_oracle::temp_dir tmp;
    text_oracle::write_file(tmp.file("data"), data);
    std::string want = text_oracle::run(
        "python3 -c \"import zlib,sys; print(zlib.crc32(open(sys.argv[1],'rb').read()))\" " +
        tmp.file("data"));
    uint32_t whole = cwu_crc32(data.data(), data.size());
    // Python's print ends its output with a line feed.
    EXPECT_EQ(std::to_string(whole) + "\n", want);
    // The table step chains over blocks of any size.
    uint32_t crc = 0xFFFFFFFFu;
    // 100000 bytes make 97 full blocks and a last one of 672.
    for (size_t off = 0; off < data.size(); off += 1024)
        crc = cwu_crc32_update(crc, data.data() + off, std::min<size_t>(1024, data.size() - off));
    // The update step works on the raw register, so the caller supplies the all-ones start and the
    // final complement that cwu_crc32 applies itself.
    EXPECT_EQ(~crc, whole);
}

} // namespace
