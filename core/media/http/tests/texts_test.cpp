// Upload names the server accepts and the text it writes into XML.
#include "mlib_http_svr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The query string is cut off for the capabilities list, yet it stays in the rest of an upload,
// because a file name may hold a question mark. Matching is exact and case-sensitive, and the
// upload prefix needs its closing slash. An empty upload name still routes as an upload; the name
// check in the second half refuses it.
TEST(Routes, TargetsGoToTheirAnswerAndUploadsKeepTheirEncodedName) {
    struct Case {
        const char *path;
        mlib_http_svr_route route;
        const char *rest; // of an upload
    } cases[] = {
        {"/.ambervox/cap.plist", MLIB_HTTP_SVR_CAPABILITIES, nullptr},
        {"/.ambervox/cap.plist?x=1", MLIB_HTTP_SVR_CAPABILITIES, nullptr},
        {"/.ambervox/cap.plistx", MLIB_HTTP_SVR_NOT_FOUND, nullptr},
        {"/.ambervox/media-list.plist", MLIB_HTTP_SVR_MEDIA_LIST, nullptr},
        {"/.Ambervox/media-list.plist", MLIB_HTTP_SVR_NOT_FOUND, nullptr},
        {"/.ambervox/incoming-medias/clip%20A.mov?x=1", MLIB_HTTP_SVR_UPLOAD, "clip%20A.mov?x=1"},
        {"/.ambervox/incoming-medias/", MLIB_HTTP_SVR_UPLOAD, ""},
        {"/.ambervox/incoming-medias", MLIB_HTTP_SVR_NOT_FOUND, nullptr},
        {"/", MLIB_HTTP_SVR_NOT_FOUND, nullptr},
    };
    for (const Case &c : cases) {
        // Reset for each case, so that a route other than an upload is seen to leave it null.
        const char *rest = nullptr;
        EXPECT_EQ(_mlib_http_svr_route(c.path, &rest), c.route) << c.path;
        if (c.rest)
            EXPECT_STREQ(rest, c.rest) << c.path;
        else
            EXPECT_EQ(rest, nullptr) << c.path;
    }
    // A status of 0 means accepted, with the decoded name handed out; a refusal gives 403 and
    // leaves the name null. The check must follow the decoding: %2E%2E holds no dot until it has
    // become "..", and a%2Fb no slash.
    struct Name {
        const char *method, *encoded;
        int status;
        const char *name;
    } names[] = {
        {"PUT", "clip%20A.mov?x=1", 0, "clip A.mov?x=1"},
        {"GET", "clip.mov", 403, nullptr},
        {"PUT", "a%00b", 403, nullptr},
        {"PUT", "%2E%2E", 403, nullptr},
        {"PUT", "a%2Fb", 403, nullptr},
        {"PUT", "", 403, nullptr},
        {"PUT", "non%EF%BF%BEchar", 403, nullptr},
    };
    for (const Name &n : names) {
        char *name = nullptr;
        EXPECT_EQ(_mlib_http_svr_upload_name(n.method, n.encoded, &name), n.status) << n.encoded;
        if (n.name)
            EXPECT_STREQ(name, n.name);
        else
            EXPECT_EQ(name, nullptr);
        // The caller owns the name. After a refusal it is null, which free ignores.
        free(name);
    }
}

TEST(UploadName, AcceptsWhatAFolderAndTheMediaListCanCarry) {
    // A std::string lets the table build the names of 255 and 256 characters on either side of the
    // limit. The name is passed as a C string, so a NUL inside one cannot be tried here; the a%00b
    // case above covers that.
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"clip A.mov", true},
        {"caf\xc3\xa9 & <co>.mov", true},
        {"\xf0\x9f\x8e\xa5.mov", true}, // four-byte character
        {"..a", true},
        {"a..", true},
        {".hidden", true},
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/", false},
        {"tab\tname", false},
        {"line\nname", false},
        {"del\x7fname", false},
        {"c1\xc2\x85name", false},   // NEL, a C1 control
        {"bad\xffname", false},      // not UTF-8
        {"cut\xc3", false},          // a sequence cut short
        {"over\xc0\xafname", false}, // overlong "/"
        {"over\xe0\x80\xafname", false},
        {"sur\xed\xa0\x80name", false},     // UTF-16 surrogate
        {"big\xf4\x90\x80\x80name", false}, // past U+10FFFF
        {"non\xef\xbf\xbe-char", false},    // U+FFFE: no XML character
        {"non\xef\xbf\xbf-char", false},    // U+FFFF
        {"ok\xef\xbf\xbd-char", true},      // U+FFFD is one
        {"ok\xef\xbf\xbc-char", true},      // so is U+FFFC
    };
    for (const Case &c : cases)
        EXPECT_EQ(_mlib_http_svr_is_acceptable_name(c.name.c_str()), c.ok) << c.name;
}

// Broken UTF-8 is repaired byte by byte: the two bytes left of a cut sequence give two U+FFFD, not
// one. Control characters other than tab, line feed and carriage return are dropped, as are U+FFFE
// and U+FFFF, although those two are well-formed UTF-8.
TEST(XmlText, EscapesRepairsAndDropsWhatXmlCannotHold) {
    // The control character literal is split because a hex escape takes in every hex digit after
    // it, and the "e" of "end" is one.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"plain", "plain"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"ctl\x01\x1f"
         "end",
         "ctlend"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        {"bad\xff", "bad\xef\xbf\xbd"},
        {"cut\xe2\x82", "cut\xef\xbf\xbd\xef\xbf\xbd"},
        {"nonchar\xef\xbf\xbe\xef\xbf\xbf", "nonchar"},
        {"", ""},
    };
    for (const Case &c : cases) {
        // The bracket shows that the text is appended and what the string held before is kept.
        std::string out = "[";
        _mlib_http_svr_append_xml_text(&out, c.in);
        EXPECT_EQ(out, std::string("[") + c.out) << c.in;
    }
    // A null text adds nothing, just like an empty one.
    std::string out;
    _mlib_http_svr_append_xml_text(&out, nullptr);
    EXPECT_EQ(out, "");
}

// The creator holds the first reference, so the count goes 1, 2, 1 and each owner releases once.
TEST(HttpGate, LivesUntilItsLastRelease) {
    http_gate *gate = http_gate_create();
    EXPECT_EQ(gate->z.clazz, &http_gate_class);
    EXPECT_EQ(http_gate_class.super_class, &cwu_obj_class);
    EXPECT_EQ(gate->z.counter.load(), 1);
    cwu_obj_retain(gate); // a second owner
    EXPECT_EQ(gate->z.counter.load(), 2);
    cwu_obj_release(gate);
    // Still alive for the second owner (a freed record would be a
    // use-after-free under the address sanitizer).
    EXPECT_EQ(gate->z.counter.load(), 1);
    EXPECT_STREQ(gate->z.clazz->name, "http_gate");
    // The last reference goes here, so nothing may touch the gate after this line.
    cwu_obj_release(gate);
}

} // namespace
