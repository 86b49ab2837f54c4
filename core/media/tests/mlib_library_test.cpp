// The media library over a real temporary media folder: entries, groups and
// the order in which delegates hear about them.
#include "mlib.h"
#include "kv_temp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cwutil_file.h"
#include "kv_library_fixture.h"
#include "pdispatch.h"

namespace {

// Returned by value as a string, so a recorded event stays readable after the library has freed
// the entry it came from.
std::string base(const _mlib_media *e) {
    return cwu_path_basename(e->z.path);
}

// A delegate that writes down every call as "call name [name]".
struct Recorder {
    // Value-initialised, so a callback the constructor does not set stays null instead of holding
    // garbage.
    _mlib_delegate d{};
    std::vector<std::string> events;
    std::function<void(const std::string &)> hook; // runs after each event

    Recorder() {
        // The library gets this object's address through the context. A registered Recorder must
        // therefore stay where it is and be unregistered before it goes out of scope.
        d.context = this;
        // These lambdas capture nothing, which lets them convert to plain C function pointers. The
        // recorder comes back in through the context argument and self().
        d.add_media = [](void *c, const _mlib_media *e) { self(c)->note("add_media " + base(e)); };
        d.remove_media = [](void *c, const _mlib_media *e) {
            self(c)->note("remove_media " + base(e));
        };
        d.add_group = [](void *c, const _mlib_media *e) { self(c)->note("add_group " + base(e)); };
        d.remove_group = [](void *c, const _mlib_media *e) {
            self(c)->note("remove_group " + base(e));
        };
        d.rename_group = [](void *c, const _mlib_media *a, const _mlib_media *b) {
            self(c)->note("rename_group " + base(a) + " " + base(b));
        };
    }
    static Recorder *self(void *c) { return static_cast<Recorder *>(c); }
    // The event is stored before the hook runs, so a hook that unregisters its own delegate still
    // leaves the event that triggered it in the list. Hooks call back into the library from inside
    // a notification.
    void note(const std::string &event) {
        events.push_back(event);
        if (hook) hook(event);
    }
    // Empties the list as it returns it, so each expectation covers just what was heard since the
    // previous take().
    std::vector<std::string> take() {
        auto out = events;
        events.clear();
        return out;
    }
};

using V = std::vector<std::string>;

// A library on the program's media folder, emptied for the test (the media
// folder is found once per process).
struct Library {
    std::string dir;
    _mlib *lib = nullptr;
    Library() {
        dir = kv_fresh_media_dir();
        EXPECT_FALSE(dir.empty());
        lib = mlib_create();
    }
    // Work still in flight is given time to end before the reference is dropped, since it runs on
    // the main queue that settle() drives. Emptying the folder afterwards keeps this test's files
    // out of the next one.
    ~Library() {
        if (lib) {
            settle();
            cwu_obj_release(lib);
        }
        kv_fresh_media_dir();
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    // Runs the main dispatch queue on this thread until the library reports no more processing.
    // Without it the results of a rescan would not have been delivered yet; a false result means
    // the time ran out first.
    bool settle(int timeout_ms = 20000) {
        return pdispatch_main_run_until([&] { return !mlib_is_processing(lib); }, timeout_ms);
    }
    // The assertion leaves this helper, not the calling test: after a timeout the test is marked
    // failed but carries on with its next line.
    void rescan() {
        mlib_rescan(lib);
        ASSERT_TRUE(settle());
    }
    // The stream is a temporary, closed at the end of the statement, so the journal is complete on
    // disk before a rescan can see it. Writing to a name that exists replaces its content in
    // place.
    void journal(const std::string &name, const std::string &gid) {
        std::ofstream(path(name)) << "<qvjrnl version=\"2.0\"><gid value=\"" << gid
                                  << "\"/><mstart/></qvjrnl>";
    }
    // With an empty mid the Media ID tag is left out altogether, so the mid must come from
    // elsewhere, such as the file name. An empty gid still writes its tag, with no value.
    void caf(const std::string &name, const std::string &gid, const std::string &mid = "") {
        // Both lists are named locals because an initializer_list does not own its strings: the
        // conditional below copies just the handle, and the arrays behind it live as long as these
        // variables.
        std::initializer_list<std::string> with_mid = {"AmberVox Group ID=" + gid,
                                                       "AmberVox Media ID=" + mid};
        std::initializer_list<std::string> without = {"AmberVox Group ID=" + gid};
        ASSERT_TRUE(fixture::make(path(name), "caf", mid.empty() ? without : with_mid));
    }
    // Gives null for a path the library has no entry for. Tests also compare the pointer itself,
    // to tell a kept entry from one that was dropped and read again.
    const _mlib_media *entry(const std::string &name) {
        return mlib_media_with_path(lib, path(name).c_str());
    }
    // Lists entries in the library's own order, which for files found by the same rescan follows
    // no order a test should count on; sort before comparing several names.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        mlib_list_media(
            lib,
            [](_flib_entry *e, void *ctx) {
                static_cast<std::vector<std::string> *>(ctx)->push_back(cwu_path_basename(e->path));
                return 0;
            },
            &out);
        return out;
    }
};

