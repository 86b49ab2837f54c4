// Movies still being written: truncated copies of fragmented fixtures are
// read as growing files, then completed; every sample comes exactly once, in
// order, and never before its bytes are in the file.
#include "kv_fixture.h"
#include "qtf_frag.h"
#include "qtf_reader_file.h"
#include "qtf_source_file.h"
#include "qtf_test_util.h"
#include "qtf_track.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace qtf_test;

namespace {

using sample = std::pair<long long, long long>; // position, size

// ffprobe's packets per stream of a finished movie.
std::map<int, std::vector<sample>> ffprobe_packets(const std::string &path) {
    std::string out =
        kv_run_capture("ffprobe -v error -show_entries packet=stream_index,pos,size -of csv=p=0 " +
                       kv_shell_quote(path));
    std::map<int, std::vector<sample>> packets;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        int stream;
        long long size, pos;
        char c1, c2;
        std::istringstream f(line);
        if (f >> stream >> c1 >> size >> c2 >> pos) packets[stream].push_back({pos, size});
    }
    return packets;
}

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Walks a track while it answers 1; every sample must lie inside `length`.
int walk(qtf_track *t, std::vector<sample> *out, long long length) {
    int rc;
    while ((rc = t->sample_next(t)) == 1) {
        EXPECT_LE(t->frag->offset + t->frag->size, length) << "sample " << out->size();
        out->push_back({t->frag->offset, t->frag->size});
    }
    return rc;
}

} // namespace

TEST(GrowingMovie, TruncatedCopiesYieldEverySampleOnceWhenCompleted) {
    ASSERT_TRUE(kv_fixture_exists("truncated.txt"));
    std::map<std::string, std::map<int, std::vector<sample>>> expected;
    std::map<std::string, std::string> full;
    int opened = 0, not_yet_seen = 0;
    for (const auto &copy : kv_truncated_copies()) {
        if (copy.source == "plain.mov") continue; // moov at the end: nothing to read early
        if (!expected.count(copy.source)) {
            expected[copy.source] = ffprobe_packets(kv_fixture_path(copy.source));
            full[copy.source] = read_all(kv_fixture_path(copy.source));
        }
        const std::string &bytes = full[copy.source];
        char tmpl[] = "/tmp/qtf_grow_XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), copy.length), copy.length);
        close(fd);

        qtf_reader_file *r = qtf_reader_file_create();
        qtf_reader_file_set_growing(r, true);
        if (qtf_reader_file_open(r, tmpl) < 0) {
            // The moov is not complete yet.
            cwu_obj_release(r);
            unlink(tmpl);
            continue;
        }
        opened++;
        std::vector<qtf_track *> tracks;
        qtf_track *t;
        while (r->z.track_get_next(&r->z, &t) == 1)
            tracks.push_back(t);
        ASSERT_EQ(tracks.size(), 2u) << copy.name;
        std::vector<std::vector<sample>> got(tracks.size());
        for (size_t i = 0; i < tracks.size(); i++) {
            SCOPED_TRACE(copy.name);
            int rc = walk(tracks[i], &got[i], copy.length);
            EXPECT_EQ(rc, 2) << copy.name << " track " << i << trace_text();
            if (got[i].size() < expected[copy.source][static_cast<int>(i)].size()) not_yet_seen++;
        }
        // The writer goes on: the rest of the file arrives.
        std::ofstream(tmpl, std::ios::binary | std::ios::app)
            .write(bytes.data() + copy.length,
                   static_cast<std::streamsize>(bytes.size() - copy.length));
        for (size_t i = 0; i < tracks.size(); i++) {
            EXPECT_EQ(walk(tracks[i], &got[i], static_cast<long long>(bytes.size())), 2)
                << copy.name;
            // The writer has stopped: the stream ends.
            qtf_source_file_set_growing(reinterpret_cast<qtf_source_file *>(tracks[i]->source),
                                        false);
            EXPECT_EQ(walk(tracks[i], &got[i], static_cast<long long>(bytes.size())), 0)
                << copy.name << trace_text();
            EXPECT_EQ(got[i], expected[copy.source][static_cast<int>(i)])
                << copy.name << " track " << i;
            cwu_obj_release(tracks[i]);
        }
        qtf_reader_file_close(r);
        cwu_obj_release(r);
        unlink(tmpl);
    }
    EXPECT_GT(opened, 10);
    EXPECT_GT(not_yet_seen, 10);
}

