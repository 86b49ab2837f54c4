/*
 * Checks the Base64, hex and XML/HTML escaping functions against fixed vectors and against Python
 * and xmllint as independent readers. The bounded encoders return how many input bytes they took,
 * not how many characters they wrote, so a short count tells the caller where to go on. The
 * decoders return the bytes written and report through an end pointer where they stopped in the
 * text. The escapers that allocate hand over a heap string, which the helpers copy and free.
 */
#include "cwutil_misc.h"
#include "text_oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The room covers the padded text and its terminator for any length: 4 bytes give 5 + 8 = 13, and
// 8 characters plus the terminator are needed. The whole input must therefore be taken, which the
// check on n confirms.
std::string b64(const std::string &bytes) {
    std::vector<char> out(bytes.size() * 4 / 3 + 8);
    int n = cwu_base64_encode(bytes.data(), static_cast<int>(bytes.size()), out.data(),
                              static_cast<int>(out.size()));
    EXPECT_EQ(n, static_cast<int>(bytes.size()));
    return out.data();
}

struct decoded {
    std::string bytes;
    long stop; // where decoding stopped, from the text start
};

// The result is built from the returned count and not from a terminator, because decoded bytes may
// contain zeros. The size passed on is the decoder's limit, and tests lower it to see a group
// refused.
decoded unb64(const char *text, int size = 256) {
    std::vector<char> out(static_cast<size_t>(size) + 1);
    const char *end = nullptr;
    int n = cwu_base64_decode(text, &end, out.data(), size);
    return {std::string(out.data(), static_cast<size_t>(n)), end - text};
}

std::string hex(const std::string &bytes) {
    std::vector<char> out(bytes.size() * 2 + 1);
    int n = cwu_hex_encode(bytes.data(), static_cast<int>(bytes.size()), out.data(),
                           static_cast<int>(out.size()));
    EXPECT_EQ(n, static_cast<int>(bytes.size()));
    return out.data();
}

std::string enc(const char *text, const char *set) {
    char *s = cwu_xml_enc_a(text, set);
    std::string r = s;
    free(s);
    return r;
}

} // namespace

TEST(Base64, Rfc4648Vectors) {
    const char *vectors[][2] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (auto &v : vectors) {
        EXPECT_EQ(b64(v[0]), v[1]);
        decoded d = unb64(v[1]);
        EXPECT_EQ(d.bytes, v[0]);
        EXPECT_EQ(d.stop, static_cast<long>(strlen(v[1])));
    }
    EXPECT_EQ(b64("abc"), "YWJj");
    // Skips the first group "YWJj" to look at the padded group of the single last byte alone.
    EXPECT_EQ(b64("abcd").substr(4), "ZA==");
}

TEST(Base64, RandomBuffersAgreeWithPython) {
    ASSERT_TRUE(text_oracle::have_tool("python3"));
    text_oracle::temp_dir dir;
    // The fixed seed yields the same buffers on each run, so a failure can be repeated. Lengths
    // from 0 to 299 cover full groups and both kinds of padding.
    std::mt19937 rng(4648);
    std::vector<std::string> buffers;
    std::string args;
    for (int i = 0; i < 40; i++) {
        std::string b(static_cast<size_t>(rng() % 300), '\0');
        for (char &c : b)
            c = static_cast<char>(rng());
        std::string name = dir.file("b" + std::to_string(i));
        text_oracle::write_file(name, b);
        buffers.push_back(b);
        args += " '" + name + "'";
    }
    int status = 0;
    std::string out = text_oracle::run("python3 -c 'import base64,sys\n"
                                       "for f in sys.argv[1:]:\n"
                                       "    b = open(f, \"rb\").read()\n"
                                       "    print(base64.b64encode(b).decode(), b.hex())' " +
                                           args,
                                       &status);
    ASSERT_EQ(status, 0);
    std::istringstream lines(out);
    for (const std::string &b : buffers) {
        std::string want_b64, want_hex;
        std::string line;
        // Read line by line because an empty buffer prints a line with no fields. Extracting the
        // words straight from the whole output would skip that line and compare each later buffer
        // with the wrong one.
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream fields(line);
        fields >> want_b64 >> want_hex;
        EXPECT_EQ(b64(b), want_b64);
        EXPECT_EQ(hex(b), want_hex);
        // The limit is exactly the size of the original, so the decoder must manage without spare
        // room.
        decoded d = unb64(want_b64.c_str(), static_cast<int>(b.size()));
        EXPECT_EQ(d.bytes, b);
        EXPECT_EQ(d.stop, static_cast<long>(want_b64.size()));
    }
}

