/*
 * Checks how error codes are built and turned into text, how the trace of recent error records is
 * printed, and how fatal errors end the process. Codes pack a domain and a value into one negative
 * int. Reports made through CWU_ERR and CWU_ERR_PASS leave records that kv_err_trace_text prints
 * for the calling thread, so the trace tests do their work in a new thread that starts with no
 * records of its own. Tests that end the process or register domains run in a child through
 * EXPECT_EXIT, which leaves the parent's state untouched.
 */
#include "cwutil_err.h"

#include <gtest/gtest.h>

#include "kv_err_trace.h"

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <string>
#include <thread>

namespace {

// The text is a heap string owned by the caller, so it is copied first and freed here.
std::string text_of(int code) {
    char *t = cwu_err_text(code);
    std::string s(t);
    free(t);
    return s;
}

// CWU_ERR yields the code it records, so it can be returned directly. This is the origin of the
// chain that middle_passes and outer_passes extend, each adding one record and returning the same
// code.
int leaf_fails() { return CWU_ERR(CWU_ERR_BAD_FORMAT, "bad atom size %d", 7); }
int middle_passes() {
    int rc = leaf_fails();
    return CWU_ERR_PASS(rc, "cannot read atom");
}
int outer_passes() {
    int rc = middle_passes();
    return CWU_ERR_PASS(rc, "cannot open file");
}

} // namespace

// The upper 16 bits hold 0xffe0 plus the domain and the lower 16 the value. Domain 1 with ENOENT
// (2) gives 0xffe10002, which is -2031614 as a signed int. Domain 31 gives 0xffff on top, so its
// values are small negative numbers and come out unchanged: -1030 stays -1030.
TEST(ErrorCodes, LayoutGivesDomainAndSignedValue) {
    struct {
        int domain, value, code;
    } cases[] = {
        {31, -1030, -1030},
        {31, -1057, -1057},
        {1, ENOENT, static_cast<int>(0xffe10000u | ENOENT)},
        {2, 404, static_cast<int>(0xffe20000u | 404)},
    };
    for (auto &c : cases) {
        int code = cwu_err_make(c.domain, c.value);
        EXPECT_EQ(code, c.code);
        EXPECT_LT(code, 0);
        EXPECT_EQ(cwu_err_domain_of(code), c.domain);
        EXPECT_EQ(cwu_err_code(code), c.value);
    }
}

// The table also covers the edges of the used ranges: -1024 and -1058 lie just outside, while
// -1040 and -1049 fall between two groups, and these read "unknown".
TEST(ErrorCodes, MainDomainTexts) {
    struct {
        int code;
        const char *text;
    } cases[] = {
        {-1025, "domain specific"}, {-1026, "system error"},
        {-1027, "timeout error"},   {-1028, "file not found error"},
        {-1029, "i/o error"},       {-1030, "illegal argument"},
        {-1031, "no element"},      {-1032, "illegal state"},
        {-1033, "bad format"},      {-1034, "not implemented"},
        {-1035, "operation not supported"}, {-1036, "file exists"},
        {-1037, "overflow"},        {-1038, "no space"},
        {-1039, "assertion"},       {-1040, "unknown"},
        {-1049, "unknown"},         {-1050, "bad url scheme"},
        {-1051, "bad url format"},  {-1052, "no host"},
        {-1053, "no socket"},       {-1054, "no connection"},
        {-1055, "bad response"},    {-1056, "closed by peer"},
        {-1057, "addr in use"},     {-1058, "unknown"},
        {-1024, "unknown"},
    };
    for (auto &c : cases)
        EXPECT_EQ(text_of(c.code), c.text) << c.code;
    EXPECT_EQ(text_of(cwu_err_make(2, 404)), "unknown");
    EXPECT_EQ(text_of(cwu_err_make(17, 3)), "unknown"); // unregistered domain
}

// Some errno values have a counterpart in the main domain and map to it. ENOENT stays in the errno
// domain, keeps its number as the value and takes its text from strerror.
TEST(ErrorCodes, ErrnoMapping) {
    EXPECT_EQ(cwu_err_from_errno_value(EIO), -1029);
    EXPECT_EQ(cwu_err_from_errno_value(ENOMEM), -1026);
    EXPECT_EQ(cwu_err_from_errno_value(EEXIST), -1036);
    EXPECT_EQ(cwu_err_from_errno_value(EADDRINUSE), -1057);
    // Set directly before the call, because cwu_err_from_errno reads errno and a library call in
    // between could change it.
    errno = ENOENT;
    int code = cwu_err_from_errno();
    EXPECT_EQ(cwu_err_domain_of(code), CWU_ERR_DOMAIN_ERRNO);
    EXPECT_EQ(cwu_err_code(code), ENOENT);
    EXPECT_EQ(text_of(code), strerror(ENOENT));
}

