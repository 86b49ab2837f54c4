// Automatic detection: folder events over a real folder and a real main
// queue, files copied in slowly by another process, busy files and bursts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "flib_support.h"
#include "pdispatch.h"

namespace {

// Drives a library object over a real temporary folder while the test's own thread runs the main
// queue. The tests change the folder by a rename, a slow writer process, a burst of files or an
// unlink, then run the queue until the recorder shows the awaited reads or checks. The recorder is
// handed to the library when it is created and keeps the checks, reads, sizes and events, while
// names() gives the entries the library ended up with. A read is recorded before its entry is
// added on the main queue, so a test settles the library before it compares entries.
class FlibWatch : public ::testing::Test {
  protected:
    void SetUp() override { lib = test_flib_create({dir.path()}, &rec); }
    void TearDown() override {
        // Detection goes off first, so that no new folder event can start work while the next line
        // waits for the library to settle. The query is needed because some tests end with
        // detection already off.
        if (flib_is_auto_detection_enabled(me())) flib_set_auto_detection_enabled(me(), false);
        // A failed ASSERT returns from TearDown here, so a library that did not settle is not
        // released in the middle of its work.
        ASSERT_TRUE(test_flib_settle(lib, 20000));
        cwu_obj_release(lib);
    }
    // The flib_ functions take the inner object z, while the test_flib_ helpers take the outer
    // one.
    _flib *me() { return &lib->z; }
    std::vector<std::string> names() { return test_flib_entry_names(lib); }
    // Pumps the main queue for a while, to let late events and checks show.
    void pump_for(int ms) {
        // The condition is never true, so the call runs for the full time given.
        pdispatch_main_run_until([] { return false; }, ms);
    }
    // Moves a finished file into the watched folder in one step.
    void move_in(const std::string &name, size_t bytes) {
        // The file gets its full size in the staging folder, and the rename then shows it to the
        // watched folder complete. Tests that expect exactly ten checks depend on this, since a
        // size seen growing would restart the count.
        staging.write(name, bytes);
        ASSERT_EQ(rename(staging.file(name).c_str(), dir.file(name).c_str()), 0);
    }

    // The folders and the recorder are members, so they outlive the library, which TearDown
    // releases before members are destroyed.
    temp_folder dir;
    temp_folder staging;
    flib_record rec;
    test_flib *lib = nullptr;
};

// The "flib: busy/growing" lines of one file: their size and busy values.
struct growing_line {
    long long size;
    int busy;
};
// Picks the lines of one file out of the captured error output, in the order printed. Other output
// and lines about other files are skipped.
std::vector<growing_line> growing_lines(const std::string &out, const std::string &name) {
    std::vector<growing_line> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        long long size = -1;
        int busy = -1;
        char fn[256] = {0};
        // All three values must be converted for a line to count. The width 255 leaves room for
        // the end of the string in fn, and %s stops at white space, so only names without spaces
        // can match.
        if (sscanf(line.c_str(), "flib: busy/growing size=%lld busy=%d fn=%255s", &size, &busy,
                   fn) == 3 &&
            name == fn)
            lines.push_back({size, busy});
    }
    return lines;
}

TEST_F(FlibWatch, DetectionIsOnWhenTheFirstFolderHasAWatch) {
    EXPECT_FALSE(flib_is_auto_detection_enabled(me()));
    flib_set_auto_detection_enabled(me(), true);
    EXPECT_TRUE(flib_is_auto_detection_enabled(me()));
    // Turning detection on twice counts as once: the single turn-off below is enough to end it.
    flib_set_auto_detection_enabled(me(), true);
    EXPECT_TRUE(flib_is_auto_detection_enabled(me()));
    flib_set_auto_detection_enabled(me(), false);
    EXPECT_FALSE(flib_is_auto_detection_enabled(me()));

    // A missing first folder: nothing watched, nothing reported.
    std::string missing = dir.file("missing");
    const char *paths[] = {missing.c_str(), dir.path().c_str()};
    // The list is replaced while detection is off. Its second folder exists, so only the missing
    // first one can keep detection from turning on.
    flib_set_path_list(me(), paths, 2);
    flib_set_auto_detection_enabled(me(), true);
    EXPECT_FALSE(flib_is_auto_detection_enabled(me()));
    // The existing second folder gets no event source either, so nothing is left half watched.
    EXPECT_EQ(me()->_folder_list.items[1].ch_notif_source, nullptr);
}

