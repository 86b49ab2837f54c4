/*
 * Checks the cwu_json pull tokenizer on complete, cut-off and malformed texts, by stepping it with
 * cwu_json_next and looking at the state it leaves in the struct. Two helpers serve the table-like
 * cases: tokens_of turns a text into a list of kind, level and text to compare with a hand-written
 * one, and dump_of captures what cwu_json_dump prints. For complete documents the dump is compared
 * with the output of a Python script that walks the same text. The other tests step a cwu_json by
 * hand, so the order of their calls matters: the value readers work on the element the last
 * cwu_json_next stopped at.
 */
#include "cwutil_json.h"
#include "text_oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The text in a heap block of exactly its size, without a terminator, so that
// AddressSanitizer catches any read past the end.
struct exact_buf {
    std::unique_ptr<char[]> bytes;
    // The length given to the tokenizer. For an empty text it is 0 although the block holds one
    // byte, so the tokenizer gets a real pointer with nothing to read behind it.
    size_t size;
    explicit exact_buf(const std::string &s)
        : bytes(new char[s.size() ? s.size() : 1]), size(s.size()) {
        memcpy(bytes.get(), s.data(), s.size());
    }
};

struct token {
    int elem;
    int level;
    std::string text; // resolved text of KEY and STR, else the raw element text
    // Comparing two vectors of tokens in EXPECT_EQ needs this.
    bool operator==(const token &o) const {
        return elem == o.elem && level == o.level && text == o.text;
    }
};

// GoogleTest finds this operator through the argument's namespace and prints readable tokens when
// a comparison fails.
std::ostream &operator<<(std::ostream &os, const token &t) {
    return os << "{" << t.elem << ", " << t.level << ", \"" << t.text << "\"}";
}

// Every element up to END or UNDEFINED, checking that the cursor and the
// element bounds stay inside the buffer.
std::vector<token> tokens_of(const std::string &text) {
    // Has to outlive json, whose cursor and element bounds point into this block.
    exact_buf buf(text);
    cwu_json json;
    cwu_json_init_with_buf(&json, buf.bytes.get(), buf.size);
    std::vector<token> out;
    const char *end = buf.bytes.get() + buf.size;
    // The bound stops a tokenizer that no longer advances from looping forever; the list then
    // lacks its closing END or UNDEFINED and fails the caller's comparison.
    for (int i = 0; i < 1000; i++) {
        int e = cwu_json_next(&json);
        EXPECT_EQ(e, json.elem);
        EXPECT_GE(json.cursor, buf.bytes.get());
        EXPECT_LE(json.cursor, end);
        std::string s;
        if (e == CWU_JSON_ELEM_KEY || e == CWU_JSON_ELEM_STR) {
            EXPECT_LE(json.e_end, end);
            // The resolved text is a heap string that the caller frees, so it is copied into s
            // first.
            char *r = cwu_json_str(&json);
            s = r;
            free(r);
        } else if (e != CWU_JSON_ELEM_END && e != CWU_JSON_ELEM_UNDEFINED) {
            // Raw bytes between the element bounds, as in "2.5" or "[". For END and UNDEFINED the
            // bounds are not looked at and the text stays empty.
            s.assign(json.e_beg, json.e_end);
        }
        // Pushed before the check for the end, so the closing END or UNDEFINED is part of the list
        // and callers have to expect it.
        out.push_back({e, json.level, s});
        if (e == CWU_JSON_ELEM_END || e == CWU_JSON_ELEM_UNDEFINED) break;
    }
    return out;
}

std::string dump_of(const std::string &text) {
    exact_buf buf(text);
    cwu_json json;
    cwu_json_init_with_buf(&json, buf.bytes.get(), buf.size);
    // Capturing starts right before the dump, so that only its lines end up in the result.
    testing::internal::CaptureStdout();
    cwu_json_dump(&json);
    return testing::internal::GetCapturedStdout();
}