TEST(ErrorTrace, ReportOfZeroRecordsNothing) {
    std::string out;
    // Make sure the ring exists: without it the trace prints nothing at all.
    std::thread([] { CWU_ERR(CWU_ERR_IO, "another thread"); }).join();
    std::thread([&] {
        // Code 0 means success: it is handed back as it is and leaves no record. The trace of this
        // thread then consists of the ellipsis line alone.
        EXPECT_EQ(cwu_err_report(0, "f", "file.cpp", 1, 1, "nothing"), 0);
        out = kv_err_trace_text();
    }).join();
    EXPECT_EQ(out, "    ...\n");
}

TEST(ErrorTrace, ChainPrintsNewestFirstAndSkipsOtherThreads) {
    std::string out;
    std::thread([&] {
        int rc = leaf_fails();
        // Another thread's record in between must not show.
        std::thread([] { CWU_ERR(CWU_ERR_IO, "other thread"); }).join();
        // Passing on returns the code unchanged while adding a record with its own message, so the
        // chain has three records once both passes are done.
        rc = CWU_ERR_PASS(rc, "cannot read atom");
        rc = CWU_ERR_PASS(rc, "cannot open file");
        EXPECT_EQ(rc, CWU_ERR_BAD_FORMAT);
        out = kv_err_trace_text();
    }).join();
    std::string file = __FILE__;
    EXPECT_EQ(out.find("other thread"), std::string::npos) << out;
    EXPECT_EQ(out.find("    ..."), std::string::npos) << out;
    // Inside a lambda the function name is "operator()", and the trace appends its own "()", which
    // gives the doubled parentheses.
    size_t l1 = out.find("operator()() main error -1033: bad format [cannot open file]");
    size_t l2 = out.find("operator()() main error -1033: bad format [cannot read atom]");
    size_t l3 = out.find("leaf_fails() main error -1033: bad format [bad atom size 7]\n");
    ASSERT_NE(l1, std::string::npos) << out;
    ASSERT_NE(l2, std::string::npos) << out;
    ASSERT_NE(l3, std::string::npos) << out;
    EXPECT_LT(l1, l2);
    EXPECT_LT(l2, l3);
    // rfind with position 0 can only match at the start, so this is a prefix test: the first line
    // begins with the indented file name and a colon.
    EXPECT_EQ(out.rfind("    " + file + ":", 0), 0u) << out;
    // Three lines for three records. A chain that reaches its origin has no ellipsis line.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
}

TEST(ErrorTrace, StopsAtFirstRecordWhereErrorArose) {
    std::string out;
    std::thread([&] {
        // A record made by CWU_ERR starts a new chain. Printing runs back from outer_passes to
        // leaf_fails and stops there, so this earlier record of the same thread stays out.
        CWU_ERR(CWU_ERR_IO, "older chain");
        outer_passes();
        out = kv_err_trace_text();
    }).join();
    EXPECT_EQ(out.find("older chain"), std::string::npos) << out;
    EXPECT_NE(out.find("outer_passes() main error -1033: bad format [cannot open file]"), std::string::npos);
    EXPECT_NE(out.find("middle_passes() main error -1033: bad format [cannot read atom]"), std::string::npos);
}

TEST(ErrorTrace, OnlyPassedOnRecordsEndWithEllipsis) {
    std::string out;
    std::thread([&] {
        // A passed-on code without a recorded origin: the walk runs out of records, and the
        // closing ellipsis says that the start of the chain is not known.
        CWU_ERR_PASS(CWU_ERR_TIMEOUT, "waited too long");
        out = kv_err_trace_text();
    }).join();
    EXPECT_NE(out.find("main error -1027: timeout error [waited too long]\n    ...\n"), std::string::npos) << out;
}

TEST(ErrorTrace, LongMessageIsCutTo255Characters) {
    std::string out;
    std::string long_msg(400, 'x');
    std::thread([&] {
        CWU_ERR(CWU_ERR_IO, "%s", long_msg.c_str());
        out = kv_err_trace_text();
    }).join();
    // The closing bracket right after 255 characters shows that the cut affects the message and
    // not the rest of the line.
    EXPECT_NE(out.find("[" + std::string(255, 'x') + "]\n"), std::string::npos);
    EXPECT_EQ(out.find(std::string(256, 'x')), std::string::npos);
}

