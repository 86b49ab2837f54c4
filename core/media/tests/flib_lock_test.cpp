// The lock protocol of callers that write, remove or replace a file in a
// watched folder, and the fatal misuses of the library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "flib_support.h"
#include "pdispatch.h"

namespace {

// Drives a library that watches one temporary folder through the start and finish calls around
// adding, removing, changing and custom adding, then compares recorded events, reads and checks
// with what the path lock permits. A start call locks a path and the matching finish gives it
// back; what follows a finish may run later, so tests settle the library before they look at the
// result. Tests that expect an effect inside a call look without settling. The death tests at the
// end reuse the same fixture in child processes.
class FlibLock : public ::testing::Test {
  protected:
    // The folder and the record are members of the fixture, so they still exist when TearDown
    // releases the library that uses them.
    void SetUp() override { lib = test_flib_create({dir.path()}, &rec); }
    void TearDown() override {
        ASSERT_TRUE(test_flib_settle(lib, 10000));
        cwu_obj_release(lib);
    }
    void settle() { ASSERT_TRUE(test_flib_settle(lib, 10000)); }
    void rescan_and_settle() {
        flib_rescan(&lib->z);
        settle();
    }
    std::vector<std::string> names() { return test_flib_entry_names(lib); }
    // The events recorded since the last call.
    std::vector<std::string> new_events() {
        std::vector<std::string> all = rec.snapshot();
        // With 2 events handed out earlier and 4 recorded now, this copies the third and fourth.
        // Tests also call it without using the result, to drop the events of their set-up.
        std::vector<std::string> tail(all.begin() + (long)seen, all.end());
        seen = all.size();
        return tail;
    }
    _flib *me() { return &lib->z; }

