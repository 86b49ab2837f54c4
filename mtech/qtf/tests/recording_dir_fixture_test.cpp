// Recording directories made from FFmpeg's segment muxer: the tracks walk
// every sample of every segment, against ffprobe's packets of the segment
// files; a running recording answers not yet at the end of what is written
// and goes on when more is written; the segmented source's index rules and
// its purge.
#include "kv_fixture.h"
#include "cwutil_err.h"
#include "qtf_frag.h"
#include "qtf_reader_file.h"
#include "qtf_source_seg.h"
#include "qtf_test_util.h"
#include "cwutil_file.h"
#include "qtf_track.h"
#include "qtf_track_aac.h"
#include "qtf_track_avc.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace qtf_test;

namespace {

// A sample as ffprobe reports it. The position is the byte offset in its own segment file, dts
// runs on across segments, and cts is the offset pts - dts, not an absolute time.
struct expected_sample {
    long long pos, size, dts, cts;
    bool sync;
    std::string file; // segment name
};

// The same fields as the track's cursor gives them, kept in the same units so that expect_same can
// compare them one by one.
struct walked {
    long long pos, size, dts, cts;
    bool sync;
    std::string file;
};

// A file that cannot be opened reads as an empty string, so callers check the content and not an
// error.
std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The name of the segment whose samples a segmented track hands out now.
std::string current_segment(qtf_track *t) {
    // The cast holds just for a track whose source is a segmented one. A negative entry means that
    // no segment is selected, and the name is then empty.
    const qtf_source_seg *s = reinterpret_cast<const qtf_source_seg *>(t->source);
    return s->_seg_entry >= 0 ? s->segs[s->_seg_entry].name : "";
}

// The segment names and durations listed in a seg-index.
std::vector<std::pair<std::string, long long>> index_segments(const std::string &index) {
    std::vector<std::pair<std::string, long long>> out;
    std::istringstream in(read_all(index));
    std::string line;
    // The first line carries the time scale and start times, not a segment, so it is read and
    // dropped.
    std::getline(in, line);
    while (std::getline(in, line)) {
        // In "seg=0000.mov;d=90000" the second mark is at 12, so the name is the 8 characters from
        // 4 and the duration starts at 15. A line without both marks is left out.
        size_t s = line.find("seg="), d = line.find(";d=");
        if (s == 0 && d != std::string::npos)
            out.push_back({line.substr(4, d - 4), std::stoll(line.substr(d + 3))});
    }
    return out;
}

// ffprobe's packets of the track folder's segments, one after the other,
// with decode times continued across segments.
std::vector<expected_sample> ffprobe_track(const std::string &tdir) {
    std::vector<expected_sample> out;
    long long base = 0;
    for (const auto &seg : index_segments(tdir + "/seg-index")) {
        const std::string path = tdir + "/" + seg.first;
        // Edit lists are ignored so that ffprobe reports the times and samples as stored, without
        // the shifts an edit would bring.
        std::string csv = kv_run_capture(
            "ffprobe -v error -ignore_editlist 1 -show_entries packet=pos,size,dts,pts,flags "
            "-of csv=p=0:nk=0 " +
            kv_shell_quote(path));
        std::istringstream in(csv);
        std::string line;
        long long first = LLONG_MIN;
        while (std::getline(in, line)) {
            // pts=..,dts=..,size=..,pos=..,flags=..
            std::map<std::string, std::string> f;
            std::istringstream parts(line);
            std::string part;
            // Fields are split by name and not by position, so the order in which ffprobe prints
            // them does not matter.
            while (std::getline(parts, part, ',')) {
                size_t eq = part.find('=');
                if (eq != std::string::npos) f[part.substr(0, eq)] = part.substr(eq + 1);
            }
            long long dts = std::stoll(f["dts"]);
            // The first decode time of a segment is subtracted from all its packets, so each
            // segment starts at base whatever its own clock says. LLONG_MIN marks that no packet
            // has been seen yet.
            if (first == LLONG_MIN) first = dts;
            out.push_back({std::stoll(f["pos"]), std::stoll(f["size"]), base + dts - first,
                           std::stoll(f["pts"]) - dts, f["flags"][0] == 'K', seg.first});
        }
        // The next segment starts after the duration given in the index and not after the last
        // packet. With d=90000 for the first segment, the second one's first packet gets 90000.
        base += seg.second;
    }
    return out;
}

// Steps while the track answers 1, continuing the decode time in *dts.
int walk(qtf_track *t, std::vector<walked> *out, long long *dts) {
    // The result that ends the loop is returned for the caller to judge: 0 at the end of the
    // recording, 2 when more may still be written, negative on an error. Samples are appended and
    // *dts carries on, so a walk that stopped at 2 can be resumed with the same arguments.
    int rc;
    while ((rc = t->sample_next(t)) == 1) {
        const qtf_frag *f = t->frag;
        // The cursor reads the open segment's stream.
        const qtf_source_seg *s = reinterpret_cast<const qtf_source_seg *>(t->source);
        EXPECT_TRUE(s->_seg && f->file == s->_seg->file);
        out->push_back(
            {f->offset, f->size, *dts, f->composition_offset, f->sync, current_segment(t)});
        *dts += f->duration;
    }
    return rc;
}

void expect_same(const std::vector<walked> &got, const std::vector<expected_sample> &want,
                 const std::string &what) {
    // The sizes must match before the loop, which uses one index for both lists. The asserts then
    // stop at the first sample that differs.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); i++) {
        ASSERT_EQ(got[i].file, want[i].file) << what << " sample " << i;
        ASSERT_EQ(got[i].pos, want[i].pos) << what << " sample " << i;
        ASSERT_EQ(got[i].size, want[i].size) << what << " sample " << i;
        ASSERT_EQ(got[i].dts, want[i].dts) << what << " sample " << i;
        ASSERT_EQ(got[i].cts, want[i].cts) << what << " sample " << i;
        ASSERT_EQ(got[i].sync, want[i].sync) << what << " sample " << i;
    }
}

