// QuickTime metadata decoding on hand-built atoms, and the reader's
// metadata read with its lookups over hand-built movies.
#include "qtf_reader_file.h"
#include "cwutil_err.h"
#include "qtf_scan.h"
#include "qtf_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qtf_test;

namespace {

// Builds a 33-byte hdlr atom: 8 header bytes, the version word, then 21 bytes of fields with the
// handler type as the second word. Exactly four characters of handler are copied, so it must hold
// at least four.
std::string meta_hdlr(const char *handler) {
    return full_atom("hdlr", 0,
                     std::string("\0\0\0\0", 4) + std::string(handler, 4) + be32(0) + be32(0) +
                         be32(0) + std::string(1, '\0'));
}

// The count is passed apart from the keys so that a test can make the two disagree. Each key
// becomes an mdta atom without a terminating zero, so "a" takes 9 bytes.
std::string keys_atom(const std::vector<std::string> &keys, uint32_t count) {
    std::string body;
    for (const auto &k : keys)
        body += atom("mdta", k);
    return full_atom("keys", 0, be32(count) + body);
}

std::string keys_atom(const std::vector<std::string> &keys) {
    return keys_atom(keys, static_cast<uint32_t>(keys.size()));
}

// The value follows two words, the type and a locale of 0, and has no terminator. With "m42" as
// value the atom is 8 + 8 + 3 = 19 bytes long.
std::string data_atom(uint32_t type, const std::string &value) {
    return atom("data", be32(type) + be32(0) + value);
}

// An ilst entry: the atom type is the 1-based key index.
std::string value_entry(uint32_t index, const std::string &data) {
    // The index takes the place of the four-cc, so the header is written out here. Around the
    // 19-byte data atom of "m42" the entry is 27 bytes long.
    return be32(static_cast<uint32_t>(8 + data.size())) + be32(index) + data;
}

// The children follow the header at once, with no version word. The tests that need the version
// word build their meta with atom() and a leading be32(0).
std::string meta_atom(const std::string &children) {
    return atom("meta", children);
}

// Holds the result of one decode and owns the strings in items. The destructor frees every item,
// also after a decode that failed halfway. A copy would free the same strings twice, so it is
// handed on by pointer.
struct decoded {
    int32_t rc;
    std::vector<qtf_meta_item> items;
    std::string trace;
    ~decoded() {
        for (auto &i : items)
            qtf_free_meta_item(&i);
    }
};

// Decodes the meta atom at the start of bytes with the sizing call first.
void decode(const std::string &bytes, decoded *out) {
    // The result goes out through a pointer because gtest's ASSERT macros need a function that
    // returns void.
    FILE *f = open_bytes(bytes);
    ASSERT_NE(f, nullptr);
    qtf_atom root, meta;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    ASSERT_EQ(qtf_get_next_atom(&root, &meta), 1);
    // A null array with room for 0 items asks for the number of keys alone. A result of 0 or below
    // is final and leaves items empty, so the size of items tells a test which of the two calls
    // ended the decoding.
    int32_t count = qtf_get_meta_array(&meta, nullptr, 0);
    out->rc = count;
    if (count > 0) {
        // Items start with null pointers, so the destructor meets no stray address in one that the
        // second call did not fill.
        out->items.assign(static_cast<size_t>(count), qtf_meta_item{nullptr, 0, nullptr});
        // The same cursor is passed again with no rewind in between, so this relies on the sizing
        // call leaving meta fit for another pass.
        out->rc = qtf_get_meta_array(&meta, out->items.data(), count);
    }
    if (out->rc < 0) out->trace = trace_text();
    fclose(f);
}

// Building a std::string from null is undefined, so a failed lookup becomes a text that a
// comparison can print.
std::string text_or_null(const char *s) {
    return s ? s : "(null)";
}

} // namespace

