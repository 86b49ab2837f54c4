// Rescans on request: what a rescan reads, skips and removes, the filters,
// the replacement of the folders, the wait list and the library's own
// reference while it processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "flib_support.h"
#include "pdispatch.h"

namespace {

// Drives the library through real files in a temporary folder and checks what its hooks recorded.
// A rescan compares the folders with the known files inside the call. New files are then checked
// and read on the shared "file library" queue, and entries are added on the library's own queue,
// here mostly the main one. So a test has to pump the main queue until processing ends before it
// looks at entries. The hooks write into a record shared with the test under its lock, and that
// record must outlive the library.
class FlibScan : public ::testing::Test {
  protected:
    void SetUp() override { lib = test_flib_create({dir.path()}, &rec); }
    void TearDown() override {
        if (lib) {
            // The library keeps itself alive while it processes, so releasing it too early would
            // let its hooks write into rec after the fixture is gone.
            ASSERT_TRUE(test_flib_settle(lib, 10000));
            cwu_obj_release(lib);
        }
    }
    // The new files are only queued when flib_rescan returns. Their entries arrive through the
    // main queue, which the settle pumps for up to 10 seconds.
    void rescan_and_settle() {
        flib_rescan(&lib->z);
        ASSERT_TRUE(test_flib_settle(lib, 10000));
    }
    std::vector<std::string> names() { return test_flib_entry_names(lib); }

    temp_folder dir;
    // Must stay alive until the library's dealloc has run, as that still records the destroyed
    // entries and sets the destroyed flag.
    flib_record rec;
    test_flib *lib = nullptr;
};

TEST_F(FlibScan, RescanReadsEachNewFileAtItsFirstCheck) {
    dir.write("a.mov", 10);
    dir.write("b.mov", 20);
    rescan_and_settle();
    std::vector<std::string> got = names();
    // A folder lists its files in no fixed order, so two files found by the same rescan have to be
    // sorted before they are compared.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a.mov", "b.mov"}));
    // One check per file means that a new file is read without waiting for a second look at its
    // size.
    EXPECT_EQ(rec.check_count("a.mov"), 1);
    EXPECT_EQ(rec.check_count("b.mov"), 1);
    EXPECT_EQ(rec.read_size["a.mov"], 10);
    EXPECT_EQ(rec.read_size["b.mov"], 20);
}

TEST_F(FlibScan, RescanReadsABusyFileAtOnce) {
    dir.write("busy.mov", 100);
    // The mark is an extended attribute. Where the file system keeps none, the busy case cannot be
    // set up and the test is skipped.
    if (!flib_mark_busy(dir.file("busy.mov"), true))
        GTEST_SKIP() << "no extended attributes on this file system";
    // Without this the is_busy hook answers false for marked files too, and the pass would not see
    // a busy file.
    rec.use_busy_stand_in = true;
    // The capture has to span the settle as well, because the file is checked after flib_rescan
    // has returned.
    testing::internal::CaptureStderr();
    rescan_and_settle();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(names(), (std::vector<std::string>{"busy.mov"}));
    EXPECT_EQ(rec.check_count("busy.mov"), 1);
    EXPECT_TRUE(rec.read_busy["busy.mov"]);
    EXPECT_NE(out.find("flib: busy/growing size=100 busy=1 fn=busy.mov\n"), std::string::npos)
        << out;
}

// The second rescan finds a.mov known and the third finds only b.mov new, so both read counts stay
// at 1. No sort is needed here: each rescan adds at most one file, and entries keep the order they
// were added in.
TEST_F(FlibScan, KnownFilesAreNotReadAgain) {
    dir.write("a.mov", 10);
    rescan_and_settle();
    rescan_and_settle();
    dir.write("b.mov", 10);
    rescan_and_settle();
    EXPECT_EQ(rec.read_count("a.mov"), 1);
    EXPECT_EQ(rec.read_count("b.mov"), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.mov", "b.mov"}));
}

TEST_F(FlibScan, VanishedFileIsRemovedBeforeItIsDestroyed) {
    dir.write("a.mov", 1);
    // Settling between the two files fixes their indexes, a.mov at 0 and b.mov at 1. The "removed
    // 0" below depends on it.
    rescan_and_settle();
    dir.write("b.mov", 1);
    rescan_and_settle();
    ASSERT_EQ(names(), (std::vector<std::string>{"a.mov", "b.mov"}));
    // Marks where the events of the two reads end, so that the tail holds just what the last
    // rescan caused.
    size_t before = rec.snapshot().size();
    ASSERT_EQ(unlink(dir.file("a.mov").c_str()), 0);
    rescan_and_settle();
    std::vector<std::string> events = rec.snapshot();
    std::vector<std::string> tail(events.begin() + (long)before, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"removed 0 a.mov", "destroy a.mov"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"b.mov"}));
}

