/*
 * Checks how a server handler's response looks on the wire and how request bodies are received.
 * Each test gives an AcceptServer a handler lambda, sends raw request text over a real connection,
 * and compares the returned bytes or parts of them. What a handler saw inside goes out through
 * captured variables, which the test reads only after it has read the answer to its end.
 */
#include "http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace http_test;

namespace {

TEST(HttpResponse, HeaderCarriesEveryFieldThatIsSet) {
    AcceptServer server([](cwu_http_request *r) {
        r->status = 207;
        r->reason = "Multi-Status";
        r->response_content_type = "application/xml";
        // Zero is a length that was set, not an absent one: the expected head below contains
        // "Content-Length: 0".
        r->response_content_length = 0;
        r->response_content_location = "/a/";
        r->response_dav = "1";
        r->response_allow = "OPTIONS, GET";
        r->response_public = "OPTIONS";
        r->response_location = "http://h/a/";
        // Milliseconds since the epoch: dropping the last three digits gives 784111777 seconds,
        // the 08:49:37 GMT expected below.
        r->response_last_modified = 784111777000LL;
        int rc = cwu_http_send_header(r);
        // A second call sends nothing more.
        return rc | cwu_http_send_header(r);
    });
    // The whole answer is compared as one string, so changing the order, spelling or number of the
    // headers fails here.
    EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 207 Multi-Status\r\n"
              "Server: cwu-mini-server/1.0\r\n"
              "Connection: close\r\n"
              "Content-Length: 0\r\n"
              "Content-Type: application/xml\r\n"
              "Content-Location: /a/\r\n"
              "DAV: 1\r\n"
              "Allow: OPTIONS, GET\r\n"
              "Public: OPTIONS\r\n"
              "Location: http://h/a/\r\n"
              "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
              "\r\n");
}

TEST(HttpResponse, HeaderValuesWithLineBreaksAreRefused) {
    std::atomic<int> rc{0};
    AcceptServer server([&](cwu_http_request *r) {
        // Sent as it stands, this value would end its own header and start a Set-Cookie header
        // after it.
        r->response_content_location = "/a\r\nSet-Cookie: x=1";
        rc = cwu_http_send_header(r);
        // Returning 0 hides the refusal from the server, so the result survives only in rc.
        return 0;
    });
    // Not even a status line goes out: one bad value holds back the whole head.
    EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"), "");
    EXPECT_EQ(rc.load(), -1030);
}

// Each responder, asked with GET and with HEAD: HEAD gets the same head and
// no body.
TEST(HttpResponse, HeadRequestsGetTheHeadersWithoutTheBody) {
    std::string big(100000, 'd');
    struct Case {
        const char *name;
        std::function<int(cwu_http_request *)> respond;
        std::string body;
    } cases[] = {
        {"error", [](cwu_http_request *r) { return cwu_http_respond_error(r, 404, "Not Found"); },
         "<html><body><h1>Error</h1>Not Found</body></html>"},
        {"text", [](cwu_http_request *r) { return cwu_http_respond_text(r, "text/plain", "hi"); },
         "hi"},
        {"data",
         [&](cwu_http_request *r) {
             return cwu_http_respond_data(r, "application/binary", big.data(), (int64_t)big.size());
         },
         big},
        {"multistatus", [](cwu_http_request *r) { return cwu_http_respond_multistatus(r, "<x/>"); },
         "<x/>"},
        {"moved", [](cwu_http_request *r) { return cwu_http_respond_moved(r, "/d/"); },
         "<html><head>\n<title>301 Moved Permanently</title>\n</head><body>\n"
         "<h1>Moved Permanently</h1>\n<p>The document has moved <a href=\"/d/\">here</a>.</p>\n"
         "</body></html>\n"},
    };
    for (const Case &c : cases) {
        AcceptServer server(c.respond);
        std::string get = exchange(server.port(), "GET /x HTTP/1.1\r\n\r\n");
        std::string head = exchange(server.port(), "HEAD /x HTTP/1.1\r\n\r\n");
        EXPECT_EQ(body_of(get), c.body) << c.name;
        EXPECT_EQ(header_of(get, "Content-Length"), std::to_string(c.body.size())) << c.name;
        // Comparing whole heads also covers Content-Length: HEAD for the text case must still
        // announce 2, the size of the "hi" it leaves out.
        EXPECT_EQ(head, head_of(get)) << c.name;
        EXPECT_EQ(body_of(head), "") << c.name;
    }
}

