// The interface layer's wrappers of holders and resolvers over a real
// library: completions on the chosen queue with their holder, the default
// resolver's class functions.
#include "resolver_support.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "URLHolderW.h"
#include "URLResolverW.h"

using namespace rtest;

namespace {

using Wrappers = LibraryTest;

// "mid:lnk" is a link to "mid:m", so the holder has to end with the file URL of the medium, while
// originalURL keeps the link it was made for.
TEST_F(Wrappers, HolderWrapperGivesBothUrlsAndRunsFunctionsOnTheirQueues) {
    write_medium("m");
    write_link("lnk", "mid:m");
    start();
    // With false the wrapper takes a reference of its own, which brings the list's count to 2.
    URLResolverW resolver(root(), false);
    EXPECT_EQ(list->z.z.counter.load(), 2);
    std::shared_ptr<URLHolderW> holder = resolver.prepareURL("mid:lnk");
    EXPECT_EQ(holder->originalURL(), std::optional<std::string>("mid:lnk"));
    pdispatch_queue *q = pdispatch_queue_create("wrapper-test");
    std::atomic<int> on_main{0}, on_q{0};
    holder->invokeWhenResolved([&] { on_main += pdispatch_is_main_thread(); });
    holder->invokeWhenResolved([&, q] { on_q += pdispatch_get_current_queue() == q; }, q);
    // Each function adds 1 only when it runs on its expected queue, so a sum of 2 proves both; a
    // wrong queue ends in a timeout.
    ASSERT_TRUE(pdispatch_main_run_until([&] { return on_main + on_q == 2; }, 20000));
    EXPECT_EQ(on_main.load(), 1);
    EXPECT_EQ(on_q.load(), 1);
    EXPECT_TRUE(holder->resolved());
    EXPECT_EQ(holder->resolvedURL(), std::optional<std::string>(medium_url("m")));

    auto unknown = resolver.prepareURL("mid:nobody");
    EXPECT_EQ(wait_resolved(unknown->holder()), "(none)");
    EXPECT_EQ(unknown->resolvedURL(), std::nullopt);
    pdispatch_release(q);
}

// The count is 2 after the extra retain and stays 2 inside the block, because true hands over an
// existing reference. Leaving the block drops it to 1.
TEST_F(Wrappers, TransferredResolverIsReleasedWithTheWrapper) {
    url_resolver_list *own = url_resolver_list_create();
    cwu_obj_retain(own);
    {
        URLResolverW wrapper(&own->z, true);
        EXPECT_EQ(own->z.z.counter.load(), 2);
    }
    EXPECT_EQ(own->z.z.counter.load(), 1);
    cwu_obj_release(own);
}

TEST(DefaultResolverWrapper, CompletionRunsOnTheChosenQueueWithItsHolder) {
    media_dir();
    clear_media_dir();
    write_medium("w");
    EXPECT_EQ(URLResolverW::resolve(std::nullopt), std::nullopt);
    EXPECT_FALSE(URLResolverW::mustBePrepared(std::nullopt));
    // A "mid:" URL has to go through the library and so needs preparing; a "file:" URL is already
    // its own answer.
    EXPECT_TRUE(URLResolverW::mustBePrepared(std::string("mid:w")));
    EXPECT_FALSE(URLResolverW::mustBePrepared(std::string("file:///x")));

    pdispatch_queue *q = pdispatch_queue_create("wrapper-default");
    std::atomic<int> calls{0};
    std::optional<std::string> got;
    bool on_queue = false;
    URLResolverW::prepare("mid:w", q, [&](const std::shared_ptr<URLHolderW> &holder) {
        got = holder->resolvedURL();
        on_queue = pdispatch_get_current_queue() == q;
        // Raised last, so that the result and the queue check are in place when the waiting test
        // sees the call.
        calls++;
    });
    ASSERT_TRUE(pdispatch_main_run_until([&] { return calls.load() == 1; }, 20000));
    EXPECT_TRUE(on_queue);
    EXPECT_EQ(got, std::optional<std::string>(medium_url("w")));

    bool main_called = false;
    // Without a queue argument the completion belongs on the main thread. The flag stays false if
    // the thread or the URL is wrong.
    URLResolverW::prepare("file:///x.mov", [&](const std::shared_ptr<URLHolderW> &holder) {
        main_called = pdispatch_is_main_thread() &&
                      holder->resolvedURL() == std::optional<std::string>("file:///x.mov");
    });
    ASSERT_TRUE(pdispatch_main_run_until([&] { return main_called; }, 5000));
    EXPECT_EQ(URLResolverW::resolve(std::string("mid:w")),
              std::optional<std::string>(medium_url("w")));
    pdispatch_release(q);

    // The shared library outlives this test, so its detection is turned off and its work given
    // time to finish before the files are removed.
    mlib_set_auto_detection_enabled(mlib_get_shared(), false);
    pdispatch_main_run_until([] { return !mlib_is_processing(mlib_get_shared()); }, 20000);
    clear_media_dir();
}

} // namespace