// While it lives no folder can be opened: the descriptor limit is set to
// the lowest free descriptor (EMFILE, as a process that ran out of them).
struct no_free_descriptor {
    rlimit old{};
    bool set = false;
    no_free_descriptor() {
        if (getrlimit(RLIMIT_NOFILE, &old) != 0) return;
        // open returns the lowest free number. If 0 to 6 are in use it returns 7, and a limit of 7
        // then allows only 0 to 6, so the next open fails.
        const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowest < 0) return;
        close(lowest);
        // Only the soft limit is lowered. The hard limit stays as it was, which lets the
        // destructor raise the soft one again without privileges.
        rlimit low = old;
        low.rlim_cur = (rlim_t)lowest;
        set = setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~no_free_descriptor() {
        // The old limit is put back only if it was changed. After a failed getrlimit, old holds
        // zeros and must not be applied.
        if (set) setrlimit(RLIMIT_NOFILE, &old);
    }
};

// A folder that cannot be listed for a moment keeps the files the library
// knows of it and says which folder and why; listed again, it is compared as
// usual. A folder that is gone takes its files with it.
TEST_F(FlibScan, FolderThatCannotBeListedKeepsItsFiles) {
    dir.write("a.mov", 1);
    dir.write("b.mov", 1);
    rescan_and_settle();
    auto sorted_names = [&] {
        std::vector<std::string> n = names();
        std::sort(n.begin(), n.end());
        return n;
    };
    ASSERT_EQ(sorted_names(), (std::vector<std::string>{"a.mov", "b.mov"}));
    const size_t before = rec.snapshot().size();
    // The capture starts before the limit is lowered and is read after it is restored, since
    // capturing needs a descriptor of its own.
    testing::internal::CaptureStderr();
    bool limited = false;
    {
        // The inner scope ends the shortage right after the rescan. The flag is copied out because
        // the guard is gone when it is asserted.
        no_free_descriptor none;
        limited = none.set;
        flib_rescan(&lib->z);
    }
    std::string out = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(limited) << "cannot lower the descriptor limit";
    // An unchanged event count shows that nothing was read, removed or destroyed, which equal
    // names alone would not prove.
    EXPECT_EQ(rec.snapshot().size(), before);
    EXPECT_EQ(sorted_names(), (std::vector<std::string>{"a.mov", "b.mov"}));
    EXPECT_NE(out.find("flib: WARNING: cannot list folder " + dir.path() + " ("), std::string::npos)
        << out;
    EXPECT_NE(out.find("its 2 files stay in the library"), std::string::npos) << out;

    // With descriptors available again, the folder is compared as usual and the missing file goes.
    // Keeping the files was limited to the failed listing.
    ASSERT_EQ(unlink(dir.file("b.mov").c_str()), 0);
    rescan_and_settle();
    EXPECT_EQ(names(), (std::vector<std::string>{"a.mov"}));

    // Unlike the failed listing before, the folder itself no longer exists, so its remaining entry
    // is dropped and the message differs.
    std::filesystem::remove_all(dir.path());
    testing::internal::CaptureStderr();
    rescan_and_settle();
    out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(names().empty());
    EXPECT_NE(out.find("its files leave the library"), std::string::npos) << out;
}

