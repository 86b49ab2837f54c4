// Exports of hand-written sessions over a real media library in a temporary
// media folder: each document is left in fcpxml-out/ beside the test program,
// validated against Apple's FCPXML 1.5 DTD, checked as an editor's import
// would, and its times, lanes and references compared with values worked out
// by hand. The hand-off goes to a desktop entry of a temporary XDG_DATA_HOME
// whose command records its argument.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FCPXGenerator.h"
#include "cwutil_file.h"
#include "export_support.h"
#include "fcpxml_check.h"
#include "kv_err_trace.h"
#include "media_folder.h"
#include "mlib_folder.h"
#include "xprj.h"
#include "xprj_support.h"

using namespace fcpx_test;
using namespace xprj_test;

namespace {

const float kNtsc24 = 24000.0f / 1001.0f;
const float kNtsc30 = 30000.0f / 1001.0f;

// The editor's stand-in, the journals' folder and the media of every case.
struct Env {
    std::string root, journals, out;
    EditorStandIn editor;
    Env() {
        media_dir();
        root = media_dir().substr(0, media_dir().rfind('/'));
        journals = root + "/journals";
        mkdir(journals.c_str(), 0700);
        editor.install(root);
        out = self_dir() + "/fcpxml-out";
        mkdir(out.c_str(), 0755);
    }
    std::string journal(const std::string &name, const std::string &body) const {
        return write_journal(journals, name, body);
    }
    std::string output_of(const std::string &journal_base) const {
        char dir[4096];
        if (mlib_in_progress_dir(dir, sizeof dir) < 0) return "";
        return std::string(dir) + "/" + journal_base + ".fcpxml";
    }
    bool opened(const std::string &path) const { return editor.opened(path); }
};

Env &env() {
    static Env e;
    return e;
}

// Runs one export to its end and pumps the main queue for the hand-off.
std::shared_ptr<FCPXGenerator> start(const std::string &journal, float rate) {
    auto g = FCPXGenerator::create();
    g->setOutputVideoFrameRate(rate);
    g->startWithJournal(journal);
    return g;
}

bool finish(const std::shared_ptr<FCPXGenerator> &g) {
    return pdispatch_main_run_until([&] { return g->isFinished(); }, 120000) && xprj_test::drain_main();
}

// A time reference at the session time (seconds) with, per angle, the
// session time minus the angle's media time (microseconds).
std::string tref(double at, std::initializer_list<std::pair<int, int>> m2refs) {
    std::string t = "<tref refts=\"" + us(at) + "\">\n";
    for (const auto &[angle, value] : m2refs)
        t += "<m2ref angle=\"" + std::to_string(angle) + "\" format=\"i32\" value=\"" +
             std::to_string(value) + "\"/>\n";
    return t + "</tref>\n";
}

std::vector<Case> cases() {
    return {
        // 30 fps: cam1 0-0.5 s (frames 0-15, the reference), cam2 from 0.2 s
        // (6-21), cam3 from 1 s (30-45); refstop 2 s (60). Spans: input 0
        // 0-12, logo over input 1 12-24, a multiview of three 24-36 (only
        // cam3 has media there), input 2 36-48, a missing image 48-60.
        {"MainSession",
         "#main.qvjrnl",
         kStart + live(1, "cam1", 0, " audioref=\"yes\"") + live(2, "cam2", 0.2) +
             live(3, "cam3", 1) + first(input(0)) + vswitch(0.4, logo("logo", input(1))) +
             vswitch(0.8, "<flt name=\"cockpit\"><inputs>" + input(0) + input(1) + input(2) +
                              "</inputs></flt>") +
             vswitch(1.2, input(2)) + vswitch(1.6, image("missing")) + "<refstop refts=\"" + us(2) +
             "\"/>\n",
         30.0f,
         {1, 30},
         {
             {"count(/fcpxml/resources/asset)", "4"},
             {"count(/fcpxml/resources/asset[@id='asset4'])", "0"},
             {"/fcpxml/resources/format[@id='format1']/@name", "FFVideoFormat1080p30"},
             {"/fcpxml/resources/asset[@id='asset0']/@name", "Angle 1 (Track 1)"},
             {"/fcpxml/resources/asset[@id='asset0']/@duration", "500000/1000000s"},
             {"/fcpxml/resources/format[@id='asset-format0']/@paspH", "1"},
             {"count(" + A + ")", "3"},
             {A + "[@angleID='angle1']/clip/@offset", "0/30s"},
             {A + "[@angleID='angle1']/clip/@duration", "15/30s"},
             {A + "[@angleID='angle1']/clip/video/@ref", "asset0"},
             {A + "[@angleID='angle1']/clip/video/audio/@lane", "-1"},
             {A + "[@angleID='angle2']/gap/@duration", "6/30s"},
             {A + "[@angleID='angle2']/clip/@offset", "6/30s"},
             {A + "[@angleID='angle3']/gap/@duration", "30/30s"},
             {A + "[@angleID='angle3']/clip/@offset", "30/30s"},
             {A + "[@angleID='angle3']/clip/@duration", "15/30s"},
             {"/fcpxml/library/event/mc-clip/@duration", "60/30s"},
             {"/fcpxml/library/event/mc-clip/mc-source/@angleID", "angle1"},
             {"count(" + S + ")", "5"},
             {"name(" + S + "[1])", "mc-clip"},
             {S + "[1]/@offset", "0/30s"},
             {S + "[1]/@duration", "12/30s"},
             {S + "[1]/@start", "0/30s"},
             {S + "[1]/mc-source/@angleID", "angle1"},
             // The reference's audio, whole, under the first span.
             {S + "[1]/clip[@lane='-1']/@offset", "0/1000000s"},
             {S + "[1]/clip[@lane='-1']/@duration", "500000/1000000s"},
             {S + "[1]/clip[@lane='-1']/audio/@start", "0/1000000s"},
             {S + "[2]/@start", "12/30s"},
             {S + "[2]/mc-source/@angleID", "angle2"},
             // The logo above the multiview's three lanes.
             {S + "[2]/video/@lane", "4"},
             {S + "[2]/video/@ref", "asset3"},
             {S + "[2]/video/@offset", "12/30s"},
             {S + "[2]/video/@duration", "12/30s"},
             {S + "[2]/video/adjust-transform/@position", "44.4444 -12.5"},
             {S + "[2]/video/adjust-transform/@scale", "0.2 0.2"},
             {S + "[3]/@ref", "black-asset"},
             {S + "[3]/@offset", "24/30s"},
             {"count(" + S + "[3]/*)", "3"},
             {S + "[3]/*[1]/@ref", "black-asset"},
             {S + "[3]/*[3]/@lane", "3"},
             {S + "[3]/*[3]/@offset", "0/30s"},
             {S + "[3]/*[3]/@start", "24/30s"},
             {S + "[3]/*[3]/mc-source/@angleID", "angle3"},
             {S + "[3]/*[3]/mc-source/adjust-transform/@position", "59.2593 0"},
             {S + "[3]/*[3]/mc-source/adjust-transform/@scale", "0.333333 0.333333"},
             {S + "[4]/@offset", "36/30s"},
             {S + "[5]/@ref", "black-asset"},
             {S + "[5]/@duration", "12/30s"},
         }},
        // 25 fps: a 10 s track from 0 s, the same medium on angle 2 from 2 s.
        {"LongTrack25",
         "#long.qvjrnl",
         kStart + live(1, "long10", 0) + live(2, "long10", 2) + first(input(1)),
         25.0f,
         {1, 25},
         {
             {"/fcpxml/resources/format[@id='format1']/@name", "FFVideoFormat1080p25"},
             {"count(" + A + "[@angleID='angle1']/gap)", "0"},
             {A + "[@angleID='angle1']/clip/@offset", "0/25s"},
             {A + "[@angleID='angle1']/clip/@duration", "250/25s"},
             {A + "[@angleID='angle1']/clip/@start", "0/25s"},
             {A + "[@angleID='angle2']/gap/@offset", "0/25s"},
             {A + "[@angleID='angle2']/gap/@duration", "50/25s"},
             {A + "[@angleID='angle2']/clip/@offset", "50/25s"},
             {"/fcpxml/library/event/mc-clip/@duration", "300/25s"},
             {"/fcpxml/library/event/mc-clip/mc-source/@angleID", "angle1"},
             {"count(/fcpxml/library/event/clip)", "1"},
             {S + "[1]/@start", "0/25s"},
             {S + "[1]/mc-source/@angleID", "angle2"},
         }},
        // 48 frames at 23.976 last 2.002 s.
        {"Ntsc24",
         "#film.qvjrnl",
         kStart + live(1, "cam1", 0) + first(input(0)) + "<refstop refts=\"2002000\"/>\n",
         kNtsc24,
         {1001, 24000},
         {
             {"/fcpxml/resources/format[@id='format1']/@name", "FFVideoFormat1080p2398"},
             {"/fcpxml/library/event/mc-clip/@duration", "48048/24000s"},
             {A + "[@angleID='angle1']/clip/@duration", "12012/24000s"},
         }},
        {"Ntsc30",
         "#video.qvjrnl",
         kStart + live(1, "cam1", 0) + first(input(0)) + "<refstop refts=\"1001000\"/>\n",
         kNtsc30,
         {1001, 30000},
         {
             {"/fcpxml/resources/format[@id='format1']/@name", "FFVideoFormat1080p2997"},
             {"/fcpxml/library/event/mc-clip/@duration", "30030/30000s"},
         }},
        {"Film24",
         "#cinema.qvjrnl",
         kStart + live(1, "cam1", 0) + first(input(0)),
         24.0f,
         {1, 24},
         {
             {"/fcpxml/resources/format[@id='format1']/@name", "FFVideoFormat1080p24"},
             {A + "[@angleID='angle1']/clip/@duration", "12/24s"},
         }},
        // A journal name and a media file name with characters of XML's own.
        {"NamesToEscape",
         "Show & Tell <1> \xc3\xa9t\xc3\xa9.qvjrnl",
         kStart + live(1, "amp&amp;x", 0) + first(input(0)),
         25.0f,
         {1, 25},
         {
             {"substring-before(/fcpxml/library/event/@name, ' - 2')",
              "Kelvoran Studio - Show & Tell <1> \xc3\xa9t\xc3\xa9"},
             {"contains(/fcpxml/resources/asset[@id='asset0']/@src, '/%23amp&x.mov')", "true"},
         }},
        // Two recorders of angle 1 start together: the first gives way. A
        // recorded clip on channel 5 from 0.2 s.
        {"EqualStartsAndRecordedClip",
         "#equal.qvjrnl",
         kStart + live(1, "cam1", 0) + live(1, "cam2", 0) +
             "<mstart channel=\"5\" mid=\"rec\" refts=\"0\" mts=\"0\" live=\"no\"/>\n" +
             first(input(0)) + vswitch(0.2, input(5)),
         25.0f,
         {1, 25},
         {
             {"count(" + A + "[@angleID='angle1']/clip)", "1"},
             {A + "[@angleID='angle1']/clip/video/@ref", "asset1"},
             {"count(" + A + ")", "1"},
             {"/fcpxml/resources/asset[@id='asset2']/@name", "Clip 1"},
             {"name(" + S + "[2])", "clip"},
             {S + "[2]/@offset", "5/25s"},
             {S + "[2]/video/@ref", "asset2"},
             {S + "[2]/video/@start", "200000/1000000s"},
             // What the 0.5 s file holds from 0.2 s on, its sound in sync
             // inside the picture.
             {S + "[2]/video/@duration", "8/25s"},
             {S + "[2]/video/audio/@offset", "200000/1000000s"},
             {S + "[2]/video/audio/@start", "200000/1000000s"},
             {S + "[2]/video/audio/@duration", "300000/1000000s"},
         }},
        // A track the journal says has neither picture nor sound gets no
        // angle, so the input that shows it is black rather than an angle
        // the multicam does not have.
        {"TrackWithoutPictureOrSoundShowsBlack",
         "#silent.qvjrnl",
         kStart + live(1, "cam1", 0) + live(2, "cam2", 0, " audio=\"no\" video=\"no\"") +
             first(input(1)) + vswitch(0.2, input(0)),
         25.0f,
         {1, 25},
         {
             {"count(" + A + ")", "1"},
             {S + "[1]/@ref", "black-asset"},
             {S + "[1]/@duration", "5/25s"},
             {S + "[2]/mc-source/@angleID", "angle1"},
         }},
        // The reference recorder runs 10 s, the session stops at 6 s; its
        // channel is muted at the start and heard again from 2 s: the piece
        // runs 2-6 s and takes the 8 s the file holds from 2 s on.
        {"PieceEndsWithTheSession",
         "#piece.qvjrnl",
         kStart + live(1, "long10", 0, " audioref=\"yes\"") + live(2, "cam1", 0) +
             first(input(1), "<input channel=\"0\" mute=\"yes\"/>") +
             aswitch(2, "<input channel=\"0\" mute=\"no\"/>") + "<refstop refts=\"" + us(6) +
             "\"/>\n",
         25.0f,
         {1, 25},
         {
             {"count(" + S + ")", "1"},
             {S + "[1]/@duration", "150/25s"},
             {S + "[1]/clip[@lane='-1']/@offset", "2000000/1000000s"},
             {S + "[1]/clip[@lane='-1']/@duration", "4000000/1000000s"},
             {S + "[1]/clip[@lane='-1']/audio/@start", "2000000/1000000s"},
             {S + "[1]/clip[@lane='-1']/audio/@duration", "8000000/1000000s"},
         }},
        // The camera of angle 2 records 10 s while its clock runs 1 % fast
        // against the reference recorder of angle 1 (time references at 5 s
        // and 10 s: 5.05 s and 10.1 s of its media). Its 10 s of media span
        // 9.901 s of the session, 248 frames at 25 fps; the reference's own
        // 10 s stay 250 frames and the cut to angle 2 at 4 s stays at frame
        // 100. The camera of angle 3 runs 1 % slow (4.95 s and 9.9 s): its
        // 10 s would span 10.101 s, but its angle shows no more than the 250
        // frames its media holds.
        {"DriftingCamera",
         "#drift.qvjrnl",
         kStart + live(1, "long10", 0, " audioref=\"yes\"") + live(2, "drift10", 0) +
             live(3, "slow10", 0) + first(input(0)) + vswitch(4, input(1)) +
             tref(5, {{1, 0}, {2, -50000}, {3, 50000}}) +
             tref(10, {{1, 0}, {2, -100000}, {3, 100000}}) + "<refstop refts=\"" + us(10) +
             "\"/>\n",
         25.0f,
         {1, 25},
         {
             {A + "[@angleID='angle1']/clip/@duration", "250/25s"},
             {A + "[@angleID='angle2']/clip/@offset", "0/25s"},
             {A + "[@angleID='angle2']/clip/@duration", "248/25s"},
             {A + "[@angleID='angle2']/clip/video/@duration", "248/25s"},
             {A + "[@angleID='angle3']/clip/@duration", "250/25s"},
             {A + "[@angleID='angle3']/clip/video/@duration", "250/25s"},
             {"/fcpxml/resources/asset[@id='asset1']/@duration", "10000000/1000000s"},
             {"count(" + S + ")", "2"},
             {S + "[1]/@duration", "100/25s"},
             {S + "[1]/clip[@lane='-1']/@duration", "10000000/1000000s"},
             {S + "[2]/@offset", "100/25s"},
             {S + "[2]/@start", "100/25s"},
             {S + "[2]/@duration", "150/25s"},
             {S + "[2]/mc-source/@angleID", "angle2"},
         }},
        // A sound recorder as the reference of angle 2; the picture from cam1.
        {"AudioOnlyAngle",
         "#voice.qvjrnl",
         kStart + live(1, "cam1", 0) + live(2, "voice", 0, " audioref=\"yes\"") + first(input(0)),
         25.0f,
         {1, 25},
         {
             {"/fcpxml/resources/asset[@id='asset1']/@hasVideo", "0"},
             {"count(/fcpxml/resources/format[@id='asset-format1'])", "0"},
             {A + "[@angleID='angle2']/clip/audio/@ref", "asset1"},
             {"count(" + A + "[@angleID='angle2']/clip/video)", "0"},
             {S + "[1]/clip[@lane='-1']/audio/@ref", "asset1"},
         }},
    };
}

class Export : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        env();
        for (const char *name : {"#cam1.mov", "#cam2.mov", "#cam3.mov", "#rec.mov", "#amp&x.mov"})
            ASSERT_TRUE(make_medium(name, "movie")) << name;
        ASSERT_TRUE(make_medium("#voice.mov", "movie", {"video=0"}));
        ASSERT_TRUE(make_medium("#long10.mov", "movie", {"seconds=10"}));
        ASSERT_TRUE(make_medium("#drift10.mov", "movie", {"seconds=10"}));
        ASSERT_TRUE(make_medium("#slow10.mov", "movie", {"seconds=10"}));
        ASSERT_TRUE(xprj_test::make_medium("#logo.png", "png"));
        ASSERT_TRUE(xprj_test::rescan_library());
    }
};