TEST(MetadataAtoms, KeysAndTextValuesAreDecodedInKeyOrder) {
    decoded d;
    // The ilst lists value 2 before value 1. A value belongs at its index minus one, so "two" must
    // land in items[1] whatever the order of the entries.
    decode(meta_atom(meta_hdlr("mdta") + keys_atom({"com.ambervox.media-id", "k2"}) +
                     atom("ilst", value_entry(2, data_atom(1, "two")) +
                                      value_entry(1, data_atom(1, "m42")))),
           &d);
    ASSERT_EQ(d.rc, 2);
    EXPECT_STREQ(d.items[0].key, "com.ambervox.media-id");
    EXPECT_EQ(d.items[0].type, 1);
    // The atom holds no zero byte after "m42", so this comparison also needs the decoder to
    // terminate the string.
    EXPECT_STREQ(d.items[0].value, "m42");
    EXPECT_STREQ(d.items[1].key, "k2");
    EXPECT_STREQ(d.items[1].value, "two");
}

TEST(MetadataAtoms, MissingDuplicateAndOutOfRangeValues) {
    // Keys 1..3; values for 1 (twice), 3, and the indexes 0 and 4.
    decoded d;
    // The free atom checks that unrelated children are passed over. Less one, the indexes 0 and 4
    // would address items -1 and 3 of an array of 3, so they must be dropped, and without an
    // error.
    decode(meta_atom(meta_hdlr("mdta") + atom("free", "") + keys_atom({"a", "b", "c"}) +
                     atom("ilst", value_entry(1, data_atom(1, "first")) +
                                      value_entry(0, data_atom(1, "zero")) +
                                      value_entry(4, data_atom(1, "four")) +
                                      value_entry(1, data_atom(1, "second")) +
                                      value_entry(3, data_atom(21, be32(7))))),
           &d);
    ASSERT_EQ(d.rc, 3);
    // The first value for a key wins; the later entry for index 1 does not replace it.
    EXPECT_STREQ(d.items[0].value, "first");
    EXPECT_STREQ(d.items[1].key, "b");
    // A key with no ilst entry still yields an item, with type 0 and a null value.
    EXPECT_EQ(d.items[1].type, 0);
    EXPECT_EQ(d.items[1].value, nullptr);
    // A value of another type keeps its type word only.
    EXPECT_EQ(d.items[2].type, 21);
    EXPECT_EQ(d.items[2].value, nullptr);
}

TEST(MetadataAtoms, NoMdtaMetadataGivesNoItems) {
    // These layouts give 0 and not an error, so a movie without such metadata is no failure. The
    // short hdlr has 8 body bytes, which end where the handler type would begin. An ilst in front
    // of its keys counts for nothing even though both are present.
    struct {
        const char *what;
        std::string meta;
    } cases[] = {
        {"iTunes handler", meta_atom(meta_hdlr("mdir") + keys_atom({"a"}) +
                                     atom("ilst", value_entry(1, data_atom(1, "x"))))},
        {"no hdlr", meta_atom(keys_atom({"a"}) + atom("ilst", ""))},
        {"short hdlr", meta_atom(atom("hdlr", "12345678") + keys_atom({"a"}) + atom("ilst", ""))},
        {"no keys", meta_atom(meta_hdlr("mdta") + atom("ilst", ""))},
        {"ilst before keys", meta_atom(meta_hdlr("mdta") + atom("ilst", "") + keys_atom({"a"}))},
    };
    for (const auto &c : cases) {
        decoded d;
        decode(c.meta, &d);
        EXPECT_EQ(d.rc, 0) << c.what << "\n" << d.trace;
        EXPECT_TRUE(d.items.empty()) << c.what;
    }
}

TEST(MetadataAtoms, IsoLayoutWithAVersionWordIsNotApples) {
    // The version word reads as a child atom of size 0.
    decoded d;
    decode(atom("meta", be32(0) + meta_hdlr("mdta") + keys_atom({"a"}) +
                            atom("ilst", value_entry(1, data_atom(1, "x")))),
           &d);
    EXPECT_EQ(d.rc, CWU_ERR_BAD_FORMAT);
    EXPECT_NE(d.trace.find("invalid child atom size 0"), std::string::npos) << d.trace;
}

