// The server against curl, the way devices talk to it: ordinary GET, HEAD and
// PUT uploads with and without "Expect: 100-continue".
#include "http_client.h"
#include "kv_temp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace http_test;

namespace {

class HttpCurl : public testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl_text = kv_temp_template("http_curl_");
        char *tmpl = tmpl_text.data();
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { run("rm -rf '" + dir_ + "'"); }
    // A file of n bytes in the temporary folder.
    std::string make_file(const std::string &name, size_t n) {
        std::string path = dir_ + "/" + name;
        std::ofstream f(path, std::ios::binary);
        for (size_t i = 0; i < n; ++i)
            f.put(static_cast<char>('a' + i % 26));
        return path;
    }
    std::string curl(int port, const std::string &args) {
        return run("curl -sS --max-time 20 " + args + " http://127.0.0.1:" + std::to_string(port) +
                   "/up/file.bin 2>&1");
    }
    std::string dir_;
};

// Receives an upload through cwu_http_recv_body and answers with its byte
// count and sum, or 411 without a length.
int upload_handler(cwu_http_request *r) {
    if (strcmp(r->method, "PUT") != 0)
        return cwu_http_respond_text(r, "text/plain", "hello from the server\n");
    if (r->content_length < 0) return cwu_http_respond_error(r, 411, "Length Required");
    char buf[16384];
    long long total = 0, sum = 0;
    int n;
    while ((n = cwu_http_recv_body(r, buf, sizeof(buf))) > 0) {
        for (int i = 0; i < n; ++i)
            sum += static_cast<unsigned char>(buf[i]);
        total += n;
    }
    if (n < 0) return cwu_http_respond_error(r, 400, "Bad Request");
    char text[64];
    snprintf(text, sizeof(text), "%lld %lld\n", total, sum);
    r->status = 201;
    r->reason = "Created";
    return cwu_http_respond_text(r, "text/plain", text);
}

std::string expected_upload_answer(size_t n) {
    long long sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += 'a' + i % 26;
    return std::to_string(n) + " " + std::to_string(sum) + "\n";
}

TEST_F(HttpCurl, GetAndHead) {
    AcceptServer server(upload_handler);
    EXPECT_EQ(curl(server.port(), ""), "hello from the server\n");
    std::string head = curl(server.port(), "-I");
    EXPECT_NE(head.find("HTTP/1.1 200 OK"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Length: 22"), std::string::npos) << head;
    EXPECT_NE(head.find("Server: cwu-mini-server/1.0"), std::string::npos) << head;
    EXPECT_EQ(curl(server.port(), "--http1.0 -o /dev/null -w '%{http_code}'"), "200");
}

TEST_F(HttpCurl, UploadsWithAndWithoutExpect) {
    AcceptServer server(upload_handler);
    struct Case {
        size_t size;
        const char *args;
        bool interim;
    } cases[] = {
        {0, "-H 'Expect:'", false},
        {3, "-H 'Expect:'", false},
        {3, "-H 'Expect: 100-continue' --expect100-timeout 15", true},
        {2 * 1024 * 1024, "-H 'Expect:'", false},
        {2 * 1024 * 1024, "-H 'Expect: 100-continue' --expect100-timeout 15", true},
    };
    for (const Case &c : cases) {
        std::string file = make_file("up.bin", c.size);
        std::string out = curl(server.port(), "-v -T '" + file + "' " + c.args);
        EXPECT_NE(out.find("< HTTP/1.1 201 Created"), std::string::npos) << out;
        EXPECT_NE(out.find(expected_upload_answer(c.size)), std::string::npos) << out;
        // With a 15 s wait allowed, an answered expectation shows up as an
        // interim status; an unanswered one would end in the time-out.
        EXPECT_EQ(out.find("< HTTP/1.1 100 Continue") != std::string::npos, c.interim) << out;
    }
}

TEST_F(HttpCurl, UploadWithoutLengthIsRefused) {
    AcceptServer server(upload_handler);
    std::string out = curl(server.port(), "-X PUT -o /dev/null -w '%{http_code}'");
    EXPECT_EQ(out, "411");
}

// The server answers before reading the upload; curl, still sending, must get
// the status rather than a connection reset.
TEST_F(HttpCurl, EarlyRefusalOfALargeUploadReachesTheClient) {
    AcceptServer server([](cwu_http_request *r) {
        return cwu_http_respond_error(r, 413, "Request Entity Too Large");
    });
    std::string file = make_file("big.bin", 3 * 1024 * 1024);
    std::string out =
        curl(server.port(), "-H 'Expect:' -T '" + file + "' -o /dev/null -w '%{http_code}'");
    EXPECT_EQ(out, "413");
}

} // namespace
