// The library wrapper: observers through the delegate bridge (replay, the
// order of forwarded changes, observers that go away or leave at awkward
// moments), lookups and links, and the class functions off the main thread.
#include "MediaLibraryW.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cwutil_file.h"
#include "media_folder_support.h"
#include "media_metadata.h"

namespace {

using V = std::vector<std::string>;

std::string base(const _mlib_media *e) {
    return cwu_path_basename(e->z.path);
}

// Writes down every message as "message name [name]"; the log outlives it.
class Observer : public MediaLibraryDelegateW {
  public:
    explicit Observer(std::shared_ptr<V> log = std::make_shared<V>()) : log(std::move(log)) {}
    ~Observer() override {
        if (leave_from) leave_from->removeDelegate(this, leave_with_update);
    }
    void mlibAddGroup(const _mlib_media *l) override { note("add_group " + base(l)); }
    void mlibRemoveGroup(const _mlib_media *l) override { note("remove_group " + base(l)); }
    void mlibRenameGroup(const _mlib_media *a, const _mlib_media *b) override {
        note("rename_group " + base(a) + " " + base(b));
    }
    void mlibAddMedia(const _mlib_media *m) override { note("add_media " + base(m)); }
    void mlibRemoveMedia(const _mlib_media *m) override { note("remove_media " + base(m)); }
    void mlibRenameMedia(const _mlib_media *m) override { note("rename_media " + base(m)); }

    V take() {
        V out = *log;
        log->clear();
        return out;
    }

    std::shared_ptr<V> log;
    std::function<void(const std::string &)> hook; // runs after each message
    MediaLibraryW *leave_from = nullptr;           // unregisters from its destructor
    bool leave_with_update = false;

