/*
 * Checks a record of length-prefixed items from both sides: bj_txt_record_append builds it and
 * bj_txt_record_get reads it. The append tests mainly start from a zero-filled buffer, where the
 * first zero byte marks the end of the items, so that one append can follow another without a
 * stored length. The get tests use hand-made records with an explicit length, which lets them
 * claim sizes that do not fit. Tests share no buffers, so their order does not matter.
 */
#include "bj_service.h"
#include "cwutil_err.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Reads up to the first zero byte, which suits these records because no length byte or item
// character in them is zero.
std::string text(const char *record) {
    return std::string(record);
}

TEST(TxtRecordAppend, WritesLengthByteThenItem) {
    char record[64] = {};
    ASSERT_EQ(bj_txt_record_append(record, sizeof record, "k", "v"), 0);
    EXPECT_EQ(text(record), std::string("\x03k=v"));
    // A null value gives the key alone, "solo" with length 4; the empty value below keeps the "=",
    // so "e=" has length 2.
    ASSERT_EQ(bj_txt_record_append(record, sizeof record, "solo", nullptr), 0);
    ASSERT_EQ(bj_txt_record_append(record, sizeof record, "e", ""), 0);
    // The literal is split because "e" is a hex digit: "\x02e=" would be read as the single byte
    // 0x2e and "=".
    EXPECT_EQ(text(record), std::string("\x03k=v\x04solo\x02"
                                        "e="));
}

TEST(TxtRecordAppend, ItemIsWrittenWholeOrNotAtAll) {
    struct Case {
        size_t size;       // the record buffer
        size_t key_length; // key of 'k's
        long value_length; // -1: no value
        int expected;
    } cases[] = {
        {300, 1, 253, 0},                        // 255 bytes: the longest item
        {300, 1, 254, CWU_ERR_ILLEGAL_ARGUMENT}, // 256 bytes would print as length byte 0
        {300, 255, -1, 0},                       // a key alone of 255 bytes
        {300, 0, 3, CWU_ERR_ILLEGAL_ARGUMENT},   // empty key
        {7, 1, 3, 0},                            // length byte + "k=vvv" + zero: exactly 7
        {7, 1, 4, CWU_ERR_OVERFLOW},             // one byte short
    };
    for (const Case &c : cases) {
        std::string record(c.size, '\0');
        std::string key(c.key_length, 'k');
        std::string value(c.value_length < 0 ? 0 : c.value_length, 'v');
        int rc = bj_txt_record_append(record.data(), record.size(), key.c_str(),
                                      c.value_length < 0 ? nullptr : value.c_str());
        EXPECT_EQ(rc, c.expected) << c.key_length << "/" << c.value_length;
        if (rc == 0) {
            size_t item = c.key_length + (c.value_length < 0 ? 0 : 1 + c.value_length);
            EXPECT_EQ(static_cast<unsigned char>(record[0]), item);
            EXPECT_EQ(strlen(record.c_str()), item + 1);
        } else {
            EXPECT_EQ(record[0], '\0') << "a refused item left bytes behind";
        }
    }
}

TEST(TxtRecordAppend, FullRecordKeepsItsItems) {
    // "a=1" uses 4 bytes; "b=22" needs 5 more and the closing zero, 10 in all, so 8 cannot hold
    // it.
    char record[8] = {};
    ASSERT_EQ(bj_txt_record_append(record, sizeof record, "a", "1"), 0);
    EXPECT_EQ(bj_txt_record_append(record, sizeof record, "b", "22"), CWU_ERR_OVERFLOW);
    EXPECT_EQ(text(record), std::string("\x03"
                                        "a=1"));
    // No zero byte lies within these 4 bytes, so the search for the end of the items has to stop
    // at the given size.
    char unterminated[4] = {'\x03', 'a', '=', '1'};
    EXPECT_EQ(bj_txt_record_append(unterminated, sizeof unterminated, "b", nullptr),
              CWU_ERR_OVERFLOW);
}

TEST(TxtRecordGet, FindsTheFirstItemWithTheExactKey) {
    const char record[] = "\x03k=v\x06kk=two\x04solo\x05k=dup\x02"
                          "e=";
    size_t length = sizeof record - 1;
    struct Case {
        const char *key;
        bool found;
        const char *value;
    } cases[] = {
        {"k", true, "v"},  {"kk", true, "two"}, {"solo", true, ""}, {"e", true, ""},
        {"so", false, ""}, {"x", false, ""},    {"", false, ""},
    };
    for (const Case &c : cases) {
        // The preset text proves that an empty value is really written: "solo" and "e" must
        // replace it with "". After a miss the output is not compared.
        char out[16] = "unchanged";
        EXPECT_EQ(bj_txt_record_get(record, length, c.key, out, sizeof out), c.found) << c.key;
        if (c.found) {
            EXPECT_STREQ(out, c.value) << c.key;
        }
    }
}

TEST(TxtRecordGet, StaysWithinTheRecordAndTheOutput) {
    // The second item claims 200 bytes where 4 remain: it is not read.
    const char record[] = "\x03k=v\xc8zz=1";
    char out[8];
    EXPECT_TRUE(bj_txt_record_get(record, sizeof record - 1, "k", out, sizeof out));
    EXPECT_FALSE(bj_txt_record_get(record, sizeof record - 1, "zz", out, sizeof out));
    // Only the first record_length bytes count.
    EXPECT_FALSE(bj_txt_record_get(record, 3, "k", out, sizeof out));
    // A long value is cut to the output and stays zero-ended.
    const char longer[] = "\x0bname=abcdef";
    char small[4];
    EXPECT_TRUE(bj_txt_record_get(longer, sizeof longer - 1, "name", small, sizeof small));
    EXPECT_STREQ(small, "abc");
    EXPECT_TRUE(bj_txt_record_get(longer, sizeof longer - 1, "name", nullptr, 0));
    // Length bytes above 127 are read as unsigned.
    std::string big(1, '\xc8');
    // "big=" and 196 characters make 200 bytes, the 0xc8 of the length byte.
    big += "big=" + std::string(196, 'x');
    char value[256];
    ASSERT_TRUE(bj_txt_record_get(big.data(), big.size(), "big", value, sizeof value));
    EXPECT_EQ(strlen(value), 196u);
}

} // namespace