// A group takes four characters and must leave one for the terminator. With 9 bytes both groups
// fit (4 + 4 + 1); with 8 only 4 remain after the first, so 3 input bytes are taken. With 4 just
// the terminator is written, and with 0 the buffer is not touched at all, which the X shows.
TEST(Base64, EncoderWritesWholeGroupsWhileFiveBytesOfRoomRemain) {
    char out[16];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(cwu_base64_encode("abcdef", 6, out, 9), 6);
    EXPECT_STREQ(out, "YWJjZGVm");
    EXPECT_EQ(cwu_base64_encode("abcdef", 6, out, 8), 3);
    EXPECT_STREQ(out, "YWJj");
    EXPECT_EQ(cwu_base64_encode("abcdef", 6, out, 4), 0);
    EXPECT_STREQ(out, "");
    memset(out, 'X', sizeof out);
    EXPECT_EQ(cwu_base64_encode("abcdef", 6, out, 0), 0);
    EXPECT_EQ(out[0], 'X');
}

TEST(Base64, DecoderStopsAtTheFirstCharacterOutsideAGroup) {
    struct {
        const char *text;
        const char *bytes;
        long stop;
    } cases[] = {
        {"  \n Zm9v", "foo", 8}, // leading bytes <= 32 are skipped
        {"Zm9v Zm9v", "foo", 4}, // a space inside ends decoding
        {"Zg==Zm8=", "ffo", 8},  // decoding goes on after a padded group
        {"Zm9vYg", "foo", 4},    // an incomplete group is not decoded
        {"Zm=v", "", 0},         // "=" third only before a fourth "="
        {"Z===", "", 0},         // never in the second place
        {"Zm9v!Zm9v", "foo", 4}, {"", "", 0},
    };
    for (auto &c : cases) {
        decoded d = unb64(c.text);
        EXPECT_EQ(d.bytes, c.bytes) << c.text;
        EXPECT_EQ(d.stop, c.stop) << c.text;
    }
    // A group that does not fit ends decoding before it.
    decoded d = unb64("Zm9vYmFy", 5);
    EXPECT_EQ(d.bytes, "foo");
    EXPECT_EQ(d.stop, 4);
    // The padded group needs room for one byte only, so it still fits after the three bytes of the
    // first group.
    d = unb64("Zm9vYg==", 4);
    EXPECT_EQ(d.bytes, "foob");
    EXPECT_EQ(d.stop, 8);
}

TEST(Hex, EncodesLowercaseAndDecodesEitherCase) {
    EXPECT_EQ(hex(std::string("\x0a\xff\x00\x7f", 4)), "0aff007f");
    char out[8];
    // Two bytes need four digits and a terminator, 5 in all. A third would need 7, so with 6 the
    // encoder stops after two and writes no half byte.
    EXPECT_EQ(cwu_hex_encode("abcd", 4, out, 6), 2);
    EXPECT_STREQ(out, "6162");

    unsigned char bytes[8] = {};
    // The fifth digit has no partner, so it is not decoded and the end pointer stays on it.
    const char *text = "0aFf1";
    const char *end = nullptr;
    EXPECT_EQ(cwu_hex_decode(text, &end, bytes, 8), 2);
    EXPECT_EQ(bytes[0], 0x0a);
    EXPECT_EQ(bytes[1], 0xff);
    EXPECT_EQ(end, text + 4);
    // Leading white space is skipped but counts in the end position: 2 characters plus 6 digits
    // give 8. The limit of 3 bytes leaves the last pair unread.
    text = " \t00112233";
    EXPECT_EQ(cwu_hex_decode(text, &end, bytes, 3), 3);
    EXPECT_EQ(end, text + 8);
    text = "zz";
    EXPECT_EQ(cwu_hex_decode(text, &end, bytes, 8), 0);
    EXPECT_EQ(end, text);
}

TEST(XmlEscaping, ReplacesOnlyTheCharactersOfTheSet) {
    EXPECT_EQ(enc("a<b&c", "<&"), "a&lt;b&amp;c");
    EXPECT_EQ(enc("a<b&c", "&"), "a<b&amp;c");
    EXPECT_EQ(enc("\"'<>&\n\r", "\"'<>&\n\r"), "&quot;&apos;&lt;&gt;&amp;&#10;&#13;");
    EXPECT_EQ(enc("tab\there", "\t"), "tab\there"); // no entity: copied
    EXPECT_EQ(enc("plain", nullptr), "plain");
    EXPECT_EQ(enc("", "<"), "");
    EXPECT_STREQ(cwu_xml_entity_of('&'), "&amp;");
    EXPECT_EQ(cwu_xml_entity_of('a'), nullptr);
    EXPECT_EQ(cwu_xml_entity_of(0), nullptr);
}