  private:
    void note(const std::string &event) {
        log->push_back(event);
        if (hook) hook(event);
    }
};

struct Wrapped {
    media_folder folder;
    MediaLibraryW w;
    ~Wrapped() { settle(); }
    bool settle() {
        return pump_until([&] { return !w.isProcessing(); });
    }
    void rescan() {
        w.rescan();
        ASSERT_TRUE(settle());
    }
    std::string path(const std::string &name) const { return folder.path(name); }
};

// The library holds one group of two movies and a journal when an observer
// registers: the journal's group comes first, then every entry in library
// order; after that the observer hears each change as it happens.
TEST(MediaLibraryW, LateObserverGetsTheLibraryThenItsChangesInOrder) {
    Wrapped L;
    ASSERT_TRUE(L.folder.caf("a.caf", "G"));
    ASSERT_TRUE(L.folder.caf("b.caf", "G"));
    L.folder.journal("j.qvjrnl", "G");
    L.rescan();

    auto late = std::make_shared<Observer>();
    L.w.addDelegate(late, true);
    V expected = {"add_group j.qvjrnl"};
    for (const _mlib_media *m : L.w.listAllMedia())
        expected.push_back("add_media " + base(m));
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(late->take(), expected);

    // The journal goes: its group passes to a remaining movie.
    unlink(L.path("j.qvjrnl").c_str());
    L.rescan();
    std::vector<const _mlib_media *> group = L.w.listMediaInGroup("G");
    ASSERT_EQ(group.size(), 2u);
    const _mlib_media *leader = group[0]->group_leader ? group[0] : group[1];
    EXPECT_EQ(late->take(), (V{"remove_media j.qvjrnl", "rename_group j.qvjrnl " + base(leader)}));

    // A new group comes and goes; the journal coming back leads again.
    L.folder.journal("h.qvjrnl", "H");
    L.rescan();
    EXPECT_EQ(late->take(), (V{"add_group h.qvjrnl", "add_media h.qvjrnl"}));
    unlink(L.path("h.qvjrnl").c_str());
    L.rescan();
    EXPECT_EQ(late->take(), (V{"remove_media h.qvjrnl", "remove_group h.qvjrnl"}));
    L.folder.journal("j.qvjrnl", "G");
    L.rescan();
    EXPECT_EQ(late->take(),
              (V{"rename_group " + base(leader) + " j.qvjrnl", "add_media j.qvjrnl"}));

    // Unregistering with update takes everything back: media, then groups.
    L.w.removeDelegate(late.get(), true);
    V removed;
    for (const _mlib_media *m : L.w.listAllMedia())
        removed.push_back("remove_media " + base(m));
    removed.push_back("remove_group j.qvjrnl");
    EXPECT_EQ(late->take(), removed);
    L.rescan();
    EXPECT_TRUE(late->take().empty());
}

// Each of the six slots of the library's delegate record reaches its own
// message, with the entries in the order given.
TEST(MediaLibraryW, EveryLibraryCallbackReachesItsMessage) {
    Wrapped L;
    auto obs = std::make_shared<Observer>();
    L.w.addDelegate(obs, false);
    ASSERT_EQ(L.w.mlib()->_delegate_list.count, 1);
    _mlib_delegate *d = L.w.mlib()->_delegate_list.items[0];
    char pa[] = "/x/a", pb[] = "/x/b";
    _mlib_media a{}, b{};
    a.z.path = pa;
    b.z.path = pb;
    d->add_group(d->context, &a);
    d->remove_group(d->context, &b);
    d->rename_group(d->context, &a, &b);
    d->add_media(d->context, &b);
    d->remove_media(d->context, &a);
    d->rename_media(d->context, &b);
    EXPECT_EQ(obs->take(), (V{"add_group a", "remove_group b", "rename_group a b", "add_media b",
                              "remove_media a", "rename_media b"}));
}

// An observer that went away without unregistering, and one that
// unregisters from its own destructor, receive nothing more; the others
// still hear every change.
TEST(MediaLibraryW, ObserverThatIsGoneReceivesNothing) {
    Wrapped L;
    L.folder.journal("j.qvjrnl", "G");
    L.rescan();
    auto kept = std::make_shared<Observer>();
    auto dropped = std::make_shared<Observer>();
    auto leaving = std::make_shared<Observer>();
    leaving->leave_from = &L.w;
    leaving->leave_with_update = true;
    std::shared_ptr<V> dropped_log = dropped->log, leaving_log = leaving->log;
    for (auto &o : {kept, dropped, leaving})
        L.w.addDelegate(o, true);
    EXPECT_EQ(leaving_log->size(), 2u);
    dropped_log->clear();
    leaving_log->clear();

    dropped.reset();
    leaving.reset(); // unregisters with update: too late to be told
    EXPECT_TRUE(leaving_log->empty());
    kept->take();
    L.folder.journal("k.qvjrnl", "K");
    L.rescan();
    EXPECT_EQ(kept->take(), (V{"add_group k.qvjrnl", "add_media k.qvjrnl"}));
    EXPECT_TRUE(dropped_log->empty());
    EXPECT_TRUE(leaving_log->empty());
}

TEST(MediaLibraryW, RegisteringTwiceDeliversTwiceAndUnknownRemovalChangesNothing) {
    Wrapped L;
    auto twice = std::make_shared<Observer>();
    auto other = std::make_shared<Observer>();
    L.w.addDelegate(twice, false);
    L.w.addDelegate(twice, false);
    L.w.addDelegate(other, false);
    Observer never;
    L.w.removeDelegate(&never, true);
    L.w.removeDelegate(nullptr, true);
    L.folder.journal("j.qvjrnl", "G");
    L.rescan();
    EXPECT_EQ(twice->take(), (V{"add_group j.qvjrnl", "add_group j.qvjrnl", "add_media j.qvjrnl",
                                "add_media j.qvjrnl"}));
    EXPECT_EQ(other->take(), (V{"add_group j.qvjrnl", "add_media j.qvjrnl"}));

    L.w.removeDelegate(twice.get(), false); // the first registration only
    unlink(L.path("j.qvjrnl").c_str());
    L.rescan();
    EXPECT_EQ(twice->take(), (V{"remove_media j.qvjrnl", "remove_group j.qvjrnl"}));
    L.w.removeDelegate(twice.get(), false);
    L.folder.journal("k.qvjrnl", "K");
    L.rescan();
    EXPECT_TRUE(twice->take().empty());
    EXPECT_EQ(other->take().size(), 4u);
}

// An observer may unregister while the library is still replaying itself to
// it, also when the replay was put off until a running change was through;
// afterwards it is never called again.
TEST(MediaLibraryW, ObserverLeavingDuringItsOwnReplayIsNotCalledAgain) {
    Wrapped L;
    L.folder.journal("j1.qvjrnl", "G1");
    L.folder.journal("j2.qvjrnl", "G2");
    L.rescan();

    auto quick = std::make_shared<Observer>();
    quick->hook = [&](const std::string &e) {
        if (e.rfind("add_media", 0) == 0) L.w.removeDelegate(quick.get(), false);
    };
    L.w.addDelegate(quick, true);
    V got = quick->take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].rfind("add_media", 0), 0u);

    // Registered from inside a change notification: the replay runs once the
    // change is through, and the observer leaves in it.
    auto host = std::make_shared<Observer>();
    auto guest = std::make_shared<Observer>();
    guest->hook = [&](const std::string &e) {
        if (e.rfind("add_group", 0) == 0) L.w.removeDelegate(guest.get(), false);
    };
    host->hook = [&](const std::string &e) {
        if (e == "add_media j3.qvjrnl") L.w.addDelegate(guest, true);
    };
    L.w.addDelegate(host, false);
    L.folder.journal("j3.qvjrnl", "G3");
    L.rescan();
    EXPECT_EQ(guest->take().size(), 1u);

    host->hook = nullptr;
    L.folder.journal("j4.qvjrnl", "G4");
    L.rescan();
    EXPECT_TRUE(quick->take().empty());
    EXPECT_TRUE(guest->take().empty());
    EXPECT_EQ(host->take().size(), 4u); // j3's two, then j4's add_group and add_media
}

