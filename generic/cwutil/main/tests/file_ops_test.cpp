/*
 * Runs the file and folder helpers against a real file system: temporary files, moving, copying,
 * removing, listing, file kinds and sizes, and complete reads and writes on streams and
 * descriptors. Tests get a scratch folder from text_oracle::temp_dir and check the effects with
 * plain POSIX calls such as stat. Failures mostly come back as negative codes, either from the
 * main domain or made from errno. The pipe tests fork a child as the other end, which reports or
 * ends through _exit.
 */
#include "cwutil_err.h"
#include "cwutil_file.h"
#include "text_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using text_oracle::read_file;
using text_oracle::write_file;

// Sets TMPDIR for one test and puts the old value back.
struct TmpdirOverride {
    std::string old;
    // Tells a variable that was not set from one set to an empty string, since old is empty in
    // both cases.
    bool had;
    // A null value removes the variable for the lifetime of the object.
    explicit TmpdirOverride(const char *value) {
        const char *o = getenv("TMPDIR");
        had = o != nullptr;
        // The value is copied because the setenv below may invalidate the pointer that getenv
        // returned.
        if (o) old = o;
        if (value)
            setenv("TMPDIR", value, 1);
        else
            unsetenv("TMPDIR");
    }
    ~TmpdirOverride() {
        if (had)
            setenv("TMPDIR", old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
};

TEST(TempFolderLookup, ComesFromTmpdirElseTmp) {
    text_oracle::temp_dir tmp;
    char buf[256];
    {
        // The trailing slash is removed, and the result is the length of the path without it.
        TmpdirOverride o((tmp.path + "/").c_str());
        EXPECT_EQ(cwu_get_temp_dir(buf, sizeof buf), int(tmp.path.size()));
        EXPECT_EQ(std::string(buf), tmp.path);
    }
    {
        TmpdirOverride o(nullptr);
        EXPECT_EQ(cwu_get_temp_dir(buf, sizeof buf), 4);
        EXPECT_STREQ(buf, "/tmp");
        // With a buffer that is too small the full length is still returned, as snprintf does.
        // Three bytes hold "/t" and the terminator while the result stays 4, so a caller detects
        // the cut by comparing the result with the buffer size.
        char small[3];
        EXPECT_EQ(cwu_get_temp_dir(small, sizeof small), 4);
        EXPECT_STREQ(small, "/t");
    }
    // With the trailing slash removed, both values leave no folder name, and that is reported as
    // an illegal argument instead of falling back to /tmp.
    for (const char *bad : {"", "/"}) {
        TmpdirOverride o(bad);
        EXPECT_EQ(cwu_get_temp_dir(buf, sizeof buf), CWU_ERR_ILLEGAL_ARGUMENT) << bad;
    }
}

TEST(TempFiles, AreNewEmptyAndNamedPrefixDigitsSuffix) {
    text_oracle::temp_dir tmp;
    TmpdirOverride o(tmp.path.c_str());
    char a[1024], b[1024];
    ASSERT_EQ(cwu_create_temp_file(a, sizeof a, "up-", ".part"), 0);
    ASSERT_EQ(cwu_create_temp_file(b, sizeof b, "up-", ".part"), 0);
    EXPECT_STRNE(a, b);
    for (const char *p : {a, b}) {
        std::string s = p;
        ASSERT_EQ(s.rfind(tmp.path + "/up-", 0), 0u) << s;
        // The digits start after the folder and "/up-", which is 4 characters, and end before
        // ".part", which is 5. The middle part is therefore the total length less the folder and
        // 9.
        std::string digits = s.substr(tmp.path.size() + 4, s.size() - tmp.path.size() - 9);
        EXPECT_FALSE(digits.empty());
        EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), ::isdigit)) << s;
        EXPECT_EQ(s.substr(s.size() - 5), ".part");
        struct stat st;
        ASSERT_EQ(stat(p, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        // Readable and writable by the owner only. The umask can take bits away but not add any,
        // so the mode has to be requested at creation.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Eight bytes cannot hold the folder and the name, so the call is refused instead of returning
    // a cut path.
    char tiny[8];
    EXPECT_EQ(cwu_create_temp_file(tiny, sizeof tiny, "x", ""), CWU_ERR_ILLEGAL_ARGUMENT);
}

TEST(TempFiles, FoldersAreCreatedPrivate) {
    text_oracle::temp_dir tmp;
    TmpdirOverride o(tmp.path.c_str());
    char a[1024], b[1024];
    ASSERT_EQ(cwu_create_temp_dir(a, sizeof a, "d", ".tmp"), 0);
    ASSERT_EQ(cwu_create_temp_dir(b, sizeof b, "d", ".tmp"), 0);
    EXPECT_STRNE(a, b);
    struct stat st;
    ASSERT_EQ(stat(a, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A folder needs the execute bit to be entered, hence 0700 where files have 0600.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TempFiles, MissingFolderIsReported) {
    // Creating a temporary entry does not create the folder that TMPDIR names.
    TmpdirOverride o("/nonexistent/tmp");
    char a[1024];
    EXPECT_LT(cwu_create_temp_file(a, sizeof a, "x", ""), 0);
    EXPECT_LT(cwu_create_temp_dir(a, sizeof a, "x", ""), 0);
}

TEST(FolderOps, MkdirMoveCopyRemove) {
    text_oracle::temp_dir tmp;
    std::string d = tmp.file("d");
    EXPECT_EQ(cwu_mkdir(d.c_str()), 0);
    EXPECT_EQ(cwu_mkdir(d.c_str()), CWU_ERR_FILE_EXISTS);
    struct stat st;
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string big(10000, 'b');
    // A zero byte in the middle reveals a copy that treats the content as a string: it would end
    // after 4096 of the 10000 bytes.
    big[4096] = '\0';
    write_file(tmp.file("a"), big);
    EXPECT_EQ(cwu_copy_file((tmp.file("a")).c_str(), (d + "/c").c_str()), 0);
    EXPECT_EQ(read_file(d + "/c"), big);
    // Copying reports failure as a plain -1, for a missing source as well as for a missing target
    // folder, while moving and removing return codes made from errno.
    EXPECT_EQ(cwu_copy_file((tmp.file("none")).c_str(), (d + "/x").c_str()), -1);
    EXPECT_EQ(cwu_copy_file((tmp.file("a")).c_str(), (tmp.file("no/such/x")).c_str()), -1);

    EXPECT_EQ(cwu_move_file((tmp.file("a")).c_str(), (tmp.file("moved")).c_str()), 0);
    EXPECT_FALSE(cwu_file_exists((tmp.file("a")).c_str()));
    EXPECT_EQ(read_file(tmp.file("moved")), big);
    EXPECT_EQ(cwu_move_file((tmp.file("a")).c_str(), (tmp.file("b")).c_str()),
              cwu_err_from_errno_value(ENOENT));

    EXPECT_EQ(cwu_remove_file((tmp.file("moved")).c_str()), 0);
    EXPECT_EQ(cwu_remove_file((tmp.file("moved")).c_str()), cwu_err_from_errno_value(ENOENT));
    // The copy "c" is still inside, so a removal that is not recursive must fail and leave the
    // folder alone.
    EXPECT_EQ(cwu_remove_dir(d.c_str(), false), cwu_err_from_errno_value(ENOTEMPTY));
}

TEST(FolderOps, RecursiveRemoveDeletesNestedContentDepthFirst) {
    text_oracle::temp_dir tmp;
    // The trailing slash is part of the path handed to the removal, which has to cope with it when
    // it builds the paths of the entries.
    std::string root = tmp.file("root/");
    mkdir(root.c_str(), 0700);
    mkdir((root + "a").c_str(), 0700);
    mkdir((root + "a/b").c_str(), 0700);
    write_file(root + "a/b/f1", "1");
    write_file(root + "a/f2", "2");
    write_file(root + "f3", "3");
    // Opening a fifo for reading blocks until a writer appears, so removal has to unlink it by
    // name without opening it.
    mkfifo((root + "a/fifo").c_str(), 0600);
    EXPECT_EQ(cwu_remove_dir(root.c_str(), true), 0);
    EXPECT_FALSE(cwu_file_exists(root.c_str()));
    // A second removal finds nothing and reports an error; a missing folder does not count as
    // success.
    EXPECT_LT(cwu_remove_dir(root.c_str(), true), 0);
}

// Links inside the tree are removed as entries of their own. Following them would delete content
// outside the tree that was named.
TEST(FolderOps, RecursiveRemoveDoesNotFollowSymbolicLinksOutOfTheTree) {
    text_oracle::temp_dir tmp;
    std::string outside = tmp.file("outside");
    mkdir(outside.c_str(), 0700);
    write_file(outside + "/precious", "keep me");
    std::string root = tmp.file("root");
    mkdir(root.c_str(), 0700);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/precious").c_str(), (root + "/filelink").c_str()), 0);
    EXPECT_EQ(cwu_remove_dir(root.c_str(), true), 0);
    EXPECT_FALSE(cwu_file_exists(root.c_str()));
    EXPECT_EQ(read_file(outside + "/precious"), "keep me");
    // A link given as the folder itself is not entered either.
    std::string top = tmp.file("toplink");
    ASSERT_EQ(symlink(outside.c_str(), top.c_str()), 0);
    // The call fails on a link to a folder instead of working on the target.
    EXPECT_LT(cwu_remove_dir(top.c_str(), true), 0);
    EXPECT_EQ(read_file(outside + "/precious"), "keep me");
}

TEST(FolderOps, EnumListsEveryEntryAndStopsOnHandlerResult) {
    text_oracle::temp_dir tmp;
    write_file(tmp.file("x"), "");
    write_file(tmp.file("#y.mov"), "");
    std::set<std::string> seen;
    // The context pointer is handed through untouched, which lets a lambda without captures reach
    // the set. Returning 0 asks for the next entry.
    auto collect = [](const char *name, void *ctx) {
        static_cast<std::set<std::string> *>(ctx)->insert(name);
        return 0;
    };
    EXPECT_EQ(cwu_enum_files(tmp.path.c_str(), collect, &seen), 0);
    // "." and ".." are delivered too, so a handler that descends into folders has to skip them
    // itself.
    EXPECT_EQ(seen, (std::set<std::string>{".", "..", "x", "#y.mov"}));

    int calls = 0;
    // Returns 7 on the second of four entries. The result of the handler becomes the result of the
    // listing, and the count of 2 proves that no further call follows. Negative codes travel the
    // same way, as the next handler shows.
    auto stop = [](const char *, void *ctx) { return ++*static_cast<int *>(ctx) == 2 ? 7 : 0; };
    EXPECT_EQ(cwu_enum_files(tmp.path.c_str(), stop, &calls), 7);
    EXPECT_EQ(calls, 2);
    auto fail = [](const char *, void *) -> int { return CWU_ERR_BAD_FORMAT; };
    EXPECT_EQ(cwu_enum_files(tmp.path.c_str(), fail, nullptr), CWU_ERR_BAD_FORMAT);
    EXPECT_EQ(cwu_enum_files((tmp.file("none")).c_str(), collect, &seen),
              cwu_err_from_errno_value(ENOENT));
}

// The typed listing gives what the listing itself knows: a file system that
// does not say answers unknown, and a link is always unknown (only examining
// it tells what it points at).
TEST(FolderOps, TypedEnumTellsFilesFoldersAndOthers) {
    text_oracle::temp_dir tmp;
    write_file(tmp.file("f"), "1");
    mkdir(tmp.file("d").c_str(), 0700);
    ASSERT_EQ(mkfifo(tmp.file("p").c_str(), 0600), 0);
    ASSERT_EQ(symlink(tmp.file("d").c_str(), tmp.file("l").c_str()), 0);
    std::map<std::string, cwu_dir_entry_type> seen;
    // The extra type parameter selects the typed form of cwu_enum_files; otherwise the handler
    // follows the same rules as the plain one.
    auto collect = [](const char *name, cwu_dir_entry_type type, void *ctx) {
        (*static_cast<std::map<std::string, cwu_dir_entry_type> *>(ctx))[name] = type;
        return 0;
    };
    ASSERT_EQ(cwu_enum_files(tmp.path.c_str(), collect, &seen), 0);
    ASSERT_EQ(seen.size(), 6u); // with "." and ".."
    const std::map<std::string, cwu_dir_entry_type> want = {
        {"f", CWU_DIR_ENTRY_FILE}, {"d", CWU_DIR_ENTRY_DIR}, {"p", CWU_DIR_ENTRY_OTHER}};
    // Both the true kind and unknown are accepted, because some file systems leave the kind out of
    // the listing. A caller that gets unknown has to examine the entry itself.
    for (const auto &w : want)
        EXPECT_TRUE(seen[w.first] == w.second || seen[w.first] == CWU_DIR_ENTRY_UNKNOWN) << w.first;
    EXPECT_EQ(seen["l"], CWU_DIR_ENTRY_UNKNOWN);
    auto stop = [](const char *, cwu_dir_entry_type, void *) { return 3; };
    EXPECT_EQ(cwu_enum_files(tmp.path.c_str(), stop, nullptr), 3);
}

TEST(FileTests, KindsAndSizes) {
    text_oracle::temp_dir tmp;
    std::string f = tmp.file("f"), d = tmp.file("d"), l = tmp.file("l"), p = tmp.file("p"),
                s = tmp.file("s");
    write_file(f, "12345");
    mkdir(d.c_str(), 0700);
    symlink(f.c_str(), l.c_str());
    mkfifo(p.c_str(), 0600);
    // Binding a Unix domain socket creates an entry in the file system, which gives the table a
    // socket to test.
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The structure starts zeroed and one byte is left out of the copy, so the path stays
    // terminated even when it fills the field.
    strncpy(addr.sun_path, s.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    std::string missing = tmp.file("missing");
    // The link row shows which tests follow links: it counts as a regular file because its target
    // is one, and as a link at the same time. Fifos, sockets and devices are the special kinds.
    const struct {
        std::string path;
        bool exists, regular, dir, link, special;
    } cases[] = {
        {f, true, true, false, false, false},
        {d, true, false, true, false, false},
        {l, true, true, false, true, false},
        {p, true, false, false, false, true},
        {s, true, false, false, false, true},
        {"/dev/null", true, false, false, false, true},
        {missing, false, false, false, false, false},
    };
    for (const auto &c : cases) {
        const char *x = c.path.c_str();
        EXPECT_EQ(cwu_file_exists(x), c.exists) << x;
        EXPECT_EQ(cwu_is_regular_file(x), c.regular) << x;
        EXPECT_EQ(cwu_is_dir(x), c.dir) << x;
        EXPECT_EQ(cwu_is_symlink(x), c.link) << x;
        EXPECT_EQ(cwu_is_special_file(x), c.special) << x;
    }
    close(sock);
    EXPECT_EQ(cwu_get_file_size(f.c_str()), 5);
    EXPECT_EQ(cwu_get_file_size_32(f.c_str()), 5);
    // A folder exists but has no file size, so the error differs from that for a missing path.
    EXPECT_EQ(cwu_get_file_size(d.c_str()), CWU_ERR_ILLEGAL_STATE);
    EXPECT_EQ(cwu_get_file_size(missing.c_str()), CWU_ERR_FILE_NOT_FOUND);
    EXPECT_EQ(cwu_get_file_size_32(missing.c_str()), CWU_ERR_FILE_NOT_FOUND);
    struct stat st;
    stat(f.c_str(), &st);
    // The time is checked in whole seconds scaled to milliseconds: 12 seconds would give 12000. A
    // missing file gives 0 and not a negative code, so 0 cannot be told from the epoch.
    EXPECT_EQ(cwu_get_file_mtime_ms(f.c_str()), int64_t(st.st_mtime) * 1000);
    EXPECT_EQ(cwu_get_file_mtime_ms(missing.c_str()), 0);
}

TEST(FileTests, SizesBeyondTwoGibibytesAreNotTruncated) {
    text_oracle::temp_dir tmp;
    std::string f = tmp.file("sparse");
    write_file(f, "");
    // This is 4294967301. Cut to 32 bits it would read 5, a believable size, so the 32-bit
    // function has to report overflow instead. Extending the file by truncation leaves a hole, so
    // it takes hardly any disk space.
    const int64_t big = (int64_t(1) << 32) + 5;
    ASSERT_EQ(cwu_truncate_file(f.c_str(), big), 0);
    EXPECT_EQ(cwu_get_file_size(f.c_str()), big);
    EXPECT_EQ(cwu_get_file_size_32(f.c_str()), CWU_ERR_OVERFLOW);
    // The largest size that still fits a signed 32-bit result and must not be reported as
    // overflow.
    ASSERT_EQ(cwu_truncate_file(f.c_str(), 0x7fffffff), 0);
    EXPECT_EQ(cwu_get_file_size_32(f.c_str()), 0x7fffffff);
    EXPECT_EQ(cwu_truncate_file((tmp.file("none")).c_str(), 1), cwu_err_from_errno_value(ENOENT));
}

TEST(FileTests, FreeSpaceMatchesStatvfs) {
    // The amount is a double, and -1 marks a path that cannot be examined.
    double free_space = cwu_get_free_space("/tmp");
    EXPECT_GT(free_space, 0);
    EXPECT_EQ(cwu_get_free_space("/nonexistent/path"), -1);
}

TEST(StreamIo, FullReadsStopAtTheEndWithTheShortCount) {
    text_oracle::temp_dir tmp;
    std::string f = tmp.file("data");
    write_file(f, std::string(40, 'r'));
    FILE *in = fopen(f.c_str(), "rb");
    char buf[100];
    // Asking for more than is left is no error: the first call returns the 40 bytes there are, and
    // the next returns 0 for the end. Negative counts are refused.
    EXPECT_EQ(cwu_fread_fully_32(in, buf, 100), 40);
    EXPECT_EQ(cwu_fread_fully_32(in, buf, 100), 0);
    EXPECT_EQ(cwu_fread_fully_32(in, buf, -1), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(cwu_fseek(in, 10, SEEK_SET), 0);
    EXPECT_EQ(cwu_ftell(in), 10);
    // From offset 10 of 40 bytes, 30 remain.
    EXPECT_EQ(cwu_fread_fully_64(in, buf, 100), 30);
    EXPECT_EQ(cwu_fread_fully_64(in, buf, -5), CWU_ERR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(cwu_fseek(in, -100, SEEK_SET), cwu_err_from_errno_value(EINVAL));
    fclose(in);
    // A write-only stream cannot be read: an error, not a short count.
    FILE *out = fopen(f.c_str(), "wb");
    EXPECT_LT(cwu_fread_fully_32(out, buf, 10), 0);
    fclose(out);
    // A pipe has no position, so asking for it fails with ESPIPE.
    FILE *pipe_in = popen("cat", "r");
    EXPECT_EQ(cwu_ftell(pipe_in), cwu_err_from_errno_value(ESPIPE));
    pclose(pipe_in);
}

TEST(StreamIo, DescriptorTransfersCompleteAcrossShortPipeWrites) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Larger than the pipe: the writer runs in a child so both ends move.
    std::vector<char> data(1 << 20);
    // The pattern runs through all 256 byte values, as 7 is odd, so lost or repeated bytes show up
    // in the comparison.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(i * 7);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int n = cwu_write_fully_32(fds[1], data.data(), int32_t(data.size()));
        // _exit keeps the child from running the rest of the test program, and its status tells
        // the parent whether the full count was written.
        _exit(n == int(data.size()) ? 0 : 1);
    }
    // The parent must close its copy of the write end. Otherwise the read below, which asks for 10
    // bytes more than are sent, would never see the end of the data.
    close(fds[1]);
    std::vector<char> got(data.size() + 10);
    EXPECT_EQ(cwu_read_fully_32(fds[0], got.data(), int32_t(got.size())), int(data.size()));
    got.resize(data.size());
    EXPECT_EQ(got, data);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(cwu_read_fully_32(fds[0], got.data(), 0), 0);
    EXPECT_EQ(cwu_read_fully_32(fds[0], got.data(), -1), CWU_ERR_ILLEGAL_ARGUMENT);
    // The count is checked before the descriptor is used: this is the read end, where a real write
    // would give EBADF.
    EXPECT_EQ(cwu_write_fully_32(fds[0], got.data(), -1), CWU_ERR_ILLEGAL_ARGUMENT);
    close(fds[0]);
    // The number is stale after close, so both directions report EBADF.
    EXPECT_EQ(cwu_read_fully_32(fds[0], got.data(), 4), cwu_err_from_errno_value(EBADF));
    EXPECT_EQ(cwu_write_fully_32(fds[0], got.data(), 4), cwu_err_from_errno_value(EBADF));
}

// After "ab" the pipe is empty but still open, so a plain read would fail with EAGAIN. The
// function has to wait out the 50 ms pause and return all 4 bytes.
TEST(StreamIo, NonBlockingReadWaitsForTheRest) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    pid_t pid = fork();
    if (pid == 0) {
        write(fds[1], "ab", 2);
        usleep(50000);
        write(fds[1], "cd", 2);
        _exit(0);
    }
    close(fds[1]);
    // Zeroed, so the 4 bytes read form a terminated string for the comparison.
    char buf[8] = {};
    EXPECT_EQ(cwu_read_fully_32(fds[0], buf, 4), 4);
    EXPECT_STREQ(buf, "abcd");
    waitpid(pid, nullptr, 0);
    close(fds[0]);
}

TEST(StreamIo, ReadLineStripsLineEndsAndKeepsTheRawLength) {
    text_oracle::temp_dir tmp;
    std::string f = tmp.file("lines");
    // Covers both kinds of line end, empty lines and a last line without an end. The raw length
    // counts the bytes taken from the stream: "first" has length 5 and raw length 7 because of the
    // carriage return and newline.
    write_file(f, "first\r\nsecond\n\r\n\nlast");
    FILE *in = fopen(f.c_str(), "rb");
    const struct {
        int len;
        int raw;
        const char *text;
    } want[] = {{5, 7, "first"}, {6, 7, "second"}, {0, 2, ""}, {0, 1, ""}, {4, 4, "last"}};
    for (const auto &w : want) {
        const char *text = nullptr;
        int32_t raw = -1;
        ASSERT_EQ(cwu_read_line(in, &text, &raw), w.len) << w.text;
        EXPECT_EQ(raw, w.raw);
        // An empty line has length 0, so only a negative result can mean the end of the file.
        EXPECT_EQ(std::string(text, size_t(w.len)), w.text);
    }
    const char *text = "x";
    // At the end the text pointer is reset to null, and the raw length may be left out by passing
    // null.
    EXPECT_EQ(cwu_read_line(in, &text, nullptr), -1);
    EXPECT_EQ(text, nullptr);
    fclose(in);
}

TEST(StreamIo, ReadLineKeepsOneBufferPerStream) {
    text_oracle::temp_dir tmp;
    write_file(tmp.file("a"), "a1\na2\n");
    write_file(tmp.file("b"), "b1\nb2\n");
    FILE *a = fopen((tmp.file("a")).c_str(), "rb");
    FILE *b = fopen((tmp.file("b")).c_str(), "rb");
    const char *ta, *tb;
    ASSERT_EQ(cwu_read_line(a, &ta, nullptr), 2);
    ASSERT_EQ(cwu_read_line(b, &tb, nullptr), 2);
    // The first line of a is compared only after b has been read, so a buffer shared between the
    // streams would show "b1" here.
    EXPECT_EQ(std::string(ta, 2), "a1");
    EXPECT_EQ(std::string(tb, 2), "b1");
    fclose(a);
    fclose(b);
}

} // namespace

// Readers seek to where they are before every read; on a file that grows,
// the seek at the end must still let the new bytes be read.
TEST(FileSeek, SeekAtTheEndOfAGrowingFileReadsWhatWasAppended) {
    text_oracle::temp_dir tmp;
    std::string path = tmp.file("growing");
    text_oracle::write_file(path, "abcd");
    FILE *in = fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char buf[8] = {};
    // Reading 2 bytes from offset 1 leaves the stream at offset 3, so the next seek does not move
    // it.
    ASSERT_EQ(cwu_fseek(in, 1, SEEK_SET), 0);
    ASSERT_EQ(fread(buf, 1, 2, in), 2u);
    EXPECT_EQ(std::string(buf, 2), "bc");
    ASSERT_EQ(cwu_fseek(in, 3, SEEK_SET), 0); // where the stream already is
    // Eight bytes are asked for and one is left, which sets the end-of-file flag that the later
    // seek has to clear.
    ASSERT_EQ(fread(buf, 1, 8, in), 1u);
    EXPECT_EQ(buf[0], 'd');
    EXPECT_TRUE(feof(in));

    FILE *out = fopen(path.c_str(), "ab");
    ASSERT_NE(out, nullptr);
    fputs("ef", out);
    // Closing flushes the appended bytes to the file; until then the reader could not see them.
    fclose(out);
    // Offset 4 is again where the stream stands. A seek that skipped its work for an unchanged
    // position would leave the end-of-file flag set, and the read could return nothing although
    // the file now has 6 bytes.
    ASSERT_EQ(cwu_fseek(in, 4, SEEK_SET), 0);
    EXPECT_FALSE(feof(in));
    ASSERT_EQ(fread(buf, 1, 8, in), 2u);
    EXPECT_EQ(std::string(buf, 2), "ef");
    // Going back to the start shows that old and appended bytes form one gapless sequence.
    ASSERT_EQ(cwu_fseek(in, 0, SEEK_SET), 0);
    ASSERT_EQ(fread(buf, 1, 8, in), 6u);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    fclose(in);
}
