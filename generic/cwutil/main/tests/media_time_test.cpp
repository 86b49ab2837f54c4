/*
 * Checks the media helpers: frame and microsecond conversion, rate names, frame durations, pixel
 * aspect ratios, sample coding, four-character codes and floor division. A converter has to be
 * initialised with a rate first; that picks the mode and the factor which both conversion
 * directions then use. Expected values come from tables, from exact fractions computed in Python,
 * or from the same double arithmetic repeated in the test.
 */
#include "cwutil_math.h"
#include "cwutil_media.h"
#include "text_oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(FrameRateConverter, ModesAndRatiosFollowTheRateTable) {
    // The ratio is microseconds per frame in lowest terms, so 24 gives 1000000/24 = 125000/3. Mode
    // 1 goes with a denominator of 1 and mode 2 with a larger one.
    const struct {
        float rate;
        int mode;
        int64_t numer, denom;
    } cases[] = {
        {24, 2, 125000, 3},
        {25, 1, 40000, 1},
        {30, 2, 100000, 3},
        {60, 2, 50000, 3},
        {CWU_MEDIA_FPS_NTSC24, 2, 125125, 3},
        {CWU_MEDIA_FPS_NTSC30, 2, 100100, 3},
        {48, 2, 62500, 3},
        {50, 1, 20000, 1},
        {1, 1, 1000000, 1},
        {7, 2, 1000000, 7},
        {120, 2, 25000, 3},
        {1000000, 1, 1, 1},
        {3000000, 2, 1, 3},
    };
    for (const auto &c : cases) {
        cwu_media_vframe_to_us conv;
        cwu_media_vframe_to_us_init(&conv, c.rate);
        EXPECT_EQ(conv.vfr, c.rate);
        EXPECT_EQ(conv.mode, c.mode) << c.rate;
        EXPECT_EQ(conv.ratio.numer, c.numer) << c.rate;
        EXPECT_EQ(conv.ratio.denom, c.denom) << c.rate;
    }
    // These rates use a double factor instead of a ratio. 12.5 does so as well, although its frame
    // lasts exactly 80000 microseconds.
    for (float rate : {CWU_MEDIA_FPS_NTSC60, 12.5f, 29.97f}) {
        cwu_media_vframe_to_us conv;
        cwu_media_vframe_to_us_init(&conv, rate);
        EXPECT_EQ(conv.mode, 3) << rate;
        EXPECT_EQ(conv.f_ratio, 1000000.0 / double(rate));
    }
}

TEST(FrameRateConverter, SpotValues) {
    // At 24 frames per second one frame is 41666.67 microseconds, rounded to 41667. Three frames
    // are exactly 125000, so the rounding is done on the product and not per frame.
    const struct {
        float rate;
        int64_t frames, us;
    } to_us[] = {
        {25, 1, 40000},
        {24, 1, 41667},
        {24, 3, 125000},
        {24, -1, -41667},
        {CWU_MEDIA_FPS_NTSC24, 3, 125125},
    };
    for (const auto &c : to_us) {
        cwu_media_vframe_to_us conv;
        cwu_media_vframe_to_us_init(&conv, c.rate);
        EXPECT_EQ(cwu_media_frames_to_us(&conv, c.frames), c.us) << c.rate << " " << c.frames;
    }
    cwu_media_vframe_to_us conv;
    cwu_media_vframe_to_us_init(&conv, 25);
    EXPECT_EQ(cwu_media_us_to_frames(&conv, 1000000), 25);
    cwu_media_vframe_to_us_init(&conv, 24);
    // 41666 microseconds are 0.99998 of a frame; cutting off the fraction would give 0.
    EXPECT_EQ(cwu_media_us_to_frames(&conv, 41666), 1);
}