// The library outlives a wrapper that held it with others: the wrapper's
// observers are unregistered when it goes.
TEST(MediaLibraryW, LibraryOutlivingItsWrapperCallsNoBridge) {
    media_folder folder;
    _mlib *lib = mlib_create();
    ASSERT_NE(lib, nullptr);
    auto obs = std::make_shared<Observer>();
    {
        cwu_obj_retain(lib);
        MediaLibraryW w(lib);
        w.addDelegate(obs, true);
    }
    EXPECT_EQ(lib->_delegate_list.count, 0);
    folder.journal("j.qvjrnl", "G");
    mlib_rescan(lib);
    ASSERT_TRUE(pump_until([&] { return !mlib_is_processing(lib); }));
    EXPECT_NE(mlib_media_with_mid(lib, "G"), nullptr);
    EXPECT_TRUE(obs->take().empty());
    cwu_obj_release(lib);
}

TEST(MediaLibraryW, LookupsListsAndLinks) {
    Wrapped L;
    L.folder.journal("j.qvjrnl", "G");
    L.folder.journal("k.qvjrnl", "K");
    L.rescan();
    EXPECT_EQ(L.w.listAllMedia().size(), 2u);
    EXPECT_TRUE(L.w.listMediaInGroup("nobody").empty());
    std::vector<const _mlib_media *> g = L.w.listMediaInGroup("G");
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(L.w.mediaWithMID("G"), g[0]);
    EXPECT_EQ(L.w.mediaWithPath(L.path("j.qvjrnl")), g[0]);
    EXPECT_EQ(L.w.mediaWithMID("nobody"), nullptr);

    std::optional<std::string> mid = L.w.createLinkWithURL("phid:cam%201");
    ASSERT_TRUE(mid);
    EXPECT_EQ(*mid, "cam 1");
    const _mlib_media *link = L.w.mediaWithMID("cam 1");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->type, MEDIA_TYPE_LINK);
    EXPECT_EQ(base(link), "#cam%201.qvlink");
    EXPECT_EQ(L.w.createLinkWithURL("phid:cam%201"), mid);
    EXPECT_EQ(L.w.createLinkWithURL("phid:bad\x01"), std::nullopt);
    EXPECT_TRUE(L.w.createLinkWithURL("mid:G", "alias"));
    EXPECT_STREQ(L.w.mediaWithMID("alias")->target_url, "mid:G");
    EXPECT_FALSE(L.w.createLinkWithURL("mid:G", ""));

    EXPECT_EQ(L.w.deleteGroup("K"), 0);
    EXPECT_EQ(L.w.mediaWithMID("K"), nullptr);
    EXPECT_FALSE(cwu_file_exists(L.path("k.qvjrnl").c_str()));
    EXPECT_EQ(L.w.deleteMedia(link), 0);
    EXPECT_EQ(L.w.mediaWithMID("cam 1"), nullptr);
    EXPECT_FALSE(cwu_file_exists(L.path("#cam%201.qvlink").c_str()));
}