TEST_F(Export, SessionsBecomeValidDocumentsOpenedInTheEditor) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        std::string journal = env().journal(c.journal, c.body);
        std::string base = c.journal.substr(0, c.journal.rfind('.'));
        auto g = start(journal, c.rate);
        ASSERT_TRUE(finish(g));
        std::string path = env().output_of(base);
        ASSERT_EQ(g->outputPath(), path) << kv_err_trace_text();
        std::string kept = env().out + "/" + c.name + ".fcpxml";
        std::ofstream(kept, std::ios::binary) << read_file(path);
        expect_dtd_valid(kept);
        Document doc(kept);
        ASSERT_TRUE(doc.ok());
        EXPECT_EQ(doc.problems(c.frame.numer, c.frame.denom), "");
        for (const Check &k : c.checks)
            EXPECT_EQ(xpath(kept, k.expr), k.value) << k.expr;
        // The event is named after the journal and the local date and time.
        std::string event = xpath(kept, "/fcpxml/library/event/@name");
        EXPECT_TRUE(ends_with_date(event)) << event;
        // No temporary file is left beside the document.
        EXPECT_EQ(temporaries_beside(path), "0");
        EXPECT_TRUE(pdispatch_main_run_until([&] { return env().opened(path); }, 60000)) << path;
    }
}