// A folder of its own for each test, removed with all its content at the end of the scope.
// Whatever still works inside it has to be declared after it, so that it is destroyed first.
struct temp_dir {
    std::string path;
    temp_dir() {
        char tmpl[] = "/tmp/qtf_recdir_XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "";
    }
    // The negation under the void cast discards the result of system without a warning; GCC warns
    // about a plain cast where the function is marked as one whose result must be used.
    ~temp_dir() { (void)!system(("rm -rf " + kv_shell_quote(path)).c_str()); }
};

// The target must not exist yet: cp -r would otherwise put the copy inside it, one level too deep.
// Tests change the copies and leave the fixtures as they are.
void copy_dir(const std::string &from, const std::string &to) {
    ASSERT_EQ(system(("cp -r " + kv_shell_quote(from) + " " + kv_shell_quote(to)).c_str()), 0);
}

// Holds the write lock of files from a child process, as the recorder does
// (the lock query does not see a lock of the querying process itself).
struct lock_holder {
    FILE *child = nullptr;
    std::string release;
    explicit lock_holder(const std::vector<std::string> &paths, const std::string &dir) {
        // The appearance of this file tells the child to end. A second holder in the same folder
        // would find it there and let go at once, so each one needs a folder of its own.
        release = dir + "/.release";
        // The script stands in single quotes for the shell, so it uses double quotes inside. It
        // opens the files without creating them, so they have to exist, and it prints its line
        // after all locks are taken.
        std::string cmd = "python3 -c 'import fcntl,os,sys,time\n"
                          "fds=[os.open(p,os.O_RDWR) for p in sys.argv[2:]]\n"
                          "[fcntl.lockf(fd,fcntl.LOCK_EX) for fd in fds]\n"
                          "print(\"locked\",flush=True)\n"
                          "while not os.path.exists(sys.argv[1]): time.sleep(0.01)\n' " +
                          kv_shell_quote(release);
        // The release file is the script's first argument, and the files to lock are all the ones
        // after it.
        for (const auto &p : paths)
            cmd += " " + kv_shell_quote(p);
        child = popen(cmd.c_str(), "r");
        char line[32] = {0};
        // Reading the child's line blocks until the locks are held, so a test may rely on them as
        // soon as the constructor is done.
        if (!child || !fgets(line, sizeof line, child) || std::string(line) != "locked\n") {
            ADD_FAILURE() << "lock holder did not start";
        }
    }
    void unlock() {
        if (!child) return;
        std::ofstream(release) << "";
        // pclose waits for the child to exit, and its locks go with the process, so they are gone
        // when unlock returns. Clearing child makes the destructor's second call do nothing.
        pclose(child);
        child = nullptr;
    }
    ~lock_holder() { unlock(); }
};

