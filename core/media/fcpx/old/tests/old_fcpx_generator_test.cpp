// Exports of the earlier form over a real media library in a temporary media
// folder whose name holds characters of XML's own and non-ASCII ones: each
// document is left in old-fcpxml-out/ beside the test program, validated
// against Apple's FCPXML 1.5 DTD, checked as an editor's import would, every
// time read as rational seconds, and its spine, angles and URLs compared with
// values worked out by hand. The editor's stand-in is a desktop entry of a
// temporary XDG_DATA_HOME whose command records its argument; this form of
// the export must never reach it.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FCPXGenerator.h"
#include "MediaLibraryW.h"
#include "OldFCPXGenerator.h"
#include "cwutil_file.h"
#include "export_support.h"
#include "fcpx_format.h"
#include "fcpxml_check.h"
#include "kv_err_trace.h"
#include "kv_temp.h"
#include "media_folder.h"
#include "xprj_support.h"

using namespace fcpx_test;
using xprj_test::first;
using xprj_test::input;
using xprj_test::kStart;
using xprj_test::live;
using xprj_test::logo;
using xprj_test::us;
using xprj_test::vswitch;

namespace {

const float kNtsc30 = 30000.0f / 1001.0f;
// Part of the media folder's name.
const std::string kOddName = "M\xc3\xa9"
                             "dia & <\"Studio\">";

std::string path_of_url(const std::string &url) {
    char *p = cwu_apl_url_to_path(url.c_str());
    std::string s = p ? p : "";
    free(p);
    return s;
}

// The media folder, the journals' folder and the editor's stand-in, made
// before anything asks the library for its folder.
struct Env {
    std::string root, media, journals, out;
    EditorStandIn editor;
    Env() {
        std::string tmpl = kv_temp_template("kv-oldfcpx-");
        root = mkdtemp(tmpl.data());
        media = root + "/" + kOddName;
        mkdir(media.c_str(), 0700);
        setenv("KELVORAN_MEDIA_DIR", media.c_str(), 1);
        journals = root + "/journals";
        mkdir(journals.c_str(), 0700);
        editor.install(root);
        out = self_dir() + "/old-fcpxml-out";
        mkdir(out.c_str(), 0755);
        static std::string removed = root;
        atexit([] { std::system(("rm -rf " + fixture::quote(removed)).c_str()); });
    }
    std::string journal(const std::string &name, const std::string &body) const {
        return write_journal(journals, name, body);
    }
    std::string output_of(const std::string &journal_base) const {
        return MediaLibraryW::inProgressDir() + "/" + journal_base + ".old.fcpxml";
    }
    bool opened(const std::string &path) const { return editor.opened(path); }
};

Env &env() {
    static Env e;
    return e;
}

// Runs one export to its end, then pumps the main queue for its hand-off.
std::shared_ptr<OldFCPXGenerator> run_export(const std::string &journal, float rate) {
    auto g = OldFCPXGenerator::create(MediaLibraryW::sharedInstance());
    g->setOutputVideoFrameRate(rate);
    g->startWithJournal(journal);
    EXPECT_TRUE(pdispatch_main_run_until([&] { return g->isFinished(); }, 120000));
    EXPECT_TRUE(xprj_test::drain_main());
    return g;
}

// Every time attribute of the document as rational seconds; the number of
// them, or -1 with the first that is none.
int check_times(xmlNode *n, std::string *bad) {
    static const std::set<std::string> kTimes = {"offset",  "duration",   "start",
                                                 "tcStart", "audioStart", "audioDuration"};
    int count = 0;
    for (xmlAttr *a = n->properties; a; a = a->next) {
        std::string name = reinterpret_cast<const char *>(a->name);
        if (!kTimes.count(name)) continue;
        std::string value = attr(n, name.c_str());
        Time t;
        if (!parse_time(value, &t)) {
            *bad = "<" + name_of(n) + " " + name + "=\"" + value + "\"> line " +
                   std::to_string(xmlGetLineNo(n));
            return -1;
        }
        count++;
    }
    for (xmlNode *c : children(n)) {
        int k = check_times(c, bad);
        if (k < 0) return -1;
        count += k;
    }
    return count;
}

const std::string R = "/fcpxml/resources/asset";

std::string recorded(int channel, const std::string &mid, double at,
                     const std::string &extra = "") {
    return "<mstart channel=\"" + std::to_string(channel) + "\" mid=\"" + mid + "\" refts=\"" +
           us(at) + "\" mts=\"0\" live=\"no\"" + extra + "/>\n";
}

std::vector<Case> cases() {
    return {
        // 30 fps. Tracks by position: cam1 angle 1 from 0 (0.5 s, the
        // reference), cam2 angle 2 from 0.2 s, a 2 s recording on channel 4
        // from 0.5 s, a missing camera on angle 3, a CAF sound and an
        // unreadable CAF file. Spans: input 0 0-12, input 1 12-24, a logo
        // 24-30, the recording 30-48, the missing camera 48-60.
        {"Session",
         "Show & Tell <1> \"\xc3\xa9t\xc3\xa9\".qvjrnl",
         kStart + live(1, "cam1", 0, " audioref=\"yes\"") + live(2, "cam2", 0.2) +
             recorded(4, "rec", 0.5) + live(3, "gone", 0) + recorded(6, "snd", 0, " video=\"no\"") +
             recorded(7, "bad", 0, " video=\"no\"") + first(input(0)) + vswitch(0.4, input(1)) +
             vswitch(0.8, logo("logo", input(0))) + vswitch(1.0, input(4)) +
             vswitch(1.6, input(2)) + "<refstop refts=\"" + us(2) + "\"/>\n",
         30.0f,
         {1, 30},
         {
             {"/fcpxml/@version", "1.5"},
             {"/fcpxml/resources/format[@id='format1']/@name", "FFVideoFormat1080p30"},
             {"count(/fcpxml/resources/effect)", "1"},
             {"count(" + R + ")", "6"},
             {R + "[@id='asset0']/@name", "Angle 1 (Track 1)"},
             {R + "[@id='asset1']/@name", "Angle 2 (Track 2)"},
             {R + "[@id='asset2']/@name", "Clip 1"},
             {R + "[@id='asset3']/@name", "Angle 3 (Track 4)"},
             {R + "[@id='asset4']/@name", "Channel 7 (Track 5)"},
             {R + "[@id='asset4']/@hasVideo", "0"},
             {R + "[@id='asset4']/@hasAudio", "1"},
             {R + "[@id='asset5']/@name", "Channel 8 (Track 6)"},
             {"count(" + A + ")", "2"},
             {A + "[@angleID='angle1']/clip/@offset", "0/30s"},
             {A + "[@angleID='angle1']/clip/@duration", "15/30s"},
             {A + "[@angleID='angle1']/clip/video/@ref", "asset0"},
             {A + "[@angleID='angle1']/clip/video/audio/@lane", "-1"},
             {A + "[@angleID='angle2']/gap/@duration", "6/30s"},
             {A + "[@angleID='angle2']/clip/@offset", "6/30s"},
             {A + "[@angleID='angle2']/clip/@duration", "15/30s"},
             // Browser clips in time order; the missing camera and the
             // unreadable sound have no length to show.
             {"count(/fcpxml/library/event/clip)", "4"},
             {"/fcpxml/library/event/clip[1]/@name", "Angle 1 (Track 1)"},
             {"/fcpxml/library/event/clip[2]/@name", "Channel 7 (Track 5)"},
             {"/fcpxml/library/event/clip[2]/@duration", "6/30s"},
             {"/fcpxml/library/event/clip[2]/audio/@ref", "asset4"},
             {"/fcpxml/library/event/clip[3]/@name", "Angle 2 (Track 2)"},
             {"/fcpxml/library/event/clip[4]/@name", "Clip 1"},
             {"/fcpxml/library/event/clip[4]/@duration", "60/30s"},
             {"/fcpxml/library/event/@name", "Kelvoran Studio Event"},
             {"/fcpxml/library/event/mc-clip/@duration", "60/30s"},
             {"/fcpxml/library/event/mc-clip/mc-source/@angleID", "angle1"},
             {"/fcpxml/library/event/project/@name", "Kelvoran Studio Project"},
             {"count(" + S + ")", "5"},
             {"name(" + S + "[1])", "mc-clip"},
             {S + "[1]/@offset", "0/30s"},
             {S + "[1]/@duration", "12/30s"},
             {S + "[1]/@start", "0/30s"},
             {S + "[1]/mc-source/@angleID", "angle1"},
             {S + "[1]/mc-source/@srcEnable", "video"},
             // The reference's sound, whole, under the first span.
             {S + "[1]/clip[@lane='-1']/@offset", "0/1000000s"},
             {S + "[1]/clip[@lane='-1']/@duration", "500000/1000000s"},
             {S + "[1]/clip[@lane='-1']/audio/@ref", "asset0"},
             {S + "[1]/clip[@lane='-1']/audio/@duration", "500000/1000000s"},
             {"name(" + S + "[2])", "mc-clip"},
             {S + "[2]/@offset", "12/30s"},
             {S + "[2]/@start", "12/30s"},
             {S + "[2]/mc-source/@angleID", "angle2"},
             {"count(" + S + "[2]/clip)", "0"},
             // A logo over an input is no single input: its place is held.
             {"name(" + S + "[3])", "gap"},
             {S + "[3]/@offset", "24/30s"},
             {S + "[3]/@duration", "6/30s"},
             // The recording, 0.5 s into its file at 1 s.
             {"name(" + S + "[4])", "clip"},
             {S + "[4]/@offset", "30/30s"},
             {S + "[4]/@duration", "18/30s"},
             {S + "[4]/video/@ref", "asset2"},
             {S + "[4]/video/@start", "500000/1000000s"},
             {S + "[4]/video/@duration", "1100000/1000000s"},
             {S + "[4]/video/audio/@lane", "-1"},
             {S + "[4]/video/audio/@duration", "1100000/1000000s"},
             // The missing camera has no angle to show.
             {"name(" + S + "[5])", "gap"},
             {S + "[5]/@offset", "48/30s"},
             {S + "[5]/@duration", "12/30s"},
         }},
        // 24 fps, no refstop: the session ends with its longest track
        // (0.5 s, 12 frames). The programme starts on a logo, whose gap
        // carries the reference's sound.
        {"StartsWithoutASingleInput",
         "#logo-first.qvjrnl",
         kStart + live(1, "cam1", 0, " audioref=\"yes\"") + first(logo("logo", input(0))) +
             vswitch(0.25, input(0)),
         24.0f,
         {1, 24},
         {
             {"/fcpxml/resources/format[@id='format1']/@name", "FFVideoFormat1080p24"},
             {"/fcpxml/library/event/mc-clip/@duration", "12/24s"},
             {"count(" + S + ")", "2"},
             {"name(" + S + "[1])", "gap"},
             {S + "[1]/@duration", "6/24s"},
             {S + "[1]/clip/@lane", "-1"},
             {S + "[1]/clip/audio/@ref", "asset0"},
             {"name(" + S + "[2])", "mc-clip"},
             {S + "[2]/@offset", "6/24s"},
             {S + "[2]/@duration", "6/24s"},
             {"count(" + S + "[2]/clip)", "0"},
         }},
        // 29.97 fps: a recording that starts at 0.5 s (frame 15) is shown
        // from 0, so a gap holds the first 15 frames.
        {"RecordingStartsInsideItsSpan",
         "#late.qvjrnl",
         kStart + live(2, "cam1", 0, " audioref=\"yes\"") + recorded(0, "rec", 0.5) +
             first(input(0)) + "<refstop refts=\"1001000\"/>\n",
         kNtsc30,
         {1001, 30000},
         {
             {"/fcpxml/resources/format[@id='format1']/@name", "FFVideoFormat1080p2997"},
             {"count(" + S + ")", "2"},
             {"name(" + S + "[1])", "gap"},
             {S + "[1]/@duration", "15015/30000s"},
             {S + "[1]/clip/audio/@ref", "asset0"},
             {"name(" + S + "[2])", "clip"},
             {S + "[2]/@offset", "15015/30000s"},
             {S + "[2]/@duration", "15015/30000s"},
             {S + "[2]/video/@ref", "asset1"},
             {S + "[2]/video/@start", "0/1000000s"},
             {S + "[2]/video/@duration", "500500/1000000s"},
             {"count(" + S + "[2]/clip)", "0"},
         }},
        // Three recorders of angle 1: the first two start together, so the
        // first gives way at once; the third cuts the second at 0.2 s.
        {"LaterRecorderOfAnAngleCutsTheEarlier",
         "#cuts.qvjrnl",
         kStart + live(1, "cam1", 0) + live(1, "cam2", 0) + live(1, "cam3", 0.2) + first(input(0)) +
             vswitch(0.3, input(0)) + "<refstop refts=\"" + us(0.6) + "\"/>\n",
         30.0f,
         {1, 30},
         {
             {"count(" + A + ")", "1"},
             {"count(" + A + "/gap)", "0"},
             {"count(" + A + "/clip)", "2"},
             {A + "/clip[1]/@offset", "0/30s"},
             {A + "/clip[1]/@duration", "6/30s"},
             {A + "/clip[1]/video/@ref", "asset1"},
             {A + "/clip[2]/@offset", "6/30s"},
             {A + "/clip[2]/@duration", "15/30s"},
             {A + "/clip[2]/@start", "0/30s"},
             {A + "/clip[2]/video/@ref", "asset2"},
             {"count(" + S + ")", "2"},
             {S + "[1]/@duration", "9/30s"},
             {S + "[2]/@offset", "9/30s"},
             {S + "[2]/@duration", "9/30s"},
             {S + "[2]/mc-source/@angleID", "angle1"},
         }},
        // 25 fps: the reference recorder begins at 0.5 s, inside the second
        // item, and runs 0.5 s past the session's stop at 0.8 s: its sound
        // is connected to that item and ends with the session.
        {"LateReferenceSoundJoinsTheItemItBeginsIn",
         "#lateref.qvjrnl",
         kStart + live(1, "cam1", 0) + live(2, "cam2", 0.5, " audioref=\"yes\"") + first(input(0)) +
             vswitch(0.2, input(0)) + "<refstop refts=\"" + us(0.8) + "\"/>\n",
         25.0f,
         {1, 25},
         {
             {"count(" + S + ")", "2"},
             {"count(" + S + "[1]/clip)", "0"},
             {S + "[2]/@start", "5/25s"},
             {S + "[2]/clip[@lane='-1']/@offset", "500000/1000000s"},
             {S + "[2]/clip[@lane='-1']/@duration", "300000/1000000s"},
             {S + "[2]/clip[@lane='-1']/audio/@ref", "asset1"},
         }},
        // An angle number near the 32-bit limit is one angle, not a table
        // of two billion.
        {"LargeAngleNumber",
         "#far.qvjrnl",
         kStart + live(2000000001, "cam1", 0) + first(input(2000000000)),
         25.0f,
         {1, 25},
         {
             {"count(" + A + ")", "1"},
             {A + "/@angleID", "angle2000000001"},
             {S + "[1]/mc-source/@angleID", "angle2000000001"},
         }},
    };
}

class OldExport : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const Env &e = env();
        for (const char *name : {"#cam1.mov", "#cam2.mov", "#cam3.mov"})
            ASSERT_TRUE(fixture::make(e.media + "/" + name, "movie")) << name;
        ASSERT_TRUE(fixture::make(e.media + "/#rec.mov", "movie", {"seconds=2"}));
        ASSERT_TRUE(fixture::make(e.media + "/#snd.caf", "caf"));
        ASSERT_TRUE(fixture::make(e.media + "/#logo.png", "png"));
        // Named as a sound, holding none.
        std::ofstream(e.media + "/#bad.caf", std::ios::binary) << "caff but not really";
        ASSERT_TRUE(xprj_test::rescan_library());
    }
};

