// The request head parser over plain buffers, without sockets: complete
// heads and their fields, heads that need more bytes, and heads refused with
// their status.
#include "cwutil_http_server.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A text with zero bytes in it, from a literal.
template <size_t N> std::string bytes(const char (&text)[N]) {
    // The length N - 1 drops the literal's closing zero and keeps those inside. Built from the
    // bare pointer, "GET /a\0b HTTP/1.1" would stop after "GET /a" and look like an unfinished
    // head instead of one with a bad target.
    return std::string(text, N - 1);
}

// For a complete head rc is its length in bytes. CWU_HTTP_HEAD_NEED_MORE asks for more input, and
// a refusal is negative with the answer's code in request.status.
struct Parsed {
    int rc;
    cwu_http_request request;
};

// The parse of the whole text; the record lives in the result.
void parse(const std::string &text, Parsed *out) {
    // Each call starts from a freshly initialised record, so one Parsed can serve several parses
    // in a test without carrying fields over.
    cwu_http_request_init(&out->request, -1, nullptr);
    out->rc = cwu_http_parse_head(text.data(), text.size(), &out->request);
}

TEST(HttpHead, CompleteHeadGivesItsLengthAndFields) {
    std::string head = "PUT /u/clip%20A.mov?x=1 HTTP/1.1\r\n"
                       "Host:  cam-1.local:8000 \r\n"
                       "content-length: 12\r\n"
                       "Content-Type: video/quicktime\r\n"
                       "Depth: infinity\r\n"
                       "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                       "Expect: 100-continue\r\n"
                       "\r\n";
    Parsed p;
    // The 12 bytes after the blank line are body. The result must be head.size() alone, since that
    // is the offset at which the body begins.
    parse(head + "hello, world", &p);
    ASSERT_EQ(p.rc, static_cast<int>(head.size()));
    const cwu_http_request &r = p.request;
    EXPECT_STREQ(r.method, "PUT");
    EXPECT_STREQ(r.path, "/u/clip%20A.mov?x=1");
    EXPECT_STREQ(r.protocol, "HTTP/1.1");
    EXPECT_STREQ(r.host, "cam-1.local:8000");
    EXPECT_STREQ(r.content_type, "video/quicktime");
    EXPECT_EQ(r.content_length, 12);
    // Depth "infinity" is stored as -1.
    EXPECT_EQ(r.depth, -1);
    // The date is kept in milliseconds since 1970: 784111777 seconds times 1000.
    EXPECT_EQ(r.if_modified_since, 784111777000LL);
    EXPECT_EQ(r.expect_continue, 1);
    EXPECT_EQ(r.status, 200);
}

TEST(HttpHead, EveryPrefixOfAValidHeadNeedsMore) {
    std::string head = "GET /x HTTP/1.1\r\nHost: h\r\nDepth: 1\r\n\r\n";
    // The head is 38 bytes, so n runs from 0, the empty buffer, to 37, where only the last LF is
    // absent. A CR at the end of the buffer must therefore count as unfinished, although a CR
    // followed by another byte inside a value is refused with 400.
    for (size_t n = 0; n < head.size(); ++n) {
        Parsed p;
        parse(head.substr(0, n), &p);
        EXPECT_EQ(p.rc, CWU_HTTP_HEAD_NEED_MORE) << n;
    }
    Parsed p;
    parse(head, &p);
    EXPECT_EQ(p.rc, static_cast<int>(head.size()));
    EXPECT_EQ(p.request.depth, 1);
}