// Follows one group from its first member to its last. Files are added with a rescan in between
// because the order of arrival decides who leads: a.caf leads as the first entry, j.qvjrnl takes
// over as a journal, then the lead falls back to a.caf, b.caf and c.caf in turn.
TEST(MediaLibrary, FirstEntryLeadsAndJournalTakesOver) {
    Library L;
    ASSERT_NE(L.lib, nullptr);
    Recorder r;
    mlib_add_delegate(L.lib, &r.d, true);
    L.caf("a.caf", "G");
    L.rescan();
    EXPECT_EQ(r.take(), (V{"add_group a.caf", "add_media a.caf"}));
    L.caf("b.caf", "G");
    L.rescan();
    EXPECT_EQ(r.take(), (V{"add_media b.caf"}));
    ASSERT_NE(L.entry("a.caf"), nullptr);
    EXPECT_TRUE(L.entry("a.caf")->group_leader);
    ASSERT_NE(L.entry("b.caf"), nullptr);
    EXPECT_FALSE(L.entry("b.caf")->group_leader);

    L.journal("j.qvjrnl", "G");
    L.rescan();
    EXPECT_EQ(r.take(), (V{"rename_group a.caf j.qvjrnl", "add_media j.qvjrnl"}));
    ASSERT_NE(L.entry("j.qvjrnl"), nullptr);
    EXPECT_TRUE(L.entry("j.qvjrnl")->group_leader);
    ASSERT_NE(L.entry("a.caf"), nullptr);
    EXPECT_FALSE(L.entry("a.caf")->group_leader);
    // The journal has no mid of its own and is found under its gid.
    EXPECT_EQ(mlib_media_with_mid(L.lib, "G"), L.entry("j.qvjrnl"));

    // A movie of a group whose journal is there does not change the leader.
    L.caf("c.caf", "G");
    L.rescan();
    EXPECT_EQ(r.take(), (V{"add_media c.caf"}));

    // Removing the leading journal makes the first remaining entry leader.
    unlink(L.path("j.qvjrnl").c_str());
    L.rescan();
    // The removal is reported before the rename, so the first name in rename_group is an entry the
    // delegate has already seen go.
    EXPECT_EQ(r.take(), (V{"remove_media j.qvjrnl", "rename_group j.qvjrnl a.caf"}));
    ASSERT_NE(L.entry("a.caf"), nullptr);
    EXPECT_TRUE(L.entry("a.caf")->group_leader);
    // Both files are gone before the one rescan, yet removals are handled one at a time: a.caf
    // goes first and hands the lead to b.caf, whose file no longer exists, and b.caf then hands it
    // to c.caf.
    unlink(L.path("a.caf").c_str());
    unlink(L.path("b.caf").c_str());
    L.rescan();
    EXPECT_EQ(r.take(), (V{"remove_media a.caf", "rename_group a.caf b.caf", "remove_media b.caf",
                           "rename_group b.caf c.caf"}));
    unlink(L.path("c.caf").c_str());
    L.rescan();
    // With no member left to take the lead, the group is removed instead of renamed.
    EXPECT_EQ(r.take(), (V{"remove_media c.caf", "remove_group c.caf"}));
    // Needed before the test ends: r is destroyed before L, and L's destructor still runs the main
    // queue, which could otherwise call into a dead recorder.
    mlib_remove_delegate(L.lib, &r.d, false);
}

