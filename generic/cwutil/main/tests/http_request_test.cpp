/*
 * Sends raw request text over a connection to a running server and checks both the answer and what
 * the handler was given. The server calls record_handler, which copies the request into the shared
 * g_seen before it responds with "ok", so a test looks at g_seen only once it has the answer.
 * Because g_seen outlives each request, it has to be cleared before the next one, or an old result
 * could pass for a new one. Refused requests must leave it untouched. The path matching test at
 * the end needs no server and calls its function directly.
 */
#include "http_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace http_test;

namespace {

// What the handler saw of the last request.
struct Seen {
    // Tells a request that never reached the handler from one whose fields happen to equal the
    // defaults below.
    bool called = false;
    // Owned copies, so that they can be compared after the handler has returned.
    std::string method, path, protocol, host, content_type;
    int depth = 0;
    long long content_length = 0, if_modified_since = 0;
    int expect_continue = 0;
};
// A global because the handler receives nothing but the request and so has no way to reach the
// fixture.
Seen g_seen;

// Method, path and protocol are copied without a null check: a request line that lacks one of them
// is refused with 400 before the handler runs.
int record_handler(cwu_http_request *r) {
    g_seen.called = true;
    g_seen.method = r->method;
    g_seen.path = r->path;
    g_seen.protocol = r->protocol;
    // A missing header is a null pointer, which must not be assigned to a std::string. The marker
    // also keeps it apart from a header with an empty value: "HOST:" gives "", no Host line gives
    // "(none)".
    g_seen.host = r->host ? r->host : "(none)";
    g_seen.content_type = r->content_type ? r->content_type : "(none)";
    g_seen.depth = r->depth;
    g_seen.content_length = r->content_length;
    g_seen.if_modified_since = r->if_modified_since;
    g_seen.expect_continue = r->expect_continue;
    return cwu_http_respond_text(r, "text/plain", "ok");
}

class HttpRequest : public testing::Test {
  protected:
    // Needed by tests that open their own connection and do not go through ask().
    void SetUp() override { g_seen = Seen(); }
    std::string ask(const std::string &request) {
        // Cleared again for each request, since a test may ask many times and SetUp runs only once
        // per test.
        g_seen = Seen();
        return exchange(server_.port(), request);
    }
    // GoogleTest builds a new fixture object for each test, so every test gets its own server and
    // must take the port from it.
    AcceptServer server_{record_handler};
};

TEST_F(HttpRequest, RequestLineSplitsIntoMethodTargetAndProtocol) {
    struct Case {
        const char *line, *method, *path, *protocol;
    } cases[] = {
        {"GET /x HTTP/1.1", "GET", "/x", "HTTP/1.1"},
        {"GET  /x   HTTP/1.1", "GET", "/x", "HTTP/1.1"},
        {"PUT /.ambervox/incoming-medias/clip%20A.mov?x=1 HTTP/1.0", "PUT",
         "/.ambervox/incoming-medias/clip%20A.mov?x=1", "HTTP/1.0"},
        {"PROPFIND * HTTP/1.1", "PROPFIND", "*", "HTTP/1.1"},
    };
    for (const Case &c : cases) {
        // The row holds only the request line; the Host header and the blank line added here
        // complete the head.
        std::string answer = ask(std::string(c.line) + "\r\nHost: h\r\n\r\n");
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << c.line;
        // Stops at a request that was not handled, as the comparisons below would only be looking
        // at the cleared defaults.
        ASSERT_TRUE(g_seen.called) << c.line;
        EXPECT_EQ(g_seen.method, c.method);
        EXPECT_EQ(g_seen.path, c.path);
        EXPECT_EQ(g_seen.protocol, c.protocol);
    }
}

TEST_F(HttpRequest, HeaderFieldsAreReadWhateverTheCaseOfTheirNames) {
    // Two expected values have a double meaning: depth -1 stands for both "infinity" and no Depth
    // header, and ims 0 for both an unreadable date and none. The length 9223372036854775807 is
    // the largest a long long holds and is accepted; one more is refused in the test of malformed
    // heads.
    struct Case {
        const char *headers;
        int depth;
        long long length;
        const char *host, *type;
        long long ims;
    } cases[] = {
        {"", -1, -1, "(none)", "(none)", 0},
        {"Depth: infinity\r\n", -1, -1, "(none)", "(none)", 0},
        {"Depth: 1\r\n", 1, -1, "(none)", "(none)", 0},
        {"depth:0\r\n", 0, -1, "(none)", "(none)", 0},
        {"Content-Length: 3\r\n", -1, 3, "(none)", "(none)", 0},
        {"content-length:   42  \r\n", -1, 42, "(none)", "(none)", 0},
        {"CONTENT-LENGTH: 0\r\n", -1, 0, "(none)", "(none)", 0},
        {"Content-Length: 7\r\ncontent-length: 7\r\n", -1, 7, "(none)", "(none)", 0},
        {"Content-Length: 9223372036854775807\r\n", -1, 9223372036854775807LL, "(none)", "(none)",
         0},
        {"host:  cam-1.local:8000 \r\n", -1, -1, "cam-1.local:8000", "(none)", 0},
        {"HOST:\r\n", -1, -1, "", "(none)", 0},
        {"Content-Type: video/quicktime\r\n", -1, -1, "(none)", "video/quicktime", 0},
        {"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n", -1, -1, "(none)", "(none)",
         784111777000LL},
        {"if-modified-since: yesterday\r\n", -1, -1, "(none)", "(none)", 0},
        {"X-Other: Content-Length: 5\r\n", -1, -1, "(none)", "(none)", 0},
    };
    for (const Case &c : cases) {
        // Each row brings its own CR LF, so the empty row yields a head without any headers. No
        // body follows even where a length is announced; the handler answers without reading one.
        std::string answer = ask(std::string("GET / HTTP/1.1\r\n") + c.headers + "\r\n");
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << c.headers;
        ASSERT_TRUE(g_seen.called) << c.headers;
        EXPECT_EQ(g_seen.depth, c.depth) << c.headers;
        EXPECT_EQ(g_seen.content_length, c.length) << c.headers;
        EXPECT_EQ(g_seen.host, c.host) << c.headers;
        EXPECT_EQ(g_seen.content_type, c.type) << c.headers;
        EXPECT_EQ(g_seen.if_modified_since, c.ims) << c.headers;
    }
}

TEST_F(HttpRequest, LongHostValueIsTruncatedToItsBuffer) {
    std::string host(300, 'h');
    ask("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    ASSERT_TRUE(g_seen.called);
    // A long host is cut and not refused, unlike a line that is too long: of 300 bytes, 127
    // remain. The header line itself is only 306 bytes and well within its limit.
    EXPECT_EQ(g_seen.host, std::string(127, 'h'));
}

TEST_F(HttpRequest, LinesUpToTheLimitAreAccepted) {
    // 1023 bytes of request line and of one header line, each plus CR LF.
    std::string path = "/" + std::string(1023 - 4 - 9 - 1, 'p');
    std::string line = "GET " + path + " HTTP/1.1";
    // "GET " is 4 bytes, the path 1 + 1009 and " HTTP/1.1" 9, which makes 1023. One byte less
    // would no longer test the limit.
    ASSERT_EQ(line.size(), 1023u);
    std::string header = "X-Pad: " + std::string(1023 - 7, 'v');
    std::string answer = ask(line + "\r\n" + header + "\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    // The path must arrive whole, all 1010 bytes, so its room has to follow the line limit and not
    // be shortened as the host is.
    EXPECT_EQ(g_seen.path, path);
    // 100 header lines of about 160 bytes: within both the count and the size.
    std::string many;
    for (int i = 0; i < 100; ++i)
        many += "X-H" + std::to_string(i) + ": " + std::string(150, 'x') + "\r\n";
    EXPECT_EQ(status_line(ask("GET / HTTP/1.1\r\n" + many + "\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(HttpRequest, MalformedAndOversizedHeadsGetTheirStatusWithoutReachingTheHandler) {
    std::string long_target = "GET /" + std::string(1100, 'a') + " HTTP/1.1\r\n\r\n";
    // A header line cut at the buffer would have its rest read as a header of
    // its own; it must be refused instead.
    std::string injected =
        "PUT /u HTTP/1.1\r\nX-Pad: " + std::string(1016, 'a') + "Content-Length: 5\r\n\r\nhello";
    // 101 short lines break the count alone, while too_big below breaks the total size with just
    // 20 lines. Both are closed with a blank line here, so these are complete heads.
    std::string too_many = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 101; ++i)
        too_many += "X-H" + std::to_string(i) + ": 1\r\n";
    too_many += "\r\n";
    std::string too_big = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 20; ++i)
        too_big += "X-Big" + std::to_string(i) + ": " + std::string(1000, 'b') + "\r\n";
    too_big += "\r\n";
    struct Case {
        std::string request;
        const char *status;
    } cases[] = {
        {long_target, "HTTP/1.1 414 URI Too Long"},
        {injected, "HTTP/1.1 431 Request Header Fields Too Large"},
        {too_many, "HTTP/1.1 431 Request Header Fields Too Large"},
        {too_big, "HTTP/1.1 431 Request Header Fields Too Large"},
        {"PUT /u HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"PUT /u HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"PUT /u HTTP/1.1\r\nContent-Length: +5\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"PUT /u HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"PUT /u HTTP/1.1\r\nContent-Length:\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"PUT /u HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"PUT /u HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / FTP/1.0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
        {" / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /a\x01 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /a\nLocation: evil HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: a\nX: b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nX-A: 1\r\n folded\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nHost: half", "HTTP/1.1 400 Bad Request"},
        {"PUT /u HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
         "HTTP/1.1 501 Not Implemented"},
    };
    for (const Case &c : cases) {
        // The connection is handled step by step, because the sending side must be closed while
        // the answer is still to be read.
        int fd = connect_to(server_.port());
        ASSERT_GE(fd, 0);
        g_seen = Seen();
        send_text(fd, c.request);
        // Ends the input but keeps the receiving side open. The row that stops at "Host: half"
        // depends on it: only the end of input shows the server that the rest will not come, and
        // it then answers 400.
        shutdown(fd, SHUT_WR);
        std::string answer = read_all(fd);
        close(fd);
        EXPECT_EQ(status_line(answer), c.status) << c.request.substr(0, 80);
        // After a refusal the server announces that it closes the connection, so no leftover
        // bytes, such as the "hello" after the injected header, are taken for a next request.
        EXPECT_EQ(header_of(answer, "Connection"), "close");
        EXPECT_FALSE(g_seen.called) << c.request.substr(0, 80);
    }
}

TEST_F(HttpRequest, ClientThatSendsNothingGetsNoAnswer) {
    int fd = connect_to(server_.port());
    // Zero bytes followed by the end of input is a client that left, not a broken request: the
    // connection closes without an answer, whereas a head that was begun and cut off gets 400.
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_all(fd), "");
    close(fd);
    EXPECT_FALSE(g_seen.called);
}

TEST_F(HttpRequest, Http10RequestsGetStatusLineAndHeaders) {
    std::string answer = ask("GET /x HTTP/1.0\r\n\r\n");
    // The answer names HTTP/1.1 even though the client asked with 1.0.
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(header_of(answer, "Server"), "cwu-mini-server/1.0");
    EXPECT_EQ(header_of(answer, "Connection"), "close");
    // Two bytes, the length of the handler's "ok".
    EXPECT_EQ(header_of(answer, "Content-Length"), "2");
    EXPECT_EQ(body_of(answer), "ok");
}

TEST_F(HttpRequest, ExpectContinueIsNotedForHttp11Only) {
    // The capital C shows that the value is matched whatever its case. The zero length means that
    // no body is owed after the head.
    ask("PUT /u HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(g_seen.expect_continue, 1);
    ask("PUT /u HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(g_seen.expect_continue, 0);
}

// A match must end where the path ends or where a "/" or "?" follows, so "cap.plist" matches
// "cap.plist?x=1" but not "cap.plistx". If the prefix itself ends in "/" or "?", that character is
// required in the path and still begins the rest: "/q?" on "/q?a=1" leaves "?a=1". Case matters,
// and an empty prefix returns the whole path.
TEST(HttpMatchPath, PrefixesMatchAtSegmentBoundaries) {
    struct Case {
        const char *path, *prefix, *rest; // rest null: no match
    } cases[] = {
        {"/a/b", "", "/a/b"},
        {"/.ambervox/cap.plist", "/.ambervox/cap.plist", ""},
        {"/.ambervox/cap.plist?x=1", "/.ambervox/cap.plist", "?x=1"},
        {"/.ambervox/cap.plistx", "/.ambervox/cap.plist", nullptr},
        {"/.ambervox/cap.plist/more", "/.ambervox/cap.plist", "/more"},
        {"/.ambervox/incoming-medias/clip.mov", "/.ambervox/incoming-medias/", "/clip.mov"},
        {"/.ambervox/incoming-medias/", "/.ambervox/incoming-medias/", "/"},
        {"/.ambervox/incoming-medias", "/.ambervox/incoming-medias/", nullptr},
        {"/q?a=1", "/q?", "?a=1"},
        {"/A", "/a", nullptr},
        {"/", "/long/prefix", nullptr},
    };
    for (const Case &c : cases) {
        const char *rest = cwu_http_match_path(c.path, c.prefix);
        // Null means no match and is distinct from the empty rest of an exact match, so the two
        // outcomes are checked separately.
        if (!c.rest) {
            EXPECT_EQ(rest, nullptr) << c.path << " " << c.prefix;
        } else {
            ASSERT_NE(rest, nullptr) << c.path << " " << c.prefix;
            EXPECT_STREQ(rest, c.rest) << c.path << " " << c.prefix;
        }
    }
}

} // namespace