// Frames and microseconds against exact rational arithmetic (Python's
// fractions): the nearest value, halves upward.
TEST(FrameRateConverter, ExactModesMatchRationalArithmetic) {
    // A float cannot hold 24000/1001 exactly, so the true rate is given to Python separately.
    struct rate_case {
        float rate;
        const char *exact; // frames per second as a Python fraction
    };
    const rate_case rates[] = {
        {24, "24"},
        {25, "25"},
        {30, "30"},
        {60, "60"},
        {48, "48"},
        {50, "50"},
        {7, "7"},
        {120, "120"},
        {CWU_MEDIA_FPS_NTSC24, "Fraction(24000,1001)"},
        {CWU_MEDIA_FPS_NTSC30, "Fraction(30000,1001)"},
    };
    // Includes both neighbours of one frame at 24 per second, with either sign, and a whole day in
    // microseconds.
    const int64_t values[] = {0,     1,      2,          3,           -1,           -2,
                              -3,    41666,  41667,      -41666,      -41667,       1000000,
                              12345, -12345, 1234567891, -1234567891, 86400000000LL};
    std::ostringstream script;
    script << "from fractions import Fraction\nimport math\n";
    std::vector<int64_t> mine;
    for (const auto &r : rates) {
        cwu_media_vframe_to_us conv;
        cwu_media_vframe_to_us_init(&conv, r.rate);
        for (int64_t v : values) {
            script << "us_per_frame = Fraction(1000000) / (" << r.exact << ")\n";
            // Adding one half and taking the floor gives the nearest value. For -1 frame at 24 per
            // second, -41666.67 + 0.5 has the floor -41667.
            script << "print(math.floor(Fraction(" << v << ") * us_per_frame + Fraction(1, 2)))\n";
            script << "print(math.floor(Fraction(" << v << ") / us_per_frame + Fraction(1, 2)))\n";
            // Pushed in the order of the two print lines above, because results are matched by
            // position alone.
            mine.push_back(cwu_media_frames_to_us(&conv, v));
            mine.push_back(cwu_media_us_to_frames(&conv, v));
        }
    }
    text_oracle::temp_dir tmp;
    text_oracle::write_file(tmp.file("oracle.py"), script.str());
    std::istringstream out(text_oracle::run("python3 " + tmp.file("oracle.py")));
    for (size_t i = 0; i < mine.size(); i++) {
        long long want;
        ASSERT_TRUE(out >> want) << "oracle output ended at " << i;
        // With 17 values and two directions a rate takes 34 cases: case 34 is the first of the
        // second rate, and even cases are frames to microseconds.
        EXPECT_EQ(mine[i], want) << "case " << i;
    }
}

TEST(FrameRateConverter, FloatModeRoundsHalfAwayFromZero) {
    cwu_media_vframe_to_us conv;
    cwu_media_vframe_to_us_init(&conv, CWU_MEDIA_FPS_NTSC60);
    // Must be the same double expression as the converter's f_ratio, or the products could round
    // differently.
    const double f = 1000000.0 / double(CWU_MEDIA_FPS_NTSC60);
    for (int64_t frames : {1, 2, 60, -1, -60, 3600 * 60}) {
        EXPECT_EQ(cwu_media_frames_to_us(&conv, frames), std::llround(double(frames) * f));
        // A frame lasts about 16683 microseconds here, so a rounding error of half a microsecond
        // cannot lead back to another frame.
        EXPECT_EQ(cwu_media_us_to_frames(&conv, cwu_media_frames_to_us(&conv, frames)), frames);
    }
    cwu_media_vframe_to_us_init(&conv, 0.5f);
    EXPECT_EQ(conv.mode, 3);
    // At half a frame per second a frame lasts 2000000 microseconds.
    EXPECT_EQ(cwu_media_frames_to_us(&conv, -3), -6000000);
}

TEST(FrameRateConverter, UnusableRatesAndHugeCountsStayDefined) {
    // Zero, negative, NaN and infinite rates give mode 0, in which both directions return 0 for a
    // count of 10.
    for (float rate : {0.0f, -25.0f, NAN, INFINITY}) {
        cwu_media_vframe_to_us conv;
        cwu_media_vframe_to_us_init(&conv, rate);
        EXPECT_EQ(conv.mode, 0);
        EXPECT_EQ(cwu_media_frames_to_us(&conv, 10), 0);
        EXPECT_EQ(cwu_media_us_to_frames(&conv, 10), 0);
    }
    cwu_media_vframe_to_us conv;
    cwu_media_vframe_to_us_init(&conv, 24);
    // The true product does not fit in 64 bits, so the result stops at the limit on its own side.
    EXPECT_EQ(cwu_media_frames_to_us(&conv, INT64_MAX), INT64_MAX);
    EXPECT_EQ(cwu_media_frames_to_us(&conv, INT64_MIN), INT64_MIN);
    // The result fits although INT64_MAX * 3 does not: the exact quotient by 125000 ends in 514.62
    // and is rounded up to 515.
    EXPECT_EQ(cwu_media_us_to_frames(&conv, INT64_MAX), 221360928884515);
    // The floating-point mode has to stop at the limit too.
    cwu_media_vframe_to_us_init(&conv, CWU_MEDIA_FPS_NTSC60);
    EXPECT_EQ(cwu_media_frames_to_us(&conv, INT64_MAX), INT64_MAX);
}