TEST_F(OldExport, SessionsBecomeValidDocumentsWithRationalTimes) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        std::string journal = env().journal(c.journal, c.body);
        auto g = run_export(journal, c.rate);
        EXPECT_EQ(g->state(), 0);
        std::string path = env().output_of(c.journal.substr(0, c.journal.rfind('.')));
        ASSERT_EQ(g->outputPath(), path) << kv_err_trace_text();
        std::string text = read_file(path);
        std::string kept = env().out + "/" + c.name + ".old.fcpxml";
        std::ofstream(kept, std::ios::binary) << text;
        expect_dtd_valid(kept);
        Document doc(kept);
        ASSERT_TRUE(doc.ok());
        EXPECT_EQ(doc.problems(c.frame.numer, c.frame.denom), "");
        std::string bad;
        int times = check_times(doc.root(), &bad);
        EXPECT_GT(times, 0) << bad;
        for (const char *word : {"nan", "inf"})
            EXPECT_EQ(text.find(word), std::string::npos) << word;
        for (const Check &k : c.checks)
            EXPECT_EQ(xpath(kept, k.expr), k.value) << k.expr;
        // No temporary file is left beside the document.
        EXPECT_EQ(temporaries_beside(path), "0");
    }
}

TEST_F(OldExport, UrlsOfFoundAndMissingMediaReadBack) {
    std::string journal =
        env().journal("#urls.qvjrnl", kStart + live(1, "cam1", 0) + live(2, "gone", 0) +
                                          recorded(4, "bad", 0, " video=\"no\"") + first(input(0)));
    auto g = run_export(journal, 25.0f);
    std::string path = g->outputPath();
    ASSERT_EQ(path, env().output_of("#urls")) << kv_err_trace_text();
    expect_importable(path, 1, 25);
    std::string text = read_file(path);
    // The folder's "&" and "<" are escaped in the text, its other
    // characters percent-encoded in the URL.
    EXPECT_NE(text.find("%20&amp;%20"), std::string::npos);
    EXPECT_EQ(text.find(" & "), std::string::npos);
    struct Src {
        const char *id;
        std::string file;
        bool exists;
    } srcs[] = {
        {"asset0", "#cam1.mov", true},
        {"asset1", "Angle 2 (Track 2).mov", false},
        {"asset2", "#bad.caf", true},
    };
    for (const Src &s : srcs) {
        SCOPED_TRACE(s.id);
        std::string url = xpath(path, R + "[@id='" + s.id + "']/@src");
        EXPECT_EQ(url.rfind("file://", 0), 0u) << url;
        std::string p = path_of_url(url);
        EXPECT_EQ(p, env().media + "/" + s.file);
        EXPECT_EQ(access(p.c_str(), F_OK) == 0, s.exists);
    }
    EXPECT_EQ(xpath(path, "count(" + A + ")"), "1");
    EXPECT_EQ(xpath(path, "count(/fcpxml/library/event/clip)"), "1");
}