std::string recordings() {
    return kv_fixture_path("recordings");
}

// Opens a recording folder with the same call as a movie file and collects its tracks. Each track
// is a reference that the destructor gives back, before it releases the reader. Failures are
// reported with EXPECT, as ASSERT cannot be used in a constructor.
struct rec {
    qtf_reader_file *r = qtf_reader_file_create();
    std::vector<qtf_track *> tracks;
    explicit rec(const std::string &path) {
        EXPECT_EQ(qtf_reader_file_open(r, path.c_str()), 0) << trace_text();
        qtf_track *t;
        while (r->z.track_get_next(&r->z, &t) == 1)
            tracks.push_back(t);
    }
    ~rec() {
        for (auto *t : tracks)
            cwu_obj_release(t);
        cwu_obj_release(r);
    }
};

// The order is that in which the reader hands out the tracks, as the tests use one index for both:
// 0 is the video track and 1 the audio track.
const char *const TRACK_NAMES[] = {"cam1", "mic"};

} // namespace

TEST(RecordingDirectory, FinishedRecordingWalksEverySegmentSampleExact) {
    ASSERT_TRUE(kv_fixture_exists("recordings/list"));
    const std::string dir = recordings() + "/finished.qvvideo";
    // No process holds the recording's lock here, so the end of the index is the end of the
    // recording and the walk ends with 0 and not with 2.
    rec r(dir);
    ASSERT_EQ(r.tracks.size(), 2u);
    EXPECT_EQ(r.tracks[0]->type, QTF_TRACK_AVC);
    EXPECT_EQ(r.tracks[1]->type, QTF_TRACK_AAC);
    for (size_t i = 0; i < 2; i++) {
        qtf_track *t = r.tracks[i];
        const std::string tdir = dir + "/" + TRACK_NAMES[i];
        std::vector<walked> got;
        long long dts = 0;
        EXPECT_EQ(walk(t, &got, &dts), 0) << TRACK_NAMES[i] << trace_text();
        // Stepping again at the end must answer 0 again and not start over or fail.
        EXPECT_EQ(t->sample_next(t), 0);
        ASSERT_TRUE(t->opened);
        EXPECT_EQ(t->time_scale, i == 0 ? 90000 : 48000);
        EXPECT_EQ(t->start_pts.num, 0);
        EXPECT_EQ(t->start_pts.den, t->time_scale);
        expect_same(got, ffprobe_track(tdir), TRACK_NAMES[i]);
    }
    // The codec information comes from the first segment.
    auto *v = reinterpret_cast<qtf_track_avc *>(r.tracks[0]);
    EXPECT_EQ(v->pic_width, 320);
    EXPECT_EQ(v->pic_height, 240);
    EXPECT_GT(v->sps_size, 0);
    auto *a = reinterpret_cast<qtf_track_aac *>(r.tracks[1]);
    EXPECT_EQ(a->sample_rate, 48000);
    EXPECT_EQ(a->nb_of_channels, 1);
    // The size is asserted first because the next check reads from the array. The object type is
    // the top five bits of the first byte: 0x11 >> 3 gives 2.
    ASSERT_GE(a->asc_size, 2);
    EXPECT_EQ(a->asc[0] >> 3, 2); // AAC LC
    // The same lookup as for a single movie also answers for a recording folder.
    EXPECT_STREQ(qtf_reader_get_metadata(&r.r->z, "com.ambervox.media-id"), "rec-m1");
    EXPECT_STREQ(qtf_reader_get_metadata(&r.r->z, "com.ambervox.channel"), "2");
}

