// Easing curves: the names and indexes of the table, and every curve against
// reference values computed in single precision from the curve formulas by an
// independent Python script (tests/data/easing_reference.py).
#include "easing.h"

#include "vmixer_test_util.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

// Index 0 stands for "not found": it has a name but no function. Lookup is case-sensitive, and a
// null name gives 0 too. Indexes outside the table give null.
TEST(Easing, NamesAndIndexes) {
    EXPECT_EQ(easing_index_of("easeInOutBack"), 25);
    EXPECT_EQ(easing_index_of("linear"), 1);
    EXPECT_EQ(easing_index_of("easeInOutBounce"), 31);
    EXPECT_EQ(easing_index_of("EaseInQuad"), 0);
    EXPECT_EQ(easing_index_of("unknown"), 0);
    EXPECT_EQ(easing_index_of(""), 0);
    EXPECT_EQ(easing_index_of(nullptr), 0);
    EXPECT_STREQ(easing_name(31), "easeInOutBounce");
    EXPECT_STREQ(easing_name(0), "unknown");
    EXPECT_EQ(easing_name(32), nullptr);
    EXPECT_EQ(easing_name(-1), nullptr);
    EXPECT_EQ(easing_function(0), nullptr);
    EXPECT_EQ(easing_function(32), nullptr);
    EXPECT_EQ(easing_function(-5), nullptr);
    // Starts at 1 because slot 0 has no function. The round trip from index to name and back would
    // fail on a duplicate name.
    for (int i = 1; i < EASING_COUNT; i++) {
        ASSERT_NE(easing_function(i), nullptr) << i;
        EXPECT_EQ(easing_index_of(easing_name(i)), i);
    }
}

TEST(Easing, EndsAndCharacteristicPoints) {
    for (int i = 1; i < EASING_COUNT; i++) {
        std::string name = easing_name(i);
        if (name.find("Back") != std::string::npos || name.find("Elastic") != std::string::npos)
            continue;
        EXPECT_NEAR(easing_function(i)(0.0f), 0.0f, 1e-6f) << name;
        EXPECT_NEAR(easing_function(i)(1.0f), 1.0f, 1e-6f) << name;
    }
    easing_fn out_bounce = easing_function(easing_index_of("easeOutBounce"));
    // On the first arc, 7.5625 * t * t, the value at 4/11 is 7.5625 * 16 / 121 = 1, where the
    // curve first touches its end value.
    EXPECT_NEAR(out_bounce(4.0f / 11.0f), 1.0f, 1e-5f);
    EXPECT_NEAR(out_bounce(0.5f), 0.71875f, 1e-6f);
    // These two leave the range 0 to 1 on purpose: one dips below the start, the other overshoots
    // the end. Callers can't assume a clamped result.
    EXPECT_LT(easing_function(easing_index_of("easeInBack"))(0.1f), 0.0f);
    EXPECT_GT(easing_function(easing_index_of("easeOutElastic"))(0.1f), 1.0f);
}

TEST(Easing, CurvesMatchSinglePrecisionReference) {
    const char *source = getenv("KV_SOURCE_DIR");
    std::string script = std::string(source ? source : ".") + "/mtech/vmixer/tests/data/easing_reference.py";
    // Starts as a failure, so a status that is never filled in can't pass for success.
    int status = -1;
    std::string out = kv_run_capture("python3 " + kv_shell_quote(script), &status);
    ASSERT_EQ(status, 0) << script;
    std::istringstream lines(out);
    std::string line;
    int rows = 0;
    int curves_seen[EASING_COUNT] = {};
    while (std::getline(lines, line)) {
        int index = 0;
        const char *p = line.c_str();
        char *end = nullptr;
        // A row is "index t expected", and each number is read from where the last one stopped.
        // Text without a number yields index 0, which the range checks reject before it is used
        // for the function call or the counter array.
        index = int(strtol(p, &end, 10));
        float t = strtof(end, &end);
        float expected = strtof(end, &end);
        ASSERT_GT(index, 0) << line;
        ASSERT_LT(index, EASING_COUNT) << line;
        float got = easing_function(index)(t);
        EXPECT_NEAR(got, expected, 2e-6f) << easing_name(index) << " at t=" << t;
        curves_seen[index]++;
        rows++;
    }
    // More than 1240 rows in total, and at least 40 for each curve, so extra rows of one curve
    // can't hide a missing one.
    EXPECT_GT(rows, 31 * 40);
    for (int i = 1; i < EASING_COUNT; i++)
        EXPECT_GE(curves_seen[i], 40) << easing_name(i);
}

} // namespace