// An entity is written whole or not at all. "ab&lt;" needs 6 characters and the terminator, so
// with 6 bytes of room the output ends after "ab" and 2 is returned. With 7 the entity fits and 3
// is returned, because the result counts input characters.
TEST(XmlEscaping, StopsBeforeWhatWouldNotFit) {
    char out[8];
    EXPECT_EQ(cwu_xml_enc("ab<cd", "<", out, 6), 2);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(cwu_xml_enc("ab<cd", "<", out, 7), 3);
    EXPECT_STREQ(out, "ab&lt;");
    EXPECT_EQ(cwu_xml_enc("ab<cd", "<", out, 8), 4);
    EXPECT_STREQ(out, "ab&lt;c");
    EXPECT_EQ(cwu_xml_enc("abc", "<", out, 1), 0);
    EXPECT_STREQ(out, "");
}

TEST(XmlEscaping, EscapedAttributeReadsBackThroughXmllint) {
    ASSERT_TRUE(text_oracle::have_tool("xmllint"));
    text_oracle::temp_dir dir;
    const char *original = "say \"hi\" & <b>'bye'</b>\nline two\r";
    // The attribute escapes quotes and line breaks as well, since a parser would turn a raw line
    // feed there into a space. The element text needs only the markup characters.
    std::string doc =
        "<a v=\"" + enc(original, "\"'<>&\n\r") + "\">" + enc(original, "<&>") + "</a>";
    text_oracle::write_file(dir.file("a.xml"), doc);
    int status = 0;
    // xmllint ends the printed string with a line feed of its own, which is why the expected
    // values carry one more than the original.
    std::string attr =
        text_oracle::run("xmllint --xpath 'string(/a/@v)' '" + dir.file("a.xml") + "'", &status);
    ASSERT_EQ(status, 0);
    // Character references keep line feeds and carriage returns in attributes.
    EXPECT_EQ(attr, std::string(original) + "\n");
    std::string body =
        text_oracle::run("xmllint --xpath 'string(/a)' '" + dir.file("a.xml") + "'", &status);
    ASSERT_EQ(status, 0);
    // XML parsers normalise a carriage return in text to a line feed.
    EXPECT_EQ(body, "say \"hi\" & <b>'bye'</b>\nline two\n\n");
}

namespace {

std::string take_text(char *s) {
    std::string r = s;
    free(s);
    return r;
}

} // namespace

// The apostrophe becomes &#39; because HTML 4 does not define the name &apos;, which the XML
// functions use. Line feeds pass through unchanged.
TEST(HtmlEscaping, EscapesTheMarkupCharactersAndTheApostropheByNumber) {
    EXPECT_EQ(take_text(cwu_html_enc_a("a&b<c>d\"e'f\ng")), "a&amp;b&lt;c&gt;d&quot;e&#39;f\ng");
    EXPECT_EQ(take_text(cwu_html_enc_a("")), "");
}

// The same escaped text goes into a double-quoted attribute, a single-quoted attribute and the
// element text, so both kinds of quote must be escaped. The original has no line breaks, which the
// parser would change in attributes. Its two-byte é must come back unchanged.
TEST(XmlText, EscapedTextReadsBackThroughXmllint) {
    ASSERT_TRUE(text_oracle::have_tool("xmllint"));
    text_oracle::temp_dir dir;
    const char *original = "say \"hi\" & <b>'bye'</b> caf\xc3\xa9";
    // A byte that starts no UTF-8 sequence reads back as U+FFFD; a control
    // that XML cannot hold is left out, so the document stays well-formed.
    const std::string input = std::string(original) + "\xff\x01";
    const std::string expected = std::string(original) + "\xef\xbf\xbd";
    std::string escaped = take_text(cwu_xml_text_enc_a(input.c_str()));
    text_oracle::write_file(dir.file("a.xml"),
                            "<a v=\"" + escaped + "\" w='" + escaped + "'>" + escaped + "</a>");
    int status = 0;
    for (const char *xpath : {"string(/a/@v)", "string(/a/@w)", "string(/a)"}) {
        std::string got = text_oracle::run(
            "xmllint --xpath '" + std::string(xpath) + "' '" + dir.file("a.xml") + "'", &status);
        ASSERT_EQ(status, 0) << xpath;
        EXPECT_EQ(got, expected + "\n") << xpath;
    }
}