// Python's json module walks the parsed document and prints the lines the
// dump prints. The tokenizer does not decode Unicode escapes (\u0000 gives
// nothing, any other code point "?"), so the oracle's input has them replaced
// the same way before parsing.
const char *PY_WALK = R"PY(
import json, re, sys
raw = open(sys.argv[1], 'rb').read().decode('utf-8')
def unesc(m):
    if m.group(0) == '\\\\':
        return m.group(0)
    return '' if int(m.group(1), 16) == 0 else '?'
raw = re.sub(r'\\\\|\\u([0-9a-fA-F]{4})', unesc, raw)
doc = json.loads(raw, object_pairs_hook=lambda pairs: ('obj', pairs))
out = []
def emit(level, e, val=None):
    out.append('level=%d e=%s' % (level, e) + ('' if val is None else ' val=' + val))
def walk(v, level):
    if isinstance(v, tuple):
        emit(level, 'OBJ')
        for k, x in v[1]:
            emit(level + 1, 'KEY', k)
            walk(x, level + 1)
        emit(level, 'OBJ_END')
    elif isinstance(v, list):
        emit(level, 'ARRAY')
        for x in v:
            walk(x, level + 1)
        emit(level, 'ARRAY_END')
    elif v is True:
        emit(level, 'TRUE')
    elif v is False:
        emit(level, 'FALSE')
    elif v is None:
        emit(level, 'NULL')
    elif isinstance(v, int):
        emit(level, 'INT', '%d' % v)
    elif isinstance(v, float):
        emit(level, 'REAL', '%g' % v)
    else:
        emit(level, 'STR', v)
walk(doc, 0)
emit(0, 'END')
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
)PY";

} // namespace

// A bracket carries the level outside it, and its content is one deeper. Here "[" and "]" are at
// level 1 while 1, 2.5 and "x" are at level 2. A key and its value share a level, so "b" and true
// are both at 1.
TEST(JsonTokenizer, ElementsCarryKindAndLevel) {
    std::vector<token> want = {
        {CWU_JSON_ELEM_OBJ, 0, "{"},       {CWU_JSON_ELEM_KEY, 1, "a"},
        {CWU_JSON_ELEM_ARRAY, 1, "["},     {CWU_JSON_ELEM_INT, 2, "1"},
        {CWU_JSON_ELEM_REAL, 2, "2.5"},    {CWU_JSON_ELEM_STR, 2, "x"},
        {CWU_JSON_ELEM_ARRAY_END, 1, "]"}, {CWU_JSON_ELEM_KEY, 1, "b"},
        {CWU_JSON_ELEM_TRUE, 1, "true"},   {CWU_JSON_ELEM_OBJ_END, 0, "}"},
        {CWU_JSON_ELEM_END, 0, ""},
    };
    EXPECT_EQ(tokens_of(R"({"a":[1,2.5,"x"],"b":true})"), want);
}

TEST(JsonTokenizer, DumpMatchesPythonJsonWalk) {
    // Without python3 the test fails here rather than being skipped.
    ASSERT_TRUE(text_oracle::have_tool("python3"));
    text_oracle::temp_dir dir;
    text_oracle::write_file(dir.file("walk.py"), PY_WALK);
    const char *docs[] = {
        R"({"a":[1,2.5,"x"],"b":true})",
        "[]",
        "{}",
        "[[],{},[[]],{\"e\":{}}]",
        R"({"a":{"b":{"c":[1,[2,[3,{"d":[]}]]]}},"z":0})",
        R"(["a\"b","c\\d","e\/f","x\u0041y","\u0000z","\uD83D\uDE00","C:\\"])",
        "[\"\\b\\f\\n\\r\\t|\"]",
        "[0,-0,12,-34,1.5,-2.25,1e3,1E-2,6.02e+23,-1.0e-7,123456789012345,0.1]",
        "[true,false,null,[true],{\"n\":null}]",
        " \n {\t\"k\" :  \"v\" ,\r\n \"n\": null , \"l\" : [ 1 , 2 ] } \n",
        "{\"name\":\"Caf\xc3\xa9 \xe2\x98\x95\",\"k\xc3\xa9y\":1}",
        "\"solo\"",
        "42",
        R"({"tracks":[{"id":1,"type":"video","codec":"avc1","fps":29.97,"segments":["s0.mov","s1.mov"]},)"
        R"({"id":2,"type":"audio","rate":48000,"live":false}],"gid":"G-1","start":1.7e9})",
    };
    for (const char *doc : docs) {
        text_oracle::write_file(dir.file("doc.json"), doc);
        int status = 0;
        std::string want = text_oracle::run(
            "python3 '" + dir.file("walk.py") + "' '" + dir.file("doc.json") + "'", &status);
        // Checked first, because the output of a script that failed is nothing to compare with.
        ASSERT_EQ(status, 0) << doc;
        EXPECT_EQ(dump_of(doc), want) << doc;
    }
}