TEST_F(FlibScan, PathThatProducedNoEntryIsNotReadAgainUntilItVanishes) {
    // The hook still creates an entry for this name, but process_entry returns -1, so the entry is
    // destroyed without being added.
    rec.rejected.insert("bad.mov");
    dir.write("bad.mov", 5);
    rescan_and_settle();
    EXPECT_EQ(rec.read_count("bad.mov"), 1);
    EXPECT_TRUE(names().empty());
    // The path is remembered as unprocessed. This is what keeps the next rescan from taking it for
    // a new file.
    EXPECT_EQ(test_flib_unprocessed_count(lib), 1u);
    std::vector<std::string> events = rec.snapshot();
    EXPECT_EQ(events, (std::vector<std::string>{"read bad.mov", "destroy bad.mov"}));

    rescan_and_settle();
    EXPECT_EQ(rec.read_count("bad.mov"), 1);

    // Gone: forgotten without a removal notification; back: read anew.
    ASSERT_EQ(unlink(dir.file("bad.mov").c_str()), 0);
    rescan_and_settle();
    EXPECT_EQ(test_flib_unprocessed_count(lib), 0u);
    EXPECT_EQ(rec.snapshot().size(), events.size());
    dir.write("bad.mov", 5);
    rescan_and_settle();
    EXPECT_EQ(rec.read_count("bad.mov"), 2);
}

