// Loading journals into media projects: tracks, time references, image
// sources, switches and the time conversions, on hand-written journals whose
// values are worked out in the comments.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "MediaProjectW.h"
#include "cwutil_err.h"
#include "kv_err_trace.h"
#include "journal_support.h"
#include "media_project.h"

using namespace journal_test;

// Points compare and print by value (found by argument lookup).
static bool operator==(const mtt_point &a, const mtt_point &b) { return a.x == b.x && a.y == b.y; }
static std::ostream &operator<<(std::ostream &o, const mtt_point &p) {
    return o << "(" << p.x << "," << p.y << ")";
}

namespace {

const char *const kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvjrnl version=\"2.0\">\n";

std::string journal(const std::string &body) { return kHead + body + "</qvjrnl>\n"; }

struct Loaded {
    TempDir dir;
    std::string path;
    mprj *p = mprj_create();
    int rc = 0;
    std::string output;
    Loaded(const std::string &text, int32_t options = MPRJ_LOAD_ALL, bool well_formed = true) {
        path = dir.write("j.qvjrnl", text);
        EXPECT_EQ(xmllint_accepts(path), well_formed);
        fflush(stderr);
        testing::internal::CaptureStderr();
        rc = mprj_load_journal_with_options(p, path.c_str(), options);
        fflush(stderr);
        output = testing::internal::GetCapturedStderr();
    }
    ~Loaded() { cwu_obj_release(p); }
    media_track *track(int i) const { return mprj_get_track(p, i); }
    std::vector<mtt_point> points(int i) const {
        media_time_table *t = track(i)->time_table;
        return std::vector<mtt_point>(t->points, t->points + t->count);
    }
};


TEST(MediaProject, TracksFromMstart) {
    FakeMakersScope makers;
    Loaded l(journal(
        // channel wins over angle
        "<mstart angle=\"2\" channel=\"5\" mid=\"a\"/>\n"
        // no mid, no index: no track
        "<mstart angle=\"1\"/>\n<mstart mid=\"b\"/>\n<mstart angle=\"0\" mid=\"c\"/>\n"
        "<mstart channel=\"0\" mid=\"d\" hostname=\"host &amp; co\" its=\"7\" mts=\"1000\" refts=\"5000\" live=\"no\"/>\n"
        "<mstart angle=\"3\" mid=\"e\" audio=\"no\" video=\"off\" audioref=\"yes\"/>\n"));
    ASSERT_EQ(l.rc, 0);
    ASSERT_EQ(l.p->tracks->count, 3);
    media_track *a = l.track(0);
    EXPECT_STREQ(a->mid, "a");
    EXPECT_EQ(a->hostname, nullptr);
    EXPECT_EQ(a->channel, 5);
    EXPECT_TRUE(a->audio && a->video && a->live);
    EXPECT_FALSE(a->audio_ref || a->refts_given);
    EXPECT_EQ(a->time_table->count, 0);
    media_track *d = l.track(1);
    EXPECT_STREQ(d->hostname, "host & co");
    EXPECT_EQ(d->channel, 0);
    EXPECT_EQ(d->its, 7);
    EXPECT_EQ(d->mts, 1000);
    EXPECT_FALSE(d->live);
    EXPECT_TRUE(d->audio && d->video && d->refts_given);
    EXPECT_EQ(l.points(1), (std::vector<mtt_point>{{5000, 1000}}));
    media_track *e = l.track(2);
    EXPECT_EQ(e->channel, 2);
    EXPECT_FALSE(e->audio || e->video);
    EXPECT_TRUE(e->audio_ref);
    EXPECT_EQ(l.p->audio_ref, 2);
}

TEST(MediaProject, TimeReferencesCorrectTheRunningMediaTime) {
    FakeMakersScope makers;
    Loaded l(journal(
        "<mstart channel=\"0\" mid=\"a\" mts=\"1000\"/>\n"
        "<mstart angle=\"2\" mid=\"b\" mts=\"0\"/>\n"
        // 9000 - 8000 - 1000 = 0: point (9000, 1000)
        "<tref refts=\"9000\"><m2ref channel=\"0\" format=\"i32\" value=\"8000\"/></tref>\n"
        // 10000 - 7000 - 1000 = 2000: point (10000, 3000); angle 7 has no
        // track and is passed over; angle 2: 10000 - 9000 - 0 = 1000
        "<tref refts=\"10000\"><m2ref angle=\"7\" format=\"i32\" value=\"1\"/>"
        "<m2ref channel=\"0\" format=\"i32\" value=\"7000\"/><m2ref angle=\"2\" format=\"i32\" value=\"9000\"/></tref>\n"
        // a format other than i32 ends this tref: the angle 2 after it is ignored
        "<tref refts=\"11000\"><m2ref channel=\"0\" format=\"i64\" value=\"1\"/><m2ref angle=\"2\" format=\"i32\" value=\"1\"/></tref>\n"
        // without refts the tref is skipped
        "<tref><m2ref channel=\"0\" format=\"i32\" value=\"1\"/></tref>\n"
        // an empty tref is followed by a top-level node that still counts
        "<tref refts=\"12000\"/><refstop refts=\"13000\"/>\n"
        // 5e8 + 1 past the running 3000: reported and applied
        "<tref refts=\"600000000\"><m2ref channel=\"0\" format=\"i32\" value=\"99996999\"/></tref>\n"));
    ASSERT_EQ(l.rc, 0);
    EXPECT_EQ(l.points(0), (std::vector<mtt_point>{{9000, 1000}, {10000, 3000}, {600000000, 500003001}}));
    EXPECT_EQ(l.points(1), (std::vector<mtt_point>{{10000, 1000}}));
    EXPECT_EQ(l.p->refstop, 13000);
    EXPECT_EQ(l.output, "media_composer: WARNING: unexpected delta_mts=500000001\n");
}

TEST(MediaProject, TimeReferencesWrapIn32Bits) {
    FakeMakersScope makers;
    // The media time at refts 5e9 is 1600; refts - mts does not fit 32 bits:
    // the writer puts its low 32 bits, 5e9 - 1600 - 2^32 = 705031104, and the
    // reader gets back the media time 1000 + 600 modulo 2^32 next to the
    // running 1000.
    Loaded l(journal("<mstart channel=\"1\" mid=\"a\" mts=\"1000\"/>\n"
                     "<tref refts=\"5000000000\"><m2ref channel=\"1\" format=\"i32\" value=\"705031104\"/></tref>\n"));
    EXPECT_EQ(l.points(0), (std::vector<mtt_point>{{5000000000LL, 1600}}));
}

TEST(MediaProject, AudioReferenceAndConversions) {
    FakeMakersScope makers;
    Loaded l(journal("<refstart refts=\"1000\"/>\n"
                     "<mstart angle=\"1\" mid=\"ref\" mts=\"0\" audioref=\"yes\"/>\n"
                     "<mstart angle=\"2\" mid=\"other\" mts=\"0\" audioref=\"yes\"/>\n"
                     "<mstart channel=\"3\" mid=\"cam\" mts=\"0\"/>\n"
                     // ref: (1000, 0), (11000, 10000): gts = refts - 1000
                     // cam: (1000, 500), (11000, 20500): twice as fast
                     "<tref refts=\"1000\"><m2ref angle=\"1\" format=\"i32\" value=\"1000\"/>"
                     "<m2ref channel=\"3\" format=\"i32\" value=\"500\"/></tref>\n"
                     "<tref refts=\"11000\"><m2ref angle=\"1\" format=\"i32\" value=\"1000\"/>"
                     "<m2ref channel=\"3\" format=\"i32\" value=\"-9500\"/></tref>\n"
                     "<refstop refts=\"11000\"/>\n"));
    EXPECT_EQ(l.output, "mprj: WARNING: two audio refs?\n");
    EXPECT_EQ(l.p->audio_ref, 0);
    EXPECT_EQ(mprj_refts2gts(l.p, 6000), 5000);
    // cam mts 10500 is refts 6000, gts 5000; back again.
    EXPECT_EQ(mprj_mts2gts(l.p, 2, 10500), 5000);
    EXPECT_EQ(mprj_gts2mts(l.p, 2, 5000), 10500);
    EXPECT_EQ(mprj_mts2gts(l.p, 0, 1234), 1234);
    EXPECT_EQ(mprj_gts2mts(l.p, 0, 1234), 1234);
    EXPECT_DOUBLE_EQ(mprj_get_speed_ratio(l.p, 0), 1.0);
    EXPECT_DOUBLE_EQ(mprj_get_speed_ratio(l.p, 2), 2.0);
    // "other" has no points: slope 0.
    EXPECT_DOUBLE_EQ(mprj_get_speed_ratio(l.p, 1), 0.0);
}

TEST(MediaProject, WithoutAudioReferenceReferenceTimeIsGlobalTime) {
    FakeMakersScope makers;
    Loaded l(journal("<mstart channel=\"0\" mid=\"cam\" mts=\"100\" refts=\"0\"/>\n"
                     "<tref refts=\"1000\"><m2ref channel=\"0\" format=\"i32\" value=\"-101\"/></tref>\n"));
    // cam: (0, 100), (1000, 1101): slope 1.001.
    EXPECT_EQ(l.p->audio_ref, -1);
    EXPECT_EQ(mprj_refts2gts(l.p, 777), 777);
    EXPECT_EQ(mprj_gts2mts(l.p, 0, 500), 600);
    // Back: 500 * 1000 / 1001 = 499.5, truncated.
    EXPECT_EQ(mprj_mts2gts(l.p, 0, 600), 499);
    EXPECT_DOUBLE_EQ(mprj_get_speed_ratio(l.p, 0), 1.001);
}

TEST(MediaProject, SpeedRatioOfAReferenceWithoutFitIsTheTracksOwn) {
    FakeMakersScope makers;
    Loaded l(journal("<mstart angle=\"1\" mid=\"ref\" audioref=\"yes\"/>\n"
                     "<mstart channel=\"1\" mid=\"cam\" mts=\"0\" refts=\"0\"/>\n"
                     "<tref refts=\"1000\"><m2ref channel=\"1\" format=\"i32\" value=\"-1000\"/></tref>\n"));
    // cam: (0, 0), (1000, 2000); the reference has no points.
    double ratio = mprj_get_speed_ratio(l.p, 1);
    EXPECT_TRUE(std::isfinite(ratio));
    EXPECT_DOUBLE_EQ(ratio, 2.0);
}

TEST(MediaProject, ImageSourcesAreDistinctAndOnlyFromCompositionProperties) {
    FakeMakersScope makers;
    Loaded l(journal("<image src=\"mid:top-level\"/>\n"
                     "<first><video><flt name=\"logo\"><props><image src=\"mid:a\"/></props></flt></video></first>\n"
                     "<switch refts=\"10\"><video><dest><flt name=\"cockpit\"><inputs>"
                     "<flt name=\"image\"><props><image src=\"mid:b\"/><image src=\"mid:a\"/></props></flt>"
                     "</inputs><image src=\"mid:outside-props\"/>"
                     "<props><image src=\"has space\"/><image/><image src=\"res:x.png\"/></props></flt></dest></video></switch>\n"
                     "<mark refts=\"11\"><props><image src=\"mid:mark\"/></props></mark>\n"));
    ASSERT_EQ(l.p->image_count, 4);
    EXPECT_STREQ(l.p->image_srcs[0], "mid:a");
    EXPECT_STREQ(l.p->image_srcs[1], "mid:b");
    EXPECT_STREQ(l.p->image_srcs[2], "has space");
    EXPECT_STREQ(l.p->image_srcs[3], "res:x.png");
    EXPECT_EQ(l.p->last_switch, 10);
    Loaded none(journal("<first><video><flt name=\"logo\"><props><image src=\"mid:a\"/></props></flt></video></first>"),
                MPRJ_LOAD_TIME_REFERENCES);
    EXPECT_EQ(none.p->image_count, 0);
}

TEST(MediaProject, SwitchesStartAtTheReferenceStart) {
    FakeMakersScope makers;
    // The session starts on black: the first video entry is empty at the
    // reference start, and the first switch is kept.
    Loaded l(journal("<refstart refts=\"100\"/>\n"
                     "<first><audio><input channel=\"0\" gain=\"0.5\"/></audio></first>\n"
                     "<switch refts=\"200\"><video><dest><flt name=\"input\" channel=\"1\"/></dest>"
                     "<tran><flt name=\"crossfade\"/></tran></video><audio><input channel=\"1\" mute=\"yes\"/></audio></switch>\n"
                     "<switch refts=\"300\"><video><dest><flt name=\"input\" channel=\"0\"/></dest></video></switch>\n"
                     "<refstop refts=\"400\"/>\n"));
    ASSERT_EQ(l.p->video_count, 3);
    EXPECT_EQ(l.p->video_switches[0].refts, 100);
    EXPECT_EQ(l.p->video_switches[0].dest, nullptr);
    EXPECT_EQ(l.p->video_switches[1].refts, 200);
    EXPECT_EQ(describe(l.p->video_switches[1].dest), "input#1");
    EXPECT_EQ(describe(l.p->video_switches[1].tran), "crossfade");
    EXPECT_EQ(describe(l.p->video_switches[2].dest), "input#0");
    EXPECT_EQ(l.p->video_switches[2].tran, nullptr);
    ASSERT_EQ(l.p->audio_count, 2);
    EXPECT_EQ(l.p->audio_switches[0].refts, 100);
    EXPECT_EQ(describe(l.p->audio_switches[0].inputs), "0/0.5/-1");
    EXPECT_EQ(l.p->audio_switches[1].refts, 200);
    EXPECT_EQ(describe(l.p->audio_switches[1].inputs), "1/-/1");
    EXPECT_EQ(l.p->last_switch, 300);
    Loaded without(journal("<switch refts=\"200\"><video><dest><flt name=\"input\" channel=\"1\"/></dest></video></switch>"),
                   MPRJ_LOAD_TIME_REFERENCES | MPRJ_LOAD_IMAGE_SOURCES);
    EXPECT_EQ(without.p->video_count, 0);
    EXPECT_EQ(without.p->audio_count, 0);
    EXPECT_EQ(without.p->refstart, INT64_MIN);
    EXPECT_EQ(without.p->last_switch, 200);
}

TEST(MediaProject, JournalStillBeingWrittenKeepsWhatIsComplete) {
    FakeMakersScope makers;
    std::string text = journal("<refstart refts=\"0\"/>\n<mstart angle=\"1\" mid=\"a\" mts=\"0\"/>\n"
                               "<switch refts=\"10\"><video><dest><flt name=\"input\" channel=\"0\"/></dest></video></switch>\n"
                               "<tref refts=\"20\"><m2ref angle=\"1\" format=\"i32\" value=\"0\"/></tref>\n"
                               "<switch refts=\"30\"><video><dest><flt name=\"input\" channel=\"1\"/></dest></video></switch>\n"
                               "<mstart angle=\"2\" mid=\"b\" mts=\"0\"/>\n<switch refts=\"40\"><video><dest><flt name=\"in");
    text.resize(text.size() - std::string("</qvjrnl>\n").size());
    Loaded l(text, MPRJ_LOAD_ALL, false);
    EXPECT_EQ(l.rc, 0);
    EXPECT_EQ(l.p->refstop, INT64_MIN);
    EXPECT_EQ(l.p->tracks->count, 2);
    EXPECT_EQ(l.points(0), (std::vector<mtt_point>{{20, 20}}));
    ASSERT_EQ(l.p->video_count, 3);
    EXPECT_EQ(l.p->video_switches[2].refts, 30);
    // The switch at 40 was cut before its end: the journal reads as if it
    // ended before it, so the last switch is the last one the project has.
    EXPECT_EQ(l.p->last_switch, 30);
}

TEST(MediaProject, JournalDeclaringEntitiesIsRefused) {
    FakeMakersScope makers;
    // 22 KB: an entity of 10,000 characters referenced 4,000 times by the
    // mids of the track starts.
    std::string mids;
    for (int i = 0; i < 100; i++)
        mids += "&e;";
    std::string body;
    for (int i = 0; i < 40; i++)
        body += "<mstart angle=\"" + std::to_string(i % 4 + 1) + "\" mid=\"" + mids + "\"/>\n";
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<!DOCTYPE qvjrnl [<!ENTITY e \"" +
                       std::string(10000, 'x') + "\">]>\n<qvjrnl version=\"2.0\">\n" + body +
                       "<switch refts=\"10\"><video><dest><flt name=\"input\" channel=\"0\"/></dest></video></switch>\n"
                       "</qvjrnl>\n";
    Loaded l(text);
    EXPECT_EQ(l.rc, CWU_ERR_FILE_NOT_FOUND);
    EXPECT_TRUE(kv_err_trace_has({"mprj: cannot open file '" + l.path + "'",
                                  l.path + " declares entities: refused"}))
        << kv_err_trace_text();
    EXPECT_EQ(l.p->tracks->count, 0);
    EXPECT_EQ(l.p->video_count, 0);
    EXPECT_EQ(jr_open_file(l.path.c_str()), nullptr);
}

TEST(MediaProject, HugeIndexesAreKeysNotSizes) {
    FakeMakersScope makers;
    Loaded l(journal("<mstart angle=\"2000000000\" mid=\"a\" mts=\"5\"/>\n"
                     "<mstart channel=\"2147483647\" mid=\"b\" mts=\"6\"/>\n"
                     "<mstart angle=\"-2147483648\" mid=\"c\"/>\n"
                     "<tref refts=\"100\"><m2ref angle=\"2000000000\" format=\"i32\" value=\"95\"/>"
                     "<m2ref channel=\"2147483647\" format=\"i32\" value=\"94\"/></tref>\n"));
    ASSERT_EQ(l.p->tracks->count, 2);
    EXPECT_EQ(l.track(0)->channel, 1999999999);
    EXPECT_EQ(l.points(0), (std::vector<mtt_point>{{100, 5}}));
    EXPECT_EQ(l.points(1), (std::vector<mtt_point>{{100, 6}}));
}

// Six hours with sparse time references: the reference camera at nominal
// speed and a second camera 1.0001 times as fast, both with a tref every 30
// minutes, and a played file that is paused for most of three hours.
TEST(MediaProject, SixHourSessionWithSparseTimeReferences) {
    FakeMakersScope makers;
    const int64_t R = 5000000;                   // reference start
    const int64_t half_hour = 1800000000;        // 1.8e9 us
    const int64_t fast_step = 1800180000;        // 1.8e9 * 1.0001
    std::string body = "<refstart refts=\"5000000\"/>\n"
                       "<mstart angle=\"1\" mid=\"cam1\" mts=\"0\" audioref=\"yes\"/>\n"
                       "<mstart angle=\"2\" mid=\"cam2\" mts=\"100000\"/>\n"
                       "<mstart channel=\"2\" mid=\"clip\" its=\"0\" mts=\"0\" refts=\"5000000\" live=\"no\"/>\n";
    for (int k = 0; k <= 12; k++) {
        int64_t refts = R + k * half_hour;
        int64_t cam1 = k * half_hour;
        int64_t cam2 = 100000 + k * fast_step;
        // The writer's value: refts - mts, cut to 32 bits.
        int32_t v1 = int32_t(uint32_t(uint64_t(refts - cam1)));
        int32_t v2 = int32_t(uint32_t(uint64_t(refts - cam2)));
        body += "<tref refts=\"" + std::to_string(refts) + "\"><m2ref angle=\"1\" format=\"i32\" value=\"" +
                std::to_string(v1) + "\"/><m2ref angle=\"2\" format=\"i32\" value=\"" + std::to_string(v2) + "\"/>";
        // The clip played 30 minutes in the three hours after the start.
        if (k == 6)
            body += "<m2ref channel=\"2\" format=\"i32\" value=\"" +
                    std::to_string(int32_t(uint32_t(uint64_t(refts - half_hour)))) + "\"/>";
        body += "</tref>\n";
    }
    body += "<refstop refts=\"" + std::to_string(R + 12 * half_hour) + "\"/>\n";
    MediaProjectW w;
    TempDir dir;
    std::string path = dir.write("six-hours.qvjrnl", journal(body));
    ASSERT_TRUE(xmllint_accepts(path));
    fflush(stderr);
    testing::internal::CaptureStderr();
    MediaProjectWError error;
    w.loadJournalFile(path, &error);
    std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.code, 0);
    // Each 30-minute step is beyond the 500 s the reader expects between
    // time references: 12 steps of each camera and the clip's one are
    // reported (and applied).
    size_t warnings = 0;
    for (size_t at = output.find("unexpected delta_mts"); at != std::string::npos;
         at = output.find("unexpected delta_mts", at + 1))
        warnings++;
    EXPECT_EQ(warnings, 25u);
    ASSERT_EQ(w.tracks().size(), 3u);
    mprj *p = w.project();
    EXPECT_EQ(p->tracks->count, 3);
    // cam1 (audio reference): points (R + k * 1.8e9, k * 1.8e9), so
    // gts = refts - R everywhere.
    EXPECT_EQ(w.startGTS(), 0);
    EXPECT_EQ(w.stopGTS(), 12 * half_hour);
    EXPECT_EQ(w.refts2gts(R + 7 * half_hour + 123), 7 * half_hour + 123);
    // cam2 at gts 45 min (refts R + 2.7e9), half way between its points 1
    // and 2: 100000 + 1800180000 + 900090000.
    EXPECT_EQ(w.gts2mts(2700000000LL, 1), 2700370000LL);
    EXPECT_EQ(w.mts2gts(2700370000LL, 1), 2700000000LL);
    // The clip: points (R, 0) and (R + 3 h, 1.8e9). At gts 2 h the media
    // time is 7.2e9 * 1.8e9 / 1.08e10 = 1.2e9; the product 1.296e19 does
    // not fit 64 bits.
    EXPECT_EQ(w.gts2mts(7200000000LL, 2), 1200000000LL);
    EXPECT_EQ(w.mts2gts(1200000000LL, 2), 7200000000LL);
    // After its last point the clip runs with slope 1.
    EXPECT_EQ(w.gts2mts(11000000000LL, 2), 1800000000LL + 11000000000LL - 10800000000LL);
    // The fits over six hours: squares of deviations up to (1.08e10)^2.
    EXPECT_DOUBLE_EQ(mprj_get_speed_ratio(p, 0), 1.0);
    // The points lie on the line; the fitted end point can be off by the
    // truncation of one microsecond.
    EXPECT_NEAR(mprj_get_speed_ratio(p, 1), 1.0001, 1e-10);
    mtt_fit fit;
    mtt_get_linear_fit(mprj_get_track(p, 1)->time_table, &fit);
    EXPECT_LE(fit.err_max, 1);
}

TEST(MediaProjectW, MissingFileGivesTheLoadError) {
    FakeMakersScope makers;
    TempDir dir;
    MediaProjectW w;
    MediaProjectWError error;
    w.loadJournalFile(dir.path + "/missing.qvjrnl", MediaProjectWLoadAll, &error);
    EXPECT_EQ(error.domain, "MediaProjectW");
    EXPECT_EQ(error.code, -1028);
    EXPECT_EQ(error.localizedDescription, "cannot load journal");
    EXPECT_TRUE(w.tracks().empty());
    EXPECT_TRUE(w.imageUrls().empty());
    EXPECT_EQ(w.startRefTS(), INT64_MIN);
    EXPECT_EQ(w.startGTS(), INT64_MIN);
    EXPECT_EQ(w.stopGTS(), INT64_MIN);
    w.loadJournalFile(dir.path + "/missing.qvjrnl", nullptr);
}

TEST(MediaProjectW, PublishesTracksAndImageUrls) {
    FakeMakersScope makers;
    TempDir dir;
    std::string path = dir.write(
        "j.qvjrnl",
        journal("<mstart angle=\"1\" hostname=\"h1\" mid=\"m1\" mts=\"40\" its=\"3\" live=\"yes\" audioref=\"yes\"/>\n"
                "<mstart channel=\"4\" mid=\"m2\" video=\"no\" live=\"no\"/>\n"
                "<first><video><flt name=\"image\"><props>"
                "<image src=\"mid:a%20b\"/><image src=\"has space\"/><image src=\"1x:y\"/><image src=\"%zz\"/>"
                "<image src=\"file:///x/%23abc.png\"/><image src=\"../rel/logo.png\"/>"
                "<image src=\"http://[::1]:80/l.png\"/><image src=\"a#b#c\"/><image src=\"\"/>"
                "</props></flt></video></first>\n"));
    ASSERT_TRUE(xmllint_accepts(path));
    MediaProjectW w;
    MediaProjectWError error;
    w.loadJournalFile(path, MediaProjectWLoadImageSources, &error);
    EXPECT_EQ(error.code, 0);
    ASSERT_EQ(w.tracks().size(), 2u);
    const MediaTrackW &t1 = *w.tracks()[0];
    EXPECT_EQ(t1.mid(), "m1");
    EXPECT_EQ(t1.hostname(), "h1");
    EXPECT_EQ(t1.channel(), 0);
    EXPECT_EQ(t1.startMTS(), 40);
    EXPECT_EQ(t1.startITS(), 3);
    EXPECT_TRUE(t1.audioRef() && t1.hasAudio() && t1.hasVideo() && t1.isLive());
    const MediaTrackW &t2 = *w.tracks()[1];
    EXPECT_EQ(t2.hostname(), std::nullopt);
    EXPECT_EQ(t2.channel(), 4);
    EXPECT_FALSE(t2.hasVideo() || t2.isLive() || t2.audioRef());
    EXPECT_EQ(w.imageUrls(), (std::vector<std::string>{"mid:a%20b", "file:///x/%23abc.png", "../rel/logo.png",
                                                       "http://[::1]:80/l.png"}));
    // The wrapper's tracks keep their tracks alive on their own.
    std::shared_ptr<MediaTrackW> kept = w.tracks()[0];
    w.loadJournalFile(dir.path + "/gone.qvjrnl", &error);
    EXPECT_TRUE(w.tracks().empty());
    EXPECT_EQ(kept->mid(), "m1");
    MediaTrackW empty;
    EXPECT_EQ(empty.mid(), std::nullopt);
    empty.setTrack(kept->track());
    EXPECT_EQ(empty.channel(), 0);
    EXPECT_EQ(empty.track(), kept->track());
}

} // namespace
