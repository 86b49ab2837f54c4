// Uploads as devices send them, and the uploads the server must refuse.
#include "http_fixture.h"
#include "kv_temp.h"

#include <map>

namespace {

// Writes a repeatable pattern; the first three bytes are 0, 131 and 6 (262 & 0xFF). The i / 7 term
// keeps it from repeating every 256 bytes: data moved by 16384 bytes differs by 36 or 37
// everywhere, so a lost or swapped piece shows in a comparison. The stream closes on return, so
// the caller finds the file complete.
std::string write_payload(const std::string &dir, const std::string &name, size_t size) {
    std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < size; i++)
        out.put(static_cast<char>((i * 131 + i / 7) & 0xFF));
    return path;
}

// Each test gets a running server and a fresh folder for the files to send, kept apart from the
// media folder so that they don't show up in media_files().
struct Uploads : LibraryServer {
    std::string payloads;
    void SetUp() override {
        LibraryServer::SetUp();
        std::string tmpl_text = kv_temp_template("kv-http-payload-");
        // mkdtemp fills in the template in place, so it needs the string's own writable buffer.
        char *tmpl = tmpl_text.data();
        payloads = mkdtemp(tmpl);
        start_server();
        // A fatal failure in SetUp makes the test framework skip the test body, so no test sends
        // to a port that was never bound.
        ASSERT_GE(port, 8000);
    }
    void TearDown() override {
        LibraryServer::TearDown();
        std::system(("rm -rf " + kv_shell_quote(payloads)).c_str());
    }
    // Uploads with PUT and returns the status as text. The name must be percent-encoded already.
    // Without --path-as-is curl would resolve dot segments itself before sending. An empty name
    // can't be tested this way, since curl adds the local file name to a URL that ends in a slash.
    // The extra arguments reach the shell unquoted, so they bring their own quotes.
    std::string put(const std::string &file, const std::string &encoded_name,
                    const std::string &extra = "") {
        return curl_status("--path-as-is " + extra + " -T " + kv_shell_quote(file) + " " +
                           kv_shell_quote(url("/.ambervox/incoming-medias/" + encoded_name)));
    }
    // Files of the media folder other than the "In progress" folder.
    std::set<std::string> media_files() {
        std::set<std::string> names = folder_names(media);
        // Erasing a name that is not there does nothing, so this works before the folder exists
        // too.
        names.erase("In progress");
        return names;
    }
};

// The second upload of a name is stored beside the first, with the index placed before the
// extension.
TEST_F(Uploads, StoredUnderTheDecodedNameAndNeverOverwritten) {
    std::string three = write_payload(payloads, "three", 3);
    EXPECT_EQ(put(three, "clip%20A.mov"), "201");
    EXPECT_EQ(put(three, "clip%20A.mov"), "201");
    EXPECT_EQ(media_files(), (std::set<std::string>{"clip A.mov", "clip A (1).mov"}));
    EXPECT_EQ(file_text(media + "/clip A.mov"), file_text(three));
    EXPECT_EQ(file_text(media + "/clip A (1).mov"), file_text(three));
    // The answer 201 means that the file is stored; the library takes it in later, so it is asked
    // only once idle.
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(in_library("clip A.mov"));
    EXPECT_TRUE(in_library("clip A (1).mov"));
    EXPECT_EQ(folder_names(in_progress), std::set<std::string>{});
}