TEST_F(Export, RatesWithoutAFormatAndJournalsWithoutTimeWriteNothing) {
    struct Quiet {
        std::string journal;
        float rate;
    } quiet[] = {
        {env().journal("#sixty.qvjrnl", kStart + live(1, "cam1", 0) + first(input(0))), 60.0f},
        {env().journal("#ntsc60.qvjrnl", kStart + live(1, "cam1", 0) + first(input(0))), 60000.0f / 1001.0f},
        // 23.976 written out is not 24000/1001 as a single-precision value.
        {env().journal("#near.qvjrnl", kStart + live(1, "cam1", 0) + first(input(0))), 23.976f},
        {env().journal("#notime.qvjrnl", live(1, "cam1", 0) + first(input(0))), 25.0f},
        {env().journals + "/#absent.qvjrnl", 25.0f},
    };
    for (const Quiet &q : quiet) {
        SCOPED_TRACE(q.journal);
        auto g = start(q.journal, q.rate);
        ASSERT_TRUE(finish(g));
        EXPECT_EQ(g->outputPath(), "");
        std::string base = cwu_path_basename(q.journal.c_str());
        base = base.substr(0, base.rfind('.'));
        EXPECT_NE(access(env().output_of(base).c_str(), F_OK), 0);
    }
    // An export after them reaches the editor; none of them did.
    auto g = start(env().journal("#after.qvjrnl", kStart + live(1, "cam1", 0) + first(input(0))), 25.0f);
    ASSERT_TRUE(finish(g));
    ASSERT_TRUE(pdispatch_main_run_until([&] { return env().opened(g->outputPath()); }, 60000));
    expect_importable(g->outputPath(), 1, 25);
    for (const char *base : {"#sixty", "#ntsc60", "#near", "#notime", "#absent"})
        EXPECT_FALSE(env().opened(env().output_of(base))) << base;
}