// Journals arrive by upload: times at the ends of the 64-bit range give a
// valid document, not an overflow.
TEST_F(OldExport, TimesAtTheEndsOfTheRangeStayValid) {
    std::string journal = env().journal(
        "#hostile.qvjrnl",
        kStart + "<mstart angle=\"1\" mid=\"cam1\" refts=\"0\" mts=\"9223372036854775000\"/>\n" +
            "<mstart angle=\"2\" mid=\"cam2\" refts=\"-9223372036854775000\" mts=\"0\"/>\n" +
            recorded(3, "rec", 0, " its=\"9223372036854775000\"") + first(input(0)) +
            vswitch(0.2, input(3)) + "<switch refts=\"9223372036854775000\"><video><dest>" +
            input(1) + "</dest></video></switch>\n" + "<refstop refts=\"9223372036854775807\"/>\n");
    auto g = run_export(journal, kNtsc30);
    EXPECT_EQ(g->state(), 0);
    std::string path = g->outputPath();
    ASSERT_EQ(path, env().output_of("#hostile")) << kv_err_trace_text();
    std::string kept = env().out + "/HostileTimes.old.fcpxml";
    std::ofstream(kept, std::ios::binary) << read_file(path);
    expect_dtd_valid(kept);
    Document doc(kept);
    ASSERT_TRUE(doc.ok());
    std::string bad;
    EXPECT_GT(check_times(doc.root(), &bad), 0) << bad;
    // The recording's in-point lies far past the end of its file: its span
    // holds a gap rather than media the file does not have.
    EXPECT_EQ(xpath(kept, "name(" + S + "[2])"), "gap");
    EXPECT_EQ(doc.problems(1001, 30000), "");
}

