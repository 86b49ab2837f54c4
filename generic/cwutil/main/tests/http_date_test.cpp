/*
 * Checks the HTTP date parser and formatter against fixed tables, against Python's email.utils and
 * against each other. Times are milliseconds since 1970 in UTC, and -1030 marks a text that was
 * refused. The tables fix which spellings are accepted or refused, while Python supplies expected
 * values of its own for combinations of form and zone. Formatting is compared with literal text
 * first and then parsed back. The tests share no state, so they can run in any order.
 */
#include "cwutil_http_server.h"
#include "http_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A zone offset is subtracted to reach UTC: 08:49:37 +0100 is 07:49:37, so 784111777000 - 3600000
// = 784108177000. The single letters follow the signs of RFC 822, with A one hour behind UTC and N
// one hour ahead.
TEST(HttpDate, TheThreeFormsOfTheSameInstantAgree) {
    struct Case {
        const char *text;
        long long ms;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777000LL},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777000LL},
        {"Sun Nov  6 08:49:37 1994", 784111777000LL},
        {"Sun, 06 Nov 1994 08:49:37 +0100", 784108177000LL},
        {"Sun, 06 Nov 1994 08:49:37 -0130", 784117177000LL},
        {"Sun, 06 Nov 1994 08:49:37 UT", 784111777000LL},
        {"Sun, 06 Nov 1994 08:49:37 PDT", 784111777000LL + 7 * 3600000LL},
        {"Sun, 06 Nov 1994 08:49:37 Z", 784111777000LL},
        {"Sun, 06 Nov 1994 08:49:37 A", 784111777000LL + 3600000LL},
        {"Sun, 06 Nov 1994 08:49:37 M", 784111777000LL + 12 * 3600000LL},
        {"Sun, 06 Nov 1994 08:49:37 N", 784111777000LL - 3600000LL},
        {"Sun, 06 Nov 1994 08:49:37 Y", 784111777000LL - 12 * 3600000LL},
        {"  Sun,   6   Nov   1994   8:49:37   GMT", 784111777000LL},
        {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
        {"Wed, 01-Jan-69 00:00:00 GMT", 3124224000000LL}, // below 70: 2069
        {"Sat, 01-Jan-2000 00:00:00 GMT", 946684800000LL},
        {"Thu Jan  1 00:00:00 1970", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cwu_http_parse_date(c.text), c.ms) << c.text;
}

TEST(HttpDate, BadDatesAreRefused) {
    const char *bad[] = {
        "",
        "Sun, 06 Nov 1994 08:49:37 XYZ", // unknown zone name
        "Sun, 06 Nov 1994 08:49:37",     // no zone
        "Sun, 06 Nov 1994 08:49:37 J",   // J is not a zone letter
        "Sun, 06 Nov 1994 08:49:37 Z1",
        "Sun, 06 Nov 1994 08:49:37 +01",
        "Sun, 32 Nov 1994 08:49:37 GMT",
        "Sun, 00 Nov 1994 08:49:37 GMT",
        "Sun, 06 nov 1994 08:49:37 GMT", // month names are capitalised
        "Sun, 06 Nov 1899 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:60:00 GMT",
        "Sun, 06 Nov 1994 08:49:60 GMT",
        "Sun, 06 Nov 1994 08:49 GMT",
        "Sun, 06/Nov/1994 08:49:37 GMT",
        "Sunday, 06-Nov-994 08:49:37 GMT",
        "Sun Nov  6 08:49:37",
        "Sun Nov 32 08:49:37 1994",
        "yesterday",
    };
    // Accepted texts carry whole seconds, so their results are multiples of 1000 and -1030 cannot
    // be mistaken for a date before 1970.
    for (const char *text : bad)
        EXPECT_EQ(cwu_http_parse_date(text), -1030) << text;
}

// Python's email.utils parses the same forms independently; named zones, hour
// offsets and two-digit years from 70 on are where both follow RFC 5322.
TEST(HttpDate, AgreesWithPythonEmailUtils) {
    std::vector<std::string> dates;
    const char *zones[] = {"GMT", "UT",  "EST", "EDT",   "CST",   "CDT",   "MST",
                           "MDT", "PST", "PDT", "+0000", "+0530", "-1100", "+1400"};
    const char *forms[] = {"Tue, 29 Feb 2028 23:59:59 %s", "Friday, 31-Dec-99 00:00:01 %s",
                           "Mon, 01 Jan 2001 12:30:00 %s", "Sat, 13-Jul-2024 07:05:09 %s"};
    for (const char *f : forms)
        for (const char *z : zones) {
            char text[80];
            snprintf(text, sizeof(text), f, z);
            dates.push_back(text);
        }
    dates.push_back("Tue Feb 29 23:59:59 2028");
    dates.push_back("Wed Dec 31 23:59:59 1969");
    std::string script = "import email.utils,sys\n"
                         "for l in sys.stdin.read().splitlines():\n"
                         "    print(int(email.utils.parsedate_to_datetime(l).timestamp()*1000))\n";
    std::string input;
    for (const std::string &d : dates)
        input += d + "\n";
    // Single quotes can wrap both parts because neither the dates nor the script contains one.
    std::string cmd = "printf '%s' '" + input + "' | python3 -c '" + script + "'";
    std::string out = http_test::run(cmd);
    std::vector<long long> expected;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        expected.push_back(std::stoll(out.substr(pos, nl - pos)));
        pos = nl + 1;
    }
    // Results are matched to dates by position; 4 forms times 14 zones plus 2 make 58, and the
    // counts have to agree before the loop.
    ASSERT_EQ(expected.size(), dates.size()) << out;
    for (size_t i = 0; i < dates.size(); ++i)
        EXPECT_EQ(cwu_http_parse_date(dates[i].c_str()), expected[i]) << dates[i];
}

TEST(HttpDate, FormatWritesTheFixedLengthForm) {
    char buf[64];
    cwu_http_format_date(784111777000LL, buf, sizeof(buf));
    EXPECT_STREQ(buf, "Sun, 06 Nov 1994 08:49:37 GMT");
    // Milliseconds are dropped, not rounded: 999 ms still belong to second 37.
    cwu_http_format_date(784111777999LL, buf, sizeof(buf));
    EXPECT_STREQ(buf, "Sun, 06 Nov 1994 08:49:37 GMT");
    cwu_http_format_date(0, buf, sizeof(buf));
    EXPECT_STREQ(buf, "Thu, 01 Jan 1970 00:00:00 GMT");
    // Below zero the time is floored; cutting towards zero would give 1970.
    cwu_http_format_date(-1, buf, sizeof(buf));
    EXPECT_STREQ(buf, "Wed, 31 Dec 1969 23:59:59 GMT");
    // Seven characters and the terminating zero fill the 8 bytes.
    cwu_http_format_date(784111777000LL, buf, 8);
    EXPECT_STREQ(buf, "Sun, 06");
    // Every formatted date parses back to the same second.
    for (long long ms : {0LL, 951782400000LL, 1709251199000LL, 4102444800000LL}) {
        // Whole seconds are needed here, since the text carries no milliseconds.
        cwu_http_format_date(ms, buf, sizeof(buf));
        EXPECT_EQ(cwu_http_parse_date(buf), ms) << buf;
    }
}

} // namespace
