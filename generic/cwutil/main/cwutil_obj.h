// The object model shared by every module: reference-counted records with a
// class record, a replaceable destroy function and single inheritance by
// embedding the parent record as the first member `z`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sched.h>

// An assertion that stays on in every build: the object model and the modules
// above it rely on it to stop on broken invariants. The message is the
// standard assertion failure (expression, function, file, line on stderr).
extern "C" [[noreturn]] void __assert_fail(const char *assertion, const char *file,
                                           unsigned int line, const char *function) noexcept;
#define CWU_ASSERT(expr)                                                                           \
    ((expr) ? (void)0 : __assert_fail(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))
// Stops unconditionally with the given assertion text.
#define CWU_ASSERT_FAIL(text) __assert_fail(text, __FILE__, __LINE__, __PRETTY_FUNCTION__)

struct cwu_class {
    const char *name;
    const cwu_class *super_class;
};

struct cwu_obj;
typedef void (*cwu_obj_dealloc_fn)(void *obj);

struct cwu_obj {
    cwu_obj_dealloc_fn dealloc;
    const cwu_class *clazz;
    std::atomic<int32_t> counter;
};

extern const cwu_class cwu_obj_class;

// Initialises a header in caller-provided memory: root class, root destroy,
// counter 1.
void cwu_obj_init(void *obj);
// The root destroy: returns the object's heap memory.
void cwu_obj_free(void *obj);
// Allocates `size` bytes for an object; an allocation failure is fatal with
// the message given (for example "cannot alloc xprj_track object").
void *cwu_obj_alloc(size_t size, const char *fail_message);

// Gives up the processor once (the spin step of the one-time initialisation).
// Inline, so that the error trace's one-time set-up calls nothing back in
// the object model's file.
inline void cwu_thread_yield(void) { sched_yield(); }

static inline cwu_obj *_cwu_obj_header(void *obj) { return static_cast<cwu_obj *>(obj); }

// Brings an idle pooled object (counter 0) back to life. Only pools use it.
static inline void _cwu_obj_raise(void *obj) {
    int32_t counter = _cwu_obj_header(obj)->counter.fetch_add(1, std::memory_order_seq_cst);
    CWU_ASSERT(counter == 0);
}

static inline void cwu_obj_retain(void *obj) {
    int32_t counter = _cwu_obj_header(obj)->counter.fetch_add(1, std::memory_order_seq_cst);
    CWU_ASSERT(counter > 0);
}

static inline void cwu_obj_release(void *obj) {
    cwu_obj *o = _cwu_obj_header(obj);
    int32_t counter = o->counter.fetch_sub(1, std::memory_order_seq_cst);
    if (counter > 1)
        return;
    if (counter == 1) {
        o->dealloc(obj);
        return;
    }
    // Released more often than retained.
    CWU_ASSERT_FAIL("counter == 0");
}

// Out-of-line copies for callers that cannot use the inline forms.
void cwu_obj_retain_ool(void *obj);
void cwu_obj_release_ool(void *obj);

// Checks an object's class; a mismatch is a fatal assertion.
#define CWU_ASSERT_CLASS(obj, cls) CWU_ASSERT(_cwu_obj_header(obj)->clazz == &(cls))

// One-time initialisation of a process-wide value: the first caller builds the
// value, later callers spin with cwu_thread_yield until it is ready.
//
//   static cwu_once once;
//   if (cwu_once_enter(&once)) { build(); cwu_once_done(&once); }
struct cwu_once {
    std::atomic<int32_t> ready{0};
    std::atomic<int32_t> entry{0};
};

// True when the caller must build the value and then call cwu_once_done;
// false when the value is ready (waiting for another builder if needed).
static inline bool cwu_once_enter(cwu_once *once) {
    if (once->ready.load(std::memory_order_acquire))
        return false;
    if (once->entry.fetch_add(1, std::memory_order_seq_cst) != 0) {
        once->entry.fetch_sub(1, std::memory_order_seq_cst);
        while (!once->ready.load(std::memory_order_acquire))
            cwu_thread_yield();
        return false;
    }
    return true;
}

static inline void cwu_once_done(cwu_once *once) {
    once->ready.exchange(1, std::memory_order_seq_cst);
}