TEST(ErrorTrace, RingKeepsOnlyTheLast64Records) {
    std::string out;
    std::thread([&] {
        CWU_ERR(CWU_ERR_IO, "first");
        // Together with "first" this makes 71 records. The last 64 are "pass 6" to "pass 69",
        // since 70 - 64 = 6. The origin is overwritten, so the trace ends with the ellipsis.
        for (int i = 0; i < 70; i++)
            CWU_ERR_PASS(CWU_ERR_IO, "pass %d", i);
        out = kv_err_trace_text();
    }).join();
    EXPECT_EQ(out.find("first"), std::string::npos);
    EXPECT_NE(out.find("[pass 69]"), std::string::npos);
    // The closing bracket matters: without it "pass 6" would also be found in "pass 60" to "pass
    // 69".
    EXPECT_NE(out.find("[pass 6]"), std::string::npos);
    EXPECT_EQ(out.find("[pass 5]"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 65); // 64 records + "..."
}

// The fatal report goes to stderr as one headline and then the trace, and the process exits with
// code 1. The anchors at both ends of the pattern rule out extra output, and "%%" must come out as
// a single percent sign.
TEST(ErrorTraceDeathTest, FatalReportWithMainCode) {
    EXPECT_EXIT(
        {
            CWU_FATAL(CWU_ERR_ILLEGAL_ARGUMENT, "bad value %d%%", 5);
        },
        ::testing::ExitedWithCode(1),
        "^FATAL ERROR: main error -1030: illegal argument \\[bad value 5%\\]\n"
        "    .*err_test.cpp:[0-9]+ TestBody\\(\\) main error -1030: illegal argument \\[bad value 5%\\]\n$");
}

TEST(ErrorTraceDeathTest, FatalReportWithErrnoCode) {
    // The errno text depends on the platform, so the expected line is built from strerror instead
    // of being spelled out.
    std::string expected = std::string("FATAL ERROR: errno error ") + std::to_string(ENOENT) + ": " +
                           strerror(ENOENT) + " \\[open failed\\]";
    EXPECT_EXIT(
        {
            errno = ENOENT;
            CWU_FATAL(cwu_err_from_errno(), "open failed");
        },
        ::testing::ExitedWithCode(1), expected);
}

// The fatal report adds its own record on top of the chain, so the trace shows TestBody first and
// leads down to leaf_fails.
TEST(ErrorTraceDeathTest, FatalPassedOnShowsChainDownToOrigin) {
    EXPECT_EXIT(
        {
            int rc = middle_passes();
            CWU_FATAL_PASS(rc, "cannot start");
        },
        ::testing::ExitedWithCode(1),
        "FATAL ERROR: main error -1033: bad format \\[cannot start\\]\n"
        "    .* TestBody\\(\\) main error -1033: bad format \\[cannot start\\]\n"
        "    .* middle_passes\\(\\) .*\\[cannot read atom\\]\n"
        "    .* leaf_fails\\(\\) .*\\[bad atom size 7\\]\n$");
}

// The headline has a larger limit than a trace record: 1023 characters here against 255 there.
TEST(ErrorTraceDeathTest, FatalMessageCutTo1023Characters) {
    std::string m(2000, 'y');
    EXPECT_EXIT(
        { cwu_err_fatal(CWU_ERR_IO, "f", "file", 1, "%s", m.c_str()); },
        ::testing::ExitedWithCode(1), "\\[" + std::string(1023, 'y') + "\\]\n");
}

namespace {
cwu_err_domain g_test_domain = {"test", nullptr};
// Returns a heap copy, because texts from cwu_err_text are released with free.
char *_seven_text(int code) { return strdup(cwu_err_code(code) == 7 ? "seven" : "other"); }
cwu_err_domain g_seven_domain = {"test-domain", _seven_text};

// Registered domains get numbers from 3 upwards and 31 is the main domain, which leaves 3 to 30,
// that is 28 numbers. A loop of 29 therefore has to hit the limit.
void register_29_domains() {
    for (int i = 0; i < 29; i++)
        cwu_err_register_domain(&g_test_domain);
}

// Must run in a process that has registered nothing yet, as it expects number 3. It leaves through
// _exit, with 0 or 2 as the verdict for the parent.
void register_and_check() {
    int n = cwu_err_register_domain(&g_seven_domain);
    char *t = cwu_err_text(cwu_err_make(n, 7));
    bool ok = n == 3 && strcmp(t, "seven") == 0;
    fprintf(stderr, ok ? "registered-ok\n" : "registered-bad %d %s\n", n, t);
    _exit(ok ? 0 : 2);
}
} // namespace

TEST(ErrorTraceDeathTest, TwentyNinthDomainRegistrationIsFatal) {
    EXPECT_EXIT(register_29_domains(), ::testing::ExitedWithCode(1),
                "FATAL ERROR: main error -1026: system error \\[too many error domains\\]");
}

// Runs in a child so the process-wide registration counter stays fresh for the others.
TEST(ErrorDomains, RegistrationAssignsNumbersAndTexts) {
    EXPECT_EXIT(register_and_check(), ::testing::ExitedWithCode(0), "registered-ok");
}