// A string cut off by the end of the buffer still comes out as STR with the text read so far, and
// a lone backslash at the end is dropped. Containers left open are not closed: END keeps the level
// reached, so "[1,2" ends at level 1. A literal that is cut, such as "tru", is UNDEFINED instead.
TEST(JsonTokenizer, UnterminatedInputStaysInsideTheBuffer) {
    struct {
        const char *text;
        std::vector<token> want;
    } cases[] = {
        {"\"abc", {{CWU_JSON_ELEM_STR, 0, "abc"}, {CWU_JSON_ELEM_END, 0, ""}}},
        {"\"ab\\", {{CWU_JSON_ELEM_STR, 0, "ab"}, {CWU_JSON_ELEM_END, 0, ""}}},
        {"\"\\u12", {{CWU_JSON_ELEM_STR, 0, "?"}, {CWU_JSON_ELEM_END, 0, ""}}},
        {"\"\\u", {{CWU_JSON_ELEM_STR, 0, ""}, {CWU_JSON_ELEM_END, 0, ""}}},
        {"{\"a\":\"x",
         {{CWU_JSON_ELEM_OBJ, 0, "{"},
          {CWU_JSON_ELEM_KEY, 1, "a"},
          {CWU_JSON_ELEM_STR, 1, "x"},
          {CWU_JSON_ELEM_END, 1, ""}}},
        {"{\"a",
         {{CWU_JSON_ELEM_OBJ, 0, "{"}, {CWU_JSON_ELEM_STR, 1, "a"}, {CWU_JSON_ELEM_END, 1, ""}}},
        {"[1,2",
         {{CWU_JSON_ELEM_ARRAY, 0, "["},
          {CWU_JSON_ELEM_INT, 1, "1"},
          {CWU_JSON_ELEM_INT, 1, "2"},
          {CWU_JSON_ELEM_END, 1, ""}}},
        {"[1.5e",
         {{CWU_JSON_ELEM_ARRAY, 0, "["},
          {CWU_JSON_ELEM_REAL, 1, "1.5e"},
          {CWU_JSON_ELEM_END, 1, ""}}},
        {"-", {{CWU_JSON_ELEM_INT, 0, "-"}, {CWU_JSON_ELEM_END, 0, ""}}},
        {"tru", {{CWU_JSON_ELEM_UNDEFINED, 0, ""}}},
        {"[nul", {{CWU_JSON_ELEM_ARRAY, 0, "["}, {CWU_JSON_ELEM_UNDEFINED, 1, ""}}},
    };
    for (auto &c : cases)
        EXPECT_EQ(tokens_of(c.text), c.want) << c.text;
}

TEST(JsonTokenizer, StringsResolveEscapesWithoutUnicodeDecoding) {
    struct {
        const char *json;
        const char *want;
    } cases[] = {
        {R"("C:\\")", "C:\\"},    {R"("caf\u00e9")", "caf?"},        {R"("a\u0000b")", "ab"},
        {R"("\"\\\/")", "\"\\/"}, {R"("\b\f\n\r\t")", "\b\f\n\r\t"}, {R"("\q\u004")", "q?"},
        {R"("plain")", "plain"},
    };
    for (auto &c : cases) {
        auto t = tokens_of(c.json);
        // Ends the test before t[0] could be read from an empty list.
        ASSERT_GE(t.size(), 1u);
        EXPECT_EQ(t[0].elem, CWU_JSON_ELEM_STR) << c.json;
        EXPECT_EQ(t[0].text, c.want) << c.json;
    }
}

