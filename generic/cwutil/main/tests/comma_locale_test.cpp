// Numbers in text are read and written in the C locale whatever the process
// locale is. These tests switch the process to a locale whose decimal mark is
// a comma (as the application's start-up does for a German user) and check
// every number reader and writer of the text modules.
#include "cwutil_css.h"
#include "cwutil_json.h"
#include "cwutil_locale.h"
#include "cwutil_sr.h"
#include "cwutil_sb.h"
#include "cwutil_str.h"
#include "cwutil_string.h"
#include "kv_locale.h"
#include "text_oracle.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

class CommaLocale : public testing::Test {
  protected:
    text_oracle::temp_dir dir;

    void SetUp() override {
        // Compiled into a private folder (no root needed) when not installed.
        if (!kv_use_comma_locale(dir.path))
            GTEST_SKIP() << "no comma locale: de_DE.UTF-8 is not installed and localedef "
                            "(package locales) could not build it";
        // The platform's own functions now misread and miswrite numbers.
        ASSERT_EQ(strtod("0.5", nullptr), 0.0);
    }
    void TearDown() override {
        kv_end_comma_locale();
    }
};

} // namespace

TEST_F(CommaLocale, FormattedNumbersUseAPoint) {
    char buf[64];
    testing::internal::CaptureStdout();
    cwu_printf_c("%g %.2f %d\n", 6.5, 1234.5, 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "6.5 1234.50 7\n");
    // The thread's locale is the comma locale again afterwards.
    snprintf(buf, sizeof buf, "%g", 0.5);
    EXPECT_STREQ(buf, "0,5");
}

TEST_F(CommaLocale, JsonNumbersReadAndDumpWithAPoint) {
    std::string text = "[2.5,-1e-3,7]";
    cwu_json json;
    cwu_json_init_with_buf(&json, text.data(), text.size());
    cwu_json_next(&json);
    ASSERT_EQ(cwu_json_next(&json), CWU_JSON_ELEM_REAL);
    EXPECT_DOUBLE_EQ(cwu_json_f64(&json), 2.5);
    ASSERT_EQ(cwu_json_next(&json), CWU_JSON_ELEM_REAL);
    EXPECT_DOUBLE_EQ(cwu_json_f64(&json), -0.001);
    cwu_json_rewind(&json);
    json.elem = CWU_JSON_ELEM_END;
    json.level = 0;
    testing::internal::CaptureStdout();
    cwu_json_dump(&json);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "level=0 e=ARRAY\n"
                                                      "level=1 e=REAL val=2.5\n"
                                                      "level=1 e=REAL val=-0.001\n"
                                                      "level=1 e=INT val=7\n"
                                                      "level=0 e=ARRAY_END\n"
                                                      "level=0 e=END\n");
}

TEST_F(CommaLocale, StringBuffersAndStringsFormatNumbersWithAPoint) {
    char buf[32] = "";
    EXPECT_EQ(cwu_snprintf_c(buf, sizeof buf, "%g %.2f", 0.5, 1234.5), 11);
    EXPECT_STREQ(buf, "0.5 1234.50");
    buf[0] = '\0';
    cwu_str_catf(buf, sizeof buf, "%.1f", 0.5);
    EXPECT_STREQ(buf, "0.5");
    cwu_sb *sb = cwu_sb_create();
    cwu_sb_append_f(sb, "%.2f", 29.97);
    cwu_sb_append_f(sb, " %s%.1f", std::string(5000, 'x').c_str(), 2.5);
    EXPECT_EQ(std::string(cwu_sb_c_ptr(sb)), "29.97 " + std::string(5000, 'x') + "2.5");
    cwu_sb_free(sb);
    cwu_string *s = cwu_string_create_f("%.3f", 23.976);
    EXPECT_STREQ(s->str, "23.976");
    cwu_obj_release(s);
}

TEST_F(CommaLocale, RangeNumberReadersAndSelfTestUseAPoint) {
    cwu_sr r;
    cwu_sr_init(&r, "0.5;2,5");
    EXPECT_FLOAT_EQ(cwu_sr_read_f32(&r), 0.5f);
    EXPECT_EQ(*r.cursor, ';');
    r.cursor++;
    // A comma is no decimal mark in stored texts.
    EXPECT_DOUBLE_EQ(cwu_sr_read_f64(&r), 2.0);
    EXPECT_EQ(*r.cursor, ',');
    cwu_sr_init(&r, "1.5:0.5");
    EXPECT_FLOAT_EQ(cwu_sr_read_ratio(&r), 3.0f);
    testing::internal::CaptureStdout();
    cwu_misc_self_test();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("      far=6.5\n"), std::string::npos);
}

TEST_F(CommaLocale, CssLengthsAndColoursUseAPoint) {
    cwu_sr r, unit;
    cwu_sr_init(&r, "1.5em");
    float n = 0;
    ASSERT_TRUE(cwu_css_read_length(&r, &n, &unit));
    EXPECT_FLOAT_EQ(n, 1.5f);
    EXPECT_EQ(std::string(unit.begin, unit.end), "em");
    cwu_sr_init(&r, "rgba(0,0,255,0.5)");
    uint32_t color = 0;
    ASSERT_TRUE(cwu_css_read_color(&r, &color));
    EXPECT_EQ(color, 0x0000FF80u);
}
