/*
 * Tests write-event sources on real temporary folders, and the inotify record scan on buffers
 * built by hand. Folder tests create a source, change the file system and then run the main queue,
 * or wait for another queue, until the handler has counted the change. The handlers get a state
 * struct on the test's stack, so a source must be cancelled before that struct goes away. The scan
 * tests need neither a source nor a watcher thread.
 */
#include "pdispatch.h"
#include "kv_temp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string make_temp_dir() {
    std::string tmpl_text = kv_temp_template("pdispatch-src-");
    char *tmpl = tmpl_text.data();
    // mkdtemp writes the chosen name into the template itself, so it needs the string's own
    // writable buffer, and d points into that buffer.
    char *d = mkdtemp(tmpl);
    // The ASSERT macros return without a value and so cannot be used in a function that returns a
    // string.
    EXPECT_NE(d, nullptr);
    return d ? d : "";
}

void remove_tree(const std::string &dir) {
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

// Creates the file without writing to it, so a watched folder sees a create record and no modify
// record.
void touch(const std::string &path) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
}

struct watch_state {
    std::atomic<int> events{0};
    std::atomic<int> cancels{0};
    std::atomic<int> events_after_cancel{0};
};

void _on_event(void *c) {
    watch_state *w = static_cast<watch_state *>(c);
    // Counts calls that start after the cancel handler has run; the tests expect this to stay 0.
    if (w->cancels.load()) w->events_after_cancel++;
    w->events++;
}
void _on_cancel(void *c) {
    static_cast<watch_state *>(c)->cancels++;
}

class FolderWatch : public ::testing::Test {
  protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { remove_tree(dir); }
    // Waits on the main queue for one more event than `seen`.
    bool next_event(watch_state &w, int &seen) {
        bool ok = pdispatch_main_run_until([&] { return w.events.load() > seen; }, 3000);
        // Let a burst settle, then take the count.
        pdispatch_main_run_until([] { return false; }, 50);
        seen = w.events.load();
        return ok;
    }
    std::string dir;
};

TEST_F(FolderWatch, ReportsCreateRenameIntoAndRemove) {
    watch_state w;
    pdispatch_source *src =
        pdispatch_source_create_write(dir.c_str(), pdispatch_get_main_queue(), &w, _on_event);
    ASSERT_NE(src, nullptr);
    int seen = 0;

    touch(dir + "/a.mov");
    EXPECT_TRUE(next_event(w, seen)) << "create";

    // A sibling of the watched folder: creating it raises no event, and the rename stays within
    // one parent folder's file system.
    std::string outside = dir + "-outside.mov";
    touch(outside);
    ASSERT_EQ(rename(outside.c_str(), (dir + "/b.mov").c_str()), 0);
    EXPECT_TRUE(next_event(w, seen)) << "rename into";

    ASSERT_EQ(rename((dir + "/b.mov").c_str(), (dir + "/c.mov").c_str()), 0);
    EXPECT_TRUE(next_event(w, seen)) << "rename inside";

    ASSERT_EQ(unlink((dir + "/a.mov").c_str()), 0);
    EXPECT_TRUE(next_event(w, seen)) << "remove";

    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    EXPECT_TRUE(next_event(w, seen)) << "folder created";

    pdispatch_source_cancel(src, &w, _on_cancel);
    EXPECT_TRUE(pdispatch_main_run_until([&] { return w.cancels.load() == 1; }, 3000));
    EXPECT_EQ(w.events_after_cancel.load(), 0);
}

TEST_F(FolderWatch, WritesIntoAFileInsideAreNoEvent) {
    std::string f = dir + "/growing.mov";
    // Made before the source exists, so its create record is never seen and any event counted
    // below would come from the writes.
    touch(f);
    watch_state w;
    pdispatch_source *src =
        pdispatch_source_create_write(dir.c_str(), pdispatch_get_main_queue(), &w, _on_event);
    ASSERT_NE(src, nullptr);
    int fd = open(f.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 20; i++)
        ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);
    pdispatch_main_run_until([] { return false; }, 150);
    EXPECT_EQ(w.events.load(), 0);
    pdispatch_source_cancel(src, &w, _on_cancel);
    EXPECT_TRUE(pdispatch_main_run_until([&] { return w.cancels.load() == 1; }, 3000));
}