TEST_F(FlibWatch, NewFileIsReadAfterTenStableChecks) {
    flib_set_auto_detection_enabled(me(), true);
    move_in("new.mov", 300);
    ASSERT_TRUE(pdispatch_main_run_until([&] { return rec.read_count("new.mov") == 1; }, 20000));
    ASSERT_TRUE(test_flib_settle(lib, 10000)); // read, then added on the main queue
    // The count is exact because the file arrived whole: no check saw it grow, so the ten stable
    // checks ran without a restart.
    EXPECT_EQ(rec.check_count("new.mov"), 10);
    EXPECT_EQ(rec.read_size["new.mov"], 300);
    EXPECT_EQ(names(), (std::vector<std::string>{"new.mov"}));
}

TEST_F(FlibWatch, NoEventsWhileDetectionIsOff) {
    flib_set_auto_detection_enabled(me(), true);
    // Detection is turned on first so that a watch has existed. The file arrives only after it was
    // taken down again.
    flib_set_auto_detection_enabled(me(), false);
    move_in("unseen.mov", 1);
    // Without running the queue, a late event could not be delivered, and the zero checks below
    // would prove nothing.
    pump_for(400);
    EXPECT_FALSE(flib_is_processing(me()));
    EXPECT_EQ(rec.check_count("unseen.mov"), 0);
}

TEST_F(FlibWatch, FileCopiedInSlowlyIsReadOnceAfterItStoppedGrowing) {
    flib_set_auto_detection_enabled(me(), true);
    slow_writer_options options;
    options.pieces = 6;
    options.piece_bytes = 8192;
    options.pause_ms = 200;
    testing::internal::CaptureStderr();
    pid_t writer = slow_writer_start(dir.file("copy.mov"), options);
    ASSERT_GT(writer, 0);
    // Waits for one read or more, so a second read does not upset the wait; the pumping below
    // gives it time to show, and the exact count further down catches it.
    bool read = pdispatch_main_run_until([&] { return rec.read_count("copy.mov") >= 1; }, 30000);
    bool writer_ok = slow_writer_wait(writer);
    pump_for(300);
    bool settled = test_flib_settle(lib, 10000);
    // The capture ends before the assertions that follow, because a failing ASSERT leaves the test
    // at once and would leave stderr captured.
    std::string out = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(writer_ok);
    ASSERT_TRUE(read);
    ASSERT_TRUE(settled);

    EXPECT_EQ(rec.read_count("copy.mov"), 1);
    EXPECT_EQ(rec.read_size["copy.mov"], 6 * 8192);
    EXPECT_EQ(names(), (std::vector<std::string>{"copy.mov"}));
    // Each growth seen by a check printed a line and restarted the count.
    std::vector<growing_line> lines = growing_lines(out, "copy.mov");
    ASSERT_GE(lines.size(), 2u) << out;
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_EQ(lines[i].busy, 0);
        // Sizes must rise strictly from line to line. The first is compared with -1, so a file
        // first seen empty, with size 0, passes too.
        EXPECT_GT(lines[i].size, i ? lines[i - 1].size : -1);
        EXPECT_LE(lines[i].size, 6 * 8192);
    }
    // Each growth line stands for a check that did not count towards the ten stable ones. With 5
    // such lines, at least 15 checks are needed.
    EXPECT_GE(rec.check_count("copy.mov"), 10 + (int)lines.size());
}

