// The intake road end to end: files land in a real media folder, the folder
// watch rescans, each new file is read once it is stable, and the delegates
// hear about groups and media in order.
#include "mlib.h"
#include "kv_temp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "cwutil_file.h"
#include "pbase_file_type.h"
#include "kv_library_fixture.h"
#include "pdispatch.h"

extern char **environ;

namespace {

using V = std::vector<std::string>;

std::string str(const char *s) {
    return s ? s : "(null)";
}

struct Seen {
    std::string mid, gid;
    int32_t type, angle, count;
};

// Records the notifications and, for each added entry, what it held then.
struct Recorder {
    _mlib_delegate d{};
    V events;
    std::map<std::string, Seen> added;
    Recorder() {
        d.context = this;
        d.add_media = [](void *c, const _mlib_media *e) {
            auto *r = static_cast<Recorder *>(c);
            std::string name = cwu_path_basename(e->z.path);
            r->events.push_back("add_media " + name);
            r->added[name] = {str(e->mid), str(e->gid), e->type, e->angle, e->media_count};
        };
        d.remove_media = [](void *c, const _mlib_media *e) {
            static_cast<Recorder *>(c)->events.push_back(std::string("remove_media ") +
                                                         cwu_path_basename(e->z.path));
        };
        d.add_group = [](void *c, const _mlib_media *e) {
            static_cast<Recorder *>(c)->events.push_back(std::string("add_group ") +
                                                         cwu_path_basename(e->z.path));
        };
        d.remove_group = [](void *c, const _mlib_media *e) {
            static_cast<Recorder *>(c)->events.push_back(std::string("remove_group ") +
                                                         cwu_path_basename(e->z.path));
        };
        d.rename_group = [](void *c, const _mlib_media *a, const _mlib_media *b) {
            static_cast<Recorder *>(c)->events.push_back(std::string("rename_group ") +
                                                         cwu_path_basename(a->z.path) + " " +
                                                         cwu_path_basename(b->z.path));
        };
    }
    size_t count(const std::string &prefix) const {
        size_t n = 0;
        for (auto &e : events)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }
    long index(const std::string &event) const {
        for (size_t i = 0; i < events.size(); i++)
            if (events[i] == event) return long(i);
        return -1;
    }
};

struct Intake {
    std::string root, dir, staging;
    _mlib *lib;
    Recorder rec;
    Intake() {
        std::string tmpl_text = kv_temp_template("kv-intake-");
        char *tmpl = tmpl_text.data();
        if (mkdtemp(tmpl) != nullptr) root = tmpl;
        EXPECT_FALSE(root.empty()) << "mkdtemp " << tmpl_text;
        // The program's media folder, emptied: the library finds it once per
        // process.
        dir = kv_fresh_media_dir();
        staging = root + "/staging";
        mkdir(staging.c_str(), 0700);
        lib = mlib_create();
        // As at start-up: register, watch, rescan.
        mlib_add_delegate(lib, &rec.d, true);
        mlib_set_auto_detection_enabled(lib, true);
        mlib_rescan(lib);
    }
    ~Intake() {
        mlib_set_auto_detection_enabled(lib, false);
        pdispatch_main_run_until([&] { return !mlib_is_processing(lib); }, 20000);
        mlib_remove_delegate(lib, &rec.d, false);
        cwu_obj_release(lib);
        if (!root.empty()) std::system(("rm -rf " + fixture::quote(root)).c_str());
        kv_fresh_media_dir();
    }
    // Moves a finished staging file into the media folder, as a copy tool
    // that writes elsewhere first does.
    void land(const std::string &name) {
        ASSERT_EQ(rename((staging + "/" + name).c_str(), (dir + "/" + name).c_str()), 0) << name;
    }
    std::string staged(const std::string &name) const { return staging + "/" + name; }
    bool wait_for(size_t adds, int timeout_ms = 30000) {
        return pdispatch_main_run_until(
            [&] { return rec.count("add_media ") >= adds && !mlib_is_processing(lib); },
            timeout_ms);
    }
};

TEST(IntakeRoad, FilesLandingInTheFolderBecomeGroupedEntries) {
    Intake in;
    ASSERT_NE(in.lib, nullptr);
    ASSERT_TRUE(mlib_is_auto_detection_enabled(in.lib));
    ASSERT_TRUE(fixture::make(
        in.staged("#cam%201.caf"), "caf",
        {"AmberVox Group ID=session-1", "AmberVox Channel=1", "AmberVox Media Type=live"}));
    ASSERT_TRUE(fixture::make(in.staged("still.jpg"), "jpeg", {"mid=still-mid"}));
    std::ofstream(in.staged("#broken%20clip.mov")) << "not a movie";
    std::ofstream(in.staged("#lnk.qvlink"))
        << "<qvlink><target url=\"http://peer/clip\"/><origin host=\"peer\"/></qvlink>";
    std::ofstream(in.staged("session.qvjrnl"))
        << "<qvjrnl version=\"2.0\"><meta><gid value=\"session-1\"/></meta>"
           "<mstart/><mstart live=\"false\"/></qvjrnl>";
    mkdir(in.staged("#rec%2F1.qvvideo").c_str(), 0700);
    mkdir(in.staged("#rec%2F1.qvvideo/cam1").c_str(), 0700);
    std::ofstream(in.staged("#rec%2F1.qvvideo/info.json"))
        << "{\"tracks\": [{\"name\": \"cam1\", \"codec\": \"avc\"}]}";
    std::ofstream(in.staged("#rec%2F1.qvvideo/metadata.json"))
        << "{\"com.ambervox.group-id\": \"session-1\", \"com.ambervox.angle\": \"3\"}";
    mkdir(in.staged("#bare.qvaudio").c_str(), 0700);
    ASSERT_TRUE(
        fixture::make(in.staged("#name.mov"), "movie",
                      {"key.com.ambervox.media-id=key-mid", "key.com.ambervox.group-id=session-1",
                       "key.com.ambervox.channel=3", "mid=xmp-mid"}));

    // The first media of the session, then the rest, then its journal.
    in.land("#cam%201.caf");
    ASSERT_TRUE(in.wait_for(1));
    EXPECT_EQ(in.rec.events, (V{"add_group #cam%201.caf", "add_media #cam%201.caf"}));
    for (const char *name : {"still.jpg", "#broken%20clip.mov", "#lnk.qvlink", "#rec%2F1.qvvideo",
                             "#name.mov", "#bare.qvaudio"})
        in.land(name);
    ASSERT_TRUE(in.wait_for(7));
    in.land("session.qvjrnl");
    ASSERT_TRUE(in.wait_for(8));

    auto &a = in.rec.added;
    ASSERT_EQ(a.size(), 8u);
    // A recording directory gives its metadata.json; one without info.json
    // keeps the mid of its name.
    EXPECT_EQ(a["#rec%2F1.qvvideo"].gid, "session-1");
    EXPECT_EQ(a["#rec%2F1.qvvideo"].angle, 3);
    EXPECT_EQ(a["#bare.qvaudio"].mid, "bare");
    EXPECT_EQ(a["#bare.qvaudio"].type, 0);
    EXPECT_EQ(a["#name.mov"].mid, "xmp-mid");
    EXPECT_EQ(a["#name.mov"].gid, "session-1");
    EXPECT_EQ(a["#name.mov"].angle, 4);
    EXPECT_EQ(a["#cam%201.caf"].mid, "cam 1");
    EXPECT_EQ(a["#cam%201.caf"].gid, "session-1");
    EXPECT_EQ(a["#cam%201.caf"].type, 10);
    EXPECT_EQ(a["#cam%201.caf"].angle, 2);
    EXPECT_EQ(a["still.jpg"].mid, "still-mid");
    EXPECT_EQ(a["still.jpg"].type, 4);
    EXPECT_EQ(a["#broken%20clip.mov"].mid, "broken clip");
    EXPECT_EQ(a["#broken%20clip.mov"].type, 0);
    EXPECT_EQ(a["#lnk.qvlink"].mid, "lnk");
    EXPECT_EQ(a["#lnk.qvlink"].type, 14);
    EXPECT_EQ(a["#rec%2F1.qvvideo"].mid, "rec/1");
    EXPECT_EQ(a["session.qvjrnl"].mid, "session-1");
    EXPECT_EQ(a["session.qvjrnl"].type, 8);
    EXPECT_EQ(a["session.qvjrnl"].count, 1);

    // The journal took the group over before its own media notification.
    long rename = in.rec.index("rename_group #cam%201.caf session.qvjrnl");
    ASSERT_GE(rename, 0);
    EXPECT_EQ(in.rec.index("add_media session.qvjrnl"), rename + 1);
    EXPECT_EQ(in.rec.count("add_group "), 1u);
    EXPECT_TRUE(mlib_media_with_path(in.lib, (in.dir + "/session.qvjrnl").c_str())->group_leader);

    // Deleting a file is noticed by the watch as well.
    in.rec.events.clear();
    unlink((in.dir + "/still.jpg").c_str());
    ASSERT_TRUE(pdispatch_main_run_until([&] { return !in.rec.events.empty(); }, 10000));
    EXPECT_EQ(in.rec.events, (V{"remove_media still.jpg"}));
}

// A journal written slowly by another process, its gid at the very end: read
// any earlier and it would be dropped for good (no gid). It must become one
// entry, read once, complete.
TEST(IntakeRoad, FileCopiedInSlowlyIsReadOnceComplete) {
    Intake in;
    std::string text = "<qvjrnl version=\"2.0\">";
    for (int i = 0; i < 40; i++)
        text += "<mstart live=\"" + std::string(i % 4 == 0 ? "false" : "true") + "\"/>\n";
    text += "<gid value=\"slow-session\"/></qvjrnl>\n";
    std::ofstream(in.staged("source.qvjrnl")) << text;
    std::string target = in.dir + "/slow.qvjrnl";
    std::string script = "import sys,time\n"
                         "d=open(sys.argv[1],'rb').read()\n"
                         "f=open(sys.argv[2],'wb')\n"
                         "n=8\n"
                         "for i in range(n):\n"
                         "    f.write(d[i*len(d)//n:(i+1)*len(d)//n]); f.flush()\n"
                         "    time.sleep(0.25)\n"
                         "f.close()\n";
    std::vector<std::string> args = {"python3", "-c", script, in.staged("source.qvjrnl"), target};
    std::vector<char *> argv;
    for (auto &s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_TRUE(in.wait_for(1));
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
    // Any later read would show up as another notification.
    pdispatch_main_run_until([] { return false; }, 1500);
    EXPECT_EQ(in.rec.events, (V{"add_group slow.qvjrnl", "add_media slow.qvjrnl"}));
    EXPECT_EQ(in.rec.added["slow.qvjrnl"].gid, "slow-session");
    EXPECT_EQ(in.rec.added["slow.qvjrnl"].count, 30);
}

// A movie found by a rescan is read at its first check, busy or not: the
// check opens it once, and its busy mark is still seen (and said) through
// that open, before the same open reads the movie's keys.
TEST(IntakeRoad, RescanReadsABusyMovieAtOnceAndSaysItIsBusy) {
    // The library takes its media folder once per process: the program's
    // own, emptied for this test.
    const std::string dir = kv_fresh_media_dir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/#busy.mov";
    ASSERT_TRUE(fixture::make(
        path, "movie", {"key.com.ambervox.media-id=busy-mid", "key.com.ambervox.channel=1"}));
    if (setxattr(path.c_str(), PBASE_FILE_TYPE_XATTR, "bzy ", 4, 0) != 0)
        GTEST_SKIP() << "no extended attributes on this file system";
    testing::internal::CaptureStderr();
    _mlib *lib = mlib_create();
    Recorder rec;
    mlib_add_delegate(lib, &rec.d, false);
    mlib_rescan(lib);
    EXPECT_TRUE(pdispatch_main_run_until(
        [&] { return rec.count("add_media ") >= 1 && !mlib_is_processing(lib); }, 20000));
    const std::string out = testing::internal::GetCapturedStderr();
    mlib_remove_delegate(lib, &rec.d, false);
    cwu_obj_release(lib);
    EXPECT_EQ(rec.added["#busy.mov"].mid, "busy-mid");
    EXPECT_EQ(rec.added["#busy.mov"].angle, 2);
    EXPECT_NE(out.find("busy=1 fn=#busy.mov"), std::string::npos) << out;
}

} // namespace