TEST(MetadataAtoms, ForeignSubAtomInAValueIsAnError) {
    decoded d;
    decode(meta_atom(meta_hdlr("mdta") + keys_atom({"a"}) +
                     atom("ilst", value_entry(1, atom("name", "x")))),
           &d);
    // The sizing call has passed, as it gave the one item checked below; the error comes from the
    // second call, which reads the values.
    EXPECT_EQ(d.rc, CWU_ERR_ILLEGAL_ARGUMENT);
    // The number is the four-cc "name" in ASCII, one byte per character.
    EXPECT_NE(d.trace.find("bad atom 0x6e616d65 in meta value"), std::string::npos) << d.trace;
    // The key was read before the failure.
    ASSERT_EQ(d.items.size(), 1u);
    EXPECT_STREQ(d.items[0].key, "a");
}

TEST(MetadataAtoms, ShortDataAtomCarriesNoValue) {
    // A data atom of 4 bytes has no room for its type and locale words.
    decoded d;
    decode(meta_atom(meta_hdlr("mdta") + keys_atom({"a", "b"}) +
                     atom("ilst", value_entry(1, atom("data", be32(1))) +
                                      value_entry(2, data_atom(1, "")))),
           &d);
    ASSERT_EQ(d.rc, 2);
    // The type word 1 is in the file, yet the type stays 0: the short atom is treated as if the
    // key had no value.
    EXPECT_EQ(d.items[0].type, 0);
    EXPECT_EQ(d.items[0].value, nullptr);
    EXPECT_EQ(d.items[1].type, 1);
    // A data atom with both words and nothing after them is a real value, the empty string, and
    // must stay distinct from null.
    EXPECT_STREQ(d.items[1].value, "");
}

TEST(MetadataAtoms, KeyCountBeyondTheKeysAtomIsRefusedBeforeAllocating) {
    // A 200-byte movie must not ask for a huge item array.
    for (uint32_t count : {0x7fffffffu, 0xffffffffu, 2u}) {
        decoded d;
        // The one key entry takes 9 bytes, while two entries need at least 16 for their headers
        // alone, so even a count of 2 cannot be true. The other two counts sit at the edge of the
        // signed range: 0x7fffffff is the largest int32_t, and 0xffffffff reads as -1 in one.
        decode(meta_atom(meta_hdlr("mdta") + keys_atom({"a"}, count) +
                         atom("ilst", value_entry(1, data_atom(1, "x")))),
               &d);
        EXPECT_EQ(d.rc, CWU_ERR_BAD_FORMAT) << count;
        // Empty items show that the sizing call itself refused the count, before decode could
        // allocate.
        EXPECT_TRUE(d.items.empty());
    }
}

TEST(MetadataAtoms, FewerKeysThanCountedEndsTheDecoding) {
    // The count promises 2 keys; the second entry is not an mdta key.
    decoded d;
    // Two entries of 9 bytes have room for two headers, so this count gets past the sizing call
    // and the fault shows up in the second one.
    decode(meta_atom(meta_hdlr("mdta") +
                     full_atom("keys", 0, be32(2) + atom("mdta", "a") + atom("xxxx", "b")) +
                     atom("ilst", value_entry(1, data_atom(1, "x")))),
           &d);
    // The items array keeps the size from the sizing call, so items[0] can be read although the
    // result is 0.
    EXPECT_EQ(d.rc, 0);
    EXPECT_STREQ(d.items[0].key, "a");
    EXPECT_EQ(d.items[0].value, nullptr);
}

TEST(MetadataAtoms, WrongAtomKindIsRefused) {
    FILE *f = open_bytes(atom("moov", ""));
    qtf_atom root, moov;
    ASSERT_EQ(qtf_get_root_atom(f, &root), 0);
    ASSERT_EQ(qtf_get_next_atom(&root, &moov), 1);
    EXPECT_EQ(qtf_get_meta_array(&moov, nullptr, 0), CWU_ERR_ILLEGAL_ARGUMENT);
    fclose(f);
}