// Among several journals the latest one leads. When it goes, the lead passes to j2, the last
// journal left, and not to a.caf, although that is the oldest entry. One rescan for each file
// fixes this order.
TEST(MediaLibrary, RemovedLeaderPassesToTheLastJournal) {
    Library L;
    L.caf("a.caf", "G");
    L.rescan();
    L.journal("j1.qvjrnl", "G");
    L.rescan();
    L.journal("j2.qvjrnl", "G");
    L.rescan();
    // j2 took the leadership from j1.
    ASSERT_NE(L.entry("j2.qvjrnl"), nullptr);
    EXPECT_TRUE(L.entry("j2.qvjrnl")->group_leader);
    L.journal("j3.qvjrnl", "G");
    L.rescan();
    ASSERT_NE(L.entry("j3.qvjrnl"), nullptr);
    ASSERT_TRUE(L.entry("j3.qvjrnl")->group_leader);
    Recorder r;
    // Registered without a replay, so the first thing it hears is the removal below.
    mlib_add_delegate(L.lib, &r.d, false);
    unlink(L.path("j3.qvjrnl").c_str());
    L.rescan();
    EXPECT_EQ(r.take(), (V{"remove_media j3.qvjrnl", "rename_group j3.qvjrnl j2.qvjrnl"}));
    mlib_remove_delegate(L.lib, &r.d, false);
}

TEST(MediaLibrary, RegistrationReplaysGroupsBeforeMedia) {
    Library L;
    L.caf("a1.caf", "A");
    L.caf("b1.caf", "B");
    L.journal("c.qvjrnl", "C");
    // An empty gid puts the file in no group, and plain.txt has none either. Five entries thus
    // make three groups (A, B and C), and the replay is 3 + 5 = 8 events.
    L.caf("x.caf", "");
    std::ofstream(L.path("plain.txt")) << "x";
    L.rescan();
    ASSERT_EQ(L.names().size(), 5u);
    Recorder r;
    mlib_add_delegate(L.lib, &r.d, true);
    V events = r.take();
    ASSERT_EQ(events.size(), 8u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(events[size_t(i)].rfind("add_group ", 0), 0u) << events[size_t(i)];
    for (int i = 3; i < 8; i++)
        EXPECT_EQ(events[size_t(i)].rfind("add_media ", 0), 0u) << events[size_t(i)];
    // Unregistering with update mirrors the replay: five remove_media first, then three
    // remove_group, so no group disappears while its media are still listed.
    mlib_remove_delegate(L.lib, &r.d, true);
    events = r.take();
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0].rfind("remove_media ", 0), 0u);
    EXPECT_EQ(events[7].rfind("remove_group ", 0), 0u);
    // Unregistered: hears nothing more.
    unlink(L.path("plain.txt").c_str());
    L.rescan();
    EXPECT_TRUE(r.take().empty());
}

// A folder counts as an entry by its extension, whatever the case; clip.mov and plain are folders
// and are passed over. Neither the journal nor the package in the in-progress folder may show up.
TEST(MediaLibrary, FoldersOnlyAsRecordingPackagesAndNeverInProgress) {
    Library L;
    mkdir(L.path("rec.QVVIDEO").c_str(), 0700);
    mkdir(L.path("rec.qvaudio").c_str(), 0700);
    mkdir(L.path("clip.mov").c_str(), 0700);
    mkdir(L.path("plain").c_str(), 0700);
    char in_progress[1024];
    ASSERT_EQ(mlib_in_progress_dir(in_progress, sizeof in_progress), 0);
    std::ofstream(std::string(in_progress) + "/up.qvjrnl") << "<qvjrnl><gid value=\"X\"/></qvjrnl>";
    mkdir((std::string(in_progress) + "/inner.qvvideo").c_str(), 0700);
    L.rescan();
    auto names = L.names();
    // Sorting is by byte value, so the upper-case QVVIDEO comes before qvaudio.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (V{"rec.QVVIDEO", "rec.qvaudio"}));
}