TEST(RecordingDirectory, RunningRecordingAnswersNotYetAndGoesOnWhenMoreIsWritten) {
    ASSERT_TRUE(kv_fixture_exists("recordings/list"));
    temp_dir tmp;
    const std::string dir = tmp.path + "/running.qvvideo";
    copy_dir(recordings() + "/running.qvvideo", dir);
    // The lock makes the recording count as running, so the end of the index answers 2. It is
    // declared after tmp, so the child is told to end while the folder for its release file still
    // exists.
    lock_holder lock({dir + "/cam1/rec-lock", dir + "/mic/rec-lock"}, tmp.path);
    rec r(dir);
    ASSERT_EQ(r.tracks.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(TRACK_NAMES[i]);
        qtf_track *t = r.tracks[i];
        const std::string tdir = dir + "/" + TRACK_NAMES[i];
        const std::string rest = recordings() + "/running.rest/" + TRACK_NAMES[i];
        // The finished recording holds the full content of the running one, so it gives the
        // samples expected once the missing rest has been added.
        std::vector<expected_sample> want =
            ffprobe_track(recordings() + "/finished.qvvideo/" + TRACK_NAMES[i]);
        std::vector<walked> got;
        long long dts = 0;
        // What is listed: all segments but the last two.
        EXPECT_EQ(walk(t, &got, &dts), 2) << trace_text();
        // Asking again with nothing new written must answer not yet once more, without an error
        // and without taking the recording for finished.
        EXPECT_EQ(walk(t, &got, &dts), 2);
        const size_t listed = got.size();
        EXPECT_GT(listed, 0u);
        EXPECT_LT(listed, want.size());
        // The recorder finishes the line being written and the last segment.
        const std::string full_index = read_all(rest + "/seg-index");
        const std::string index = read_all(tdir + "/seg-index");
        // The index so far must be the exact beginning of the full one, or adding the remainder
        // from index.size() on would not continue it. A line that was cut in the middle is
        // completed in the same way.
        ASSERT_EQ(full_index.compare(0, index.size(), index), 0);
        auto segs = index_segments(rest + "/seg-index");
        const std::string last = segs.back().first;
        // The segment is written before the index line that makes it visible, so a reader that
        // finds the line also finds the whole file.
        std::ofstream(tdir + "/" + last, std::ios::binary) << read_all(rest + "/" + last);
        std::ofstream(tdir + "/seg-index", std::ios::binary | std::ios::app)
            << full_index.substr(index.size());
        // Every segment is listed by now, but the lock is still held, so the walk goes through the
        // new samples and then answers 2 again.
        EXPECT_EQ(walk(t, &got, &dts), 2) << trace_text();
        EXPECT_GT(got.size(), listed);
        // The samples of all three walks are in one list, so a sample repeated or lost where a
        // walk resumed would show up here.
        expect_same(got, want, TRACK_NAMES[i]);
    }
    // The recording ends.
    lock.unlock();
    // With the lock gone the same position that answered 2 now answers 0.
    for (auto *t : r.tracks)
        EXPECT_EQ(t->sample_next(t), 0) << trace_text();
}