TEST(MediaLibraryW, WaitProcessingRunsOnceWhenIdle) {
    Wrapped L;
    int runs = 0;
    L.w.waitProcessing([&] { runs++; });
    EXPECT_EQ(runs, 1); // idle: at once

    L.folder.journal("j.qvjrnl", "G");
    L.w.rescan();
    ASSERT_TRUE(L.w.isProcessing());
    L.w.waitProcessing([&] {
        EXPECT_NE(L.w.mediaWithMID("G"), nullptr);
        runs++;
    });
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(L.settle());
    pump_until([&] { return runs == 2; });
    EXPECT_EQ(runs, 2);
}

TEST(MediaLibraryW, ContainsMidsOfTheLibraryAndFilesInDocuments) {
    Wrapped L;
    L.folder.journal("j.qvjrnl", "G");
    L.rescan();
    std::string home = L.folder.root + "/home";
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    struct Case {
        std::string url;
        bool in;
    } cases[] = {
        {"", false},
        {"mid:G", true},
        {"mid:nobody", false},
        {"file://" + home + "/Documents/a.mov", true},
        {"file://localhost" + home + "/Documents/sub/b.mov", true},
        {"file://" + home + "/Documents", true},
        {"file://" + home + "/Documents/", true},
        {"file://" + home + "/Documents2/a.mov", false},
        {"file://" + home + "/Documents-old/a.mov", false},
        {"file://" + home + "/Documents/../secret.mov", false},
        {"file://" + home + "/./Documents/./c.mov", true},
        {"file://" + home + "/a.mov", false},
        {"file://elsewhere" + home + "/Documents/a.mov", false},
        {"http://host" + home + "/Documents/a.mov", false},
        {"phid:G", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(L.w.contains(c.url), c.in) << c.url;
}

// What Python's urllib makes of a file URL: its path.
std::string python_url_path(const std::string &url) {
    return fixture::run("python3 -c " +
                        fixture::quote("import sys, urllib.parse as u\n"
                                       "p = u.urlparse(sys.argv[1])\n"
                                       "assert p.scheme == 'file'\n"
                                       "sys.stdout.buffer.write(u.unquote_to_bytes(p.path))\n") +
                        " " + fixture::quote(url));
}

TEST(MediaLibraryW, ClassFunctionsConvertMidsNamesAndUrls) {
    EXPECT_EQ(MediaLibraryW::midFromURL("mid:abc"), "abc");
    EXPECT_EQ(MediaLibraryW::midFromURL("mid:a%20b%26c"), "a b&c");
    EXPECT_EQ(MediaLibraryW::midFromURL("file:///tmp/a.mov"), std::nullopt);
    EXPECT_EQ(MediaLibraryW::midFromURL(""), std::nullopt);
    EXPECT_EQ(MediaLibraryW::urlFromMID("a b&c"), "mid:a%20b%26c");
    EXPECT_EQ(MediaLibraryW::filenameFromMID("cam 1", "mov"), "#cam%201.mov");
    EXPECT_EQ(MediaLibraryW::midFromFilename("#cam%201.mov"), "cam 1");
    EXPECT_EQ(MediaLibraryW::midFromFilename("cam.mov"), std::nullopt);
}

TEST(MediaLibraryW, NewMediaUrlTakesTheFirstFreeIndexedName) {
    media_folder folder;
    std::string dir = MediaLibraryW::mediaDir();
    ASSERT_EQ(dir, folder.dir);
    std::optional<std::string> url = MediaLibraryW::newMediaURLWithPreferredName("#m 1.mov", " %d");
    ASSERT_TRUE(url);
    EXPECT_EQ(python_url_path(*url), dir + "/#m 1.mov") << *url;
    std::ofstream(folder.path("#m 1.mov")) << "x";
    std::ofstream(folder.path("#m 1 1.mov")) << "x";
    url = MediaLibraryW::newMediaURLWithPreferredName("#m 1.mov", " %d");
    ASSERT_TRUE(url);
    EXPECT_EQ(python_url_path(*url), dir + "/#m 1 2.mov") << *url;
    EXPECT_EQ(MediaLibraryW::newMediaURLWithPreferredName("a/b.mov", " %d"), std::nullopt);
}

// The export asks for the "In progress" folder on its own queue while the
// main thread is busy: no class function waits for the main queue.
TEST(MediaLibraryW, ClassFunctionsAnswerOffTheMainThreadWhileTheMainQueueIsBusy) {
    media_folder folder;
    struct Answers {
        std::string media_dir, in_progress, url, file_name;
        std::optional<std::string> mid, name_mid, new_url;
        _mlib *shared = nullptr;
        std::promise<void> done;
    } answers;
    std::future<void> done = answers.done.get_future();
    struct MainTask {
        std::future<void> *done;
        bool finished = false, answered = false;
    } main_task{&done};

    // The main queue's task blocks the main thread until the answers are in.
    pdispatch_async_f(pdispatch_get_main_queue(), &main_task, [](void *ctx) {
        MainTask *t = static_cast<MainTask *>(ctx);
        t->answered = t->done->wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        t->finished = true;
    });
    pdispatch_queue *q = pdispatch_queue_create("wrapper-bg");
    pdispatch_async_f(q, &answers, [](void *ctx) {
        Answers *a = static_cast<Answers *>(ctx);
        a->media_dir = MediaLibraryW::mediaDir();
        a->in_progress = MediaLibraryW::inProgressDir();
        a->url = MediaLibraryW::urlFromMID("m 1");
        a->mid = MediaLibraryW::midFromURL("mid:m%201");
        a->file_name = MediaLibraryW::filenameFromMID("m 1", "mov");
        a->name_mid = MediaLibraryW::midFromFilename("#m%201.mov");
        a->new_url = MediaLibraryW::newMediaURLWithPreferredName("clip.mov", " (%d)");
        a->shared = MediaLibraryW::sharedInstance().mlib();
        a->done.set_value();
    });
    ASSERT_TRUE(pump_until([&] { return main_task.finished; }));
    pdispatch_release(q);
    EXPECT_TRUE(main_task.answered);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);

    EXPECT_EQ(answers.media_dir, folder.dir);
    EXPECT_EQ(answers.in_progress, folder.dir + "/In progress");
    EXPECT_TRUE(cwu_is_dir(answers.in_progress.c_str()));
    EXPECT_EQ(answers.url, "mid:m%201");
    EXPECT_EQ(answers.mid, "m 1");
    EXPECT_EQ(answers.file_name, "#m%201.mov");
    EXPECT_EQ(answers.name_mid, "m 1");
    ASSERT_TRUE(answers.new_url);
    EXPECT_EQ(python_url_path(*answers.new_url), folder.dir + "/clip.mov");
    EXPECT_EQ(answers.shared, mlib_get_shared());
    EXPECT_EQ(&MediaLibraryW::sharedInstance(), &MediaLibraryW::sharedInstance());
}

TEST(MediaLibraryWDeathTest, InstanceMembersStopOffTheMainThread) {
    media_folder folder;
    MediaLibraryW w;
    EXPECT_DEATH(
        {
            std::thread t([&] { w.isProcessing(); });
            t.join();
        },
        "pdispatch_is_main_thread");
}

} // namespace