TEST(JsonTokenizer, EmptyBlankAndBareWordInput) {
    EXPECT_EQ(tokens_of(""), std::vector<token>({{CWU_JSON_ELEM_END, 0, ""}}));
    EXPECT_EQ(tokens_of(" \t\r\n "), std::vector<token>({{CWU_JSON_ELEM_END, 0, ""}}));
    EXPECT_EQ(tokens_of("yes"), std::vector<token>({{CWU_JSON_ELEM_UNDEFINED, 0, ""}}));
    // The comma before "]" is accepted and adds no element. The x after the closed array is
    // reported as UNDEFINED at level 0, not ignored.
    EXPECT_EQ(tokens_of("[1,]x"), std::vector<token>({{CWU_JSON_ELEM_ARRAY, 0, "["},
                                                      {CWU_JSON_ELEM_INT, 1, "1"},
                                                      {CWU_JSON_ELEM_ARRAY_END, 0, "]"},
                                                      {CWU_JSON_ELEM_UNDEFINED, 0, ""}}));
}

// The two readers treat the same text differently: cwu_json_i64 takes a leading 0 as octal, so 010
// is 8, while cwu_json_f64 reads it as decimal 10.
TEST(JsonTokenizer, NumbersReadInBaseZeroAndAsDoubles) {
    std::string text = "[010,0x1F]";
    exact_buf buf(text);
    cwu_json json;
    cwu_json_init_with_buf(&json, buf.bytes.get(), buf.size);
    EXPECT_EQ(cwu_json_next(&json), CWU_JSON_ELEM_ARRAY);
    EXPECT_EQ(cwu_json_next(&json), CWU_JSON_ELEM_INT);
    EXPECT_EQ(cwu_json_i64(&json), 8);
    EXPECT_DOUBLE_EQ(cwu_json_f64(&json), 10.0);
    EXPECT_EQ(cwu_json_next(&json), CWU_JSON_ELEM_INT);
    // The token for 0x1F ends after the 0, as hexadecimal is no JSON number. The next call then
    // finds x, returns UNDEFINED and leaves the cursor on it.
    EXPECT_EQ(cwu_json_i64(&json), 0);
    EXPECT_EQ(cwu_json_next(&json), CWU_JSON_ELEM_UNDEFINED);
    EXPECT_EQ(*json.cursor, 'x');

    std::string big = "[9223372036854775807,-9223372036854775808,2.5e-3]";
    exact_buf b2(big);
    cwu_json_init_with_buf(&json, b2.bytes.get(), b2.size);
    cwu_json_next(&json);
    cwu_json_next(&json);
    // Both ends of the 64-bit range have to come back exactly. A detour through double would round
    // 9223372036854775807 up to 2^63.
    EXPECT_EQ(cwu_json_i64(&json), INT64_MAX);
    cwu_json_next(&json);
    EXPECT_EQ(cwu_json_i64(&json), INT64_MIN);
    EXPECT_EQ(cwu_json_next(&json), CWU_JSON_ELEM_REAL);
    EXPECT_DOUBLE_EQ(cwu_json_f64(&json), 0.0025);
}

TEST(JsonTokenizer, NumberTextsOfAnyLengthRead) {
    // 1.000...0 and 0.000...0e+N with well over 1024 characters.
    std::string real = "1." + std::string(2000, '0') + "5";
    // The value is 25 * 10^-1502 * 10^1502 = 25. The exponent stands at the very end of the text,
    // so a reader that cut the text short would lose it and get 0.
    std::string scaled = "0." + std::string(1500, '0') + "25e1502";
    std::string text = "[" + real + "," + scaled + "]";
    exact_buf buf(text);
    cwu_json json;
    cwu_json_init_with_buf(&json, buf.bytes.get(), buf.size);
    cwu_json_next(&json);
    ASSERT_EQ(cwu_json_next(&json), CWU_JSON_ELEM_REAL);
    // The 5 in the 2001st decimal place is far below what a double can hold, so the value rounds
    // to exactly 1.
    EXPECT_DOUBLE_EQ(cwu_json_f64(&json), 1.0);
    ASSERT_EQ(cwu_json_next(&json), CWU_JSON_ELEM_REAL);
    EXPECT_DOUBLE_EQ(cwu_json_f64(&json), 25.0);
}

