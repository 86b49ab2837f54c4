// URL holders on their own: plain holders, base holders with waiting
// functions on caller-chosen queues, their fatal misuses, and the queued call
// that keeps its holder alive.
#include "url_holder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <vector>

#include "pdispatch.h"
#include "url_resolver.h"

namespace {

std::string take(char *text) {
    std::string out = text ? text : "(none)";
    free(text);
    return out;
}

// What waiting functions saw: the order they ran in and on which queue.
struct Log {
    // Guards order and queues, since functions on different queues may record at the same moment.
    std::mutex mu;
    std::vector<std::string> order;
    std::vector<pdispatch_queue *> queues;
    std::atomic<int> calls{0};
};

// Passed by address as the context of a waiting function, so it has to stay in place until that
// function has run.
struct Call {
    Log *log;
    std::string name;
};

// Counts the call only after its entries are stored: a test that has seen n calls can then read n
// entries without the lock.
void record(void *context) {
    auto *call = static_cast<Call *>(context);
    {
        std::lock_guard<std::mutex> lock(call->log->mu);
        call->log->order.push_back(call->name);
        call->log->queues.push_back(pdispatch_get_current_queue());
    }
    call->log->calls++;
}

// Serves the main queue while it waits, so functions sent there get their turn. False means that
// the calls did not arrive in time.
bool wait_calls(Log &log, int n) {
    return pdispatch_main_run_until([&] { return log.calls.load() >= n; }, 5000);
}

// The escaped "%23" has to come back as it went in: a plain holder copies its URL and does not
// decode it.
TEST(PlainHolder, IsResolvedToItsOwnUrlAndRunsAFunctionOnceOnTheQueue) {
    url_holder *holder = _url_holder_create("file:///a%23b.mov");
    EXPECT_TRUE(url_holder_is_resolved(holder));
    EXPECT_EQ(take(url_holder_resolved_url(holder)), "file:///a%23b.mov");
    EXPECT_EQ(std::string(holder->source_url), "file:///a%23b.mov");
    EXPECT_FALSE(holder->is_link);
    pdispatch_queue *q = pdispatch_queue_create("holder-test");
    Log log;
    Call call{&log, "one"};
    url_holder_invoke_when_resolved(holder, q, &call, record);
    ASSERT_TRUE(wait_calls(log, 1));
    pdispatch_sync_f(q, nullptr, [](void *) {}); // nothing more is queued behind it
    EXPECT_EQ(log.calls.load(), 1);
    EXPECT_EQ(log.queues[0], q);
    cwu_obj_release(holder);
    pdispatch_release(q);
}

TEST(PlainHolder, OfNoUrlAnswersNone) {
    url_holder *holder = _url_holder_create(nullptr);
    EXPECT_TRUE(url_holder_is_resolved(holder));
    EXPECT_EQ(holder->resolved_url(holder), nullptr);
    cwu_obj_release(holder);
}

TEST(PlainHolder, KeepsItsResolverUntilItGoes) {
    url_resolver_list *resolver = url_resolver_list_create();
    url_holder *holder = _url_holder_create("x:y");
    url_holder_set_resolver(holder, resolver);
    EXPECT_EQ(resolver->z.z.counter.load(), 2);
    // The count goes from 2 to 3 and back to 2, because the new reference is taken before the old
    // one is given up.
    url_holder_set_resolver(holder, resolver); // same one again: still one reference
    EXPECT_EQ(resolver->z.z.counter.load(), 2);
    cwu_obj_release(holder);
    EXPECT_EQ(resolver->z.z.counter.load(), 1);
    cwu_obj_release(resolver);
}

// Six functions wait on one holder, spread over three queues. Order is checked only for the three
// that share a serial queue, as separate queues may run theirs in any order.
TEST(BaseHolder, WaitingFunctionsRunInOrderAfterTheResolutionEachOnItsQueue) {
    pdispatch_queue *queues[3] = {pdispatch_queue_create("holder-a"),
                                  pdispatch_queue_create("holder-b"),
                                  pdispatch_queue_create("holder-c")};
    url_holder_base *holder = _url_holder_base_create("mid:x");
    EXPECT_FALSE(url_holder_is_resolved(&holder->z));
    EXPECT_EQ(holder->z.resolved_url(&holder->z), nullptr);
    Log log;
    std::vector<Call> calls = {{&log, "1"}, {&log, "2"}, {&log, "3"}, {&log, "4"}};
    for (int i = 0; i < 3; i++)
        url_holder_invoke_when_resolved(&holder->z, queues[i], &calls[i], record);
    // Three on one serial queue as well, to see the order they run in.
    Log ordered;
    std::vector<Call> ordered_calls = {{&ordered, "a"}, {&ordered, "b"}, {&ordered, "c"}};
    for (auto &c : ordered_calls)
        url_holder_invoke_when_resolved(&holder->z, queues[0], &c, record);
    // The pending calls keep the holder.
    EXPECT_EQ(holder->z.z.counter.load(), 2);
    // Leaves 20 ms in which a function submitted too early would show up in the count.
    usleep(20000);
    EXPECT_EQ(log.calls.load(), 0);

    _url_holder_base_end_resolution(holder, "file:///m.mov");
    // The holder's own reference is dropped before the end of resolution returns, whether or not
    // the functions have run yet.
    EXPECT_EQ(holder->z.z.counter.load(), 1);
    EXPECT_TRUE(url_holder_is_resolved(&holder->z));
    EXPECT_EQ(take(url_holder_resolved_url(&holder->z)), "file:///m.mov");
    ASSERT_TRUE(wait_calls(log, 3));
    ASSERT_TRUE(wait_calls(ordered, 3));
    EXPECT_EQ(ordered.order, (std::vector<std::string>{"a", "b", "c"}));
    // The queues may finish in any order, so each entry is matched by its name: "2" must have run
    // on queues[1].
    for (size_t i = 0; i < 3; i++) {
        std::string name = log.order[i];
        EXPECT_EQ(log.queues[i], queues[std::stoi(name) - 1]) << name;
    }
    // Registered afterwards: submitted at once.
    url_holder_invoke_when_resolved(&holder->z, queues[1], &calls[3], record);
    ASSERT_TRUE(wait_calls(log, 4));
    EXPECT_EQ(log.queues[3], queues[1]);
    cwu_obj_release(holder);
    for (auto *q : queues)
        pdispatch_release(q);
}

// A null URL is a valid outcome. resolved_url is null before and after it, so only is_resolved
// tells the two states apart.
TEST(BaseHolder, ResolvedToNoneStillRunsItsWaitingFunctions) {
    url_holder_base *holder = _url_holder_base_create("mid:gone");
    Log log;
    Call call{&log, "x"};
    url_holder_invoke_when_resolved(&holder->z, pdispatch_get_main_queue(), &call, record);
    _url_holder_base_end_resolution(holder, nullptr);
    ASSERT_TRUE(wait_calls(log, 1));
    EXPECT_TRUE(url_holder_is_resolved(&holder->z));
    EXPECT_EQ(holder->z.resolved_url(&holder->z), nullptr);
    cwu_obj_release(holder);
}

// Registrations race with the end of resolution. A function either joins the waiting list in time
// or finds the holder resolved and is submitted directly; losing one or running it twice would
// change the count of 64.
TEST(BaseHolder, ManyThreadsWaitingAtTheMomentOfResolutionEachRunOnce) {
    url_holder_base *holder = _url_holder_base_create("mid:x");
    Log log;
    const int n = 64;
    std::vector<Call> calls(n, Call{&log, "w"});
    pdispatch_queue *q = pdispatch_queue_create("holder-register");
    struct Ctx {
        url_holder_base *holder;
        Call *call;
    };
    // Sized before the loop, so the addresses handed to the queues stay valid.
    std::vector<Ctx> ctxs(n);
    for (int i = 0; i < n; i++) {
        ctxs[i] = {holder, &calls[i]};
        // Half of the registrations go through the serial queue and half through the global one,
        // so they reach the holder from several threads.
        pdispatch_async_f(i % 2 ? q : pdispatch_get_global_queue(), &ctxs[i], [](void *c) {
            auto *ctx = static_cast<Ctx *>(c);
            url_holder_invoke_when_resolved(&ctx->holder->z, pdispatch_get_global_queue(),
                                            ctx->call, record);
        });
    }
    _url_holder_base_end_resolution(holder, "file:///r");
    ASSERT_TRUE(wait_calls(log, n));
    pdispatch_sync_f(q, nullptr, [](void *) {});
    // All 64 have been seen by now; the pause gives a duplicate time to push the count past that.
    usleep(20000);
    EXPECT_EQ(log.calls.load(), n);
    cwu_obj_release(holder);
    pdispatch_release(q);
}

TEST(BaseHolderDeath, SecondEndOfResolutionIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            url_holder_base *holder = _url_holder_base_create("mid:x");
            _url_holder_base_end_resolution(holder, "a");
            _url_holder_base_end_resolution(holder, "b");
        },
        "!me->_resolved");
}