TEST(GrowingMovie, WriterStoppedInsideAFragmentEndsTheStream) {
    // A copy cut inside the last moof, never completed: once the reader is
    // told that the file no longer grows, the stream ends cleanly.
    ASSERT_TRUE(kv_fixture_exists("frag.mov"));
    const std::string bytes = read_all(kv_fixture_path("frag.mov"));
    auto packets = ffprobe_packets(kv_fixture_path("frag.mov"));
    // The last moof's header: search backwards for its type.
    size_t moof = bytes.rfind("moof");
    ASSERT_NE(moof, std::string::npos);
    const size_t cut = moof + 20;
    char tmpl[] = "/tmp/qtf_grow_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_EQ(write(fd, bytes.data(), cut), static_cast<ssize_t>(cut));
    close(fd);
    qtf_reader_file *r = qtf_reader_file_create();
    qtf_reader_file_set_growing(r, true);
    ASSERT_EQ(qtf_reader_file_open(r, tmpl), 0);
    qtf_track *t;
    ASSERT_EQ(r->z.track_get_next(&r->z, &t), 1);
    std::vector<sample> got;
    EXPECT_EQ(walk(t, &got, static_cast<long long>(cut)), 2);
    EXPECT_EQ(walk(t, &got, static_cast<long long>(cut)), 2);
    qtf_source_file_set_growing(reinterpret_cast<qtf_source_file *>(t->source), false);
    EXPECT_EQ(walk(t, &got, static_cast<long long>(cut)), 0);
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), packets[0].size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), packets[0].begin()));
    cwu_obj_release(t);
    qtf_reader_file_close(r);
    cwu_obj_release(r);
    unlink(tmpl);
}

namespace {

// Starts a command in the background; its process id, or -1.
pid_t spawn_shell(const std::string &command) {
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

} // namespace

TEST(GrowingMovie, FileReadWhileFfmpegWritesItYieldsEverySampleOnce) {
    char dir[] = "/tmp/qtf_live_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/live.mov";
    // In real time, so that the reader meets the file while it grows.
    pid_t writer = spawn_shell(
        "exec ffmpeg -nostdin -v error -re -f lavfi -i testsrc2=size=160x120:rate=30 -f lavfi -i "
        "sine=frequency=1000:sample_rate=48000 -t 2.5 -c:v libx264 -preset veryfast -g 15 "
        "-threads 1 -pix_fmt yuv420p -c:a aac -movflags frag_keyframe+empty_moov -flush_packets 1 "
        "-f mov " +
        kv_shell_quote(path));
    ASSERT_GT(writer, 0);
    qtf_reader_file *r = nullptr;
    bool writer_done = false;
    int status = 0;
    // The movie opens once its moov is written.
    for (int i = 0; i < 500 && !r; i++) {
        qtf_reader_file *attempt = qtf_reader_file_create();
        qtf_reader_file_set_growing(attempt, true);
        if (qtf_reader_file_open(attempt, path.c_str()) == 0) {
            r = attempt;
        } else {
            cwu_obj_release(attempt);
            usleep(10000);
        }
    }
    ASSERT_NE(r, nullptr);
    std::vector<qtf_track *> tracks;
    qtf_track *t;
    while (r->z.track_get_next(&r->z, &t) == 1)
        tracks.push_back(t);
    ASSERT_EQ(tracks.size(), 2u);
    std::vector<std::vector<sample>> got(2);
    std::vector<int> last(2, 2);
    int waits = 0;
    while (last[0] != 0 || last[1] != 0) {
        for (size_t i = 0; i < 2; i++) {
            int rc;
            while ((rc = tracks[i]->sample_next(tracks[i])) == 1)
                got[i].push_back({tracks[i]->frag->offset, tracks[i]->frag->size});
            ASSERT_GE(rc, 0) << trace_text();
            last[i] = rc;
        }
        if (last[0] == 2 || last[1] == 2) {
            if (writer_done) {
                // The writer has finished: what is in the file is all.
                for (auto *tr : tracks)
                    qtf_source_file_set_growing(reinterpret_cast<qtf_source_file *>(tr->source),
                                                false);
            } else {
                waits++;
                usleep(5000);
                writer_done = waitpid(writer, &status, WNOHANG) == writer;
            }
        }
        ASSERT_LT(waits, 4000);
    }
    if (!writer_done) waitpid(writer, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_GT(waits, 10); // the reader did meet the file while it grew
    auto expected = ffprobe_packets(path);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(got[i], expected[static_cast<int>(i)]) << "track " << i;
        cwu_obj_release(tracks[i]);
    }
    qtf_reader_file_close(r);
    cwu_obj_release(r);
    unlink(path.c_str());
    rmdir(dir);
}