TEST_F(Export, TwoExportsOfOneJournalLeaveOneWholeDocument) {
    std::string journal = env().journal(
        "#twice.qvjrnl", kStart + live(1, "cam1", 0) + live(2, "cam2", 0.2) + first(input(0)) + vswitch(0.3, input(1)));
    auto a = start(journal, 25.0f);
    auto b = start(journal, kNtsc30);
    ASSERT_TRUE(finish(a));
    ASSERT_TRUE(finish(b));
    std::string path = env().output_of("#twice");
    EXPECT_EQ(a->outputPath(), path);
    EXPECT_EQ(b->outputPath(), path);
    std::string kept = env().out + "/TwoExportsOfOneJournal.fcpxml";
    std::ofstream(kept, std::ios::binary) << read_file(path);
    expect_dtd_valid(kept);
    std::string format = xpath(kept, "/fcpxml/resources/format[@id='format1']/@name");
    EXPECT_TRUE(format == "FFVideoFormat1080p25" || format == "FFVideoFormat1080p2997") << format;
    Document doc(kept);
    ASSERT_TRUE(doc.ok());
    if (format == "FFVideoFormat1080p25")
        EXPECT_EQ(doc.problems(1, 25), "");
    else
        EXPECT_EQ(doc.problems(1001, 30000), "");
}