    temp_folder dir;
    temp_folder staging; // files made here are moved into the folder in one step
    flib_record rec;
    test_flib *lib = nullptr;
    size_t seen = 0;
};

TEST_F(FlibLock, AddedFileIsReadAtItsFirstCheckWhenTheLockIsGivenBack) {
    std::string path = dir.file("upload.mov");
    // The path is locked before the file exists, so no scan can meet it unlocked while it is being
    // written.
    flib_start_adding_file(me(), path.c_str());
    dir.write("upload.mov", 50);
    // While the caller holds the lock a rescan leaves the half-written file alone.
    rescan_and_settle();
    EXPECT_EQ(rec.read_count("upload.mov"), 0);
    flib_finish_adding_file(me(), path.c_str());
    settle();
    EXPECT_EQ(new_events(), (std::vector<std::string>{"read upload.mov", "added 0 upload.mov"}));
    // One check in all: the rescan under the lock made none, and the first one after the finish
    // already led to the read.
    EXPECT_EQ(rec.check_count("upload.mov"), 1);
    EXPECT_EQ(rec.read_size["upload.mov"], 50);
}

TEST_F(FlibLock, AddingOverAKnownFileDropsItsEntryFirst) {
    // One rescan per file fixes the order of the entries; a single scan of both would leave it to
    // the order in which the folder is listed.
    dir.write("a.mov", 1);
    rescan_and_settle();
    dir.write("b.mov", 1);
    rescan_and_settle();
    ASSERT_EQ(names(), (std::vector<std::string>{"a.mov", "b.mov"}));
    new_events();
    flib_notify_added_file(me(), dir.file("a.mov").c_str());
    settle();
    // The number in an event is the index in the entry list. The old a.mov leaves index 0, b.mov
    // moves down from 1 to 0, and the new a.mov is appended at 1.
    EXPECT_EQ(new_events(), (std::vector<std::string>{"removed 0 a.mov", "destroy a.mov",
                                                      "read a.mov", "added 1 a.mov"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"b.mov", "a.mov"}));
}

TEST_F(FlibLock, RemovedFileIsDroppedAtTheStartAndForgottenAtTheFinish) {
    dir.write("gone.mov", 1);
    rescan_and_settle();
    new_events();
    std::string path = dir.file("gone.mov");
    flib_start_removing_file(me(), path.c_str());
    // There is no settle before this comparison: the entry is removed and destroyed within the
    // start call itself.
    EXPECT_EQ(new_events(), (std::vector<std::string>{"removed 0 gone.mov", "destroy gone.mov"}));
    // Still on disk while the caller holds the lock: a rescan does not read it.
    rescan_and_settle();
    // The one read is that of the first rescan, before the lock was taken.
    EXPECT_EQ(rec.read_count("gone.mov"), 1);
    ASSERT_EQ(unlink(path.c_str()), 0);
    flib_finish_removing_file(me(), path.c_str());
    // With the file gone the finish has nothing to check, so the path's record is dropped at once,
    // without a settle.
    EXPECT_FALSE(flib_is_processing(me()));
    EXPECT_EQ(me()->_proc_list.count, 0);
    rescan_and_settle();
    EXPECT_TRUE(new_events().empty());
}

TEST_F(FlibLock, RemovingAFileThatIsStillThereReadsItAgainAtTheNextRescan) {
    dir.write("kept.mov", 1);
    rescan_and_settle();
    // The entry goes although the file stays on disk. The library does not remember the removal,
    // so the next rescan takes the file for a new one, which makes the second read.
    flib_notify_removed_file(me(), dir.file("kept.mov").c_str());
    EXPECT_TRUE(names().empty());
    rescan_and_settle();
    EXPECT_EQ(names(), (std::vector<std::string>{"kept.mov"}));
    EXPECT_EQ(rec.read_count("kept.mov"), 2);
}

TEST_F(FlibLock, ChangedFileIsReadAgain) {
    dir.write("c.mov", 5);
    rescan_and_settle();
    new_events();
    std::string path = dir.file("c.mov");
    flib_start_changing_file(me(), path.c_str());
    EXPECT_EQ(new_events(), (std::vector<std::string>{"removed 0 c.mov", "destroy c.mov"}));
    // The new length differs from the first 5 bytes, so a recorded size of 9 proves that the
    // second read saw the changed file.
    dir.write("c.mov", 9);
    flib_finish_changing_file(me(), path.c_str());
    settle();
    EXPECT_EQ(new_events(), (std::vector<std::string>{"read c.mov", "added 0 c.mov"}));
    EXPECT_EQ(rec.read_size["c.mov"], 9);
}

TEST_F(FlibLock, ChangingAFileWithoutAnEntryReadsIt) {
    // The read of a rejected name fails, which leaves the file counted as unprocessed and without
    // an entry.
    rec.rejected.insert("bad.mov");
    dir.write("bad.mov", 5);
    rescan_and_settle();
    ASSERT_EQ(test_flib_unprocessed_count(lib), 1u);
    rec.rejected.clear();
    std::string path = dir.file("bad.mov");
    flib_start_changing_file(me(), path.c_str());
    // The start call takes the path out of the unprocessed files at once, although there is no
    // entry to remove and no event to expect.
    EXPECT_EQ(test_flib_unprocessed_count(lib), 0u);
    flib_finish_changing_file(me(), path.c_str());
    settle();
    EXPECT_EQ(names(), (std::vector<std::string>{"bad.mov"}));
}

TEST_F(FlibLock, CustomProcessedFileIsAddedWithoutBeingRead) {
    std::string path = dir.file("link.qvlink");
    // The path is locked from here on, and the caller fills in the returned entry itself instead
    // of having the file read.
    _flib_entry *entry = flib_start_adding_custom_processed_file(me(), path.c_str());
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->path, path.c_str());
    dir.write("link.qvlink", 3);
    test_entry *filled = reinterpret_cast<test_entry *>(entry);
    // The value differs from the 3 bytes on disk, so finding it again after the rescan shows that
    // the caller's entry was kept and not replaced by a read.
    filled->size = 12345;
    flib_finish_adding_custom_processed_file(me(), entry);
    // Checked without a settle: the finish puts the entry into the list before it returns.
    EXPECT_FALSE(flib_is_processing(me()));
    EXPECT_EQ(names(), (std::vector<std::string>{"link.qvlink"}));
    EXPECT_EQ(rec.check_count("link.qvlink"), 0);
    EXPECT_EQ(me()->_proc_list.count, 0);
    // Known from now on: the next rescan leaves it as it is.
    rescan_and_settle();
    EXPECT_EQ(reinterpret_cast<test_entry *>(me()->_entry_list.items[0])->size, 12345);
}

