/*
 * Runs real threads against the thread, poll, sleep, critical section, semaphore and object slot
 * functions. Threads report through atomics, or through plain data that is read once they have
 * ended. That data lives on the stack of the test, so a thread must be done with it before the
 * test returns. The slot tests use small reference-counted objects whose destruction is logged or
 * counted, so a lost or doubled reference changes the result.
 */
#include "cwutil_thread.h"
#include "cwutil_err.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using clk = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so a wait of 19.9 ms reads as 19 and fails a check for 20.
long ms_since(clk::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0).count();
}

int32_t _return_arg(void *arg) {
    return (int32_t)(intptr_t)arg;
}

TEST(Thread, CreateRefusesANullFunctionOrOutLocation) {
    cwu_thread *t = nullptr;
    EXPECT_EQ(cwu_thread_create(&t, nullptr, nullptr, "x", false), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(cwu_thread_create(nullptr, _return_arg, nullptr, "x", false),
              CWU_ERR_ILLEGAL_ARGUMENT);
}

struct name_probe {
    char kernel_name[32];
};

int32_t _read_kernel_name(void *arg) {
    name_probe *p = static_cast<name_probe *>(arg);
    pthread_getname_np(pthread_self(), p->kernel_name, sizeof p->kernel_name);
    return 7;
}

TEST(Thread, KeepsTheNameCutTo255AndTheKernelGetsItsFirst15Bytes) {
    std::string name(300, 'n');
    // The 16th character, '+', is the first one the kernel must drop: Linux keeps 15 bytes and a
    // terminator.
    name.replace(0, 16, "mio_mwriter_eaf+");
    name_probe p = {};
    cwu_thread *t = nullptr;
    ASSERT_EQ(cwu_thread_create(&t, _read_kernel_name, &p, name.c_str(), false), 0);
    ASSERT_EQ(cwu_thread_wait(t), 0);
    EXPECT_EQ(std::string(cwu_thread_get_name(t)), name.substr(0, 255));
    EXPECT_STREQ(p.kernel_name, "mio_mwriter_eaf");
    EXPECT_EQ(cwu_thread_get_result(t), 7);
    EXPECT_FALSE(cwu_thread_is_running(t));
    EXPECT_EQ(cwu_thread_destroy(t), 0);
}

TEST(Thread, WaitTwiceJoinsOnceAndGivesZeroBothTimes) {
    cwu_thread *t = nullptr;
    ASSERT_EQ(cwu_thread_create(&t, _return_arg, (void *)(intptr_t)-5, nullptr, false), 0);
    EXPECT_STREQ(cwu_thread_get_name(t), "");
    EXPECT_EQ(cwu_thread_wait(t), 0);
    // Joining a POSIX thread twice is undefined, so the record has to remember that the first wait
    // did it.
    EXPECT_EQ(cwu_thread_wait(t), 0);
    EXPECT_EQ(cwu_thread_get_result(t), -5);
    EXPECT_EQ(cwu_thread_destroy(t), 0);
}

TEST(Thread, AnAutoDestroyThreadRunsAndFreesItsOwnRecord) {
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; i++) {
        cwu_thread *t = nullptr;
        // With auto-destroy the thread may have freed its record before create returns, so t is
        // not used afterwards.
        ASSERT_EQ(cwu_thread_create(
                      &t,
                      [](void *a) -> int32_t {
                          static_cast<std::atomic<int> *>(a)->fetch_add(1);
                          return 0;
                      },
                      &ran, "auto", true),
                  0);
    }
    auto t0 = clk::now();
    while (ran.load() < 50 && ms_since(t0) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ran.load(), 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let them free their records
}

TEST(ThreadDeath, WaitingForAnAutoDestroyThreadStops) {
    // The threadsafe style starts the test program anew for the child, because a fork of a process
    // with other threads can inherit locks that nobody will release.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            cwu_thread *t = nullptr;
            static_cast<void>(cwu_thread_create(
                &t,
                [](void *) -> int32_t {
                    // Keeps the thread alive, so that its record still exists when the wait looks
                    // at it.
                    sleep(5);
                    return 0;
                },
                nullptr, "auto", true));
            static_cast<void>(cwu_thread_wait(t));
        },
        "!thread->auto_destroy");
}