// Two links share the mid M and arrive in separate rescans, which makes l2 the later one. The caf
// then wins over both, with its mid taken from its name: "#M.caf" gives "M".
TEST(MediaLibrary, MidLookupPrefersMediaOverLinks) {
    Library L;
    std::ofstream(L.path("l1.qvlink"))
        << "<qvlink><mid value=\"M\"/><target url=\"http://a\"/></qvlink>";
    L.rescan();
    std::ofstream(L.path("l2.qvlink"))
        << "<qvlink><mid value=\"M\"/><target url=\"http://b\"/></qvlink>";
    L.rescan();
    EXPECT_EQ(mlib_media_with_mid(L.lib, "M"), L.entry("l2.qvlink")) << "the last link";
    L.caf("#M.caf", "G");
    L.rescan();
    EXPECT_EQ(mlib_media_with_mid(L.lib, "M"), L.entry("#M.caf"));
    EXPECT_EQ(mlib_media_with_mid(L.lib, "nope"), nullptr);
    EXPECT_EQ(mlib_media_with_mid(L.lib, nullptr), nullptr);
}

TEST(MediaLibrary, DeletingAGroupRemovesTheLeaderLast) {
    Library L;
    L.caf("a.caf", "G");
    L.rescan();
    L.journal("j.qvjrnl", "G");
    L.caf("b.caf", "G");
    L.caf("other.caf", "H");
    mkdir(L.path("rec.qvvideo").c_str(), 0700);
    std::ofstream(L.path("rec.qvvideo/info.json")) << "{}";
    L.rescan();
    Recorder r;
    mlib_add_delegate(L.lib, &r.d, false);
    EXPECT_EQ(mlib_delete_group(L.lib, "G"), 0);
    // Taken without running the queue: the deletion notifies before it returns. The four events
    // are three remove_media and one remove_group. The order of a.caf and b.caf is left open, so
    // just the last two are compared.
    V events = r.take();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2], "remove_media j.qvjrnl");
    EXPECT_EQ(events[3], "remove_group j.qvjrnl");
    EXPECT_FALSE(cwu_file_exists(L.path("a.caf").c_str()));
    EXPECT_FALSE(cwu_file_exists(L.path("j.qvjrnl").c_str()));
    EXPECT_TRUE(cwu_file_exists(L.path("other.caf").c_str()));
    // A recording package goes with its content.
    EXPECT_EQ(mlib_delete_media(L.lib, L.entry("rec.qvvideo")), 0);
    EXPECT_EQ(r.take(), (V{"remove_media rec.qvvideo"}));
    EXPECT_FALSE(cwu_file_exists(L.path("rec.qvvideo").c_str()));
    L.rescan();
    EXPECT_EQ(L.names(), (V{"other.caf"}));
    mlib_remove_delegate(L.lib, &r.d, false);
}

