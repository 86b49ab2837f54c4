// The capability document and the media list, read as a device reads them.
#include "http_fixture.h"

#include <sys/xattr.h>

namespace {

// Compared byte for byte with the served body, so whitespace, key order and the final newline
// count as well. Its five keys are the 5 that the plistlib check prints.
const char kCapDocument[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                            "<plist version=\"1.0\">\n"
                            "<dict>\n"
                            "<key>com.ambervox.server.name</key>\n"
                            "<string>cwu-vidcrate</string>\n"
                            "<key>com.ambervox.server.type</key>\n"
                            "<string>hdav</string>\n"
                            "<key>com.ambervox.server.version</key>\n"
                            "<string>1.2</string>\n"
                            "<key>com.ambervox.media-list-path</key>\n"
                            "<string>/.ambervox/media-list.plist</string>\n"
                            "<key>com.ambervox.media-put-path</key>\n"
                            "<string>/.ambervox/incoming-medias/</string>\n"
                            "</dict>\n"
                            "</plist>\n";

TEST_F(LibraryServer, CapabilityDocumentWithOrWithoutQuery) {
    start_server();
    // A start that finds no free port reports nothing and leaves the port at -1, so this stops the
    // test before URLs are built from it.
    ASSERT_GE(port, 8000);
    for (const char *path : {"/.ambervox/cap.plist", "/.ambervox/cap.plist?x=1"}) {
        // "-D -" prints the headers and "-o /dev/null" drops the body, so the searches below
        // cannot match text of the document. The body is fetched by a second request.
        std::string headers = run_beside_main("curl -sS -D - -o /dev/null " + url(path));
        EXPECT_NE(headers.find("HTTP/1.1 200"), std::string::npos) << headers;
        EXPECT_NE(headers.find("Content-Type: application/xml"), std::string::npos) << headers;
        EXPECT_NE(headers.find("Server: cwu-mini-server/1.0"), std::string::npos) << headers;
        EXPECT_NE(headers.find("Connection: close"), std::string::npos) << headers;
        EXPECT_EQ(run_beside_main("curl -sS " + url(path)), kCapDocument) << path;
    }
    // plistlib reads the keys a device looks for.
    int rc;
    // The exit status of a pipeline is that of its last command, so rc tells whether python3
    // parsed the document; "2>&1" puts its traceback into out.
    std::string out = run_beside_main("curl -sS " + url("/.ambervox/cap.plist") +
                                          " | python3 -c 'import plistlib,sys; "
                                          "d=plistlib.loads(sys.stdin.buffer.read()); "
                                          "print(d[\"com.ambervox.server.type\"], "
                                          "d[\"com.ambervox.media-list-path\"], "
                                          "d[\"com.ambervox.media-put-path\"], len(d))' 2>&1",
                                      &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "hdav /.ambervox/media-list.plist /.ambervox/incoming-medias/ 5\n");
}

TEST_F(LibraryServer, OtherPathsAreNotFound) {
    start_server();
    // Near misses of the real routes: one character too many, another case, and the upload prefix
    // without its final slash.
    for (const char *path : {"/.ambervox/cap.plistx", "/.ambervox/CAP.plist", "/", "/.ambervox/",
                             "/.ambervox/incoming-medias", "/cap.plist"})
        EXPECT_EQ(curl_status(url(path)), "404") << path;
}

// Names that a Linux folder may hold and how the list must show them.
struct ListedName {
    const char *on_disk;
    // The name after the device has parsed the XML, so escapes are already undone here.
    const char *listed;
};

TEST_F(LibraryServer, MediaListNamesEveryEntryAndStaysAPropertyList) {
    // Some literals are split because a hex escape takes every hex digit that follows: "\x01char"
    // would read as \x01c and then "har".
    const ListedName names[] = {
        {"a&b.mov", "a&b.mov"},
        {"<'\">.jpg", "<'\">.jpg"},
        {"#m%201.caf", "#m%201.caf"},
        {"caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt"},
        {"ctl\x01"
         "char.txt",
         "ctlchar.txt"}, // not an XML character: left out
        {"bad\xff"
         "byte.txt",
         "bad\xef\xbf\xbd"
         "byte.txt"}, // invalid UTF-8: U+FFFD
        {"tab\there.txt", "tab\there.txt"},
    };
    // The folder must exist first, as std::ofstream creates no directories. The result is ignored,
    // so a folder that is already there is fine.
    mkdir(media.c_str(), 0700);
    for (const ListedName &n : names)
        std::ofstream(media + "/" + n.on_disk) << "not a movie";
    // The files are written and closed by now. Waiting for idle before the start means the list
    // request finds all of them read.
    mlib_rescan(lib);
    ASSERT_TRUE(wait_idle());
    start_server();

    // What a device reads: every record has the three keys, the names are
    // those of the folder as XML can carry them.
    int rc;
    // Names are printed as hex so that a tab or a non-ASCII byte cannot upset the line format or
    // depend on the output encoding. A missing or empty id becomes "-", and sorted(d) yields the
    // record's keys.
    std::string records = run_beside_main(
        "python3 " + kv_shell_quote(http_device_script()) + " " + std::to_string(port) +
            " list | python3 -c 'import json,sys\n"
            "for d in json.load(sys.stdin): print(d[\"name\"].encode().hex(), "
            "d[\"mid\"] or \"-\", "
            "d[\"gid\"] or \"-\", sorted(d))'",
        &rc);
    ASSERT_EQ(rc, 0) << records;
    // Sets, because the order of the records is not part of what is checked.
    std::set<std::string> got, expected;
    std::istringstream lines(records);
    for (std::string line; std::getline(lines, line);)
        got.insert(line);
    for (const ListedName &n : names) {
        std::string hex;
        // The bytes must be unsigned: 0xc3 in a signed char would print as ffffffc3, which the
        // three-byte buffer cuts to "ff".
        for (unsigned char c : std::string(n.listed)) {
            char b[3];
            snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        // The id is percent-decoded, "%20" giving the space of "m 1", while the listed name keeps
        // "%20" as it is on disk.
        std::string mid = std::string(n.on_disk) == "#m%201.caf" ? "m 1" : "-";
        // For "a&b.mov" this gives "6126622e6d6f76 - - ['gid', 'mid', 'name']".
        expected.insert(hex + " " + mid + " - ['gid', 'mid', 'name']");
    }
    EXPECT_EQ(got, expected) << records;
    // The raw document escapes what it writes and is well-formed XML.
    std::string raw = run_beside_main("curl -sS " + url("/.ambervox/media-list.plist"));
    // Searched in the raw text, since a parsed name no longer shows how it was escaped.
    EXPECT_NE(raw.find("<string>a&amp;b.mov</string>"), std::string::npos) << raw;
    EXPECT_NE(raw.find("<string>&lt;&apos;&quot;&gt;.jpg</string>"), std::string::npos) << raw;
    std::string lint = run_beside_main(
        "curl -sS " + url("/.ambervox/media-list.plist") + " | xmllint --noout - 2>&1", &rc);
    EXPECT_EQ(rc, 0) << lint;
}

TEST_F(LibraryServer, EmptyLibraryGivesAnEmptyArray) {
    start_server();
    int rc;
    EXPECT_EQ(device("list", &rc), "[]\n");
    EXPECT_EQ(rc, 0);
}

TEST_F(LibraryServer, MediaListWaitsUntilTheLibraryIsIdle) {
    start_server();
    // A file marked busy keeps the library processing until the mark goes:
    // it lands in the folder as a copy tool moves it in, and the folder event
    // starts its checks.
    std::string staged = media + "/../growing.mov";
    // The mark is set outside the media folder and the file then renamed in, so the library cannot
    // meet it there unmarked.
    std::string path = media + "/growing.mov";
    std::ofstream(staged) << "recording";
    // The size 4 covers the three letters and the space, without the terminating zero.
    if (setxattr(staged.c_str(), "user.kelvoran.hfs-type", "bzy ", 4, 0) != 0)
        GTEST_SKIP() << "no user extended attributes on " << media;
    ASSERT_EQ(rename(staged.c_str(), path.c_str()), 0);
    // The library must be busy before the client asks, or the list could be answered at once.
    ASSERT_TRUE(pdispatch_main_run_until([&] { return mlib_is_processing(lib); }, 10000));

    std::string out;
    // Set after out is written, so a true value also makes out ready to read from the main thread.
    std::atomic<bool> done{false};
    // The client blocks until it is answered, so it runs on its own thread while the main thread
    // keeps the main queue going.
    std::thread client([&] {
        out = kv_run_capture("python3 " + kv_shell_quote(http_device_script()) + " " +
                             std::to_string(port) + " list");
        done = true;
    });
    // More than two retry periods pass without an answer.
    pdispatch_main_run_until([&] { return done.load(); }, 1500);
    // The message, and with it out, is evaluated only on failure, when done is already true.
    EXPECT_FALSE(done.load()) << "answered while the library was processing: " << out;
    removexattr(path.c_str(), "user.kelvoran.hfs-type");
    // EXPECT rather than ASSERT: returning here would destroy a thread not yet joined, which ends
    // the process.
    EXPECT_TRUE(pdispatch_main_run_until([&] { return done.load(); }, 30000));
    client.join();
    EXPECT_NE(out.find("\"growing.mov\""), std::string::npos) << out;
}

} // namespace