TEST(ThreadPoll, WithoutDescriptorsItSleepsTheTimeout) {
    auto t0 = clk::now();
    EXPECT_EQ(cwu_thread_poll(nullptr, 0, 20), 0);
    EXPECT_GE(ms_since(t0), 20);
}

TEST(ThreadPoll, ReportsReadyDescriptorsAndTimeouts) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    struct pollfd fd = {p[0], POLLIN, 0};
    EXPECT_EQ(cwu_thread_poll(&fd, 1, 0), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_EQ(cwu_thread_poll(&fd, 1, 1000), 1);
    close(p[0]);
    close(p[1]);
}

TEST(ThreadInterrupt, BreaksABlockedPollWithoutEndingTheProcess) {
    std::atomic<int> result{99};
    cwu_thread *t = nullptr;
    ASSERT_EQ(cwu_thread_create(
                  &t,
                  [](void *a) -> int32_t {
                      // -1 waits without limit, so the interrupt has to end it, with the result 0
                      // and not an error. The start value 99 would show that nothing was stored.
                      int rc = cwu_thread_poll(nullptr, 0, -1);
                      static_cast<std::atomic<int> *>(a)->store(rc);
                      return rc;
                  },
                  &result, "blocked", false),
              0);
    // The signal may land before the thread blocks: repeat until it returns.
    auto t0 = clk::now();
    while (cwu_thread_is_running(t) && ms_since(t0) < 5000) {
        cwu_thread_interrupt(t);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The test relies on destroy returning only after the thread has ended: result is read next
    // and lives on this stack.
    EXPECT_EQ(cwu_thread_destroy(t), 0);
    EXPECT_EQ(result.load(), 0);
}

struct sleeper {
    std::atomic<bool> started{false};
    std::atomic<long> slept_ms{-1};
    // Set before the thread starts and not changed while it runs, so it needs no atomic.
    bool micro;
};

TEST(Sleep, InterruptedSleepsStillLastUntilTheDeadline) {
    for (bool micro : {false, true}) {
        sleeper s;
        s.micro = micro;
        cwu_thread *t = nullptr;
        ASSERT_EQ(cwu_thread_create(
                      &t,
                      [](void *a) -> int32_t {
                          sleeper *s = static_cast<sleeper *>(a);
                          s->started = true;
                          auto t0 = clk::now();
                          if (s->micro)
                              cwu_sleep_us(200000);
                          else
                              cwu_sleep_ms(200);
                          s->slept_ms = ms_since(t0);
                          return 0;
                      },
                      &s, "sleeper", false),
                  0);
        // Without this wait the interrupts could arrive long before the sleep begins and prove
        // nothing.
        while (!s.started.load())
            std::this_thread::yield();
        // The interrupts come at about 30, 60, 90 and 120 ms, normally all inside the 200 ms
        // sleep. A sleep that gave up at the first signal would measure about 30.
        for (int i = 0; i < 4; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            cwu_thread_interrupt(t);
        }
        ASSERT_EQ(cwu_thread_destroy(t), 0);
        // The millisecond sleep counts on the millisecond clock, whose first
        // tick may already be almost over: it can end up to 1 ms early.
        EXPECT_GE(s.slept_ms.load(), micro ? 200 : 199) << (micro ? "us" : "ms");
    }
}

TEST(Sleep, ShortAndNegativeSleeps) {
    auto t0 = clk::now();
    cwu_sleep_ms(-1);
    cwu_sleep_us(-1);
    cwu_usleep(0);
    cwu_usleep(-7);
    // Nothing is slept: a negative time read as a huge unsigned one would
    // sleep for hours, far beyond this bound on any machine.
    EXPECT_LT(ms_since(t0), 10000);
    t0 = clk::now();
    cwu_usleep(15000);
    EXPECT_GE(ms_since(t0), 15);
    t0 = clk::now();
    cwu_sleep_us(15000);
    EXPECT_GE(ms_since(t0), 15);
}

TEST(CriticalSection, EnteredTwiceMustBeLeftTwiceBeforeAnotherThreadEnters) {
    cwu_cs *cs = cwu_cs_create();
    cwu_cs_enter(cs);
    cwu_cs_enter(cs);
    std::atomic<bool> inside{false};
    std::thread other([&] {
        cwu_cs_enter(cs);
        inside = true;
        cwu_cs_leave(cs);
    });
    cwu_cs_leave(cs);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The 50 ms only give the other thread time to get in wrongly; if it starts late the check
    // still passes.
    EXPECT_FALSE(inside.load());
    cwu_cs_leave(cs);
    other.join();
    EXPECT_TRUE(inside.load());
    cwu_cs_destroy(cs);
}

TEST(CriticalSection, GuardsACounterAcrossThreads) {
    cwu_cs *cs = cwu_cs_create();
    long counter = 0;
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; i++)
        ts.emplace_back([&] {
            for (int k = 0; k < 10000; k++) {
                cwu_cs_enter(cs);
                // The counter is a plain long, so without the section increments from four threads
                // could be lost and 4 * 10000 = 40000 would not be reached.
                counter++;
                cwu_cs_leave(cs);
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(counter, 40000);
    cwu_cs_destroy(cs);
}

TEST(Semaphore, EachSignalLetsOneWaitThrough) {
    cwu_sem *sem = cwu_sem_create();
    cwu_sem_signal(sem);
    cwu_sem_wait(sem); // signalled before: no block
    std::atomic<int> passed{0};
    std::thread waiter([&] {
        for (int i = 0; i < 3; i++) {
            cwu_sem_wait(sem);
            passed++;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(passed.load(), 0);
    cwu_sem_signal(sem);
    cwu_sem_signal(sem);
    cwu_sem_signal(sem);
    waiter.join();
    EXPECT_EQ(passed.load(), 3);
    cwu_sem_destroy(sem);
}

// Slot objects that log attach, detach and destruction.
struct slot_obj {
    // Must stay the first member: the object functions get a slot_obj pointer as void * and use it
    // as their own record.
    obj_slots_client z;
    cwu_obj_dealloc_fn super_dealloc;
    int id;
    std::string *log;
};

void _slot_dealloc(void *o) {
    slot_obj *me = static_cast<slot_obj *>(o);
    *me->log += "free" + std::to_string(me->id) + " ";
    // Comes last because it ends the object; id and log cannot be read afterwards.
    me->super_dealloc(o);
}

slot_obj *slot_obj_create(int id, std::string *log) {
    slot_obj *me = static_cast<slot_obj *>(cwu_obj_alloc(sizeof(slot_obj), "cannot alloc slot"));
    cwu_obj_init(me);
    // Has to follow cwu_obj_init, which sets the hook saved here. The replacement needs it to free
    // the object.
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _slot_dealloc;
    me->z.attach = [](void *o, void **w1, void **w2, void *arg) {
        slot_obj *s = static_cast<slot_obj *>(o);
        *s->log += "attach" + std::to_string(s->id) + " ";
        *w1 = o;
        *w2 = arg;
    };
    me->z.op2 = nullptr;
    me->z.detach = [](void *o, int index, bool, void *) {
        slot_obj *s = static_cast<slot_obj *>(o);
        *s->log += "detach" + std::to_string(s->id) + "@" + std::to_string(index) + " ";
    };
    me->id = id;
    me->log = log;
    return me;
}

TEST(ObjSlots, SecondSetBeforeApplyDropsTheFirstAndNullEmptiesTheSlot) {
    std::string log;
    obj_slots block;
    obj_slots_init(&block);
    slot_obj *a = slot_obj_create(1, &log), *b = slot_obj_create(2, &log);
    // The slot takes its own reference, so the creator's can be released below. Setting b before
    // an apply drops the slot's reference to a, which is therefore never attached.
    obj_slots_set(&block, 1, a);
    obj_slots_set(&block, 1, b);
    cwu_obj_release(a);
    cwu_obj_release(b);
    EXPECT_EQ(log, "free1 ");
    int arg = 0;
    obj_slots_apply(&block, 1, true, &arg);
    EXPECT_EQ(log, "free1 attach2 ");
    EXPECT_EQ(block.current[1].load(), b);
    EXPECT_EQ(block.attach_words[0], b);
    EXPECT_EQ(block.attach_words[1], &arg);
    obj_slots_apply(&block, 1, true, &arg); // nothing pending
    EXPECT_EQ(log, "free1 attach2 ");

    // Null is a request of its own, so apply must tell "empty the slot" from "nothing pending".
    // The object is detached before the slot's reference to it is dropped.
    obj_slots_set(&block, 1, nullptr);
    obj_slots_apply(&block, 1, true, &arg);
    EXPECT_EQ(log, "free1 attach2 detach2@1 free2 ");
    EXPECT_EQ(block.current[1].load(), obj_slots_clear_marker);

    // a is already freed, so the index has to be checked before the object is touched.
    obj_slots_set(&block, 3, a); // outside 0..2: nothing, not even a retain
    obj_slots_set(&block, -1, a);
    obj_slots_release(&block);
}

TEST(ObjSlots, ApplyWithoutNotifyAndReleaseDropEverything) {
    std::string log;
    obj_slots block;
    obj_slots_init(&block);
    slot_obj *a = slot_obj_create(1, &log), *b = slot_obj_create(2, &log),
             *c = slot_obj_create(3, &log);
    obj_slots_set(&block, 0, a);
    obj_slots_apply(&block, 0, false, nullptr);
    obj_slots_set(&block, 0, b);
    obj_slots_apply(&block, 0, false, nullptr);
    EXPECT_EQ(log, "");
    // b has replaced a in the slot, so this is the last reference and a goes now. Without notify,
    // neither attach nor detach was logged.
    cwu_obj_release(a);
    EXPECT_EQ(log, "free1 ");
    obj_slots_set(&block, 2, c);
    cwu_obj_release(b);
    cwu_obj_release(c);
    // Drops both the applied b and the still pending c, which have only the slots' references
    // left.
    obj_slots_release(&block);
    EXPECT_EQ(log, "free1 free2 free3 ");
    EXPECT_EQ(block.current[0].load(), nullptr);
    EXPECT_EQ(block.pending[2].load(), nullptr);
}

TEST(ObjSlots, ProducersAndOneConsumerLoseNoReference) {
    std::atomic<int> freed{0};
    struct counted {
        obj_slots_client z;
        cwu_obj_dealloc_fn super_dealloc;
        std::atomic<int> *freed;
    };
    obj_slots block;
    obj_slots_init(&block);
    std::atomic<bool> stop{false};
    const int per = 3000;
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; p++)
        producers.emplace_back([&, p] {
            for (int i = 0; i < per; i++) {
                counted *o =
                    static_cast<counted *>(cwu_obj_alloc(sizeof(counted), "cannot alloc counted"));
                cwu_obj_init(o);
                o->z.attach = nullptr;
                o->z.detach = nullptr;
                o->freed = &freed;
                o->super_dealloc = o->z.z.dealloc;
                o->z.z.dealloc = [](void *x) {
                    counted *me = static_cast<counted *>(x);
                    me->freed->fetch_add(1);
                    me->super_dealloc(x);
                };
                // Every tenth set is a null; the object made in that round is never in a slot and
                // goes with the release below. Producer p uses slot p alone, so a slot has one
                // setter and one applier.
                obj_slots_set(&block, p, i % 10 == 9 ? nullptr : o);
                cwu_obj_release(o);
            }
        });
    std::thread consumer([&] {
        while (!stop.load())
            for (int i = 0; i < 3; i++)
                obj_slots_apply(&block, i, false, nullptr);
    });
    for (auto &t : producers)
        t.join();
    // Set only after the producers have finished. What the consumer has not applied by then is
    // left to obj_slots_release.
    stop = true;
    consumer.join();
    obj_slots_release(&block);
    // 3 * 3000 = 9000 objects were made. A leaked reference would leave the count lower, whether
    // it was lost in set, apply or release.
    EXPECT_EQ(freed.load(), 3 * per);
}

} // namespace