TEST_F(FlibWatch, BusyFileIsReadOnlyOnceItIsNoLongerBusy) {
    dir.write("probe", 1);
    // The busy mark is an extended attribute, so a probe file shows first whether this file system
    // can hold one.
    if (!flib_mark_busy(dir.file("probe"), true))
        GTEST_SKIP() << "no extended attributes on this file system";
    // The probe must be gone before detection starts, or it would be a file in the watched folder
    // itself.
    ASSERT_EQ(unlink(dir.file("probe").c_str()), 0);
    rec.use_busy_stand_in = true;
    flib_set_auto_detection_enabled(me(), true);
    slow_writer_options options;
    options.pieces = 2;
    options.pause_ms = 100;
    options.mark_busy = true;
    options.hold_busy_ms = 1500; // longer than ten checks: only the mark holds it back
    testing::internal::CaptureStderr();
    pid_t writer = slow_writer_start(dir.file("rec.mov"), options);
    ASSERT_GT(writer, 0);
    bool read = pdispatch_main_run_until([&] { return rec.read_count("rec.mov") >= 1; }, 30000);
    bool writer_ok = slow_writer_wait(writer);
    std::string out = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(writer_ok);
    ASSERT_TRUE(read);
    EXPECT_EQ(rec.read_count("rec.mov"), 1);
    EXPECT_FALSE(rec.read_busy["rec.mov"]);
    // piece_bytes is not set in this test, so the expected size rests on the default piece of 4096
    // bytes.
    EXPECT_EQ(rec.read_size["rec.mov"], 2 * 4096);
    std::vector<growing_line> lines = growing_lines(out, "rec.mov");
    size_t busy_lines = 0;
    // Lines with busy=0 report growth alone and are left out of the count.
    for (const growing_line &l : lines)
        busy_lines += l.busy == 1;
    EXPECT_GE(busy_lines, 3u) << out; // one a check while the mark holds
}

TEST_F(FlibWatch, EventsDuringACheckDoNotStartASecondCheck) {
    flib_set_auto_detection_enabled(me(), true);
    move_in("first.mov", 10);
    // Each file is moved in only after the one before it has had a check, so its event arrives
    // while checks are already going on.
    ASSERT_TRUE(pdispatch_main_run_until([&] { return rec.check_count("first.mov") >= 1; }, 10000));
    move_in("second.mov", 10);
    ASSERT_TRUE(
        pdispatch_main_run_until([&] { return rec.check_count("second.mov") >= 1; }, 10000));
    move_in("third.mov", 10);
    ASSERT_TRUE(test_flib_settle(lib, 20000));
    pump_for(200);
    for (const char *name : {"first.mov", "second.mov", "third.mov"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rec.read_count(name), 1);
        // A second series of checks running beside the first would push a file's count above ten.
        EXPECT_EQ(rec.check_count(name), 10);
    }
}

TEST_F(FlibWatch, VanishedFileIsRemovedAtTheNextFolderEvent) {
    // The files are added one at a time, each settled before the next, which fixes a.mov at index
    // 0 and b.mov at index 1. The event text "removed 0 a.mov" relies on that.
    for (const char *name : {"a.mov", "b.mov"}) {
        dir.write(name, 1);
        flib_rescan(me());
        ASSERT_TRUE(test_flib_settle(lib, 10000));
    }
    flib_set_auto_detection_enabled(me(), true);
    // Marks where the recorded events end now, so the additions made above stay out of the
    // comparison.
    size_t before = rec.snapshot().size();
    ASSERT_EQ(unlink(dir.file("a.mov").c_str()), 0);
    ASSERT_TRUE(pdispatch_main_run_until([&] { return names().size() == 1; }, 10000));
    std::vector<std::string> events = rec.snapshot();
    EXPECT_EQ(std::vector<std::string>(events.begin() + (long)before, events.end()),
              (std::vector<std::string>{"removed 0 a.mov", "destroy a.mov"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"b.mov"}));
}