// Makes a path impossible to delete for this process: the immutable
// attribute for root (who may delete anything else), a read-only parent
// folder for anyone else; undone on destruction. ok tells whether it holds.
struct Undeletable {
    std::string path, parent;
    bool ok = false, flagged = false;
    explicit Undeletable(const std::string &p) : path(p), parent(p.substr(0, p.rfind('/'))) {
        // Root is not held back by permission bits, so chmod would not stop the deletion. The
        // immutable flag stops root too, but needs a file system that supports it; otherwise ok
        // stays false and the tests skip.
        if (geteuid() == 0) {
            flagged = ok = _set_immutable(true);
        } else {
            // Deleting a name needs write permission on its folder, not on the file. Mode 0500
            // takes that away but keeps reading and searching, so a rescan still works.
            ok = chmod(parent.c_str(), 0500) == 0;
        }
    }
    ~Undeletable() { undo(); }
    // May run twice, once by hand and once from the destructor; clearing ok makes the second call
    // do nothing. Tests declare this object after their Library, so the folder is writable again
    // before the Library empties it.
    void undo() {
        if (!ok) return;
        if (flagged)
            _set_immutable(false);
        else
            chmod(parent.c_str(), 0700);
        ok = false;
    }
    bool _set_immutable(bool on) {
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        // The current flags are read first so that just the immutable bit changes and the file's
        // other attributes survive.
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        close(fd);
        return done;
    }
};