TEST(SegmentedSource, IndexWithoutSegmentsWaitsWhileRecordingThenFails) {
    ASSERT_TRUE(kv_fixture_exists("recordings/list"));
    temp_dir tmp;
    const std::string tdir = tmp.path + "/cam1";
    ASSERT_EQ(mkdir(tdir.c_str(), 0700), 0);
    // The lock file has to be there before the holder starts, which opens it without creating it.
    std::ofstream(tdir + "/rec-lock") << "";
    qtf_source_seg *s = qtf_source_seg_create();
    qtf_source_seg_set_path(s, tdir.c_str());
    {
        lock_holder lock({tdir + "/rec-lock"}, tmp.path);
        // No index yet, then only its first line.
        EXPECT_EQ(s->z.open(&s->z), 2);
        std::ofstream(tdir + "/seg-index") << "timescale=90000;pts=3003;d2p=3003\n";
        EXPECT_EQ(s->z.open(&s->z), 2);
        // The first line is taken over although the open still answers 2, so these values are
        // known before any segment is listed.
        EXPECT_EQ(s->z.time_scale, 90000);
        EXPECT_EQ(s->z.start_pts.num, 3003);
        EXPECT_EQ(s->z.start_d2p, 3003);
    }
    // The holder has gone with its scope. Nothing more can be written now, so an index without
    // segments turns from a reason to wait into an error.
    EXPECT_EQ(s->z.open(&s->z), CWU_ERR_BAD_FORMAT);
    EXPECT_TRUE(trace_has("unexpected segment eof"));
    cwu_obj_release(s);
}

