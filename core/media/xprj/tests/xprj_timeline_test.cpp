// The timeline of hand-written journals whose assets are given their probe
// values directly: track times and cuts, the project's duration, elements
// from the compositions, merged logos and audio pieces, worked out by hand in
// the comments of each case.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "xprj_support.h"

using namespace xprj_test;

namespace {

struct Probe {
    bool video;
    bool audio;
    double seconds;
};

struct Case {
    const char *name;
    std::string body;
    std::map<std::string, Probe> probes; // mids left out stay unprobed
    const char *tracks;                  // after the sort
    const char *elements;
    const char *logos;
    const char *pieces;
    double duration;
};

const Case kCases[] = {
    {"EarlierTrackOfTheChannelIsCut",
     // a runs 0-10 s, b from 4 s: a gives way at 4 s; no refstop, so the
     // project ends with b at 14 s.
     kStart + live(1, "a", 0) + live(1, "b", 4) + first(input(0)) + vswitch(6, input(0)),
     {{"a", {true, true, 10}}, {"b", {true, true, 10}}},
     "a ch0 0+4 in0; b ch0 4+10 in0",
     "camera(a,ch0,in0)[0+6]; camera(b,ch0,in2)[6+8]",
     "",
     "",
     14},
    {"EqualStartsOnOneChannelAreCut",
     // Two recorders of angle 1 start together: the first gives way at once
     // and the inputs show the second.
     kStart + live(1, "a", 0) + live(1, "b", 0) + first(input(0)),
     {{"a", {true, true, 10}}, {"b", {true, true, 8}}},
     "a ch0 0+0 in0; b ch0 0+8 in0",
     "camera(b,ch0,in0)[0+8]",
     "",
     "",
     8},
    {"RefstopSetsTheDuration",
     kStart + live(1, "a", 0) + first(input(0)) + "<refstop refts=\"" + us(60) + "\"/>\n",
     {{"a", {true, false, 10}}},
     "a ch0 0+10 in0",
     "camera(a,ch0,in0)[0+60]",
     "",
     "",
     60},
    {"SwitchesAtOneTimeLeaveNoEmptySpan",
     // Switches at 0, 5 and 5 s: the span 5-5 gives nothing.
     kStart + live(1, "a", 0) + live(2, "b", 0) + first(input(0)) + vswitch(5, input(1)) +
         vswitch(5, input(0)),
     {{"a", {true, false, 10}}, {"b", {true, false, 10}}},
     "a ch0 0+10 in0; b ch1 0+10 in0",
     "camera(a,ch0,in0)[0+5]; camera(a,ch0,in5)[5+5]",
     "",
     "",
     10},
    {"LogoOfConsecutiveSpansIsMerged",
     kStart + live(1, "a", 0) + live(2, "b", 0) + first(input(0)) +
         vswitch(10, logo("pic", input(1))) + vswitch(20, logo("pic", input(1))) +
         vswitch(30, input(0)),
     {{"a", {true, false, 40}}, {"b", {true, false, 40}}, {"pic", {true, false, 0}}},
     "a ch0 0+40 in0; b ch1 0+40 in0",
     "camera(a,ch0,in0)[0+10]; camera(b,ch1,in10)[10+10] +logo(pic,0.5,-0.25,0.2)[10+10]; "
     "camera(b,ch1,in20)[20+10] +logo(pic,0.5,-0.25,0.2)[20+10]; camera(a,ch0,in30)[30+10]",
     "logo(pic,0.5,-0.25,0.2)[10+20]",
     "",
     40},
    {"LogoWhoseImageIsNotInTheLibraryIsDropped",
     // "pic" was never resolved: no logo, and the image is black.
     kStart + live(1, "a", 0) + first(logo("pic", input(0))) +
         vswitch(
             5,
             "<flt name=\"image\"><props><key>image</key><image src=\"mid:pic\"/></props></flt>"),
     {{"a", {true, false, 10}}},
     "a ch0 0+10 in0",
     "camera(a,ch0,in0)[0+5]; solid[5+5]",
     "",
     "",
     10},
    {"ImageOfTheLibraryIsShown",
     kStart + live(1, "a", 0) + first(input(0)) +
         vswitch(
             5,
             "<flt name=\"image\"><props><key>image</key><image src=\"mid:pic\"/></props></flt>"),
     {{"a", {true, false, 10}}, {"pic", {true, false, 0}}},
     "a ch0 0+10 in0",
     "camera(a,ch0,in0)[0+5]; image(pic)[5+5]",
     "",
     "",
     10},
    {"ShapeCompositionAndChannelWithoutTrackAreBlack",
     kStart + live(1, "a", 0) + first(input(3)) + vswitch(4, "<flt name=\"shape-composition\"/>") +
         vswitch(6, input(0)),
     {{"a", {true, false, 10}}},
     "a ch0 0+10 in0",
     "solid[0+4]; solid[4+2]; camera(a,ch0,in6)[6+4]",
     "",
     "",
     10},
    {"InputOfATrackThatStartsLaterIsBlackUntilThen",
     // b starts at 5 s; before that its channel shows black, and an
     // unprobed track never shows.
     kStart + live(1, "a", 0) + live(2, "b", 5) + live(3, "c", 0) + first(input(1)) +
         vswitch(2, input(2)) + vswitch(5, input(1)),
     {{"a", {true, false, 10}}, {"b", {true, false, 5}}},
     "a ch0 0+10 in0; c ch2 0+0 in0; b ch1 5+5 in0",
     "solid[0+2]; solid[2+3]; camera(b,ch1,in0)[5+5]",
     "",
     "",
     10},
    {"MultiviewOfTwoInputs",
     kStart + live(1, "a", 0) + live(2, "b", 0) + first(input(0)) +
         vswitch(3, "<flt name=\"cockpit\"><inputs>" + input(0) + input(1) + "</inputs></flt>"),
     {{"a", {true, false, 10}}, {"b", {true, false, 10}}},
     "a ch0 0+10 in0; b ch1 0+10 in0",
     "camera(a,ch0,in0)[0+3]; multiview(camera(a,ch0,in3)[3+7],camera(b,ch1,in3)[3+7])[3+7]",
     "",
     "",
     10},
    {"AudioPieceOfAChannelBetweenUnmuteAndSilence",
     // c on channel 2 from 1 s: muted at 0 s, unmuted at 3 s, gain 0 at 7 s:
     // one piece 3-7 s, 2 s into c's media.
     kStart + live(1, "a", 0) + live(3, "c", 1) +
         first(input(0), "<input channel=\"2\" mute=\"yes\"/>") +
         aswitch(3, "<input channel=\"2\" mute=\"no\"/>") +
         aswitch(7, "<input channel=\"2\" gain=\"0\"/>"),
     {{"a", {true, false, 10}}, {"c", {true, true, 9}}},
     "a ch0 0+10 in0; c ch2 1+9 in0",
     "camera(a,ch0,in0)[0+10]",
     "",
     "c 3+4 in2",
     10},
    {"AudioReferenceWithoutSwitchesIsAudibleThroughout",
     kStart + live(1, "a", 0, " audioref=\"yes\"") + first(input(0)),
     {{"a", {true, true, 10}}},
     "a ch0 0+10 in0",
     "camera(a,ch0,in0)[0+10]",
     "",
     "a 0+10 in0",
     10},
    {"LateReferenceRecorderKeepsItsAudioInSync",
     // The reference recorder started 1 s after refstart; its piece begins
     // with its media (in-point 0) and lasts to its end.
     kStart + live(1, "a", 1, " audioref=\"yes\"") + live(2, "b", 0) + first(input(1)),
     {{"a", {true, true, 9}}, {"b", {true, true, 10}}},
     "b ch1 0+10 in0; a ch0 1+9 in0",
     "camera(b,ch1,in0)[0+10]",
     "",
     "a 1+9 in0",
     10},
    {"PieceEndsWithTheProject",
     // The reference recorder runs 0-10 s, the session stops at 6 s: its
     // piece ends there too.
     kStart + live(1, "a", 0, " audioref=\"yes\"") + first(input(0)) + "<refstop refts=\"" + us(6) +
         "\"/>\n",
     {{"a", {true, true, 10}}},
     "a ch0 0+10 in0",
     "camera(a,ch0,in0)[0+6]",
     "",
     "a 0+6 in0",
     6},
    {"PieceWithANegativeInPointBeginsWithTheMedia",
     // its = -1 s: the piece 0-3 s would start 1 s before the media.
     kStart + "<mstart angle=\"1\" mid=\"a\" refts=\"0\" mts=\"0\" its=\"" + us(-1) +
         "\" audioref=\"yes\"/>\n" + first(input(0)),
     {{"a", {true, true, 3}}},
     "a ch0 0+3 in-1",
     "camera(a,ch0,in-1)[0+3]",
     "",
     "a 1+2 in0",
     3},
    {"TrackWithoutSoundGetsNoPiece",
     kStart + live(1, "a", 0, " audioref=\"yes\"") + first(input(0)),
     {{"a", {true, false, 10}}},
     "a ch0 0+10 in0",
     "camera(a,ch0,in0)[0+10]",
     "",
     "",
     10},
    {"RecordedTrackBecomesAClip",
     kStart + "<mstart channel=\"4\" mid=\"r\" refts=\"" + us(2) + "\" mts=\"0\" live=\"no\"/>\n" +
         first(input(4)) + vswitch(5, input(4)),
     {{"r", {true, true, 6}}},
     "r ch4 2+6 in0",
     "clip(r,in-2)[0+5]; clip(r,in3)[5+3]",
     "",
     "",
     8},
};

class Timeline : public ::testing::TestWithParam<Case> {};

TEST_P(Timeline, FromJournal) {
    const Case &c = GetParam();
    TempDir dir;
    std::string path = dir.write("j.qvjrnl", journal(c.body));
    xprj *p = xprj_create();
    ASSERT_EQ(xprj_load_journal(p, path.c_str()), 0);
    for (const auto &[mid, probe] : c.probes) {
        xprj_asset *a = find_asset(p, mid);
        ASSERT_NE(a, nullptr) << mid;
        a->has_video = probe.video;
        a->has_audio = probe.audio;
        a->duration = static_cast<int64_t>(probe.seconds * 1e6);
        a->width = a->height = 64;
        a->natural_width = a->natural_height = a->display_width = a->display_height = 64;
    }
    xprj_process_asset_metadata(p);
    xprj_sort_tracks(p);
    EXPECT_EQ(describe_tracks(p), c.tracks);
    EXPECT_EQ(describe_elements(p), c.elements);
    EXPECT_EQ(describe_logos(p), c.logos);
    EXPECT_EQ(describe_pieces(p), c.pieces);
    EXPECT_EQ(p->duration, static_cast<int64_t>(c.duration * 1e6));
    cwu_obj_release(p);
}

// Journals arrive by upload: without a reference start (the session then
// counts from the smallest time) and with times at the ends of the 64-bit
// range, the timeline is still built, its spans held at the range's ends.
TEST(TimelineAtTheEndsOfTheRange, IsBuiltWithoutOverflow) {
    const std::string bodies[] = {
        live(1, "a", 0, " audioref=\"yes\"") + first(input(0)) +
            aswitch(6, "<input channel=\"0\" mute=\"no\"/>") + "<refstop refts=\"" + us(6) +
            "\"/>\n",
        kStart +
            "<mstart angle=\"1\" mid=\"a\" refts=\"9223372036854775000\" "
            "mts=\"9223372036854775000\" "
            "its=\"-9223372036854775000\" audioref=\"yes\"/>\n" +
            "<mstart angle=\"2\" mid=\"b\" refts=\"-9223372036854775000\" mts=\"0\"/>\n" +
            first(input(0)) + "<switch refts=\"9223372036854775807\"><video><dest>" + input(1) +
            "</dest></video><audio><input channel=\"1\" mute=\"no\"/></audio></switch>\n",
    };
    for (const std::string &body : bodies) {
        SCOPED_TRACE(body);
        TempDir dir;
        std::string path = dir.write("j.qvjrnl", journal(body));
        xprj *p = xprj_create();
        ASSERT_EQ(xprj_load_journal(p, path.c_str()), 0);
        for (int32_t i = 0; i < p->assets->count; i++) {
            xprj_asset *a = static_cast<xprj_asset *>(p->assets->items[i]);
            a->has_video = a->has_audio = true;
            a->duration = 10000000;
        }
        xprj_process_asset_metadata(p);
        xprj_sort_tracks(p);
        for (int32_t i = 0; i < p->elements->count; i++)
            EXPECT_GT(static_cast<xprj_element *>(p->elements->items[i])->duration, 0);
        for (int32_t i = 0; i < p->tracks->count; i++) {
            const xprj_track *t = static_cast<xprj_track *>(p->tracks->items[i]);
            for (int32_t k = 0; k < t->audio_pieces->count; k++)
                EXPECT_GT(static_cast<xprj_element *>(t->audio_pieces->items[k])->duration, 0);
        }
        cwu_obj_release(p);
    }
}

INSTANTIATE_TEST_SUITE_P(Journals, Timeline, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
