// Uploads that are never lost or reported wrongly: on a file system that
// refuses the no-replace rename or hard links (network shares), across file
// systems ("In progress" a mount point), with a media folder removed while
// running, after the server process was killed
// mid-upload, and with two uploads racing for the last free space.
#include "http_fixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>

// The tests upload to a library server and then check both the status the client got and what is
// left on disk in the media folder and in "In progress". Tests on the LibraryServer fixture run
// the server in this process, where the replaced renameat2 and link below can refuse its calls
// through g_share_mode. The ServerProcess tests start it through ChildServer, a separate process
// that can be killed and restarted and that the replaced calls do not touch. Tests that need a
// small or separate volume mount a tmpfs and skip themselves when that is not permitted.
extern char **environ;

// How the interposed calls below behave: 0 as the system does; 1 the
// no-replace rename is refused as NFS and SMB refuse it; 2 hard links are
// refused too.
static std::atomic<int> g_share_mode{0};
// Counts link calls made while a share mode is on, so a test can prove that the server came to
// hard links and did not succeed by another way.
static std::atomic<int> g_links_tried{0};

// A definition in the test program is found before the C library's, so calls from code linked into
// this process land here.
extern "C" int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath,
                         unsigned int flags) __THROW {
    // Only calls with flags are refused. A plain rename (flags 0) still goes through in modes 1
    // and 2.
    if (g_share_mode.load() >= 1 && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    using fn = int (*)(int, const char *, int, const char *, unsigned int);
    // RTLD_NEXT finds the definition after this one; an ordinary lookup could return this very
    // function and recurse without end. Being static, it is looked up once.
    static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "renameat2"));
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

extern "C" int link(const char *from, const char *to) __THROW {
    // Counted before the refusal below, so an attempt shows in mode 2 as well, where no link is
    // ever made.
    if (g_share_mode.load() >= 1) g_links_tried++;
    if (g_share_mode.load() >= 2) {
        errno = EPERM;
        return -1;
    }
    using fn = int (*)(const char *, const char *);
    static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "link"));
    return real(from, to);
}