TEST_F(FlibLock, CustomProcessedEntryOfAMissingFileIsDestroyed) {
    std::string path = dir.file("never.qvlink");
    _flib_entry *entry = flib_start_adding_custom_processed_file(me(), path.c_str());
    new_events();
    flib_finish_adding_custom_processed_file(me(), entry);
    // The finish takes the entry over even when it cannot add it. With no file at the path the
    // entry is destroyed without an added event, so the caller must not touch it afterwards.
    EXPECT_EQ(new_events(), (std::vector<std::string>{"destroy never.qvlink"}));
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(me()->_proc_list.count, 0);
}

// A start call on a path whose check is running ends the check without an
// entry and leaves the path locked; the finish then reads the file anew.
TEST_F(FlibLock, StartAddingDuringACheckTakesTheLockFromTheCheck) {
    dir.write("slow.mov", 4);
    rec.use_busy_stand_in = true;
    // The busy mark is an extended attribute of the file, so the test needs a file system that
    // supports them.
    if (!flib_mark_busy(dir.file("slow.mov"), true))
        GTEST_SKIP() << "no extended attributes on this file system";
    // A busy file found by an event keeps being checked: enable detection and
    // let a new file's event find it.
    flib_set_auto_detection_enabled(me(), true);
    dir.write("trigger.mov", 1);
    // A second check shows that the file was found busy and is being checked repeatedly, so the
    // start call below falls into a running check.
    ASSERT_TRUE(pdispatch_main_run_until([&] { return rec.check_count("slow.mov") >= 2; }, 10000));
    std::string path = dir.file("slow.mov");
    flib_start_adding_file(me(), path.c_str());
    // The other file must still get its read: a lock on one path does not hold up the rest of the
    // folder.
    ASSERT_TRUE(
        pdispatch_main_run_until([&] { return rec.read_count("trigger.mov") == 1; }, 10000));
    settle();
    EXPECT_EQ(rec.read_count("slow.mov"), 0);
    EXPECT_EQ(test_flib_unprocessed_count(lib), 0u);
    // The record that is left carries the lock. It must outlive the check, or the finish below
    // would meet an unlocked path, which is fatal.
    ASSERT_EQ(me()->_proc_list.count, 1);
    EXPECT_EQ(me()->_proc_list.items[0]->state, 1);

    int checks = rec.check_count("slow.mov");
    // The mark is cleared before the finish; otherwise the new check would find the file busy
    // again and the settle could not end.
    ASSERT_TRUE(flib_mark_busy(path, false));
    flib_finish_adding_file(me(), path.c_str());
    settle();
    EXPECT_EQ(rec.read_count("slow.mov"), 1);
    EXPECT_GT(rec.check_count("slow.mov"), checks);
    // Detection has to be off before TearDown releases the library, since destroying it with
    // detection on is fatal.
    flib_set_auto_detection_enabled(me(), false);
}

// A start and its finish both called while the check runs: the check ends
// without an entry and the finish decides what follows in the second step.
TEST_F(FlibLock, LockTakenAndGivenBackDuringACheck) {
    // The last field is the number of reads expected after the finish: 1 for adding and changing,
    // where the file stays, and 0 for removing, where it is deleted under the lock.
    struct {
        const char *what;
        void (*start)(_flib *, const char *);
        void (*finish)(_flib *, const char *);
        int reads;
    } cases[] = {
        {"adding", flib_start_adding_file, flib_finish_adding_file, 1},
        {"changing", flib_start_changing_file, flib_finish_changing_file, 1},
        {"removing", flib_start_removing_file, flib_finish_removing_file, 0},
    };
    rec.use_busy_stand_in = true;
    flib_set_auto_detection_enabled(me(), true);
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = std::string(c.what) + ".mov";
        std::string path = dir.file(name);
        // The file is written and marked busy outside the watched folder, then renamed into it, so
        // the first check already sees the mark. Written in place, it could be read before it was
        // marked.
        staging.write(name, 8);
        if (!flib_mark_busy(staging.file(name), true))
            GTEST_SKIP() << "no extended attributes on this file system";
        ASSERT_EQ(rename(staging.file(name).c_str(), path.c_str()), 0);
        ASSERT_TRUE(pdispatch_main_run_until([&] { return rec.check_count(name) >= 2; }, 10000));
        // Nothing runs the main queue between this start and the finish below, so the pending
        // check meets a lock that was both taken and given back.
        c.start(me(), path.c_str());
        if (c.reads)
            ASSERT_TRUE(flib_mark_busy(path, false));
        else
            ASSERT_EQ(unlink(path.c_str()), 0);
        c.finish(me(), path.c_str());
        settle();
        EXPECT_EQ(rec.read_count(name), c.reads);
        // Whatever the operation, no record may stay behind, or the path would still count as
        // locked or in processing.
        EXPECT_EQ(me()->_proc_list.count, 0);
        EXPECT_EQ(test_flib_unprocessed_count(lib), 0u);
    }
    flib_set_auto_detection_enabled(me(), false);
}