// The release drops the last reference, and the dealloc function asserts that the resolution has
// ended. No function is waiting here, so the holder has no reference on itself.
TEST(BaseHolderDeath, DestroyingAnUnresolvedHolderIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            url_holder_base *holder = _url_holder_base_create("mid:x");
            cwu_obj_release(holder);
        },
        "me->_resolved");
}

TEST(QueuedCall, KeepsTheHolderUntilItsFunctionHasRun) {
    pdispatch_queue *q = pdispatch_queue_create("holder-call");
    sem_t gate;
    sem_init(&gate, 0, 0);
    // Hold the queue so that the caller's reference goes before the call runs.
    pdispatch_async_f(q, &gate, [](void *g) { sem_wait(static_cast<sem_t *>(g)); });
    url_holder *holder = _url_holder_create("file:///kept");
    // The call counter is raised last in the callback, so once the test sees 1, the url and
    // counter fields are already written.
    struct Seen {
        std::atomic<int> calls{0};
        std::string url;
        int32_t counter = 0;
    } seen;
    url_resolver_call_on_queue(q, &seen, holder, [](void *c, url_holder *h) {
        auto *s = static_cast<Seen *>(c);
        s->url = h->source_url;
        s->counter = h->z.counter.load();
        s->calls++;
    });
    EXPECT_EQ(holder->z.counter.load(), 2);
    // The queue is still blocked at the gate, so from here on only the queued call keeps the
    // holder alive.
    cwu_obj_release(holder);
    sem_post(&gate);
    ASSERT_TRUE(pdispatch_main_run_until([&] { return seen.calls.load() == 1; }, 5000));
    EXPECT_EQ(seen.url, "file:///kept");
    EXPECT_EQ(seen.counter, 1); // the call's own reference, freed after it
    pdispatch_release(q);
    sem_destroy(&gate);
}

} // namespace
