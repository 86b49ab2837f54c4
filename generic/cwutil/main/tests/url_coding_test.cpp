/*
 * Checks URL percent-coding, scheme matching, query lookup and data: URL decoding, partly against
 * fixed tables and partly against Python's urllib. For the Python comparisons a test builds a list
 * of texts, passes them hex-coded to a short script, and compares the printed lines one by one
 * with what the C functions return. The encode and decode helpers take over the C strings they
 * receive and free them, so the tests can work on std::string values. The tests that compare with
 * Python fail at once when python3 is not installed.
 */
#include "cwutil_err.h"
#include "cwutil_url.h"
#include "text_oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The input passes through c_str(), so it ends at the first zero byte; the sample texts therefore
// contain none.
std::string encode(const std::string &s, const char *extra) {
    char *e = cwu_url_encode(s.c_str(), extra);
    std::string r = e;
    free(e);
    return r;
}

std::string decode(const std::string &s) {
    char *d = cwu_url_decode(s.c_str());
    std::string r = d;
    free(d);
    return r;
}

std::string to_hex(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    // The unsigned loop variable keeps bytes from 0x80 up from turning into negative indexes: 0xe9
    // gives digits[14] and digits[9], "e9".
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// Runs a Python snippet over hex-coded arguments, one output line each.
std::vector<std::string> python_lines(const std::string &body,
                                      const std::vector<std::string> &args) {
    // The snippet sits between single quotes in the shell command, so its body must use double
    // quotes only. Hex arguments keep quotes, newlines and non-ASCII bytes away from the shell.
    std::string cmd = "python3 -c '" + body + "'";
    // The quotes also keep an empty text as an argument of its own, so that the script still
    // prints a line for it and the line count matches.
    for (auto &a : args)
        cmd += " '" + to_hex(a) + "'";
    int status = 0;
    std::string out = text_oracle::run(cmd, &status);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros work only in functions returning
    // void.
    EXPECT_EQ(status, 0) << cmd;
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> sample_texts() {
    std::vector<std::string> texts = {
        "a b/c", "plain-._~", "#mid%20x.mov", "caf\xc3\xa9 \xe2\x98\x95", "?&=+;:@!$'()*,", "",
    };
    std::string all;
    // Starts at 1 because a zero byte would end the C string early.
    for (int c = 1; c < 256; c++)
        all += static_cast<char>(c);
    texts.push_back(all);
    // The fixed seed gives the same 20 texts on each run, with lengths from 0 to 39 and byte
    // values from 1 to 255.
    std::mt19937 rng(3986);
    for (int i = 0; i < 20; i++) {
        std::string s(rng() % 40, 'x');
        for (char &c : s)
            c = static_cast<char>(1 + rng() % 255);
        texts.push_back(s);
    }
    return texts;
}

} // namespace

TEST(UrlCoding, EncodeAgreesWithPythonQuote) {
    ASSERT_TRUE(text_oracle::have_tool("python3"));
    auto texts = sample_texts();
    // The same characters go to the encoder and to quote's safe argument. The empty set has to be
    // passed explicitly, because quote leaves "/" unescaped by default.
    for (const char *extra : {"", "/", "/:@"}) {
        auto want =
            python_lines(std::string("import sys, urllib.parse\n"
                                     "for a in sys.argv[1:]:\n"
                                     "    print(urllib.parse.quote(bytes.fromhex(a), safe=\"") +
                             extra + "\"))",
                         texts);
        ASSERT_EQ(want.size(), texts.size());
        for (size_t i = 0; i < texts.size(); i++) {
            EXPECT_EQ(encode(texts[i], extra), want[i]) << "extra=" << extra;
            // Decoding Python's output instead of our own keeps an encoder error from hiding a
            // matching decoder error.
            EXPECT_EQ(decode(want[i]), texts[i]);
        }
    }
    EXPECT_EQ(encode("a b/c", nullptr), "a%20b%2Fc");
    EXPECT_EQ(encode("a b/c", "/"), "a%20b/c");
}

TEST(UrlCoding, DecodeAgreesWithPythonUnquoteToBytes) {
    ASSERT_TRUE(text_oracle::have_tool("python3"));
    // Malformed escapes stay as they are and scanning goes on behind the percent sign, so "%%41"
    // gives "%A". A plus sign is not turned into a space: "a+b%2B" gives "a+b+".
    std::vector<std::string> texts = {"a%2fb%zz", "%",          "%4",     "%4g",  "%%41",
                                      "a+b%2B",   "%e2%98%95x", "%C3%A9", "100%", "%%%"};
    auto want = python_lines("import sys, urllib.parse\n"
                             "for a in sys.argv[1:]:\n"
                             "    print(urllib.parse.unquote_to_bytes(bytes.fromhex(a)).hex())",
                             texts);
    ASSERT_EQ(want.size(), texts.size());
    for (size_t i = 0; i < texts.size(); i++)
        EXPECT_EQ(to_hex(decode(texts[i])), want[i]) << texts[i];
    EXPECT_EQ(decode("a%2fb%zz"), "a/b%zz");
}

TEST(UrlCoding, SchemeTest) {
    // Case is ignored, and the colon must directly follow the whole name: "midi:x" does not match
    // "mid".
    struct {
        const char *url, *scheme;
        bool want;
    } cases[] = {
        {"DATA:text/plain,x", "data", true},
        {"data:", "data", true},
        {"data", "data", false},
        {"mid:abc", "mid", true},
        {"mid:abc", "mi", false},
        {"midi:x", "mid", false},
        {"", "data", false},
        {"x:y", "", false},
    };
    for (auto &c : cases)
        EXPECT_EQ(cwu_url_has_scheme(c.url, c.scheme), c.want) << c.url << " " << c.scheme;
}

TEST(UrlCoding, QueryParameters) {
    // On success rc is the value's length, still percent-coded: "%20a" counts 4. The first of
    // several equal names wins. An empty parameter name is an error only if it comes before the
    // match.
    struct {
        const char *url, *name;
        int rc;
        const char *value;
    } cases[] = {
        {"http://h/p?a=1&x=2", "x", 1, "2"},
        {"http://h/p?a=b", "b", CWU_ERR_NO_ELEMENT, ""},
        {"http://h/p?a=1&x=2", "y", CWU_ERR_NO_ELEMENT, ""},
        {"http://h/p", "a", CWU_ERR_NO_ELEMENT, ""},
        {"http://h/p?a=1", "", CWU_ERR_ILLEGAL_ARGUMENT, ""},
        {"http://h/p?=1&x=2", "x", CWU_ERR_ILLEGAL_ARGUMENT, ""},
        {"http://h/p?x=2&=1", "x", 1, "2"},
        {"http://h/p?flag&x=%20a", "flag", 0, ""},
        {"http://h/p?flag&x=%20a", "x", 4, "%20a"},
        {"http://h/p?xx=1&x=3&x=4", "x", 1, "3"},
        {"http://h/p?a=1?b=2", "a", 5, "1?b=2"},
    };
    for (auto &c : cases) {
        char value[32] = "";
        EXPECT_EQ(cwu_url_get_query_param(c.url, c.name, value, sizeof value), c.rc)
            << c.url << " " << c.name;
        EXPECT_STREQ(value, c.value) << c.url << " " << c.name;
    }
    char small[4];
    // The result is the full length, 6, although only three characters and the terminator fit; a
    // result not below the buffer size thus reveals a cut.
    EXPECT_EQ(cwu_url_get_query_param("/p?k=abcdef", "k", small, sizeof small), 6);
    EXPECT_STREQ(small, "abc");
}

TEST(UrlCoding, DataUrls) {
    char *type = nullptr;
    char *data = nullptr;
    int len = -1;
    // 1 means base64, with the byte count in len; 0 means plain text, which is zero-terminated and
    // leaves len at 0.
    EXPECT_EQ(cwu_url_decode_data_scheme("data:text/plain;base64,aGk=", &type, &data, &len), 1);
    EXPECT_STREQ(type, "text/plain");
    EXPECT_EQ(std::string(data, static_cast<size_t>(len)), "hi");
    free(type);
    free(data);

    EXPECT_EQ(cwu_url_decode_data_scheme("data:text/plain,a%20b", &type, &data, &len), 0);
    EXPECT_STREQ(type, "text/plain");
    EXPECT_STREQ(data, "a b");
    EXPECT_EQ(len, 0);
    free(type);
    free(data);

    // Percent-coded base64 and an empty header; null outs free the values.
    EXPECT_EQ(cwu_url_decode_data_scheme("DATA:;base64,AAEC%2F%2B8%3D", nullptr, &data, &len), 1);
    // After percent-decoding the payload is "AAEC/+8=". The explicit length 5 is needed because
    // the expected bytes begin with a zero.
    EXPECT_EQ(std::string(data, static_cast<size_t>(len)), std::string("\x00\x01\x02\xff\xef", 5));
    free(data);
    EXPECT_EQ(cwu_url_decode_data_scheme("data:,x", nullptr, nullptr, nullptr), 0);

    struct {
        const char *url;
    } bad[] = {{"http://x/,y"},        {"data:text/plain"},    {"data:;base64,aGk"},
               {"data:;base64,aGk=!"}, {"data:;base64,aG k="}, {"data:;base64,%00aGk="}};
    for (auto &b : bad) {
        // A non-null marker shows that the function itself clears both outputs on failure.
        type = data = reinterpret_cast<char *>(0x1);
        EXPECT_EQ(cwu_url_decode_data_scheme(b.url, &type, &data, &len), CWU_ERR_BAD_FORMAT)
            << b.url;
        EXPECT_EQ(type, nullptr);
        EXPECT_EQ(data, nullptr);
    }
}

TEST(UrlCoding, DataUrlPayloadsAgreeWithPythonDataHandler) {
    ASSERT_TRUE(text_oracle::have_tool("python3"));
    std::vector<std::string> urls = {"data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==",
                                     "data:application/octet-stream;base64,AAECAwQFBgcICQ%3D%3D",
                                     "data:text/plain,caf%C3%A9%20%2b+x", "data:,A%20brief%20note"};
    auto want = python_lines("import sys, urllib.request\n"
                             "for a in sys.argv[1:]:\n"
                             "    u = bytes.fromhex(a).decode()\n"
                             "    print(urllib.request.urlopen(u).read().hex())",
                             urls);
    ASSERT_EQ(want.size(), urls.size());
    for (size_t i = 0; i < urls.size(); i++) {
        char *data = nullptr;
        int len = 0;
        int rc = cwu_url_decode_data_scheme(urls[i].c_str(), nullptr, &data, &len);
        ASSERT_GE(rc, 0) << urls[i];
        // Base64 data may hold zero bytes, as the second URL's bytes 0 to 9 do, so its length
        // comes from len; plain text ends at its terminator.
        std::string got = rc == 1 ? std::string(data, static_cast<size_t>(len)) : data;
        EXPECT_EQ(to_hex(got), want[i]) << urls[i];
        free(data);
    }
}