// ---------------------------------------------------------------------------
// The reader's metadata over hand-built movie files.

namespace {

// Builds a version 0 movie header with 96 bytes of fields, 108 bytes in all. The time scale is
// 600, the rate 0x10000 is 1.0 in 16.16 fixed point and the volume 0x100 is 1.0 in 8.8.
std::string mvhd_atom() {
    return full_atom("mvhd", 0,
                     be32(0) + be32(0) + be32(600) + be32(0) + be32(0x10000) + be16(0x100) +
                         std::string(10, '\0') + std::string(36, '\0') + std::string(24, '\0') +
                         be32(1));
}

// A uuid atom counts as an XMP packet when its body starts with these 16 bytes; the packet is what
// follows them.
const std::string XMP_ID("\xBE\x7A\xCF\xCB\x97\xA9\x42\xE8\x9C\x71\x99\x94\x91\xE3\xAF\xAC", 16);

// Puts the bytes into a named file, because the reader opens by path. Declare it before the reader
// that uses it: destruction runs in reverse, so the reader closes before the name is removed.
struct temp_movie {
    std::string path;
    explicit temp_movie(const std::string &bytes) {
        // mkstemp writes the chosen name into this array, so it must be writable, and path is
        // taken after the call.
        char tmpl[] = "/tmp/qtf_meta_XXXXXX";
        int fd = mkstemp(tmpl);
        path = tmpl;
        if (fd >= 0) {
            // A short write empties the path, so the open that follows fails instead of testing a
            // cut movie.
            if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                path.clear();
            close(fd);
        }
    }
    ~temp_movie() { unlink(path.c_str()); }
};

// The open happens in the constructor, which cannot return a result, so tests look at rc first.
// The member initializer has created r by then.
struct opened_reader {
    qtf_reader_file *r = qtf_reader_file_create();
    int rc;
    explicit opened_reader(const std::string &path) { rc = qtf_reader_file_open(r, path.c_str()); }
    // This closes the reader also after a failed open or a close by the test itself, so closing
    // has to work on a reader with no open file.
    ~opened_reader() {
        qtf_reader_file_close(r);
        cwu_obj_release(r);
    }
    qtf_reader *base() { return &r->z; }
};

} // namespace

TEST(MovieMetadata, KeysOfMoovMetaAreLookedUpByExactKey) {
    std::string meta = meta_atom(
        meta_hdlr("mdta") + keys_atom({"com.ambervox.media-id", "com.ambervox.channel", "n"}) +
        atom("ilst", value_entry(1, data_atom(1, "m42")) + value_entry(2, data_atom(1, "1")) +
                         value_entry(3, data_atom(21, be32(3)))));
    temp_movie m(atom("ftyp", "qt  ") + atom("moov", mvhd_atom() + meta) + atom("mdat", "xx"));
    opened_reader r(m.path);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(text_or_null(qtf_reader_get_metadata(r.base(), "com.ambervox.media-id")), "m42");
    EXPECT_EQ(text_or_null(qtf_reader_get_metadata(r.base(), "com.ambervox.channel")), "1");
    EXPECT_EQ(qtf_reader_get_metadata(r.base(), "COM.AMBERVOX.MEDIA-ID"), nullptr);
    // The key exists, but its value has type 21 and not text, so the lookup answers null just as
    // for a missing key.
    EXPECT_EQ(qtf_reader_get_metadata(r.base(), "n"), nullptr);
    EXPECT_EQ(qtf_reader_get_metadata(r.base(), "missing"), nullptr);
    EXPECT_EQ(qtf_reader_get_xmp(r.base()), nullptr);
}

