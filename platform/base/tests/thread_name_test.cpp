/*
 * Names a fresh thread for each case and reads the name back from the kernel, so the thread
 * running the tests keeps its own name.
 */
#include "pbase_thread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <string>
#include <thread>

namespace {

// The name a new thread has after naming itself with `name`.
std::string name_after(const char *name) {
    std::string seen;
    std::thread t([&] {
        // A new thread inherits its creator's name; this known one shows whether the second call
        // changed anything.
        pbase_set_thread_name("before");
        pbase_set_thread_name(name);
        char buf[64] = {};
        if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0) seen = buf;
    });
    // The thread writes to a local by reference, so it must end before that local is read.
    t.join();
    return seen;
}

TEST(ThreadName, LongNamesAreCutToWhatTheKernelKeeps) {
    const struct {
        const char *name;
        const char *expected;
    } cases[] = {
        {"worker", "worker"},
        {"exactly15-bytes", "exactly15-bytes"},
        {"a-name-longer-than-fifteen-bytes", "a-name-longer-t"},
        {"", "before"}, // an empty name changes nothing
    };
    for (const auto &c : cases)
        EXPECT_EQ(name_after(c.name), c.expected) << c.name;
}

} // namespace