namespace {

std::string temp_root(const char *prefix) {
    std::string tmpl = kv_temp_template(prefix);
    // mkdtemp writes the final name into tmpl itself, so tmpl is the created folder. An empty
    // string means failure, which callers must check before building paths on it.
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

void write_text(const std::string &path, const std::string &text) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a client reads it.
    std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> temp_uploads(const std::string &dir) {
    std::set<std::string> names;
    for (const std::string &n : folder_names(dir))
        if (n.rfind(".upload-", 0) == 0) names.insert(n);
    return names;
}

TEST_F(LibraryServer, NetworkShareUploadsNeverReplaceAFile) {
    start_server();
    ASSERT_GE(port, 8000);
    // Kept beside the media folder, not in it, so the source file does not show up among the
    // uploads.
    std::string body = media + "/../body.bin";
    write_text(body, "the new recording");
    write_text(media + "/clip.mov", "an earlier recording");
    for (int mode : {1, 2}) {
        g_share_mode = mode;
        g_links_tried = 0;
        // The second upload of a mode must also step past the name the first one took. Mode 1
        // makes "clip (1)" and "clip (2)", mode 2 goes on with (3) and (4).
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(curl_status("-T " + kv_shell_quote(body) + " " +
                                  url("/.ambervox/incoming-medias/clip.mov")),
                      "201")
                << "mode " << mode;
        EXPECT_GT(g_links_tried.load(), 0) << "the fallback was not taken in mode " << mode;
    }
    // The mode is global to the process, so later tests would inherit it. The loop uses EXPECT,
    // not ASSERT, so a failed upload still reaches this reset.
    g_share_mode = 0;
    EXPECT_EQ(file_text(media + "/clip.mov"), "an earlier recording");
    for (const char *name : {"clip (1).mov", "clip (2).mov", "clip (3).mov", "clip (4).mov"})
        EXPECT_EQ(file_text(media + "/" + name), "the new recording") << name;
    EXPECT_EQ(folder_names(in_progress), std::set<std::string>{});
    unlink(body.c_str());
}

TEST_F(LibraryServer, MediaFolderRemovedWhileRunningIsMadeAgainByTheNextUpload) {
    start_server();
    ASSERT_GE(port, 8000);
    // Cut from the path instead of written as media + "/..", which would no longer resolve once
    // the media folder is removed.
    std::string body = media.substr(0, media.rfind('/')) + "/body.bin";
    write_text(body, "after the folder was gone");
    ASSERT_EQ(std::system(("rm -rf " + kv_shell_quote(media)).c_str()), 0);
    EXPECT_EQ(curl_status("-T " + kv_shell_quote(body) + " " +
                          url("/.ambervox/incoming-medias/again.mov")),
              "201");
    EXPECT_EQ(file_text(media + "/again.mov"), "after the folder was gone");
    unlink(body.c_str());
    // The library's watch went with the old folder: watch the new one, for
    // the tests that follow in this process.
    mlib_set_auto_detection_enabled(lib, false);
    mlib_set_auto_detection_enabled(lib, true);
}

TEST_F(LibraryServer, UploadsCrossToAMediaFolderOnAnotherFileSystem) {
    // The results of both mkdir calls are ignored because the folders may exist already. The mount
    // below needs its target to be there.
    mkdir(media.c_str(), 0700);
    mkdir(in_progress.c_str(), 0700);
    // "In progress" on a volume of its own (needs the right to mount).
    if (mount("tmpfs", in_progress.c_str(), "tmpfs", 0, "size=16m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    struct Unmount {
        std::string path;
        // Runs on every way out after a successful mount, a failed ASSERT included, and before
        // TearDown empties the folder. MNT_DETACH detaches the volume even if a server still has
        // files open on it.
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{in_progress};
    start_server();
    ASSERT_GE(port, 8000);
    std::string root = media.substr(0, media.rfind('/'));
    // Empty, smaller than a piece of the copy, and several pieces long.
    const std::pair<const char *, size_t> cases[] = {
        {"empty.bin", 0}, {"small.mov", 1000}, {"large.mov", (3u << 20) + 7}};
    for (const auto &c : cases) {
        std::string body = root + "/body-" + c.first;
        std::string data(c.second, '\0');
        // The i / 251 term keeps blocks from looking alike, so a piece copied twice or to the
        // wrong place is noticed. Byte 0 is 0, but byte 65536 is 5: 65536 * 7 ends in a zero byte,
        // and 65536 / 251 = 261, which is 5 in the low byte.
        for (size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        write_text(body, data);
        EXPECT_EQ(curl_status("-T " + kv_shell_quote(body) + " " +
                              url(std::string("/.ambervox/incoming-medias/") + c.first)),
                  "201")
            << c.first;
        std::string stored = file_text(media + "/" + c.first);
        EXPECT_EQ(stored.size(), data.size()) << c.first;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(stored == data) << c.first << " differs";
        unlink(body.c_str());
    }
    // Neither the temporary file nor its copy is left, and the library
    // holds the uploads alone.
    EXPECT_EQ(folder_names(in_progress), std::set<std::string>{});
    EXPECT_EQ(folder_names(media),
              (std::set<std::string>{"In progress", "empty.bin", "small.mov", "large.mov"}));
    // The library takes in new files in the background, so its contents are looked at only once it
    // is idle.
    ASSERT_TRUE(wait_idle());
    for (const auto &c : cases)
        EXPECT_TRUE(in_library(c.first)) << c.first;
    int entries = 0;
    mlib_list_media(
        lib, [](_flib_entry *, void *n) { return ++*static_cast<int *>(n), 0; }, &entries);
    EXPECT_EQ(entries, 3);
    // Stopped here and not left to TearDown, which runs only after the volume has been unmounted.
    stop_server();
}

TEST_F(LibraryServer, StartRemovesOnlyTheTemporaryUploadsNoUploadHolds) {
    mkdir(media.c_str(), 0700);
    mkdir(in_progress.c_str(), 0700);
    write_text(in_progress + "/.upload-Left01", "partial");
    write_text(in_progress + "/.upload-Live01", "being written");
    write_text(in_progress + "/export.mov", "an export being written");
    write_text(media + "/clip.mov", "published");
    write_text(media + "/.upload-copy-Left01", "a copy across file systems, cut short");
    // A live upload of another server holds its file's lock.
    int live = open((in_progress + "/.upload-Live01").c_str(), O_RDWR | O_CLOEXEC);
    // A flock belongs to the open file description, not to the process. A server in this same
    // process that opens the file anew therefore still meets the lock, which lasts until
    // close(live).
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    start_server();
    ASSERT_GE(port, 8000);
    // Looked at without waiting, so the cleanup must be finished when the start returns. Left01
    // has no lock and goes, Live01 is locked and stays, and export.mov lacks the temporary prefix
    // and stays.
    EXPECT_EQ(folder_names(in_progress), (std::set<std::string>{".upload-Live01", "export.mov"}));
    EXPECT_EQ(folder_names(media), (std::set<std::string>{"In progress", "clip.mov"}));
    EXPECT_EQ(file_text(media + "/clip.mov"), "published");
    close(live);
}

// The library server in a child process on a media folder of its own.
class ChildServer {
  public:
    explicit ChildServer(const std::string &media) : media_(media) {}
    // Ends the process when a failed ASSERT leaves a test early, so it does not keep its port or a
    // mounted volume in use.
    ~ChildServer() { kill_now(); }
    // Starts the program and polls for the port number it writes to a file. False means it could
    // not be spawned, exited early or wrote no port within 120 s; in the last case it still runs
    // until kill_now.
    bool start() {
        std::string port_file = media_ + "/../port";
        // A port file left by an earlier start would be read at once, giving the old port before
        // the new process is ready.
        unlink(port_file.c_str());
        const char *bin = getenv("KV_BINARY_DIR");
        std::string program = std::string(bin ? bin : ".") + "/core/media/http/media_http_serve";
        std::vector<std::string> env_text;
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "KELVORAN_MEDIA_DIR=", 19) != 0) env_text.push_back(*e);
        env_text.push_back("KELVORAN_MEDIA_DIR=" + media_);
        // Filled only after env_text is complete, because growing that vector could move the
        // strings and leave these pointers dangling.
        std::vector<char *> envp;
        for (std::string &t : env_text)
            envp.push_back(t.data());
        envp.push_back(nullptr);
        char *argv[] = {program.data(), port_file.data(), nullptr};
        if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
            return false;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream f(port_file);
            // A missing or empty file fails the extraction, and the loop tries again.
            if (f >> port_) return true;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // waitpid has already reaped the child, so its number may be reused; clearing it
                // keeps kill_now from signalling a stranger.
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void kill_now() {
        if (pid_ <= 0) return;
        // SIGKILL cannot be caught, so the server gets no chance to tidy up. The wait that follows
        // ensures the process is gone, and its locks with it, before a restart.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    int port() const { return port_; }

  private:
    std::string media_;
    pid_t pid_ = -1;
    int port_ = -1;
};

std::string device_at(int port, const std::string &args, int *status = nullptr) {
    return run_beside_main(LibraryServer::device_command(port, args), status);
}

TEST(ServerProcess, KilledMidUploadLeavesNothingAfterTheRestart) {
    // These tests do not use the fixture, so they take the machine-wide port lock themselves.
    KvMachineLock ports_lock{"http-ports"};
    ASSERT_TRUE(ports_lock.held());
    std::string root = temp_root("kv-http-kill-");
    ASSERT_FALSE(root.empty());
    std::string media = root + "/media", in_progress = media + "/In progress";
    ChildServer child(media);
    ASSERT_TRUE(child.start());
    std::string body = root + "/earlier.bin";
    write_text(body, "an earlier recording");
    EXPECT_EQ(kv_run_capture("curl -sS -o /dev/null -w '%{http_code}' -T " + kv_shell_quote(body) +
                             " http://127.0.0.1:" + std::to_string(child.port()) +
                             "/.ambervox/incoming-medias/earlier.mov"),
              "201");

    // An upload that has sent 300000 of its 1000000 bytes when the process dies.
    std::string held;
    // The device blocks until its connection closes, so it needs its own thread. Its output in
    // held is read only after the join.
    std::thread device([&] {
        held = kv_run_capture(
            LibraryServer::device_command(child.port(), "hold partial.mov 1000000 300000"));
    });
    auto received = [&] {
        for (const std::string &n : temp_uploads(in_progress)) {
            std::ifstream f(in_progress + "/" + n, std::ios::binary);
            // Offset 299999 is the last of the 300000 bytes sent. A shorter file gives end of file
            // here and a gap would read as zero, so 'h' shows that the data has reached the file.
            f.seekg(299999);
            if (f.get() == 'h') return true;
        }
        return false;
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!received() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(received());
    child.kill_now();
    device.join();
    EXPECT_EQ(held, "sent\nclosed\n");
    // Without a partial file at this point, the empty folder after the restart would prove
    // nothing.
    EXPECT_EQ(temp_uploads(in_progress).size(), 1u) << "the kill left no partial file to clean";

    ASSERT_TRUE(child.start());
    EXPECT_EQ(folder_names(in_progress), std::set<std::string>{});
    EXPECT_EQ(file_text(media + "/earlier.mov"), "an earlier recording");
    EXPECT_EQ(folder_names(media), (std::set<std::string>{"In progress", "earlier.mov"}));
    int rc;
    std::string names =
        run_beside_main(LibraryServer::device_command(child.port(), "list") +
                            " | python3 -c 'import json,sys; print([d[\"name\"] for d in "
                            "json.load(sys.stdin)])'",
                        &rc);
    EXPECT_EQ(names, "['earlier.mov']\n");
    child.kill_now();
    EXPECT_EQ(std::system(("rm -rf " + kv_shell_quote(root)).c_str()), 0);
}

TEST(ServerProcess, OfTwoUploadsThatDoNotBothFitOneIsStoredAndOneRefusedAtOnce) {
    KvMachineLock ports_lock{"http-ports"};
    ASSERT_TRUE(ports_lock.held());
    std::string root = temp_root("kv-http-space-");
    ASSERT_FALSE(root.empty());
    std::string media = root + "/media";
    mkdir(media.c_str(), 0700);
    // A small volume of its own (needs the right to mount).
    if (mount("tmpfs", media.c_str(), "tmpfs", 0, "size=64m,mode=0700") != 0) {
        rmdir(media.c_str());
        rmdir(root.c_str());
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << strerror(errno);
    }
    {
        // The inner scope ends the server before the umount below, which fails while a process
        // still uses the volume.
        ChildServer child(media);
        ASSERT_TRUE(child.start());
        // 40 MiB each in 64 MiB, both asking at the same moment: the space is
        // checked and reserved for one at a time, so exactly one goes on.
        for (int round = 0; round < 5; round++) {
            std::string out =
                device_at(child.port(), "space-race first.bin second.bin 41943040");
            // The expected outputs name the stored upload first, so the text before the first
            // colon is the winner.
            std::string winner = out.substr(0, out.find(':'));
            EXPECT_TRUE(out == "first.bin:201 second.bin:413\n" ||
                        out == "second.bin:201 first.bin:413\n")
                << "round " << round << ": " << out;
            struct stat st;
            std::string loser = winner == "first.bin" ? "second.bin" : "first.bin";
            ASSERT_EQ(stat((media + "/" + winner).c_str(), &st), 0) << out;
            EXPECT_EQ(st.st_size, 41943040);
            EXPECT_NE(stat((media + "/" + loser).c_str(), &st), 0);
            EXPECT_EQ(folder_names(media + "/In progress"), std::set<std::string>{});
            // Frees the volume for the next round. With 40 of 64 MiB still taken, neither upload
            // would fit.
            unlink((media + "/" + winner).c_str());
        }
    }
    EXPECT_EQ(umount(media.c_str()), 0);
    EXPECT_EQ(std::system(("rm -rf " + kv_shell_quote(root)).c_str()), 0);
}

TEST(ServerProcess, UploadTooLargeForTheMediaFolderAcrossFileSystemsIsRefusedAndLeavesNothing) {
    KvMachineLock ports_lock{"http-ports"};
    ASSERT_TRUE(ports_lock.held());
    std::string root = temp_root("kv-http-cross-");
    ASSERT_FALSE(root.empty());
    std::string media = root + "/media", in_progress = media + "/In progress";
    mkdir(media.c_str(), 0700);
    // A media folder of 4 MiB with an "In progress" of 16 MiB inside it.
    if (mount("tmpfs", media.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0) {
        rmdir(media.c_str());
        rmdir(root.c_str());
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    }
    // Made after the outer mount, which would hide a folder created underneath it earlier.
    mkdir(in_progress.c_str(), 0700);
    ASSERT_EQ(mount("tmpfs", in_progress.c_str(), "tmpfs", 0, "size=16m,mode=0700"), 0);
    {
        ChildServer child(media);
        ASSERT_TRUE(child.start());
        std::string big = root + "/big.bin", small = root + "/small.bin";
        // 6 MiB fits the 16 MiB of "In progress" but not the 4 MiB media folder; the 1 MiB file
        // fits both.
        write_text(big, std::string(6 << 20, 'b'));
        write_text(small, std::string(1 << 20, 's'));
        std::string put = "curl -sS -o /dev/null -w '%{http_code}' -T ";
        std::string at = " http://127.0.0.1:" + std::to_string(child.port()) +
                         "/.ambervox/incoming-medias/";
        // Received whole in "In progress", then refused: the media folder
        // cannot hold its copy. The next one fits.
        EXPECT_EQ(kv_run_capture(put + kv_shell_quote(big) + at + "big.bin"), "413");
        // Also shows that the refused upload left no partial copy using up the media folder's
        // space.
        EXPECT_EQ(kv_run_capture(put + kv_shell_quote(small) + at + "small.bin"), "201");
        EXPECT_EQ(folder_names(in_progress), std::set<std::string>{});
        EXPECT_EQ(folder_names(media), (std::set<std::string>{"In progress", "small.bin"}));
        EXPECT_EQ(file_text(media + "/small.bin"), std::string(1 << 20, 's'));
        std::string names = kv_run_capture(
            LibraryServer::device_command(child.port(), "list") +
            " | python3 -c 'import json,sys; print([d[\"name\"] for d in json.load(sys.stdin)])'");
        EXPECT_EQ(names, "['small.bin']\n");
    }
    // The inner volume goes first, since the outer one is busy while something is mounted inside
    // it.
    EXPECT_EQ(umount(in_progress.c_str()), 0);
    EXPECT_EQ(umount(media.c_str()), 0);
    EXPECT_EQ(std::system(("rm -rf " + kv_shell_quote(root)).c_str()), 0);
}

} // namespace