TEST(FrameRateNames, WriteAndRead) {
    const struct {
        float rate;
        const char *name;
    } cases[] = {
        {CWU_MEDIA_FPS_NTSC24, "ntsc24"},
        {CWU_MEDIA_FPS_NTSC30, "ntsc30"},
        {29.97003f, "ntsc30"},
        {CWU_MEDIA_FPS_NTSC60, "ntsc60"},
        {48000.0f / 1001.0f, "ntsc48"},
        {25, "25"},
        {24, "24"},
        {12.5f, "12.500000"},
    };
    for (const auto &c : cases) {
        char buf[32];
        // The return value is the length of the name without its terminator.
        EXPECT_EQ(cwu_media_fps_to_name(buf, sizeof buf, c.rate), int(strlen(c.name)));
        EXPECT_STREQ(buf, c.name) << c.rate;
        EXPECT_FLOAT_EQ(cwu_media_fps_from_name(c.name), c.rate) << c.name;
    }
    EXPECT_EQ(cwu_media_fps_from_name("ntsc24"), CWU_MEDIA_FPS_NTSC24);
    EXPECT_EQ(cwu_media_fps_from_name("ntsc60"), CWU_MEDIA_FPS_NTSC60);
    // The number after ntsc is multiplied by 1000/1001, also for rates that have no constant in
    // this test.
    EXPECT_FLOAT_EQ(cwu_media_fps_from_name("ntsc120"), 120000.0f / 1001.0f);
    // A plain number is taken as written and not moved to the nearby 30000/1001.
    EXPECT_FLOAT_EQ(cwu_media_fps_from_name("29.97"), 29.97f);
    EXPECT_EQ(cwu_media_fps_from_name("fast"), 0.0f);
    char small[4];
    // Like snprintf, this returns the full length of 6 even though a buffer of 4 has room for
    // three characters and the terminator.
    EXPECT_EQ(cwu_media_fps_to_name(small, sizeof small, CWU_MEDIA_FPS_NTSC24), 6);
    EXPECT_STREQ(small, "nts");
}

TEST(FrameDurations, OneFrameAsMediaTime) {
    // Value over timescale is the frame's length in seconds: 12.5 gives 480000/6000000 = 0.08. 7.3
    // has no exact form there, so it is expressed in billionths and flagged as rounded. Rates of
    // zero or below give an all-zero time.
    const struct {
        float rate;
        int64_t value;
        int32_t timescale;
        uint32_t flags;
    } cases[] = {
        {CWU_MEDIA_FPS_NTSC24, 1001, 24000, CWU_CMTIME_VALID},
        {CWU_MEDIA_FPS_NTSC30, 1001, 30000, CWU_CMTIME_VALID},
        {CWU_MEDIA_FPS_NTSC60, 1001, 60000, CWU_CMTIME_VALID},
        {25, 1, 25, CWU_CMTIME_VALID},
        {1, 1, 1, CWU_CMTIME_VALID},
        {48000.0f / 1001.0f, 1001, 48000, CWU_CMTIME_VALID},
        {12.5f, 480000, 6000000, CWU_CMTIME_VALID},
        {0.5f, 12000000, 6000000, CWU_CMTIME_VALID},
        {7.3f, 136986298, 1000000000, CWU_CMTIME_VALID | CWU_CMTIME_ROUNDED},
        {0, 0, 0, 0},
        {-24, 0, 0, 0},
    };
    for (const auto &c : cases) {
        cwu_cmtime t = cwu_media_fps_to_cmtime(c.rate);
        EXPECT_EQ(t.value, c.value) << c.rate;
        EXPECT_EQ(t.timescale, c.timescale) << c.rate;
        EXPECT_EQ(t.flags, c.flags) << c.rate;
    }
}