// ---------------------------------------------------------------------------
// Fatal misuses

class FlibDeath : public FlibLock {
  protected:
    void SetUp() override {
        // The threadsafe style starts the test program afresh for each death test. A plain fork
        // would copy only the calling thread, while the library's queues may have others running.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        FlibLock::SetUp();
    }
};

TEST_F(FlibDeath, StartOnALockedPathIsFatal) {
    std::string path = dir.file("x.mov");
    struct {
        const char *what;
        void (*start)(_flib *, const char *);
    } cases[] = {
        {"adding", flib_start_adding_file},
        {"removing", flib_start_removing_file},
        {"changing", flib_start_changing_file},
        {"custom",
         [](_flib *me, const char *p) { flib_start_adding_custom_processed_file(me, p); }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Both calls run in the child process, so the lock taken there never reaches the fixture's
        // library and each case starts with an unlocked path.
        EXPECT_DEATH(
            {
                flib_start_adding_file(me(), path.c_str());
                c.start(me(), path.c_str());
            },
            "!_is_proc_entry_locked\\(me, proc_entry\\)");
    }
}

TEST_F(FlibDeath, FinishOnAnUnlockedPathIsFatal) {
    // The file is known and has an entry, so what the finish calls lack is the lock and nothing
    // else.
    dir.write("x.mov", 1);
    rescan_and_settle();
    std::string path = dir.file("x.mov");
    struct {
        const char *what;
        void (*finish)(_flib *, const char *);
    } cases[] = {
        {"adding", flib_finish_adding_file},
        {"removing", flib_finish_removing_file},
        {"changing", flib_finish_changing_file},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.finish(me(), path.c_str()), "_is_proc_entry_locked\\(me, proc_entry\\)");
    }
    // A second finish after a complete start/finish pair.
    EXPECT_DEATH(
        {
            flib_notify_removed_file(me(), path.c_str());
            flib_finish_removing_file(me(), path.c_str());
        },
        "_is_proc_entry_locked\\(me, proc_entry\\)");
}

TEST_F(FlibDeath, MissingQueueAndMissingFoldersAreFatal) {
    EXPECT_DEATH(flib_set_main_queue(me(), nullptr), "queue");
    // The folder list is emptied in the child only; the library of the parent keeps its folder for
    // the next case and for TearDown.
    EXPECT_DEATH(
        {
            flib_set_path_list(me(), nullptr, 0);
            flib_set_auto_detection_enabled(me(), true);
        },
        "me->_folder_list.count");
    EXPECT_DEATH(
        {
            flib_set_path_list(me(), nullptr, 0);
            flib_is_auto_detection_enabled(me());
        },
        "me->_folder_list.count");
}

TEST_F(FlibDeath, DestroyWithDetectionOnIsFatal) {
    // The release is tried only once detection is really on. If it could not be turned on, the
    // child would end without dying and the test would fail instead of passing for another reason.
    EXPECT_DEATH(
        {
            flib_set_auto_detection_enabled(me(), true);
            if (flib_is_auto_detection_enabled(me())) cwu_obj_release(lib);
        },
        "!me->_folder_list.items\\[i\\].ch_notif_source");
}

} // namespace