// Journals arrive by upload: times at the ends of the 64-bit range give a
// valid document, not an overflow.
TEST_F(Export, TimesAtTheEndsOfTheRangeStayValid) {
    auto g = start(
        env().journal(
            "#hostile.qvjrnl",
            kStart +
                "<mstart angle=\"1\" mid=\"cam1\" refts=\"0\" mts=\"9223372036854775000\"/>\n" +
                "<mstart angle=\"2\" mid=\"cam2\" refts=\"-9223372036854775000\" mts=\"0\"/>\n" +
                "<mstart channel=\"3\" mid=\"rec\" refts=\"0\" mts=\"0\" live=\"no\" "
                "its=\"9223372036854775000\"/>\n" +
                first(input(0)) + vswitch(0.2, input(3)) +
                "<switch refts=\"9223372036854775000\"><video><dest>" + input(1) +
                "</dest></video><audio><input channel=\"1\" mute=\"no\"/></audio></switch>\n" +
                "<refstop refts=\"9223372036854775807\"/>\n"),
        kNtsc30);
    ASSERT_TRUE(finish(g));
    std::string path = g->outputPath();
    ASSERT_EQ(path, env().output_of("#hostile")) << kv_err_trace_text();
    std::string kept = env().out + "/HostileTimes.fcpxml";
    std::ofstream(kept, std::ios::binary) << read_file(path);
    expect_dtd_valid(kept);
    Document doc(kept);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.problems(1001, 30000), "");
    std::string text = read_file(kept);
    for (const char *word : {"nan", "inf"})
        EXPECT_EQ(text.find(word), std::string::npos) << word;
}