TEST(SegmentedSource, IndexRules) {
    ASSERT_TRUE(kv_fixture_exists("recordings/list"));
    const std::string cam = recordings() + "/finished.qvvideo/cam1";
    // The path cases name a segment file that does exist, so they are refused for the form of the
    // name and not because nothing is found. A segment that is missing under a proper name is
    // skipped instead, and the walk goes on with the next.
    struct {
        const char *what;
        std::string index;
        int rc; // of the first sample step
        const char *message;
        int segments; // segments walked when the walk succeeds
    } cases[] = {
        {"all", "timescale=90000\nseg=0000.mov;d=90000\nseg=0001.mov;d=90000\n", 1, nullptr, 2},
        {"missing one skipped",
         "timescale=90000\nseg=0000.mov;d=90000\nseg=gone.mov;d=90000\nseg=0002.mov;d=9\n", 1,
         nullptr, 2},
        {"no duration", "timescale=90000\nseg=0000.mov;d=90000\nseg=0002.mov\n", 1,
         "bad line format in index file (no duration)", 1},
        {"no seg", "timescale=90000\nd=90000\n", CWU_ERR_BAD_FORMAT,
         "bad line format in index file (no seg)", 0},
        {"outside the folder", "timescale=90000\nseg=../cam1/0000.mov;d=90000\n",
         CWU_ERR_BAD_FORMAT, "(bad seg name)", 0},
        {"absolute", "timescale=90000\nseg=" + cam + "/0000.mov;d=90000\n", CWU_ERR_BAD_FORMAT,
         "(bad seg name)", 0},
        {"no time scale", "pts=0\nseg=0000.mov;d=90000\n", CWU_ERR_BAD_FORMAT,
         "undefined timescale", 0},
        {"other time scale", "timescale=30000\nseg=0000.mov;d=90000\n", CWU_ERR_BAD_FORMAT,
         "is not the index's", 0},
        {"no first line", "", CWU_ERR_BAD_FORMAT, "missing first line", 0},
        {"line too long", "timescale=90000;x=" + std::string(5000, 'x') + "\n", CWU_ERR_BAD_FORMAT,
         "line too long in index file", 0},
        {"empty line", "timescale=90000\n\nseg=0000.mov;d=90000\n", CWU_ERR_BAD_FORMAT,
         "bad format", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir tmp;
        const std::string tdir = tmp.path + "/cam1";
        copy_dir(cam, tdir);
        // Opening for writing empties the copied index, so the case's text replaces it. The
        // segment files all stay, listed or not.
        std::ofstream(tdir + "/seg-index", std::ios::binary) << c.index;
        qtf_source_seg *s = qtf_source_seg_create();
        qtf_source_seg_set_path(s, tdir.c_str());
        qtf_track *t = &qtf_track_avc_create()->z;
        _qtf_track_set_source(t, &s->z);
        // The track holds its own reference to the source from here on, so the test can give up
        // its own and release just the track at the end.
        cwu_obj_release(s);
        std::vector<walked> got;
        long long dts = 0;
        int rc = walk(t, &got, &dts);
        // An rc of 1 without a message means a walk to the very end. An rc of 1 with a message
        // means that the first step succeeds and a later one fails, as in "no duration", where one
        // segment is walked before the bad line.
        if (c.rc == 1 && !c.message) {
            EXPECT_EQ(rc, 0) << trace_text();
        } else {
            EXPECT_LT(rc, 0);
            if (c.message) EXPECT_TRUE(trace_has(c.message)) << trace_text();
        }
        std::set<std::string> files;
        for (const auto &w : got)
            files.insert(w.file);
        // Counting distinct names shows how far the walk came, however many samples a segment has.
        EXPECT_EQ(static_cast<int>(files.size()), c.segments);
        if (std::string(c.what) == "missing one skipped") EXPECT_TRUE(files.count("0002.mov"));
        cwu_obj_release(t);
    }
}

TEST(SegmentedSource, PurgeDeletesConsumedSegmentsOnly) {
    ASSERT_TRUE(kv_fixture_exists("recordings/list"));
    temp_dir tmp;
    const std::string tdir = tmp.path + "/cam1";
    copy_dir(recordings() + "/finished.qvvideo/cam1", tdir);
    // The made-up durations give simple times: the segments cover 0 to 100, 100 to 200 and 200 to
    // 300. Purging goes by these and not by the real length of the media.
    std::ofstream(tdir + "/seg-index", std::ios::binary)
        << "timescale=90000;pts=0;d2p=0\nseg=0000.mov;d=100\nseg=0001.mov;d=100\n"
           "seg=0002.mov;d=100\n";
    qtf_source_seg *s = qtf_source_seg_create();
    qtf_source_seg_set_path(s, tdir.c_str());
    qtf_track *t = qtf_track_create();
    _qtf_track_set_source(t, &s->z);
    int rc;
    // Walks up to the first sample of the last segment, which leaves the first two consumed and
    // the third one open.
    while ((rc = t->sample_next(t)) == 1)
        if (current_segment(t) == "0002.mov") break;
    // A loop that ran out without reaching the segment leaves 0 or an error in rc and fails here.
    ASSERT_EQ(rc, 1);
    // Only purging from the start is done.
    s->z.purge_sample_data(&s->z, 0, 1000);
    EXPECT_TRUE(cwu_file_exists((tdir + "/0000.mov").c_str()));
    // INT64_MIN stands for the start. The first segment ends at 100, before 150, and is deleted;
    // the second ends at 200 and stays.
    s->z.purge_sample_data(&s->z, INT64_MIN, 150);
    EXPECT_FALSE(cwu_file_exists((tdir + "/0000.mov").c_str()));
    EXPECT_TRUE(cwu_file_exists((tdir + "/0001.mov").c_str()));
    EXPECT_TRUE(cwu_file_exists((tdir + "/0002.mov").c_str()));
    // The open segment is never deleted.
    s->z.purge_sample_data(&s->z, INT64_MIN, 1000);
    EXPECT_FALSE(cwu_file_exists((tdir + "/0001.mov").c_str()));
    EXPECT_TRUE(cwu_file_exists((tdir + "/0002.mov").c_str()));
    cwu_obj_release(t);
    // The test kept its own reference to the source for the purge calls, so it releases both, the
    // track and the source.
    cwu_obj_release(s);
}

TEST(SegmentedSource, PurgeNearTheEndOfTheTimeRangeDeletesNothingUnconsumed) {
    // Start times near the end of the 64-bit range: a segment's end lies past
    // every to_dts and must not be taken for consumed.
    ASSERT_TRUE(kv_fixture_exists("recordings/list"));
    // A sum that wrapped would turn negative and look long past. In the second case the start is
    // 50 below the largest value, so adding the duration of 100 goes 50 beyond it. With to_dts at
    // INT64_MAX, cutting the end off at that same value could still make it look consumed.
    struct {
        const char *what;
        const char *first_line;
        int64_t to_dts;
    } cases[] = {
        {"start at the end", "timescale=90000;pts=9223372036854775807;d2p=0", 0},
        {"end past the range", "timescale=90000;pts=9223372036854775757;d2p=0", INT64_MAX},
        {"negative d2p past the range", "timescale=90000;pts=9223372036854775807;d2p=-5",
         INT64_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir tmp;
        const std::string tdir = tmp.path + "/cam1";
        copy_dir(recordings() + "/finished.qvvideo/cam1", tdir);
        std::ofstream(tdir + "/seg-index", std::ios::binary)
            << c.first_line << "\nseg=0000.mov;d=100\nseg=0001.mov;d=100\n";
        qtf_source_seg *s = qtf_source_seg_create();
        qtf_source_seg_set_path(s, tdir.c_str());
        qtf_track *t = qtf_track_create();
        _qtf_track_set_source(t, &s->z);
        int rc;
        while ((rc = t->sample_next(t)) == 1)
            if (current_segment(t) == "0001.mov") break;
        ASSERT_EQ(rc, 1);
        s->z.purge_sample_data(&s->z, INT64_MIN, c.to_dts);
        // The first segment is the one at stake here: it is closed and lies before the open one,
        // so nothing but its time range protects it.
        EXPECT_TRUE(cwu_file_exists((tdir + "/0000.mov").c_str()));
        EXPECT_TRUE(cwu_file_exists((tdir + "/0001.mov").c_str()));
        cwu_obj_release(t);
        cwu_obj_release(s);
    }
}

TEST(SegmentedSource, PipesInARecordingDirectoryDoNotBlock) {
    // A recording directory is outside input: a pipe where a file is
    // expected is refused or skipped, never opened for a read that waits.
    ASSERT_TRUE(kv_fixture_exists("recordings/list"));
    // Opening a pipe for reading waits until someone writes, and here no one does, so a wrong open
    // would hang the test. A pipe as seg-index ends the walk with an error; as rec-lock or as one
    // segment it still leaves samples to walk.
    struct {
        const char *what;
        const char *pipe; // the name that becomes a pipe
        int rc;           // of the walk's end
    } cases[] = {
        {"rec-lock", "rec-lock", 0},
        {"seg-index", "seg-index", -1},
        {"segment", "0001.mov", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir tmp;
        const std::string tdir = tmp.path + "/cam1";
        copy_dir(recordings() + "/finished.qvvideo/cam1", tdir);
        const std::string p = tdir + "/" + c.pipe;
        // mkfifo fails on a name that exists, so the copied file has to go first.
        unlink(p.c_str());
        ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
        qtf_source_seg *s = qtf_source_seg_create();
        qtf_source_seg_set_path(s, tdir.c_str());
        qtf_track *t = qtf_track_create();
        _qtf_track_set_source(t, &s->z);
        cwu_obj_release(s);
        std::vector<walked> got;
        long long dts = 0;
        int rc = walk(t, &got, &dts);
        // The -1 in the table stands for any negative result, so the exact error code is left
        // open.
        if (c.rc < 0) {
            EXPECT_LT(rc, 0);
        } else {
            EXPECT_EQ(rc, c.rc) << trace_text();
            EXPECT_GT(got.size(), 0u);
        }
        cwu_obj_release(t);
    }
    // A movie path that is a pipe.
    temp_dir tmp;
    const std::string p = tmp.path + "/movie.mov";
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    qtf_reader_file *r = qtf_reader_file_create();
    // A single movie path is refused with the code for EINVAL, and the reader stays closed, so
    // releasing it is enough.
    EXPECT_EQ(qtf_reader_file_open(r, p.c_str()), cwu_err_from_errno_value(EINVAL));
    EXPECT_FALSE(qtf_reader_file_is_open(r));
    cwu_obj_release(r);
}