TEST(MovieMetadata, LaterMetaReplacesEarlierAndUdtaMetaIsNotRead) {
    std::string first = meta_atom(
        meta_hdlr("mdta") + keys_atom({"a", "b"}) +
        atom("ilst", value_entry(1, data_atom(1, "old")) + value_entry(2, data_atom(1, "b1"))));
    std::string second = meta_atom(meta_hdlr("mdta") + keys_atom({"a"}) +
                                   atom("ilst", value_entry(1, data_atom(1, "new"))));
    // FFmpeg's layout: udta/meta with a version word. It is not read.
    std::string udta_meta =
        atom("udta", atom("meta", be32(0) + meta_hdlr("mdta") + keys_atom({"c"}) +
                                      atom("ilst", value_entry(1, data_atom(1, "ff")))));
    temp_movie m(atom("moov", mvhd_atom() + first + udta_meta + second));
    opened_reader r(m.path);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(text_or_null(qtf_reader_get_metadata(r.base(), "a")), "new");
    // The later meta replaces the whole set and is not merged into it; a merge would still answer
    // "b1" here.
    EXPECT_EQ(qtf_reader_get_metadata(r.base(), "b"), nullptr);
    EXPECT_EQ(qtf_reader_get_metadata(r.base(), "c"), nullptr);
}

TEST(MovieMetadata, XmpPacketIsTheLastInFileOrder) {
    // A packet can sit in an XMP_ atom inside udta or in a top-level uuid. The position in the
    // file decides and not the kind of atom, which is why both orders are listed.
    struct {
        const char *what;
        std::string bytes;
        const char *packet; // null: none
    } cases[] = {
        {"udta", atom("moov", mvhd_atom() + atom("udta", atom("XMP_", "<x:xmpmeta/>"))),
         "<x:xmpmeta/>"},
        {"udta then uuid",
         atom("moov", mvhd_atom() + atom("udta", atom("XMP_", "udta"))) +
             atom("uuid", XMP_ID + "uuid"),
         "uuid"},
        {"uuid then udta",
         atom("uuid", XMP_ID + "uuid") +
             atom("moov", mvhd_atom() + atom("udta", atom("XMP_", "udta"))),
         "udta"},
        {"empty uuid packet", atom("moov", mvhd_atom()) + atom("uuid", XMP_ID), ""},
        {"other uuid", atom("moov", mvhd_atom()) + atom("uuid", std::string(16, 'x') + "abc"),
         nullptr},
        {"short uuid", atom("moov", mvhd_atom()) + atom("uuid", XMP_ID.substr(0, 15)), nullptr},
        // udta's 32-bit zero terminator ends its walk.
        {"udta terminator", atom("moov", mvhd_atom() + atom("udta", atom("XMP_", "t") + be32(0))),
         "t"},
    };
    for (const auto &c : cases) {
        temp_movie m(c.bytes);
        opened_reader r(m.path);
        ASSERT_EQ(r.rc, 0) << c.what;
        const char *xmp = qtf_reader_get_xmp(r.base());
        // A packet of length zero gives "" and a missing one gives null, so the two are checked
        // apart.
        if (c.packet)
            EXPECT_EQ(text_or_null(xmp), c.packet) << c.what;
        else
            EXPECT_EQ(xmp, nullptr) << c.what;
    }
}

TEST(MovieMetadata, FailedReadIsNotRetriedAndKeepsWhatWasFound) {
    // The XMP packet comes first; the meta that follows is broken.
    std::string bad = meta_atom(meta_hdlr("mdta") + keys_atom({"a"}) +
                                atom("ilst", value_entry(1, atom("name", "x"))));
    // The order inside moov matters: the udta comes first, so its packet is stored before the
    // broken meta ends the read. The open still returns 0.
    temp_movie m(atom("moov", mvhd_atom() + atom("udta", atom("XMP_", "p")) + bad));
    opened_reader r(m.path);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(qtf_reader_get_metadata(r.base(), "a"), nullptr);
    EXPECT_EQ(text_or_null(qtf_reader_get_xmp(r.base())), "p");
    EXPECT_NE(trace_text().find("bad atom 0x6e616d65 in meta value"), std::string::npos);
    // A second lookup answers from the same state without reading again:
    // the file may be closed by now.
    qtf_reader_file_close(r.r);
    EXPECT_EQ(text_or_null(qtf_reader_get_xmp(r.base())), "p");
}