TEST_F(FolderWatch, BurstWhileAHandlerCallIsQueuedFoldsIntoOneCall) {
    pdispatch_queue *q = pdispatch_queue_create("burst");
    watch_state w;
    pdispatch_source *src = pdispatch_source_create_write(dir.c_str(), q, &w, _on_event);
    ASSERT_NE(src, nullptr);
    // Hold the queue so that the first event's call stays queued.
    std::atomic<bool> hold{true};
    pdispatch_async_f(q, &hold, [](void *c) {
        auto *h = static_cast<std::atomic<bool> *>(c);
        while (h->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (int i = 0; i < 50; i++)
        touch(dir + "/f" + std::to_string(i));
    // Gives the watcher time to read the whole burst while the held task keeps the first event's
    // call queued. All 50 creations then fold into that one call.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    hold = false;
    pdispatch_sync_f(q, nullptr, [](void *) {});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A second barrier after a pause, so that a stray late call would have run and been counted
    // before the check for exactly one.
    pdispatch_sync_f(q, nullptr, [](void *) {});
    EXPECT_EQ(w.events.load(), 1);
    pdispatch_source_cancel(src, &w, _on_cancel);
    // The source holds its own reference, so the queue lasts until the cancel handler has run on
    // it.
    pdispatch_release(q);
    auto t0 = std::chrono::steady_clock::now();
    while (w.cancels.load() == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(w.cancels.load(), 1);
}

struct slow_state {
    std::atomic<int> running{0};
    std::atomic<bool> started{false};
    // -1 means the cancel handler has not run yet. The wait below ends at any value from 0 up, and
    // 0 is the one that passes.
    std::atomic<int> cancel_saw_running{-1};
};

TEST_F(FolderWatch, CancelHandlerRunsAfterTheRunningEventHandlerReturns) {
    slow_state s;
    pdispatch_source *src =
        pdispatch_source_create_write(dir.c_str(), pdispatch_get_global_queue(), &s, [](void *c) {
            slow_state *st = static_cast<slow_state *>(c);
            st->running++;
            st->started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            st->running--;
        });
    ASSERT_NE(src, nullptr);
    touch(dir + "/x");
    auto t0 = std::chrono::steady_clock::now();
    while (!s.started.load() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(s.started.load());
    pdispatch_source_cancel(src, &s, [](void *c) {
        slow_state *st = static_cast<slow_state *>(c);
        // Stores the number of event handlers still inside their body; 1 would mean that cancel
        // overtook the running call.
        st->cancel_saw_running = st->running.load();
    });
    t0 = std::chrono::steady_clock::now();
    while (s.cancel_saw_running.load() < 0 &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(s.cancel_saw_running.load(), 0);
}

TEST_F(FolderWatch, CancelRightAfterAnEventDeliversNothingAfterTheCancelHandler) {
    // Cancel races with the watcher reading the new record, so a handler call may or may not be
    // queued by then. Repeating gives both orders a chance, and either one must end in a single
    // cancel call.
    for (int round = 0; round < 20; round++) {
        watch_state w;
        pdispatch_source *src =
            pdispatch_source_create_write(dir.c_str(), pdispatch_get_main_queue(), &w, _on_event);
        ASSERT_NE(src, nullptr);
        touch(dir + "/r" + std::to_string(round));
        pdispatch_source_cancel(src, &w, _on_cancel);
        EXPECT_TRUE(pdispatch_main_run_until([&] { return w.cancels.load() == 1; }, 3000));
        // Runs the queue a little longer so that a late event or a second cancel call would show
        // up in the counts.
        pdispatch_main_run_until([] { return false; }, 5);
        EXPECT_EQ(w.events_after_cancel.load(), 0);
        EXPECT_EQ(w.cancels.load(), 1);
    }
}

TEST_F(FolderWatch, AFileSourceReportsWritesIntoTheFile) {
    std::string f = dir + "/watched.txt";
    touch(f);
    watch_state w;
    pdispatch_source *src =
        pdispatch_source_create_write(f.c_str(), pdispatch_get_main_queue(), &w, _on_event);
    ASSERT_NE(src, nullptr);
    int fd = open(f.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "x", 1), 1);
    close(fd);
    EXPECT_TRUE(pdispatch_main_run_until([&] { return w.events.load() >= 1; }, 3000));
    // With no cancel handler there is nothing to wait for. The state on this stack stays out of
    // use all the same, because _event_step tests cancelled before it calls the handler.
    pdispatch_source_cancel(src, nullptr, nullptr);
}

TEST_F(FolderWatch, AMissingPathGivesNull) {
    watch_state w;
    errno = 0;
    EXPECT_EQ(pdispatch_source_create_write((dir + "/missing").c_str(), pdispatch_get_main_queue(),
                                            &w, _on_event),
              nullptr);
    // stat fails first, before an inotify descriptor is opened, and its errno reaches the caller
    // unchanged.
    EXPECT_EQ(errno, ENOENT);
}

// Builds inotify records the way the kernel lays them out.
void put_record(std::vector<char> &buf, uint32_t mask, const char *name) {
    struct inotify_event ev = {};
    ev.wd = 1;
    ev.mask = mask;
    size_t n = name ? strlen(name) + 1 : 0;
    // The name with its terminator is padded up to a multiple of 16: "file.mov" takes 9 bytes and
    // gets len 16, while a record without a name gets 0. The resize below fills the padding with
    // zeros.
    ev.len = static_cast<uint32_t>((n + 15) / 16 * 16);
    size_t at = buf.size();
    buf.resize(at + sizeof ev + ev.len, 0);
    memcpy(buf.data() + at, &ev, sizeof ev);
    if (name) memcpy(buf.data() + at + sizeof ev, name, n);
}

TEST(InotifyBatch, CountsTheMaskAndOverflowOnly) {
    const uint32_t folder = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    struct {
        uint32_t mask;
        bool event;
    } cases[] = {
        {IN_CREATE, true},     {IN_DELETE, true},   {IN_MOVED_FROM, true},   {IN_MOVED_TO, true},
        {IN_Q_OVERFLOW, true}, {IN_IGNORED, false}, {IN_DELETE_SELF, false}, {IN_MODIFY, false},
    };
    for (auto &c : cases) {
        std::vector<char> buf;
        // A record that never matches goes first, so the scan has to step over it to reach the one
        // under test.
        put_record(buf, IN_IGNORED, nullptr);
        put_record(buf, c.mask, c.mask == IN_Q_OVERFLOW ? nullptr : "file.mov");
        EXPECT_EQ(pdispatch_inotify_batch_has_event(buf.data(), (long)buf.size(), folder), c.event)
            << std::hex << c.mask;
    }
}

TEST(InotifyBatch, ARecordLongerThanTheBufferEndsTheScan) {
    std::vector<char> buf;
    put_record(buf, IN_CREATE, "a-long-file-name.mov");
    // Cut inside the name: the record does not fit and is not read.
    long cut = (long)sizeof(struct inotify_event) + 4;
    // The header claims 32 name bytes, as 21 are padded to 32, but only 20 - 16 = 4 follow it. The
    // scan stops before it looks at the mask, though the mask would match.
    EXPECT_FALSE(pdispatch_inotify_batch_has_event(buf.data(), cut, IN_CREATE));
    // A header alone that claims a huge name.
    struct inotify_event ev = {};
    ev.mask = IN_CREATE;
    ev.len = 0xffffffffu;
    EXPECT_FALSE(pdispatch_inotify_batch_has_event(&ev, (long)sizeof ev, IN_CREATE));
    // 3 bytes are fewer than a header, so the loop body never runs.
    EXPECT_FALSE(pdispatch_inotify_batch_has_event(buf.data(), 3, IN_CREATE));
    // The same record at full length matches, which shows that the cut alone made the first check
    // fail.
    EXPECT_TRUE(pdispatch_inotify_batch_has_event(buf.data(), (long)buf.size(), IN_CREATE));
}

} // namespace