TEST_F(Export, StoppedExportWritesNothing) {
    std::string journal = env().journal("#stopped.qvjrnl", kStart + live(1, "cam1", 0) + first(input(0)));
    auto g = FCPXGenerator::create();
    EXPECT_EQ(g->outputVideoFrameRate(), 30.0f);
    g->stop();
    g->startWithJournal(journal);
    ASSERT_TRUE(finish(g));
    EXPECT_EQ(g->outputPath(), "");
    EXPECT_NE(access(env().output_of("#stopped").c_str(), F_OK), 0);
}

// Text written through the document writer into memory.
std::string written(const std::function<void(xml_out *)> &write) {
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    xml_out out{f, {1, 25}, false};
    write(&out);
    fclose(f);
    std::string text(buf, size);
    free(buf);
    return text;
}

TEST_F(Export, OperationsOnTheProjectOfAFinishedRun) {
    // Tracks by start: cam2 on channel 1 from 0 s (0.5 s), cam1 on channel 0
    // from 0.2 s (the reference), cut at 0.4 s by cam3 (to 0.9 s); the
    // session stops at 0.8 s.
    auto g = start(env().journal("#ops.qvjrnl", kStart + live(1, "cam1", 0.2, " audioref=\"yes\"") +
                                                    live(2, "cam2", 0) + live(1, "cam3", 0.4) +
                                                    first(input(0)) + "<refstop refts=\"" +
                                                    us(0.8) + "\"/>\n"),
                   25.0f);
    ASSERT_TRUE(finish(g));
    expect_importable(g->outputPath(), 1, 25);
    struct Row {
        int32_t channel;
        double at;
        const char *mid; // null: none
    } rows[] = {
        {0, 0, "cam1"}, {0, 0.39, "cam1"}, {0, 0.4, "cam3"}, {0, 0.9, nullptr},
        {1, 0, "cam2"}, {1, 0.5, nullptr}, {7, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.channel) + " at " + std::to_string(r.at));
        const xprj_track *t = g->trackForChannel(r.channel, static_cast<int64_t>(r.at * 1e6));
        if (!r.mid) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->asset->mid, r.mid);
    }
    EXPECT_EQ(
        written([&](xml_out *o) { g->writeDetachedAudioRefClipToFile(o); }),
        "              <clip lane=\"-1\" offset=\"200000/1000000s\" duration=\"200000/1000000s\">\n"
        "                <audio ref=\"asset0\" duration=\"200000/1000000s\"/>\n"
        "              </clip>\n");

    // A reference that began 0.2 s before the session (which ends with it,
    // at 0.3 s) is connected at 0, from 0.2 s into it.
    auto early =
        start(env().journal("#early.qvjrnl",
                            kStart + live(1, "cam1", -0.2, " audioref=\"yes\"") + first(input(0))),
              25.0f);
    ASSERT_TRUE(finish(early));
    expect_importable(early->outputPath(), 1, 25);
    EXPECT_EQ(written([&](xml_out *o) { early->writeDetachedAudioRefClipToFile(o); }),
              "              <clip lane=\"-1\" offset=\"0s\" duration=\"300000/1000000s\" "
              "start=\"200000/1000000s\">\n"
              "                <audio ref=\"asset0\" duration=\"500000/1000000s\"/>\n"
              "              </clip>\n");

    // Without a reference track, or without a project, nothing.
    auto none =
        start(env().journal("#noref.qvjrnl", kStart + live(1, "cam1", 0) + first(input(0))), 25.0f);
    ASSERT_TRUE(finish(none));
    expect_importable(none->outputPath(), 1, 25);
    EXPECT_EQ(written([&](xml_out *o) { none->writeDetachedAudioRefClipToFile(o); }), "");
    auto idle = FCPXGenerator::create();
    EXPECT_EQ(idle->trackForChannel(0, 0), nullptr);
    EXPECT_EQ(written([&](xml_out *o) { idle->writeDetachedAudioRefClipToFile(o); }), "");
}

} // namespace