TEST_F(FlibScan, FoldersAreReadAsSizeZeroAndOtherSpecialFilesAreSkipped) {
    ASSERT_EQ(mkdir(dir.file("rec.qvvideo").c_str(), 0700), 0);
    // A folder counts as one entry and is not descended into, so the nested one must not show up
    // as a read.
    ASSERT_EQ(mkdir(dir.file("rec.qvvideo/nested").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    rescan_and_settle();
    EXPECT_EQ(names(), (std::vector<std::string>{"rec.qvvideo"}));
    EXPECT_EQ(rec.read_count("pipe"), 0);
    EXPECT_EQ(rec.read_count("nested"), 0);
    // The pipe is passed over before any attempt to read it, so it is not remembered as a failed
    // path either.
    EXPECT_EQ(test_flib_unprocessed_count(lib), 0u);
}

// The size a pass starts from is taken by its first check: a file found by a
// rescan and gone before that check ends its pass as a start on a missing
// path does, with no entry, no unprocessed path and no read; made again, the
// next rescan reads it.
TEST_F(FlibScan, FileGoneBeforeItsFirstCheckLeavesNothingBehind) {
    // A second library holds the shared "file library" queue in its read.
    temp_folder other_dir;
    flib_record other_rec;
    std::mutex mu;
    std::condition_variable cv;
    bool reading = false, release = false;
    // on_read runs on the shared queue before the record's lock is taken, so waiting here stalls
    // the checks of both libraries. The 10 second bound keeps a failed test from hanging.
    other_rec.on_read = [&](const std::string &) {
        std::unique_lock<std::mutex> lock(mu);
        reading = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    };
    other_dir.write("hold.mov", 1);
    test_flib *other = test_flib_create({other_dir.path()}, &other_rec);
    flib_rescan(&other->z);
    {
        std::unique_lock<std::mutex> lock(mu);
        // Waits until the queue is really held. Otherwise gone.mov could be checked before it is
        // unlinked.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return reading; }));
    }
    dir.write("gone.mov", 10);
    flib_rescan(&lib->z);
    // The rescan has already found the file, but its first check is still waiting behind the held
    // read.
    EXPECT_TRUE(flib_is_processing(&lib->z));
    ASSERT_EQ(unlink(dir.file("gone.mov").c_str()), 0);
    {
        std::lock_guard<std::mutex> lock(mu);
        release = true;
        cv.notify_all();
    }
    ASSERT_TRUE(test_flib_settle(lib, 10000));
    // The hook refers to the mutex and condition variable of this test, so the other library has
    // to finish before they go out of scope.
    ASSERT_TRUE(test_flib_settle(other, 10000));
    cwu_obj_release(other);
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(test_flib_unprocessed_count(lib), 0u);
    EXPECT_EQ(rec.read_count("gone.mov"), 0);
    dir.write("gone.mov", 10);
    rescan_and_settle();
    EXPECT_EQ(names(), (std::vector<std::string>{"gone.mov"}));
}

TEST_F(FlibScan, FiltersSkipNamesAndPaths) {
    // A filter returning false skips the file: ".hidden" fails on its first character, while "In
    // progress" passes here and is stopped by the path filter as a folder.
    lib->z.name_filter = [](_flib *, const char *name) { return name[0] != '.'; };
    lib->z.path_filter = [](_flib *, const char *path) {
        struct stat st;
        return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
    };
    dir.write(".hidden", 1);
    dir.write("shown.mov", 1);
    ASSERT_EQ(mkdir(dir.file("In progress").c_str(), 0700), 0);
    rescan_and_settle();
    EXPECT_EQ(names(), (std::vector<std::string>{"shown.mov"}));
    // Filtered files are not noted as unprocessed, unlike files whose processing failed.
    EXPECT_EQ(test_flib_unprocessed_count(lib), 0u);
}

TEST_F(FlibScan, RenameLeavesTheLibraryUnchangedUntilTheNextRescan) {
    dir.write("old.mov", 3);
    rescan_and_settle();
    ASSERT_EQ(rename(dir.file("old.mov").c_str(), dir.file("new.mov").c_str()), 0);
    // The two rename calls start no pass and leave the entry under its old name. The next rescan
    // then treats the rename as one file gone and one file new.
    flib_start_renaming_file(&lib->z, dir.file("old.mov").c_str(), dir.file("new.mov").c_str());
    flib_finish_renaming_file(&lib->z, dir.file("old.mov").c_str(), dir.file("new.mov").c_str());
    EXPECT_FALSE(flib_is_processing(&lib->z));
    EXPECT_EQ(names(), (std::vector<std::string>{"old.mov"}));
    rescan_and_settle();
    EXPECT_EQ(names(), (std::vector<std::string>{"new.mov"}));
}

TEST_F(FlibScan, ScansEveryFolderInOrder) {
    temp_folder second;
    // two.mov is created first but expected last, so the order must come from the folder list and
    // not from the time of creation.
    second.write("two.mov", 1);
    dir.write("one.mov", 1);
    const char *paths[] = {dir.path().c_str(), second.path().c_str()};
    flib_set_path_list(&lib->z, paths, 2);
    rescan_and_settle();
    EXPECT_EQ(names(), (std::vector<std::string>{"one.mov", "two.mov"}));
}

TEST_F(FlibScan, ReplacingTheFoldersDropsEveryEntry) {
    temp_folder other;
    other.write("other.mov", 1);
    dir.write("a.mov", 1);
    dir.write("b.mov", 1);
    // Leaves one entry and one unprocessed path, so that the replacement has to clear both lists.
    rec.rejected.insert("b.mov");
    rescan_and_settle();
    ASSERT_EQ(names(), (std::vector<std::string>{"a.mov"}));
    ASSERT_EQ(test_flib_unprocessed_count(lib), 1u);
    size_t before = rec.snapshot().size();

    const char *paths[] = {other.path().c_str()};
    flib_set_path_list(&lib->z, paths, 1);
    // Read without settling first: the removals have happened by the time flib_set_path_list
    // returns.
    std::vector<std::string> events = rec.snapshot();
    EXPECT_EQ(std::vector<std::string>(events.begin() + (long)before, events.end()),
              (std::vector<std::string>{"removed 0 a.mov", "destroy a.mov"}));
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(test_flib_unprocessed_count(lib), 0u);
    rescan_and_settle();
    // Replacing the folders reads nothing by itself; the new folder is filled by the following
    // rescan.
    EXPECT_EQ(names(), (std::vector<std::string>{"other.mov"}));
}

TEST_F(FlibScan, ReplacingTheFoldersWhileAFileIsReadAddsNoEntry) {
    dir.write("a.mov", 1);
    flib_rescan(&lib->z);
    ASSERT_TRUE(flib_is_processing(&lib->z));
    temp_folder other;
    const char *paths[] = {other.path().c_str()};
    // The pass for a.mov is still under way. Its result belongs to a folder that is no longer
    // listed, so it must end up neither as an entry nor as an unprocessed path.
    flib_set_path_list(&lib->z, paths, 1);
    ASSERT_TRUE(test_flib_settle(lib, 10000));
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(test_flib_unprocessed_count(lib), 0u);
}

// ---------------------------------------------------------------------------
// Wait list

struct wait_log {
    std::vector<std::string> calls;
    // The callbacks capture nothing and get one context pointer, so the library travels in it.
    test_flib *lib;
};

TEST_F(FlibScan, WaitOnAnIdleLibraryCallsAtOnce) {
    wait_log log{{}, lib};
    flib_wait_processing_async(
        &lib->z, [](void *ctx) { static_cast<wait_log *>(ctx)->calls.push_back("now"); }, &log);
    // Checked without pumping the main queue, so the function must have run inside the call.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"now"}));
}

TEST_F(FlibScan, WaitListRunsOnceInOrderWhenTheLastFileIsRead) {
    // The sizes run from 0 to 4, so an empty file takes part and has to be counted like the
    // others.
    for (int i = 0; i < 5; i++)
        dir.write("f" + std::to_string(i), (size_t)i);
    flib_rescan(&lib->z);
    ASSERT_TRUE(flib_is_processing(&lib->z));
    wait_log log{{}, lib};
    // The first one sees every file read and the library idle.
    flib_wait_processing_async(
        &lib->z,
        [](void *ctx) {
            wait_log *l = static_cast<wait_log *>(ctx);
            l->calls.push_back(std::to_string(test_flib_entry_names(l->lib).size()) +
                               (flib_is_processing(&l->lib->z) ? " busy" : " idle"));
        },
        &log);
    flib_wait_processing_async(
        &lib->z, [](void *ctx) { static_cast<wait_log *>(ctx)->calls.push_back("second"); }, &log);
    flib_wait_processing_async(
        &lib->z, [](void *ctx) { static_cast<wait_log *>(ctx)->calls.push_back("third"); }, &log);
    ASSERT_TRUE(test_flib_settle(lib, 10000));
    // The condition is never true, so this pumps for the full 50 ms and gives a wrongly repeated
    // callback time to show up in the log.
    pdispatch_main_run_until([] { return false; }, 50);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"5 idle", "second", "third"}));
}

