// Runs the leak checker when the tests have finished, before the process
// exits. At exit the GL driver stops its worker threads from its own exit
// handlers; a scan of the threads that meets one of them half-way gone
// crashes the leak checker (and fails a test that passed). Checked here, the
// threads are idle and whole, and the check at exit is not repeated.
#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KV_LEAK_CHECK 1
#endif

#ifdef KV_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {
class leak_check_at_end : public ::testing::Environment {
  public:
    void TearDown() override {
#ifdef KV_LEAK_CHECK
        __lsan_do_leak_check();
#endif
    }
};

::testing::Environment *const leak_check_environment =
    ::testing::AddGlobalTestEnvironment(new leak_check_at_end);
} // namespace