TEST(MovieMetadata, TruncatedTailIsInvisibleToTheRead) {
    // A top-level uuid that runs past the end of the file is not complete.
    std::string uuid = atom("uuid", XMP_ID + "packet");
    // The header announces 8 + 16 + 6 = 30 bytes and the file holds 28 of them. The lookup must
    // report no packet rather than a cut one.
    std::string bytes = atom("moov", mvhd_atom()) + uuid.substr(0, uuid.size() - 2);
    temp_movie m(bytes);
    opened_reader r(m.path);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(qtf_reader_get_xmp(r.base()), nullptr);
}

TEST(MovieOpen, FailuresCloseTheFile) {
    // The bad mvhd has version byte 2 but the same 96 bytes of fields as mvhd_atom, so its length
    // is not what fails. The bad child announces 4 bytes, less than its own 8-byte header.
    struct {
        const char *what;
        std::string bytes;
        int rc;
        const char *message;
    } cases[] = {
        {"no moov", atom("ftyp", "qt  ") + atom("mdat", "x"), CWU_ERR_BAD_FORMAT,
         "moov atom not found"},
        {"no mvhd", atom("moov", atom("trak", "")), CWU_ERR_BAD_FORMAT,
         "mvhd atom not present in file"},
        {"bad mvhd", atom("moov", full_atom("mvhd", 0x02000000, std::string(96, '\0'))),
         CWU_ERR_BAD_FORMAT, "cannot get mvhd params of file"},
        {"bad child", atom("moov", be32(4) + "abcd"), CWU_ERR_BAD_FORMAT,
         "invalid child atom size 4"},
    };
    for (const auto &c : cases) {
        temp_movie m(c.bytes);
        opened_reader r(m.path);
        EXPECT_EQ(r.rc, c.rc) << c.what;
        // A failed open must give the file back, as a caller that sees the error has no reason to
        // expect one still held.
        EXPECT_FALSE(qtf_reader_file_is_open(r.r)) << c.what;
        EXPECT_NE(trace_text().find(c.message), std::string::npos) << c.what << trace_text();
    }
    opened_reader missing("/nonexistent/qtf/movie.mov");
    EXPECT_EQ(missing.rc, cwu_err_from_errno_value(ENOENT));
    EXPECT_FALSE(qtf_reader_file_is_open(missing.r));
}

TEST(MovieOpen, MoovCursorStartsAfterTheMovieHeader) {
    // The trak atoms have bodies of 0 and 1 bytes, so the size tells them apart. The one in front
    // of mvhd is stepped over by the open, and the cursor then yields the second.
    temp_movie m(atom("moov", atom("trak", "") + mvhd_atom() + atom("trak", "x")));
    opened_reader r(m.path);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(qtf_reader_file_is_open(r.r));
    EXPECT_EQ(r.r->mode, 0);
    EXPECT_EQ(r.r->mvhd.time_scale, 600);
    qtf_atom next;
    ASSERT_EQ(qtf_get_next_atom(&r.r->moov, &next), 1);
    EXPECT_EQ(next.fourcc, QTF_FOURCC('t', 'r', 'a', 'k'));
    EXPECT_EQ(next.size, 1);
}

TEST(MovieOpenDeathTest, GrowingCannotBeSwitchedOnWhileOpen) {
    temp_movie m(atom("moov", mvhd_atom()));
    opened_reader r(m.path);
    ASSERT_EQ(r.rc, 0);
    // The return value is the setting before the call, so it is false here, false after the close,
    // and true in the last call, which finds growing switched on.
    EXPECT_FALSE(qtf_reader_file_set_growing(r.r, false));
    // EXPECT_DEATH runs the call in a child process, so this reader stays open and unchanged. The
    // bars are escaped because the text is a regular expression.
    EXPECT_DEATH(qtf_reader_file_set_growing(r.r, true), "!reader->file \\|\\| !growing");
    qtf_reader_file_close(r.r);
    EXPECT_FALSE(qtf_reader_file_set_growing(r.r, true));
    EXPECT_TRUE(qtf_reader_file_set_growing(r.r, false));
}