TEST(HttpHead, LinesAndCountsAtTheirLimitsAreAccepted) {
    // 1023 bytes of request line and of one header line, each plus CR LF.
    std::string line = "GET /" + std::string(1023 - 14, 'p') + " HTTP/1.1";
    // "GET /" is 5 bytes and " HTTP/1.1" is 9, hence the 14 taken off: 1009 + 14 = 1023. The check
    // guards this sum, because a shorter line would pass without touching the limit.
    ASSERT_EQ(line.size(), 1023u);
    std::string header = "X-Pad: " + std::string(1023 - 7, 'v');
    std::string many;
    // The lines are 158 bytes for i below 10 and 159 above, 15890 in all. With the request line
    // and the blank line the head is 15908 bytes, so it tests the count of 100 while staying
    // within the total size.
    for (int i = 0; i < 100; ++i)
        many += "X-H" + std::to_string(i) + ": " + std::string(150, 'x') + "\r\n";
    for (const std::string &head :
         {line + "\r\n" + header + "\r\n\r\n", "GET / HTTP/1.1\r\n" + many + "\r\n"}) {
        Parsed p;
        parse(head, &p);
        EXPECT_EQ(p.rc, static_cast<int>(head.size())) << head.substr(0, 40);
    }
}

TEST(HttpHead, RefusedHeadsCarryTheirStatus) {
    // One line more than the accepted 100, but only about 1000 bytes, so nothing except the count
    // can refuse it. The closing blank line is left out on purpose: the refusal must not wait for
    // it.
    std::string too_many = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 101; ++i)
        too_many += "X-H" + std::to_string(i) + ": 1\r\n";
    // Twenty lines of 1010 or 1011 bytes each stay under the line limit and the count, yet add up
    // to 20226 bytes with the request line. Only the limit on the whole head can refuse them.
    std::string too_big = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 20; ++i)
        too_big += "X-Big" + std::to_string(i) + ": " + std::string(1000, 'b') + "\r\n";
    // The head is a std::string, not a char pointer, so that the rows made by bytes() keep their
    // zero bytes and their full length.
    struct Case {
        std::string head;
        int status;
    } cases[] = {
        // Limits: known as soon as the line or head passes them, complete or not.
        {"GET /" + std::string(1100, 'a'), 414},
        {"GET /" + std::string(1100, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"GET / HTTP/1.1\r\nX-Pad: " + std::string(1020, 'a'), 431},
        {"PUT /u HTTP/1.1\r\nX-Pad: " + std::string(1016, 'a') + "Content-Length: 5\r\n\r\n", 431},
        {too_many, 431},
        {too_big, 431},
        // Folded and malformed header lines.
        {"GET / HTTP/1.1\r\nX-A: 1\r\n folded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nX-A: 1\r\n\tfolded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n: empty name\r\n\r\n", 400},
        // Content-Length: digits only, in range, one value.
        {"PUT /u HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
        {"PUT /u HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"PUT /u HTTP/1.1\r\nContent-Length: +5\r\n\r\n", 400},
        {"PUT /u HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", 400},
        {"PUT /u HTTP/1.1\r\nContent-Length: 5,5\r\n\r\n", 400},
        {"PUT /u HTTP/1.1\r\nContent-Length:\r\n\r\n", 400},
        {"PUT /u HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n", 400},
        {"PUT /u HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
        {"PUT /u HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 501},
        // Controls in the target and in values.
        {"GET /a\x01 HTTP/1.1\r\n\r\n", 400},
        {"GET /a\x7f HTTP/1.1\r\n\r\n", 400},
        {bytes("GET /a\0b HTTP/1.1\r\n\r\n"), 400},
        {"GET /a\nLocation: evil HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\nX: b\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\rX: b\r\n\r\n", 400},
        {bytes("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n"), 400},
        // Request lines and versions.
        {"\r\n\r\n", 400},
        {" / HTTP/1.1\r\n\r\n", 400},
        {"G@T / HTTP/1.1\r\n\r\n", 400},
        {"GET\r\n\r\n", 400},
        {"GET /\r\n\r\n", 400},
        {"GET / FTP/1.0\r\n\r\n", 400},
        {"GET / HTTP/1\r\n\r\n", 505},
        {"GET / http/1.1\r\n\r\n", 400},
        {"GET / HTTP/x.1\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\n\r\n", 505},
        {"GET / HTTP/0.9\r\n\r\n", 505},
    };
    for (const Case &c : cases) {
        Parsed p;
        parse(c.head, &p);
        EXPECT_LT(p.rc, 0) << c.head.substr(0, 60);
        // The status tells the refusals apart: a target that is too long gives 414, header lines
        // that are too long or too many give 431, and a well-formed but unsupported version gives
        // 505, while "http/1.1" in lower case is merely malformed and gives 400.
        EXPECT_EQ(p.request.status, c.status) << c.head.substr(0, 60);
        EXPECT_NE(p.request.reason, nullptr);
    }
}

TEST(HttpHead, AcceptedVariantsParseAsTheirPlainForms) {
    // A length of -1 means that no Content-Length was given. The row with "X-Other:
    // Content-Length: 5" expects it because a field name counts only at the start of its line.
    struct Case {
        const char *head;
        const char *method, *path, *protocol;
        long long length;
    } cases[] = {
        {"GET  /x   HTTP/1.1\r\n\r\n", "GET", "/x", "HTTP/1.1", -1},
        {"GET /x HTTP/1.0\r\n\r\n", "GET", "/x", "HTTP/1.0", -1},
        {"PUT /x HTTP/1.1\r\nContent-Length: 7\r\ncontent-length: 7\r\n\r\n", "PUT", "/x",
         "HTTP/1.1", 7},
        {"PUT /x HTTP/1.1\r\nContent-Length:\t3\t\r\n\r\n", "PUT", "/x", "HTTP/1.1", 3},
        {"PUT /x HTTP/1.1\r\nX-Other: Content-Length: 5\r\n\r\n", "PUT", "/x", "HTTP/1.1", -1},
        {"PROPFIND * HTTP/1.1\r\n\r\n", "PROPFIND", "*", "HTTP/1.1", -1},
    };
    for (const Case &c : cases) {
        Parsed p;
        parse(c.head, &p);
        // A failed parse ends the test here, before the strings of a head that was not accepted
        // are compared.
        ASSERT_EQ(p.rc, static_cast<int>(strlen(c.head))) << c.head;
        EXPECT_STREQ(p.request.method, c.method);
        EXPECT_STREQ(p.request.path, c.path);
        EXPECT_STREQ(p.request.protocol, c.protocol);
        EXPECT_EQ(p.request.content_length, c.length) << c.head;
    }
}

TEST(HttpHead, ExpectContinueAndBadDatesAreReadAsClientsMeanThem) {
    Parsed p;
    parse("PUT /u HTTP/1.0\r\nExpect: 100-continue\r\n\r\n", &p);
    EXPECT_GT(p.rc, 0);
    EXPECT_EQ(p.request.expect_continue, 0) << "only HTTP/1.1 clients wait for it";
    parse("GET / HTTP/1.1\r\nIf-Modified-Since: yesterday\r\n\r\n", &p);
    EXPECT_GT(p.rc, 0);
    // An unreadable date does not refuse the request; it leaves 0, as if the header were absent.
    EXPECT_EQ(p.request.if_modified_since, 0);
}

TEST(HttpHead, ParsingAgainAfterMoreBytesStartsAfresh) {
    // The listener parses one record as bytes arrive; what an earlier,
    // longer guess filled must not survive.
    cwu_http_request r;
    // Initialised once and then parsed twice directly. Going through parse() would reset the
    // record in between and hide anything left over from the first head.
    cwu_http_request_init(&r, -1, nullptr);
    std::string a = "PUT /a HTTP/1.1\r\nContent-Length: 5\r\nHost: one\r\n\r\n";
    ASSERT_GT(cwu_http_parse_head(a.data(), a.size(), &r), 0);
    std::string b = "GET /b HTTP/1.1\r\n\r\n";
    ASSERT_EQ(cwu_http_parse_head(b.data(), b.size(), &r), static_cast<int>(b.size()));
    // The first head set the length to 5 and the host to "one"; the second has neither, so both
    // must be back at their absent values, -1 and null.
    EXPECT_EQ(r.content_length, -1);
    EXPECT_EQ(r.host, nullptr);
    EXPECT_STREQ(r.path, "/b");
}

} // namespace