TEST(HttpResponse, RedirectTargetIsEncodedInTheHeaderAndEscapedInThePage) {
    AcceptServer server([](cwu_http_request *r) {
        return cwu_http_respond_moved(r, "/a b/\"><script>x</script>&'\x7f\xc3\xa9%41");
    });
    std::string answer = exchange(server.port(), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 301 Moved Permanently");
    // The existing %41 stays as it is instead of becoming %2541, while the space, quotes, angle
    // brackets, DEL and both bytes of the non-ASCII character are encoded. The & and ' pass
    // through unchanged.
    std::string location = "/a%20b/%22%3E%3Cscript%3Ex%3C/script%3E&'%7F%C3%A9%41";
    EXPECT_EQ(header_of(answer, "Location"), location);
    // The page holds the already encoded target, with & and ' additionally turned into HTML
    // entities.
    EXPECT_NE(body_of(answer).find("<a href=\"/a%20b/%22%3E%3Cscript%3Ex%3C/"
                                   "script%3E&amp;&#39;%7F%C3%A9%41\">here</a>"),
              std::string::npos)
        << body_of(answer);
    // The length must count the page after escaping, which is longer than the raw target would
    // suggest.
    EXPECT_EQ(header_of(answer, "Content-Length"), std::to_string(body_of(answer).size()));
}

TEST(HttpResponse, ExpectContinueGetsTheInterimAnswerBeforeTheBodyIsRead) {
    std::atomic<int> received{0};
    AcceptServer server([&](cwu_http_request *r) {
        // Three bytes at a time, so the 10-byte body takes at least four receives and the loop
        // must carry on across calls.
        char buf[3];
        int n, total = 0;
        while ((n = cwu_http_recv_body(r, buf, sizeof(buf))) > 0)
            total += n;
        // Stored before the answer is sent, so the value is in place once the client has read that
        // answer.
        received = total;
        if (n < 0) return cwu_http_respond_error(r, 400, "Bad Request");
        r->status = 201;
        r->reason = "Created";
        return cwu_http_send_header(r);
    });
    int fd = connect_to(server.port());
    ASSERT_TRUE(
        send_text(fd, "PUT /u HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n"));
    // The client waits for the interim answer before it sends the body.
    pollfd pfd = {fd, POLLIN, 0};
    // Bounds the wait to five seconds: without an interim answer the test fails here instead of
    // blocking in recv.
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, (size_t)n), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(send_text(fd, "0123456789"));
    std::string answer = read_all(fd);
    close(fd);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 201 Created");
    EXPECT_EQ(received.load(), 10);
}

TEST(HttpResponse, RefusalBeforeTheBodyNeedsNoInterimAnswer) {
    // The handler answers without asking for the body, so nothing prompts the client to send it.
    AcceptServer server(
        [](cwu_http_request *r) { return cwu_http_respond_error(r, 403, "Forbidden"); });
    std::string answer =
        exchange(server.port(), "PUT /u HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: "
                                "10\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos);
}

TEST(HttpResponse, BodyReceiveStopsAtTheLengthAndReportsAnEarlyClose) {
    std::atomic<int> last{1};
    std::string got;
    AcceptServer server([&](cwu_http_request *r) {
        char buf[4];
        int n;
        // The same handler serves all three requests below, so bytes of the previous one must go
        // first.
        got.clear();
        while ((n = cwu_http_recv_body(r, buf, sizeof(buf))) > 0)
            got.append(buf, (size_t)n);
        // The loop leaves only on zero or a negative result, so this tells a complete body (0)
        // from a failed receive.
        last = n;
        return cwu_http_respond_text(r, "text/plain", "done");
    });
    // Bytes after the declared length stay unread.
    exchange(server.port(), "PUT /u HTTP/1.1\r\nContent-Length: 6\r\n\r\nabcdefEXTRA");
    EXPECT_EQ(got, "abcdef");
    EXPECT_EQ(last.load(), 0);

    int fd = connect_to(server.port());
    send_text(fd, "PUT /u HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc");
    // Closes only the sending side after 3 of the 100 declared bytes; the client can still read
    // the answer.
    shutdown(fd, SHUT_WR);
    read_all(fd);
    close(fd);
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(last.load(), -1056);

    // Without a Content-Length there is no body to wait for: the first receive returns 0 and
    // nothing is appended.
    exchange(server.port(), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(got, "");
    EXPECT_EQ(last.load(), 0);
}

// A handler that refuses an upload without reading it: the client that is
// still sending its body gets the status, not a connection reset.
TEST(HttpResponse, RefusedUploadStillReceivesItsAnswer) {
    AcceptServer server([](cwu_http_request *r) {
        return cwu_http_respond_error(r, 413, "Request Entity Too Large");
    });
    int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    const size_t body = 2 * 1024 * 1024;
    std::thread sender([&] {
        send_text(fd, "PUT /u HTTP/1.1\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n");
        std::string chunk(65536, 'u');
        // 32 chunks of 65536 bytes make exactly the declared 2097152. A failed send ends the loop
        // early, and the answer is still read and checked.
        for (size_t sent = 0; sent < body; sent += chunk.size())
            if (!send_text(fd, chunk)) break;
    });
    // Joining before reading means the answer has to remain readable after the client has finished
    // sending.
    sender.join();
    int error = 0;
    std::string answer = read_all(fd, 10000, &error);
    close(fd);
    EXPECT_EQ(error, 0) << strerror(error);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 413 Request Entity Too Large");
}

} // namespace