TEST_F(FlibScan, WaitAddedByAWaitFunctionIsNotLost) {
    dir.write("first.mov", 1);
    flib_rescan(&lib->z);
    struct ctx_t {
        temp_folder *dir;
        test_flib *lib;
        std::vector<std::string> calls;
    } ctx{&dir, lib, {}};
    flib_wait_processing_async(
        &lib->z,
        [](void *c) {
            ctx_t *x = static_cast<ctx_t *>(c);
            x->calls.push_back("first");
            x->dir->write("second.mov", 1);
            // The rescan comes before the new wait, so the library is processing again and the
            // wait has to be queued. On an idle library it would run at once and log "again 1".
            flib_rescan(&x->lib->z);
            flib_wait_processing_async(
                &x->lib->z,
                [](void *c2) {
                    ctx_t *y = static_cast<ctx_t *>(c2);
                    y->calls.push_back("again " +
                                       std::to_string(test_flib_entry_names(y->lib).size()));
                },
                c);
        },
        &ctx);
    // Waits for the second call itself, since the library can be idle between the first callback's
    // turn and its own.
    ASSERT_TRUE(pdispatch_main_run_until([&] { return ctx.calls.size() >= 2; }, 10000));
    ASSERT_TRUE(test_flib_settle(lib, 10000));
    // The second wait ran once the second file was read, not at once.
    EXPECT_EQ(ctx.calls, (std::vector<std::string>{"first", "again 2"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"first.mov", "second.mov"}));
}