TEST(PixelAspect, KnownRatiosExactlyOthersInThousandths) {
    // Ratios outside the known set are not reduced, so 1.5 stays 1500:1000. 1.2345 is 1234.5
    // thousandths and becomes 1235. NaN gives 0, and a value too large stops at INT32_MAX.
    const struct {
        float par;
        int32_t h, v;
    } cases[] = {
        {1.0f, 1, 1},
        {16.0f / 9.0f, 16, 9},
        {4.0f / 3.0f, 4, 3},
        {10.0f / 11.0f, 10, 11},
        {59.0f / 54.0f, 59, 54},
        {12.0f / 11.0f, 12, 11},
        {16.0f / 11.0f, 16, 11},
        {1.5f, 1500, 1000},
        {0.9f, 900, 1000},
        {1.2345f, 1235, 1000},
        {NAN, 0, 1000},
        {1e30f, INT32_MAX, 1000},
    };
    for (const auto &c : cases) {
        // No case expects -7, so an output left unwritten shows up.
        int32_t h = -7, v = -7;
        cwu_media_par_to_ratio(c.par, &h, &v);
        EXPECT_EQ(h, c.h) << c.par;
        EXPECT_EQ(v, c.v) << c.par;
    }
}

TEST(SampleCoding, CompressExpandTable) {
    // The high half of a positive code selects a range and the low half a step in it. 1000 lies in
    // the range from 512 with steps of 32: (1000 - 512) / 32 is 15, hence 0x2F, which expands to
    // 512 + 15 * 32 = 992. The code for -1000 is the bitwise complement, 0xD0.
    const struct {
        int16_t sample;
        uint8_t code;
        int16_t expanded;
    } cases[] = {
        {0, 0x00, 0},         {-1, 0xFF, -16},        {15, 0x00, 0},      {16, 0x01, 16},
        {255, 0x0F, 240},     {256, 0x10, 256},       {511, 0x1F, 496},   {512, 0x20, 512},
        {32767, 0x7F, 31744}, {-32768, 0x80, -31745}, {-256, 0xF0, -256}, {-257, 0xEF, -257},
        {1000, 0x2F, 992},    {-1000, 0xD0, -993},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cwu_media_alaw_compress(c.sample), c.code) << c.sample;
        EXPECT_EQ(cwu_media_alaw_expand(c.code), c.expanded) << int(c.code);
    }
}

TEST(SampleCoding, ExpandInvertsCompressOnEveryCode) {
    for (int code = 0; code < 256; code++)
        EXPECT_EQ(cwu_media_alaw_compress(cwu_media_alaw_expand(uint8_t(code))), code) << code;
    int worst = 0;
    // The counter is an int because an int16_t could never pass 32767 to end the loop.
    for (int s = -32768; s <= 32767; s++) {
        int back = cwu_media_alaw_expand(cwu_media_alaw_compress(int16_t(s)));
        worst = std::max(worst, std::abs(back - s));
    }
    // The widest steps are 1024 apart, in the top range: 32767 expands to 31744, which is 1023
    // less.
    EXPECT_EQ(worst, 1023);
}

TEST(FourCharacterCodes, PrintableControlAndZeroBytes) {
    // Bytes are written from the most significant down. A zero byte becomes a backslash and a 0,
    // the byte 1 becomes a question mark, and 0xA9 passes through unchanged.
    char buf[16];
    EXPECT_STREQ(cwu_media_fourcc_to_str(buf, sizeof buf, 0x61766331), "avc1");
    EXPECT_STREQ(cwu_media_fourcc_to_str(buf, sizeof buf, 1), "\\0\\0\\0?");
    EXPECT_STREQ(cwu_media_fourcc_to_str(buf, sizeof buf, 0x6D703461), "mp4a");
    EXPECT_STREQ(cwu_media_fourcc_to_str(buf, sizeof buf, 0xA9746F6F), "\xa9too");
    // Room for two characters and the terminator, so the text is cut short.
    char small[3];
    EXPECT_STREQ(cwu_media_fourcc_to_str(small, sizeof small, 0x61766331), "av");
}

TEST(FloorDivision, RoundsTowardMinusInfinity) {
    // The built-in division cuts toward zero and would give -3 for -7 / 2; the floor is -4. An
    // exact quotient such as -6 / 2 must not be lowered.
    const struct {
        int64_t a, d, q;
    } cases[] = {{7, 2, 3}, {-7, 2, -4}, {-6, 2, -3},
                 {0, 5, 0}, {-1, 3, -1}, {INT64_MIN, 1, INT64_MIN}};
    for (const auto &c : cases)
        EXPECT_EQ(cwu_asym_div_i64(c.a, c.d), c.q) << c.a << "/" << c.d;
}

TEST(FloorDivisionDeathTest, DivisorMustBePositive) {
    // The pattern is matched against the error output, so the text of the failed condition has to
    // appear there.
    EXPECT_DEATH(cwu_asym_div_i64(1, 0), "d > 0");
    EXPECT_DEATH(cwu_asym_div_i64(1, -2), "d > 0");
}

} // namespace