TEST_F(Uploads, NamesWithSpacesAmpersandsQueriesAndOtherScripts) {
    std::string small = write_payload(payloads, "small", 100);
    // Names are decoded exactly once: in %23m%2520x.caf the %25 becomes a percent sign, and the 20
    // after it stays as text, which gives #m%20x.caf.
    const std::pair<const char *, const char *> cases[] = {
        {"caf%C3%A9%20%26%20co.mov", "caf\xc3\xa9 & co.mov"},
        {"%E5%BD%95%E5%83%8F.mp4", "\xe5\xbd\x95\xe5\x83\x8f.mp4"},
        {"q.mov?x=1", "q.mov?x=1"}, // the query is part of the name
        {"%23m%2520x.caf", "#m%20x.caf"},
        {"..a", "..a"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(put(small, c.first), "201") << c.first;
        EXPECT_EQ(file_text(media + "/" + c.second), file_text(small)) << c.second;
    }
    ASSERT_TRUE(wait_idle());
    for (const auto &c : cases)
        EXPECT_TRUE(in_library(c.second)) << c.second;
    const _mlib_media *m = mlib_media_with_path(lib, (media + "/#m%20x.caf").c_str());
    ASSERT_NE(m, nullptr);
    // The mid is not the plain file name: from #m%20x.caf the leading # and the extension are
    // gone, and %20 reads as a space.
    EXPECT_STREQ(m->mid, "m x");
}

TEST_F(Uploads, WithAndWithoutExpectContinueAndInPieces) {
    // 1 MiB + 5 bytes: many pieces of 16384 bytes and a short last one.
    std::string big = write_payload(payloads, "big", (1 << 20) + 5);
    // The size makes 64 full pieces and one of 5 bytes, so a server that drops or pads the last
    // piece fails the comparison below.
    EXPECT_EQ(put(big, "with-expect.bin", "-H 'Expect: 100-continue'"), "201");
    // An Expect header with no value tells curl to leave the header out.
    EXPECT_EQ(put(big, "without-expect.bin", "-H 'Expect:'"), "201");
    // A body of length zero is a valid upload and must still create its file.
    std::string empty = write_payload(payloads, "empty", 0);
    EXPECT_EQ(put(empty, "empty.bin"), "201");
    int rc;
    run_beside_main("cmp " + kv_shell_quote(big) + " " + kv_shell_quote(media + "/with-expect.bin"),
                    &rc);
    EXPECT_EQ(rc, 0);
    run_beside_main(
        "cmp " + kv_shell_quote(big) + " " + kv_shell_quote(media + "/without-expect.bin"), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(file_text(media + "/empty.bin"), "");
    EXPECT_EQ(folder_names(in_progress), std::set<std::string>{});
}

// These go through the device program, which sends the names as they are and prints all the
// statuses on one line. The 16 names of the table and the one of 256 bytes give 403, and the last
// one 201.
TEST_F(Uploads, RefusedNamesWriteNothing) {
    std::string small = write_payload(payloads, "small", 10);
    std::string long_name(256, 'n');
    const char *names[] = {
        "..",
        "%2E%2E",
        ".",
        "%2e",
        "",
        "a%2Fb",
        "a/b",
        "%2F",
        "ctl%01.mov",
        "del%7F.mov",
        "%0A.mov",
        "nul%00.mov",
        "bad%FF.mov",
        "over%C0%AF.mov",   // an overlong "/"
        "sur%ED%A0%80.mov", // a UTF-16 surrogate
        "c1%C2%85.mov",
    };
    std::string args = "put-raw";
    std::string expected;
    for (const char *n : names) {
        // Quoting keeps the empty name as an argument; unquoted it would vanish and the statuses
        // would no longer line up.
        args += " " + kv_shell_quote(n);
        expected += expected.empty() ? "403" : " 403";
    }
    args += " " + long_name + " " + std::string(255, 'n');
    expected += " 403 201\n"; // 256 bytes are refused, 255 fit
    EXPECT_EQ(device(args), expected);
    // Only PUT uploads.
    EXPECT_EQ(curl_status(url("/.ambervox/incoming-medias/get.mov")), "403");
    EXPECT_EQ(curl_status("-X POST --data-binary x " + url("/.ambervox/incoming-medias/p.mov")),
              "403");
    // The one accepted name is the only file, so no refused name was stored in a changed or
    // shortened form.
    EXPECT_EQ(media_files(), std::set<std::string>{std::string(255, 'n')});
    EXPECT_EQ(folder_names(in_progress), std::set<std::string>{});
}

// The free space can be checked up front only when the length is known, so a body without one is
// refused with 411.
TEST_F(Uploads, NoContentLengthIsRefused) {
    int rc;
    EXPECT_EQ(device("raw-put nolength.mov", &rc), "411\n");
    // curl streams standard input in chunks, a transfer coding that the HTTP
    // server itself refuses.
    EXPECT_EQ(run_beside_main("echo data | curl -sS -o /dev/null -w '%{http_code}' -T - " +
                              url("/.ambervox/incoming-medias/stdin.mov")),
              "501");
    EXPECT_EQ(media_files(), std::set<std::string>{});
}

// A body that ends before its announced length is answered 400. Both folders are checked, since a
// partial file could be left in the staging folder or be moved into the media folder.
TEST_F(Uploads, ClientThatClosesHalfwayLeavesNoFile) {
    int rc;
    EXPECT_EQ(device("half-body half.mov", &rc), "400\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(media_files(), std::set<std::string>{});
    EXPECT_EQ(folder_names(in_progress), std::set<std::string>{});
}

TEST_F(Uploads, ClientThatStallsTimesOutAndLeavesNoFile) {
    // A server whose connections give up after 300 ms without progress: the
    // stalled body is answered 408, as a body below the minimum rate is.
    stop_server();
    // The limits are given at the start, so the server from SetUp had to be stopped first.
    start_server(2000, 300);
    int rc;
    EXPECT_EQ(device("stall stalled.mov", &rc), "408\n");
    EXPECT_EQ(media_files(), std::set<std::string>{});
    EXPECT_EQ(folder_names(in_progress), std::set<std::string>{});
}

TEST_F(Uploads, BodyLargerThanTheFreeSpaceIsRefusedAtOnce) {
    // Claims an exabyte and sends nothing of it.
    std::string out =
        run_beside_main("python3 -c 'import socket; s=socket.create_connection((\"127.0.0.1\", " +
                        std::to_string(port) +
                        ")); s.sendall(b\"PUT /.ambervox/incoming-medias/huge.bin "
                        "HTTP/1.1\\r\\nHost: x\\r\\n"
                        "Content-Length: 1000000000000000000\\r\\nExpect: "
                        "100-continue\\r\\n\\r\\n\"); "
                        "print(s.recv(100).split(b\" \")[1].decode())'");
    // The second word of the status line is the code. A server that accepted the headers would
    // answer 100 here and ask for the body; 413 shows that the announced length alone decided.
    EXPECT_EQ(out, "413\n");
    EXPECT_EQ(media_files(), std::set<std::string>{});
    EXPECT_EQ(folder_names(in_progress), std::set<std::string>{});
}

// Eight requests compete for one name, so finding a free name and claiming it must be one step;
// otherwise two uploads could pick the same index and one would replace the other.
TEST_F(Uploads, EightUploadsOfOneNameAtOnceAreAllKept) {
    int rc;
    std::string json = device("same-name 8 same.mov", &rc);
    ASSERT_EQ(rc, 0) << json;
    // Every answer is 201 and every payload is in exactly one file.
    std::string check =
        run_beside_main("python3 -c 'import json,sys,os\n"
                        "r=json.loads(sys.argv[1]); d=sys.argv[2]\n"
                        "files=sorted(n for n in os.listdir(d) if n != \"In progress\")\n"
                        "contents=sorted(open(os.path.join(d,n)).read() for n in files)\n"
                        "print([x[\"status\"] for x in r], files, contents == "
                        "sorted(x[\"payload\"] for x in r))' " +
                        kv_shell_quote(json) + " " + kv_shell_quote(media) + " 2>&1");
    // Which payload gets which index depends on the race, so the contents are compared as sorted
    // lists. The plain name sorts last because a space comes before a dot.
    EXPECT_EQ(check, "[201, 201, 201, 201, 201, 201, 201, 201] ['same (1).mov', 'same "
                     "(2).mov', "
                     "'same (3).mov', 'same (4).mov', 'same (5).mov', 'same (6).mov', "
                     "'same (7).mov', 'same.mov'] True\n")
        << json;
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(in_library("same.mov"));
    // The first to claim the name gets no index, so eight uploads use the indexes 1 to 7.
    for (int i = 1; i < 8; i++)
        EXPECT_TRUE(in_library("same (" + std::to_string(i) + ").mov")) << i;
    EXPECT_EQ(folder_names(in_progress), std::set<std::string>{});
}

// Any entry takes up a name, not just a regular file: here a folder, a link to nothing and the
// server's own staging folder.
TEST_F(Uploads, NameTakenByAFolderEntryGetsTheNextIndex) {
    std::string small = write_payload(payloads, "small", 5);
    mkdir((media + "/taken.mov").c_str(), 0700);
    // A check that follows links would call this name free, and creating the file could then write
    // to the link's target.
    symlink("/nonexistent", (media + "/dangling.mov").c_str());
    EXPECT_EQ(put(small, "taken.mov"), "201");
    EXPECT_EQ(put(small, "dangling.mov"), "201");
    EXPECT_EQ(put(small, "In%20progress"), "201");
    EXPECT_EQ(file_text(media + "/taken (1).mov"), file_text(small));
    EXPECT_EQ(file_text(media + "/dangling (1).mov"), file_text(small));
    // With no extension, the index goes at the end of the name.
    EXPECT_EQ(file_text(media + "/In progress (1)"), file_text(small));
    struct stat st;
    // lstat looks at the link itself; stat would follow it and fail, as the target does not exist.
    ASSERT_EQ(lstat((media + "/dangling.mov").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

} // namespace