TEST(FlibQueue, ChangesRunOnTheReplacedLibraryQueue) {
    temp_folder dir;
    dir.write("q.mov", 2);
    flib_record rec;
    test_flib *lib = test_flib_create({dir.path()}, &rec);
    pdispatch_queue *queue = pdispatch_queue_create("test library");
    // From here on the library belongs to this queue, so each later call on it goes through
    // pdispatch_sync_f instead of the test's thread.
    flib_set_main_queue(&lib->z, queue);
    pdispatch_release(queue); // the library holds it
    pdispatch_sync_f(queue, lib, [](void *l) { flib_rescan(&static_cast<test_flib *>(l)->z); });
    bool processing = true;
    // test_flib_settle asks from the main queue and does not fit here. The loop asks on the
    // library's queue instead, up to 1000 times with 10 ms between, about 10 seconds.
    for (int i = 0; i < 1000 && processing; i++) {
        struct {
            test_flib *lib;
            bool processing;
        } q{lib, true};
        // The function takes a single pointer, so the struct carries the library in and the answer
        // out. The call is synchronous, which keeps the local alive.
        pdispatch_sync_f(queue, &q, [](void *c) {
            auto *x = static_cast<decltype(q) *>(c);
            x->processing = flib_is_processing(&x->lib->z);
        });
        processing = q.processing;
        if (processing) usleep(10000);
    }
    ASSERT_FALSE(processing);
    EXPECT_EQ(rec.read_count("q.mov"), 1);
    {
        std::lock_guard<std::mutex> lock(rec.mu);
        EXPECT_EQ(rec.added_on, "test library");
    }
    // With processing over, the library holds no reference to itself, so this release is the last
    // and the dealloc has run when the call returns.
    pdispatch_sync_f(queue, lib, [](void *l) { cwu_obj_release(l); });
    EXPECT_TRUE(rec.destroyed);
}

// ---------------------------------------------------------------------------
// The library's own reference

TEST(FlibLifetime, LibraryReleasedWhileReadingLivesUntilTheReadsAreDone) {
    temp_folder dir;
    dir.write("a.mov", 7);
    dir.write("b.mov", 8);
    flib_record rec;
    test_flib *lib = test_flib_create({dir.path()}, &rec);
    flib_rescan(&lib->z);
    // Gives up the test's only reference. From here the test may look at the record but not touch
    // lib, which can vanish while the queue is pumped.
    cwu_obj_release(lib);
    {
        std::lock_guard<std::mutex> lock(rec.mu);
        EXPECT_FALSE(rec.destroyed);
    }
    ASSERT_TRUE(pdispatch_main_run_until(
        [&] {
            // The flag is set as the last step of the dealloc, after the entries have been
            // destroyed, so the events are complete once it is true.
            std::lock_guard<std::mutex> lock(rec.mu);
            return rec.destroyed;
        },
        10000));
    // Both were read and added, then destroyed with the library, without a
    // removal notification.
    EXPECT_EQ(rec.read_count("a.mov"), 1);
    EXPECT_EQ(rec.read_count("b.mov"), 1);
    int added = 0, removed = 0, destroyed = 0;
    for (const std::string &e : rec.snapshot()) {
        // rfind with position 0 matches only at the start of the string, so a file name containing
        // the word would not be counted.
        added += e.rfind("added", 0) == 0;
        removed += e.rfind("removed", 0) == 0;
        destroyed += e.rfind("destroy", 0) == 0;
    }
    EXPECT_EQ(added, 2);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(destroyed, 2);
}

TEST(FlibLifetime, DefaultEntriesHoldTheirPath) {
    temp_folder dir;
    dir.write("plain.mov", 1);
    const char *paths[] = {dir.path().c_str()};
    // Created without the recording hooks, so this covers the library's default way of making and
    // destroying entries.
    _flib *lib = flib_create(paths, 1);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->z.clazz, &flib_class);
    flib_rescan(lib);
    ASSERT_TRUE(pdispatch_main_run_until([&] { return !flib_is_processing(lib); }, 10000));
    std::vector<std::string> paths_seen;
    flib_list_entries(
        lib,
        [](_flib_entry *e, void *ctx) {
            static_cast<std::vector<std::string> *>(ctx)->push_back(e->path);
            return 1;
        },
        &paths_seen);
    // The default entry keeps the whole path, folder included, not just the file name.
    EXPECT_EQ(paths_seen, (std::vector<std::string>{dir.file("plain.mov")}));
    cwu_obj_release(lib);
}

} // namespace