TEST(JsonTokenizer, StrEqualsComparesResolvedKeysAndStrings) {
    std::string text = R"({"na\u006de":"a\"b","n":1})";
    exact_buf buf(text);
    cwu_json json;
    cwu_json_init_with_buf(&json, buf.bytes.get(), buf.size);
    // No element has been read yet, and even the empty string does not match. For an element that
    // is neither KEY nor STR the answer is false, not an assertion as in cwu_json_str.
    EXPECT_FALSE(cwu_json_str_equals(&json, ""));
    cwu_json_next(&json);
    EXPECT_FALSE(cwu_json_str_equals(&json, "{"));
    cwu_json_next(&json);
    EXPECT_TRUE(cwu_json_str_equals(&json, "na?e"));
    cwu_json_next(&json);
    EXPECT_TRUE(cwu_json_str_equals(&json, "a\"b"));
    EXPECT_FALSE(cwu_json_str_equals(&json, "a\\\"b"));
    cwu_json_next(&json);
    // The first call moves to the key "n", the second to its value 1.
    cwu_json_next(&json);
    EXPECT_EQ(json.elem, CWU_JSON_ELEM_INT);
    EXPECT_FALSE(cwu_json_str_equals(&json, "1"));
}

// Rewinding moves only the cursor. An opening bracket raises the level on the call after it, so
// with ARRAY at level 1 still in place the first "[" is read again at level 2, not at 0 as after a
// fresh init.
TEST(JsonTokenizer, RewindStartsOverKeepingKindAndLevel) {
    std::string text = "[[1]]";
    exact_buf buf(text);
    cwu_json json;
    cwu_json_init_with_buf(&json, buf.bytes.get(), buf.size);
    cwu_json_next(&json);
    cwu_json_next(&json);
    EXPECT_EQ(json.level, 1);
    cwu_json_rewind(&json);
    EXPECT_EQ(json.cursor, buf.bytes.get());
    EXPECT_EQ(json.elem, CWU_JSON_ELEM_ARRAY);
    EXPECT_EQ(json.level, 1);
    EXPECT_EQ(cwu_json_next(&json), CWU_JSON_ELEM_ARRAY);
    EXPECT_EQ(json.level, 2);
}

// The blank after the comma is skipped before the element is judged, so the unread bytes are
// "@@]", which makes 3.
TEST(JsonTokenizer, DumpReportsUnreadBytesAfterAnUndefinedElement) {
    EXPECT_EQ(dump_of("[1, @@]"), "level=0 e=ARRAY\n"
                                  "level=1 e=INT val=1\n"
                                  "level=1 e=UNDEFINED\n"
                                  "3 bytes unread\n");
}

// EXPECT_DEATH runs its statement in a child process, so json here keeps its state and can be
// stepped on between the checks. The patterns are regular expressions matched against the
// assertion message, which is why the bars are escaped.
TEST(JsonTokenizerDeathTest, ReadersAssertTheCurrentKind) {
    std::string text = "[\"s\"]";
    cwu_json json;
    cwu_json_init_with_buf(&json, text.data(), text.size());
    cwu_json_next(&json);
    EXPECT_DEATH(free(cwu_json_str(&json)),
                 "json->elem == CWU_JSON_ELEM_KEY \\|\\| json->elem == CWU_JSON_ELEM_STR");
    // Moves from the array to the string "s", a kind that neither number reader accepts.
    cwu_json_next(&json);
    EXPECT_DEATH(cwu_json_i64(&json), "json->elem == CWU_JSON_ELEM_INT");
    EXPECT_DEATH(cwu_json_f64(&json),
                 "json->elem == CWU_JSON_ELEM_INT \\|\\| json->elem == CWU_JSON_ELEM_REAL");
    // The size has to be below 0x7fffffff, so this is the smallest value refused.
    EXPECT_DEATH(cwu_json_init_with_buf(&json, text.data(), 0x7fffffff), "size < 0x7fffffff");
}