// Names in the media folder that start with a dot (the library's own).
V hidden_names(const Library &L) {
    V out;
    // A folder that cannot be opened gives an empty list.
    DIR *d = opendir(L.dir.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        if (e->d_name[0] == '.' && strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            out.push_back(e->d_name);
    if (d) closedir(d);
    return out;
}

TEST(MediaLibrary, FailedDeletionKeepsTheEntryAndSaysSo) {
    Library L;
    L.caf("a.caf", "G");
    L.caf("b.caf", "G");
    L.rescan();
    // The journal comes in a later rescan than the two media, so it takes over a group that
    // already has a leader.
    L.journal("j.qvjrnl", "G");
    L.rescan();
    const _mlib_media *b = L.entry("b.caf");
    ASSERT_NE(b, nullptr);
    Undeletable stuck(L.path("b.caf"));
    if (!stuck.ok) GTEST_SKIP() << "cannot make a file undeletable here";
    Recorder r;
    mlib_add_delegate(L.lib, &r.d, false);

    testing::internal::CaptureStderr();
    EXPECT_LT(mlib_delete_media(L.lib, b), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("mlib: WARNING: not able to delete file " + L.path("b.caf")),
              std::string::npos)
        << err;
    EXPECT_EQ(r.take(), V{});
    // The same pointer, not merely an equal path: the failed deletion must leave the entry object
    // itself in place.
    EXPECT_EQ(L.entry("b.caf"), b);
    L.rescan();
    EXPECT_EQ(L.entry("b.caf"), b) << "the entry was dropped and read again";
    EXPECT_EQ(r.take(), V{});

    // The group keeps its journal while one of its media stays.
    testing::internal::CaptureStderr();
    EXPECT_LT(mlib_delete_group(L.lib, "G"), 0);
    // The text is not needed, but the capture has to be ended: gtest allows one stderr capture at
    // a time.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.take(), (V{"remove_media a.caf"}));
    EXPECT_FALSE(cwu_file_exists(L.path("a.caf").c_str()));
    ASSERT_NE(L.entry("j.qvjrnl"), nullptr);
    EXPECT_TRUE(L.entry("j.qvjrnl")->group_leader);

    stuck.undo();
    EXPECT_EQ(mlib_delete_group(L.lib, "G"), 0);
    EXPECT_EQ(r.take(),
              (V{"remove_media b.caf", "remove_media j.qvjrnl", "remove_group j.qvjrnl"}));
    L.rescan();
    EXPECT_EQ(L.names(), V{});
    mlib_remove_delegate(L.lib, &r.d, false);
}

TEST(MediaLibrary, PackageThatCannotBeDeletedWholeStaysWithWhatIsLeft) {
    Library L;
    mkdir(L.path("rec.qvvideo").c_str(), 0700);
    std::ofstream(L.path("rec.qvvideo/info.json")) << "{}";
    std::ofstream(L.path("rec.qvvideo/a.bin")) << "a";
    std::ofstream(L.path("rec.qvvideo/z.bin")) << "z";
    L.rescan();
    ASSERT_NE(L.entry("rec.qvvideo"), nullptr);
    Undeletable stuck(L.path("rec.qvvideo/z.bin"));
    if (!stuck.ok) GTEST_SKIP() << "cannot make a file undeletable here";

    testing::internal::CaptureStderr();
    EXPECT_LT(mlib_delete_media(L.lib, L.entry("rec.qvvideo")), 0);
    testing::internal::GetCapturedStderr();
    // Lets any processing started by the failed deletion finish before the entry is looked up.
    ASSERT_TRUE(L.settle());
    EXPECT_NE(L.entry("rec.qvvideo"), nullptr);
    EXPECT_TRUE(cwu_is_dir(L.path("rec.qvvideo").c_str()));
    // Just the stuck file is required to survive; whether a.bin is still there is left open.
    EXPECT_TRUE(cwu_file_exists(L.path("rec.qvvideo/z.bin").c_str()));
    EXPECT_EQ(hidden_names(L), V{}) << "a folder of the deletion was left behind";
    L.rescan();
    EXPECT_EQ(L.names(), V{"rec.qvvideo"});

    stuck.undo();
    EXPECT_EQ(mlib_delete_media(L.lib, L.entry("rec.qvvideo")), 0);
    EXPECT_FALSE(cwu_file_exists(L.path("rec.qvvideo").c_str()));
    EXPECT_EQ(hidden_names(L), V{});
    L.rescan();
    EXPECT_EQ(L.names(), V{});
}

// Delegates that leave or join while being notified: no delegate misses an
// event, none hears one twice, and none is called after it left.
TEST(MediaLibrary, DelegatesChangingDuringNotificationsMissNothing) {
    Library L;
    Recorder a, b, c, late;
    bool b_gone = false;
    a.hook = [&](const std::string &event) {
        if (event == "remove_group x.caf") {
            // The hook runs inside a's callback, and a was registered before b, so b is gone
            // before its turn for this very event. That is why b ends with three events and c with
            // four.
            mlib_remove_delegate(L.lib, &b.d, false);
            b_gone = true;
        }
        // Joins in the middle of the notification with a replay. The replay already contains
        // y.caf, so the round in progress must not deliver add_media y.caf to it again.
        if (event == "add_media y.caf") mlib_add_delegate(L.lib, &late.d, true);
    };
    b.hook = [&](const std::string &) { EXPECT_FALSE(b_gone) << "called after it left"; };
    mlib_add_delegate(L.lib, &a.d, false);
    mlib_add_delegate(L.lib, &b.d, false);
    mlib_add_delegate(L.lib, &c.d, false);

    L.caf("x.caf", "X");
    L.rescan();
    unlink(L.path("x.caf").c_str());
    L.rescan();
    EXPECT_EQ(c.take(), (V{"add_group x.caf", "add_media x.caf", "remove_media x.caf",
                           "remove_group x.caf"}));
    EXPECT_EQ(b.take(), (V{"add_group x.caf", "add_media x.caf", "remove_media x.caf"}));

    L.caf("y.caf", "Y");
    L.rescan();
    EXPECT_EQ(late.take(), (V{"add_group y.caf", "add_media y.caf"})) << "once each";
    EXPECT_EQ(c.take(), (V{"add_group y.caf", "add_media y.caf"}));
    L.caf("z.caf", "Y");
    L.rescan();
    EXPECT_EQ(late.take(), (V{"add_media z.caf"}));
    EXPECT_EQ(c.take(), (V{"add_media z.caf"}));

    // A delegate that unregisters itself does not make the next one miss it.
    Recorder self_leaving;
    self_leaving.hook = [&](const std::string &) {
        mlib_remove_delegate(L.lib, &self_leaving.d, false);
    };
    // Clears the list so that self_leaving is registered directly ahead of c. Its removal then
    // happens while c is still to be called, the case where a shifting list would skip c.
    mlib_remove_delegate(L.lib, &a.d, false);
    mlib_remove_delegate(L.lib, &c.d, false);
    mlib_remove_delegate(L.lib, &late.d, false);
    mlib_add_delegate(L.lib, &self_leaving.d, false);
    mlib_add_delegate(L.lib, &c.d, false);
    unlink(L.path("z.caf").c_str());
    L.rescan();
    // There is no rename here, because y.caf arrived first and leads group Y.
    EXPECT_EQ(self_leaving.take(), (V{"remove_media z.caf"}));
    EXPECT_EQ(c.take(), (V{"remove_media z.caf"}));
    mlib_remove_delegate(L.lib, &c.d, false);
}

// A delegate that unregisters during its own replay ends it there and is
// not registered afterwards (its record may be gone by then).
TEST(MediaLibrary, DelegateLeavingDuringItsReplayStaysOut) {
    Library L;
    L.journal("j1.qvjrnl", "G1");
    L.journal("j2.qvjrnl", "G2");
    L.rescan();
    Recorder r;
    r.hook = [&](const std::string &event) {
        if (event.rfind("add_media ", 0) == 0) mlib_remove_delegate(L.lib, &r.d, false);
    };
    mlib_add_delegate(L.lib, &r.d, true);
    V events = r.take();
    // Two add_group and the first add_media; the hook leaves there, so the second add_media is
    // never delivered.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].rfind("add_media ", 0), 0u);
    // Registration must not be completed after the replay has been cut short.
    EXPECT_EQ(L.lib->_delegate_list.count, 0);
    L.journal("j3.qvjrnl", "G3");
    L.rescan();
    EXPECT_TRUE(r.take().empty());

    // With update it is told that everything it was shown goes away.
    Recorder u;
    u.hook = [&](const std::string &event) {
        // The removal runs inside the replay and sends its own events through this same hook. They
        // start with "remove_", so the hook does not fire again. They cover all three journals and
        // groups, although just one group had been announced.
        if (event.rfind("add_group ", 0) == 0) mlib_remove_delegate(L.lib, &u.d, true);
    };
    mlib_add_delegate(L.lib, &u.d, true);
    events = u.take();
    ASSERT_EQ(events.size(), 7u); // one add_group, three remove_media, three remove_group
    EXPECT_EQ(events[1].rfind("remove_media ", 0), 0u);
    EXPECT_EQ(events[6].rfind("remove_group ", 0), 0u);
    EXPECT_EQ(L.lib->_delegate_list.count, 0);
}

TEST(MediaLibrary, RescansSkipKnownAndUnreadablePaths) {
    Library L;
    Recorder r;
    mlib_add_delegate(L.lib, &r.d, false);
    L.journal("j.qvjrnl", "G");
    // Without a gid the journal is dropped, so it appears in no event and has no entry.
    std::ofstream(L.path("bad.qvjrnl")) << "<qvjrnl><mstart/></qvjrnl>";
    L.rescan();
    EXPECT_EQ(r.take(), (V{"add_group j.qvjrnl", "add_media j.qvjrnl"}));
    L.rescan();
    EXPECT_TRUE(r.take().empty());
    // The dropped journal is not read again while it stays, even once repaired
    // in place; the known one is not read again either.
    std::ofstream(L.path("bad.qvjrnl")) << "<qvjrnl><gid value=\"B\"/></qvjrnl>";
    L.journal("j.qvjrnl", "OTHER");
    L.rescan();
    EXPECT_TRUE(r.take().empty());
    EXPECT_EQ(L.names(), (V{"j.qvjrnl"}));
    ASSERT_NE(L.entry("j.qvjrnl"), nullptr);
    // Still the gid from the first read, although the file now says OTHER.
    EXPECT_EQ(std::string(L.entry("j.qvjrnl")->gid), "G");
    // A caller that replaces the file has it read again.
    mlib_start_changing_file(L.lib, L.path("bad.qvjrnl").c_str());
    mlib_finish_changing_file(L.lib, L.path("bad.qvjrnl").c_str());
    ASSERT_TRUE(L.settle());
    EXPECT_EQ(r.take(), (V{"add_group bad.qvjrnl", "add_media bad.qvjrnl"}));
    mlib_remove_delegate(L.lib, &r.d, false);
}

} // namespace