TEST_F(OldExport, FailuresWriteNothing) {
    struct Quiet {
        std::string journal;
        float rate;
        int32_t state;
    } quiet[] = {
        {env().journals + "/#absent.qvjrnl", 25.0f, OLD_FCPX_STATE_FAILED},
        {env().journal("#notime.qvjrnl", live(1, "cam1", 0) + first(input(0))), 25.0f,
         OLD_FCPX_STATE_FAILED},
        {env().journal("#sixty.qvjrnl", kStart + live(1, "cam1", 0) + first(input(0))), 60.0f, 0},
        // 23.976 written out is not 24000/1001 as a single-precision value.
        {env().journal("#near.qvjrnl", kStart + live(1, "cam1", 0) + first(input(0))), 23.976f, 0},
    };
    for (const Quiet &q : quiet) {
        SCOPED_TRACE(q.journal);
        auto g = run_export(q.journal, q.rate);
        EXPECT_EQ(g->state(), q.state);
        EXPECT_EQ(g->outputPath(), "");
        std::string base = fcpx_journal_base_name(q.journal);
        EXPECT_NE(access(env().output_of(base).c_str(), F_OK), 0);
    }
}

TEST_F(OldExport, DocumentIsNeverHandedToTheEditor) {
    auto g = OldFCPXGenerator::create(MediaLibraryW::sharedInstance());
    EXPECT_EQ(g->outputVideoFrameRate(), 30.0f);
    g->stop();
    g->startWithJournal(
        env().journal("#kept.qvjrnl", kStart + live(1, "cam1", 0) + first(input(0))));
    ASSERT_TRUE(pdispatch_main_run_until([&] { return g->isFinished(); }, 120000));
    ASSERT_TRUE(xprj_test::drain_main());
    // Stopping does not end this form of the export.
    std::string old = g->outputPath();
    ASSERT_EQ(old, env().output_of("#kept"));
    expect_importable(old, 1, 30);
    // The current export of another journal reaches the editor after it.
    auto current = FCPXGenerator::create();
    current->setOutputVideoFrameRate(25.0f);
    current->startWithJournal(
        env().journal("#sentinel.qvjrnl", kStart + live(1, "cam1", 0) + first(input(0))));
    ASSERT_TRUE(pdispatch_main_run_until([&] { return current->isFinished(); }, 120000));
    ASSERT_TRUE(
        pdispatch_main_run_until([&] { return env().opened(current->outputPath()); }, 60000));
    expect_importable(current->outputPath(), 1, 25);
    EXPECT_FALSE(env().opened(old));
    // Its own hand-off operation, which the run never calls, opens a
    // document in the editor.
    char *url = cwu_apl_path_to_file_url(old.c_str());
    ASSERT_NE(url, nullptr);
    std::string u = url;
    free(url);
    struct Hand {
        std::shared_ptr<OldFCPXGenerator> g;
        std::string url;
    } hand{g, u};
    pdispatch_async_f(pdispatch_get_main_queue(), &hand, [](void *c) {
        static_cast<Hand *>(c)->g->importInFCPX(static_cast<Hand *>(c)->url);
    });
    EXPECT_TRUE(pdispatch_main_run_until([&] { return env().opened(old); }, 60000));
}

} // namespace
