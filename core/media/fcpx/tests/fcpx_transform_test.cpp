// Placement of elements in the 1920 x 1080 sequence: fits, crops and the
// adjustments they write, worked out by hand; and the writer's conversions.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "FCPXTransform.h"
#include "export_support.h"
#include "fcpx_xml_out.h"

namespace {

// The text the writer gives for a few calls.
template <class F>
std::string written(F &&body, cwu_ratio_i64 frame = {1, 25}) {
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    xml_out out{f, frame, false};
    body(&out);
    fclose(f);
    std::string s(buf, size);
    free(buf);
    return s;
}

enum Fit { FIT, FILL, STRETCH, MATCH_HEIGHT };

struct Case {
    const char *name;
    FCPXSize element;
    Fit fit;
    cwu_m3f64 transform;
    const char *expected;
};

const cwu_m3f64 kId = cwu_m3f64_identity();
// Strip 0 of 3: scale 1/3, x = 16/9 * (1/3 - 1).
const double kStripX = (1920.0f / 1080.0f) * (1.0 / 3 - 1);

const Case kCases[] = {
    {"SameSizeIdentity", {1920, 1080}, FIT, kId,
     "  <adjust-transform position=\"0 0\" rotation=\"0\" scale=\"1 1\"/>\n"},
    {"AnamorphicFit", {1440, 1080}, FIT, kId,
     "  <adjust-transform position=\"0 0\" rotation=\"0\" scale=\"0.75 1\"/>\n"},
    // 1024 x 768 filled: scale 4/3, 96 pixels over at top and bottom, 12.5 %
    // of the element's height.
    {"FourThreeFilled", {1024, 768}, FILL, kId,
     "  <adjust-crop mode=\"trim\">\n    <trim-rect top=\"12.5\" bottom=\"12.5\"/>\n  </adjust-crop>\n"
     "  <adjust-transform position=\"0 0\" rotation=\"0\" scale=\"1.33333 1.33333\"/>\n"},
    // Portrait filled: the fitted picture (607.5 wide) grows by 1920 / 607.5
    // to fill the width, so (1080 * 1080 / 1920 - 1920) / 2 = -656.25 element
    // pixels overflow at top and bottom: 34.1797 % of its height 1920.
    {"PortraitFilled", {1080, 1920}, FILL, kId,
     "  <adjust-crop mode=\"trim\">\n    <trim-rect top=\"34.1797\" bottom=\"34.1797\"/>\n  </adjust-crop>\n"
     "  <adjust-transform position=\"0 0\" rotation=\"0\" scale=\"3.16049 3.16049\"/>\n"},
    {"FourThreeStretched", {1024, 768}, STRETCH, kId,
     "  <adjust-transform position=\"0 0\" rotation=\"0\" scale=\"1 1.33333\"/>\n"},
    // A logo keeps the fitted height, whatever its shape, and is never cropped.
    {"PortraitMatchesHeightWithoutCrop", {1080, 1920}, MATCH_HEIGHT, kId,
     "  <adjust-transform position=\"0 0\" rotation=\"0\" scale=\"1 1\"/>\n"},
    {"WideLogoMatchesHeightByFilling", {4000, 1000}, MATCH_HEIGHT, {{0.2, 0, 0, 0, 0.2, 0, 0.5, -0.25, 1}},
     "  <adjust-transform position=\"25 -12.5\" rotation=\"0\" scale=\"0.45 0.45\"/>\n"},
    {"MultiviewStrip", {1920, 1080}, FIT, {{1.0 / 3, 0, 0, 0, 1.0 / 3, 0, kStripX, 0, 1}},
     "  <adjust-transform position=\"-59.2593 0\" rotation=\"0\" scale=\"0.333333 0.333333\"/>\n"},
    // Nothing measured: no adjustments rather than "nan".
    {"UnmeasuredElementGetsNone", {0, 0}, FILL, kId, ""},
};

class Transform : public ::testing::TestWithParam<Case> {};

TEST_P(Transform, Adjustments) {
    const Case &c = GetParam();
    FCPXTransform t(c.element, {1920, 1080});
    switch (c.fit) {
    case FIT: t.scaleToFit(); break;
    case FILL: t.scaleToFill(); break;
    case STRETCH: t.stretchToFill(); break;
    case MATCH_HEIGHT: t.scaleToMatchHeightWithNoMargin(); break;
    }
    t.setTransform(c.transform);
    EXPECT_EQ(written([&](xml_out *o) { t.printFCPXMLAdjustments(o, 1); }), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Elements, Transform, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Transform, FitLeavesFreeSpaceAsPositiveMargins) {
    FCPXTransform t({1440, 1080}, {1920, 1080});
    EXPECT_DOUBLE_EQ(t.intrinsicPAR(), 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(t.marginLeft(), 240);
    EXPECT_DOUBLE_EQ(t.marginTop(), 0);
    FCPXTransform p({1280, 1080}, {1920, 1080});
    EXPECT_DOUBLE_EQ(p.intrinsicPAR(), 1.5);
}

TEST(Writer, ConversionsAndFrameTimes) {
    EXPECT_EQ(written([](xml_out *o) {
                  printx(o, "%i<a d=\"%d\" l=\"%lld\" g=\"%g\" s=\"%s\" o=\"%@\" v=\"%v\"/> 100%%\n", 2, -7,
                         static_cast<int64_t>(1) << 40, 0.5, "x", "y", static_cast<int64_t>(48));
              },
              {1001, 24000}),
              "    <a d=\"-7\" l=\"1099511627776\" g=\"0.5\" s=\"x\" o=\"y\" v=\"48048/24000s\"/> 100%\n");
}

TEST(Writer, NumbersIgnoreTheProcessLocale) {
    if (!fcpx_test::use_comma_locale())
        GTEST_SKIP()
            << "de_DE.UTF-8 is not installed and localedef (package locales) could not make it";
    // The C library itself now writes a comma.
    char probe[16];
    snprintf(probe, sizeof probe, "%g", 0.25);
    std::string s = written([](xml_out *o) { printx(o, "%g", 0.25); });
    FCPXTransform t({1024, 768}, {1920, 1080});
    t.scaleToFill();
    std::string adjustments = written([&](xml_out *o) { t.printFCPXMLAdjustments(o, 0); });
    fcpx_test::end_comma_locale();
    EXPECT_STREQ(probe, "0,25");
    EXPECT_EQ(s, "0.25");
    EXPECT_NE(adjustments.find("top=\"12.5\""), std::string::npos) << adjustments;
    EXPECT_EQ(adjustments.find(','), std::string::npos) << adjustments;
}

TEST(Writer, FailedWriteIsSeen) {
    FILE *f = fopen("/dev/full", "wb");
    if (!f) GTEST_SKIP() << "no /dev/full";
    setvbuf(f, nullptr, _IONBF, 0);
    xml_out out{f, {1, 25}, false};
    printx(&out, "<fcpxml/>\n");
    EXPECT_TRUE(out.failed);
    fclose(f);
}

TEST(WriterDeathTest, UnknownConversionStopsTheProgram) {
    EXPECT_DEATH(written([](xml_out *o) { printx(o, "%q"); }), "bad format %q");
}

} // namespace