// A watched folder that is removed, or moved away, and then made again is
// watched again: the library says that it went and came back, and files
// copied into the new folder are found.
TEST_F(FlibWatch, FolderMadeAgainIsWatchedAgain) {
    const std::string moved = dir.path() + ".moved";
    // Removes the moved folder also when an assertion leaves the test early. The error_code form
    // keeps the destructor from throwing if the path does not exist.
    struct remove_at_end {
        std::string path;
        ~remove_at_end() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } moved_goes{moved};
    const std::pair<const char *, std::function<void()>> cases[] = {
        {"removed", [&] { std::filesystem::remove_all(dir.path()); }},
        {"moved away", [&] { ASSERT_EQ(rename(dir.path().c_str(), moved.c_str()), 0); }},
    };
    flib_set_auto_detection_enabled(me(), true);
    int round = 0;
    for (const auto &[what, take_away] : cases) {
        SCOPED_TRACE(what);
        const std::string old_name = "old" + std::to_string(round) + ".mov";
        // The number is raised only after both names are built, so a round uses old0 and new0, the
        // next old1 and new1.
        const std::string new_name = "new" + std::to_string(round++) + ".mov";
        move_in(old_name, 10);
        ASSERT_TRUE(pdispatch_main_run_until(
            [&] {
                // Looks for the one name instead of comparing the whole list, because in the
                // second round new0.mov is still an entry.
                const std::vector<std::string> now = names();
                return std::find(now.begin(), now.end(), old_name) != now.end();
            },
            10000));
        // Ends the capture also when an assertion leaves the case early.
        struct capture {
            bool on = true;
            capture() { testing::internal::CaptureStderr(); }
            std::string take() {
                // Tells the destructor that the capture has ended, so that it is not ended twice.
                on = false;
                return testing::internal::GetCapturedStderr();
            }
            ~capture() {
                if (on) testing::internal::GetCapturedStderr();
            }
        } err;
        take_away();
        ASSERT_TRUE(pdispatch_main_run_until([&] { return names().empty(); }, 10000));
        // Gives the library time with the folder absent before it is made again, so that going and
        // coming back are two separate things to notice.
        pump_for(200);
        ASSERT_EQ(mkdir(dir.path().c_str(), 0700), 0);
        pump_for(200);
        move_in(new_name, 10);
        // The result is kept and not asserted at once, so that the captured output can be printed
        // with a failure.
        const bool found = pdispatch_main_run_until(
            [&] { return names() == std::vector<std::string>{new_name}; }, 10000);
        const std::string out = err.take();
        EXPECT_TRUE(found) << out;
        EXPECT_NE(out.find("flib: WARNING: watched folder " + dir.path() +
                           " is gone: watching for it to come back\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("flib: watched folder " + dir.path() + " is back: watching it again\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(rec.read_count(new_name), 1);
        // Clears the target path between rounds, since a rename onto a folder with files in it
        // fails.
        std::filesystem::remove_all(moved);
    }
}

TEST_F(FlibWatch, FileThatVanishesDuringItsChecksIsDroppedSilently) {
    flib_set_auto_detection_enabled(me(), true);
    move_in("brief.mov", 10);
    // One check has happened and ten are needed, so the unlink falls in the middle of the series.
    ASSERT_TRUE(pdispatch_main_run_until([&] { return rec.check_count("brief.mov") >= 1; }, 10000));
    ASSERT_EQ(unlink(dir.file("brief.mov").c_str()), 0);
    ASSERT_TRUE(test_flib_settle(lib, 20000));
    EXPECT_EQ(rec.read_count("brief.mov"), 0);
    EXPECT_TRUE(names().empty());
    // The vanished file must also leave the list of files being processed, not just stay unread.
    EXPECT_EQ(me()->_proc_list.count, 0);
}

TEST_F(FlibWatch, ThousandFilesCreatedAtOnceAreEachReadOnce) {
    const int count = 1000;
    flib_set_auto_detection_enabled(me(), true);
    {
        file_burst burst(dir.path(), count);
        ASSERT_TRUE(
            pdispatch_main_run_until([&] { return rec.total_reads() >= (size_t)count; }, 120000))
            << rec.total_reads() << " read";
        burst.join();
    }
    ASSERT_TRUE(test_flib_settle(lib, 20000));
    // The wait above ends at the thousandth read. Pumping on gives a repeated read time to show
    // before the exact counts.
    pump_for(300);
    EXPECT_EQ(rec.total_reads(), (size_t)count);
    std::vector<std::string> got = names();
    EXPECT_EQ(got.size(), (size_t)count);
    // The loop reads the recorder's maps directly, so it holds the recorder's mutex throughout.
    std::lock_guard<std::mutex> lock(rec.mu);
    for (int i = 0; i < count; i++) {
        std::string name = file_burst::name(i);
        // Looking up an absent name inserts a zero, so a file that was not read fails here as 0
        // against 1.
        ASSERT_EQ(rec.reads[name], 1) << name;
        ASSERT_EQ(rec.read_size[name], (int64_t)file_burst::size(i)) << name;
    }
}

} // namespace
