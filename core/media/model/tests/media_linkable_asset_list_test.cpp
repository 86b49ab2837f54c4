// The library model over a real library: which asset and group events each
// observer sees, in order, as files come, go and are renamed; replay at
// registration; observers that leave during a notification.
#include "MediaLinkableAssetList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "model_support.h"

namespace {

using namespace model_test;

// Writes down every event as "event key representative", the key being the
// asset's mid or the group's gid and the representative the base name of the
// asset's first entry ("-" for a group).
class Recorder : public MediaLinkableAssetListDelegate, public EventLog {
  public:
    void mediaLinkableAssetListDidAddAsset(MediaLinkableAssetList *,
                                           const std::shared_ptr<MediaLinkableAsset> &a) override {
        note("add_asset", a);
    }
    void
    mediaLinkableAssetListDidChangeAsset(MediaLinkableAssetList *,
                                         const std::shared_ptr<MediaLinkableAsset> &a) override {
        note("change_asset", a);
    }
    void
    mediaLinkableAssetListDidRemoveAsset(MediaLinkableAssetList *,
                                         const std::shared_ptr<MediaLinkableAsset> &a) override {
        note("remove_asset", a);
    }
    void mediaLinkableAssetListDidAddGroup(MediaLinkableAssetList *,
                                           const std::shared_ptr<MediaGroup> &g) override {
        note("add_group", g);
    }
    void mediaLinkableAssetListDidChangeGroup(MediaLinkableAssetList *,
                                              const std::shared_ptr<MediaGroup> &g) override {
        note("change_group", g);
    }
    void mediaLinkableAssetListDidRemoveGroup(MediaLinkableAssetList *,
                                              const std::shared_ptr<MediaGroup> &g) override {
        note("remove_group", g);
    }
    std::shared_ptr<MediaGroup> last_group;
    std::function<void()> hook; // runs after each event

  private:
    void note(const char *what, const std::shared_ptr<MediaLinkableAsset> &a) {
        log.push_back(std::string(what) + " " + a->mid() + " " + base(a->media()));
        if (hook) hook();
    }
    void note(const char *what, const std::shared_ptr<MediaGroup> &g) {
        log.push_back(std::string(what) + " " + g->gid());
        last_group = g;
        if (hook) hook();
    }
};

TEST(MediaLinkableAssetList, GroupsAreAnnouncedOnceThenChangedThenRemovedWithTheirLastAsset) {
    Library L;
    auto list = MediaLinkableAssetList::create(L.w);
    Recorder r;
    list->addDelegate(&r, false);

    L.recording("m1", "G");
    L.rescan();
    EXPECT_EQ(r.take(), (V{"add_group G"}));
    std::shared_ptr<MediaGroup> first = r.last_group;
    EXPECT_EQ(contents(*first), (V{"m1 #m1.caf"}));

    L.recording("m2", "G");
    L.journal("j.qvjrnl", "G", {"m1"});
    L.rescan();
    EXPECT_EQ(r.take(), (V{"change_group G", "change_group G"}));
    EXPECT_EQ(contents(*first), (V{"G j.qvjrnl", "m1 #m1.caf", "m2 #m2.caf"}));
    EXPECT_TRUE(list->assets().empty());

    // A rename is a removal and an addition: the asset of the old mid goes,
    // one of the new mid comes.
    L.rename("#m2.caf", "#m3.caf");
    L.rescan();
    EXPECT_EQ(r.take(), (V{"change_group G", "change_group G"}));
    EXPECT_EQ(contents(*first), (V{"G j.qvjrnl", "m1 #m1.caf", "m3 #m3.caf"}));

    for (const char *name : {"#m1.caf", "j.qvjrnl"}) {
        L.remove(name);
        L.rescan();
        EXPECT_EQ(r.take(), (V{"change_group G"})) << name;
    }
    L.remove("#m3.caf");
    L.rescan();
    EXPECT_EQ(r.take(), (V{"remove_group G"}));
    EXPECT_TRUE(list->groups().empty());

    // The gid coming back makes a new group.
    L.journal("j.qvjrnl", "G", {});
    L.rescan();
    EXPECT_EQ(r.take(), (V{"add_group G"}));
    EXPECT_NE(r.last_group, first);
    EXPECT_TRUE(r.last_group->isEqual(*first));
    list->removeDelegate(&r);
}

TEST(MediaLinkableAssetList, LooseLinkRepresentsOnlyWhenThePlainEntryIsGone) {
    Library L;
    auto list = MediaLinkableAssetList::create(L.w);
    Recorder r;
    list->addDelegate(&r, false);

    L.art("a.qvart", "x");
    L.rescan();
    L.link("l.qvlink", "x");
    L.rescan();
    EXPECT_EQ(r.take(), (V{"add_asset x a.qvart"}));
    L.remove("a.qvart");
    L.rescan();
    EXPECT_EQ(r.take(), (V{"change_asset x l.qvlink"}));
    L.art("b.qvart", "x"); // a plain entry takes over again
    L.rescan();
    EXPECT_EQ(r.take(), (V{"change_asset x b.qvart"}));
    L.remove("l.qvlink"); // not the representative
    L.rescan();
    EXPECT_TRUE(r.take().empty());
    L.rename("b.qvart", "c.qvart"); // same mid, new entry: gone, then back
    L.rescan();
    EXPECT_EQ(r.take(), (V{"remove_asset x -", "add_asset x c.qvart"}));
    L.remove("c.qvart");
    L.rescan();
    EXPECT_EQ(r.take(), (V{"remove_asset x -"}));
    EXPECT_TRUE(list->assets().empty());
    list->removeDelegate(&r);
}

// A journal's mid is its gid: the same mid lives as a loose asset and,
// separately, as an asset of the group.
TEST(MediaLinkableAssetList, SameMidLivesLooseAndInAGroupApart) {
    Library L;
    auto list = MediaLinkableAssetList::create(L.w);
    Recorder r;
    list->addDelegate(&r, false);
    L.art("a.qvart", "G");
    L.journal("j.qvjrnl", "G", {});
    L.write("plain.qvart", "<qvart/>");
    L.rescan();
    V got = r.take();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (V{"add_asset G a.qvart", "add_group G"}));
    L.remove("plain.qvart");
    L.rescan();
    EXPECT_TRUE(r.take().empty());
    L.remove("j.qvjrnl");
    L.rescan();
    EXPECT_EQ(r.take(), (V{"remove_group G"}));
    ASSERT_EQ(list->assets().count("G"), 1u);
    EXPECT_EQ(base(list->assets().at("G")->media()), "a.qvart");
    list->removeDelegate(&r);
}

TEST(MediaLinkableAssetList, ReplayAtCreationAndPopulateOnRequest) {
    Library L;
    L.art("a.qvart", "x");
    L.art("b.qvart", "y");
    L.recording("m1", "G");
    L.journal("j.qvjrnl", "H", {});
    L.rescan();
    auto list = MediaLinkableAssetList::create(L.w);
    EXPECT_EQ(list->assets().size(), 2u);
    EXPECT_EQ(list->groups().size(), 2u);

    Recorder quiet, full;
    list->addDelegate(&quiet, false);
    list->addDelegate(&full, true);
    EXPECT_TRUE(quiet.take().empty());
    // Loose assets first, then groups (each set in no promised order).
    V got = full.take();
    ASSERT_EQ(got.size(), 4u);
    V assets(got.begin(), got.begin() + 2), groups(got.begin() + 2, got.end());
    std::sort(assets.begin(), assets.end());
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(assets, (V{"add_asset x a.qvart", "add_asset y b.qvart"}));
    EXPECT_EQ(groups, (V{"add_group G", "add_group H"}));

    L.art("c.qvart", "z");
    L.rescan();
    EXPECT_EQ(quiet.take(), (V{"add_asset z c.qvart"}));
    EXPECT_EQ(full.take(), (V{"add_asset z c.qvart"}));
    list->removeDelegate(&quiet);
    list->removeDelegate(&full);
}

// Every observer hears each event in registration order; one that leaves
// during an event, or takes another out, is not called any more, even for
// the event under way.
TEST(MediaLinkableAssetList, ObserversInRegistrationOrderAndLeavingMidEvent) {
    Library L;
    auto list = MediaLinkableAssetList::create(L.w);
    V order;
    Recorder a, b, c;
    a.hook = [&] { order.push_back("a"); };
    b.hook = [&] {
        order.push_back("b");
        list->removeDelegate(&c);
        list->removeDelegate(&b);
    };
    c.hook = [&] { order.push_back("c"); };
    list->addDelegate(&a, false);
    list->addDelegate(&b, false);
    list->addDelegate(&c, false);
    list->addDelegate(&a, false); // twice: told twice
    list->removeDelegate(nullptr);
    L.art("a.qvart", "x");
    L.rescan();
    EXPECT_EQ(order, (V{"a", "b", "a"}));
    order.clear();
    L.remove("a.qvart");
    L.rescan();
    EXPECT_EQ(order, (V{"a", "a"}));
    list->removeDelegate(&a);
    list->removeDelegate(&a);
}

// Group entries that are links are placed after the plain ones and do not
// change the group; entries the model does not hold change nothing.
TEST(MediaLinkableAssetList, LinkInsideAGroupAndUnknownEntriesSendNothing) {
    Library L;
    auto list = MediaLinkableAssetList::create(L.w);
    Recorder r;
    list->addDelegate(&r, false);
    char mid[] = "m", gid[] = "G", other[] = "K", url[] = "file:///x", p1[] = "/a", p2[] = "/b";
    _mlib_media plain{}, link{}, stranger{};
    plain.z.path = p1;
    plain.mid = link.mid = stranger.mid = mid;
    plain.gid = link.gid = gid;
    link.z.path = p2;
    link.target_url = url;
    stranger.gid = other;
    list->mlibAddMedia(&plain);
    list->mlibAddMedia(&link);
    EXPECT_EQ(r.take(), (V{"add_group G"}));
    list->mlibRemoveMedia(&stranger); // no such group
    stranger.gid = gid;
    list->mlibRemoveMedia(&stranger); // in the group's asset, but not held
    stranger.gid = nullptr;
    list->mlibRemoveMedia(&stranger); // no such loose asset
    list->mlibRemoveMedia(&link);
    EXPECT_TRUE(r.take().empty());
    list->mlibRemoveMedia(&plain);
    EXPECT_EQ(r.take(), (V{"remove_group G"}));
    list->removeDelegate(&r);
}

// A group's files, a loose file and a link to it, added and then removed in
// every order: the model ends with the same assets and groups, and empty;
// every group and loose asset added is removed once.
TEST(MediaLinkableAssetList, EveryOrderOfArrivalAndDepartureEndsTheSame) {
    Library L;
    auto list = MediaLinkableAssetList::create(L.w);
    Recorder r;
    list->addDelegate(&r, false);
    struct File {
        std::string name;
        std::function<void()> make;
    };
    std::vector<File> files = {
        {"#m1.caf", [&] { L.recording("m1", "G"); }},
        {"j.qvjrnl", [&] { L.journal("j.qvjrnl", "G", {}); }},
        {"x.qvart", [&] { L.art("x.qvart", "x"); }},
        {"x.qvlink", [&] { L.link("x.qvlink", "x"); }},
    };
    std::vector<size_t> order = {0, 1, 2, 3};
    auto count = [](const V &events, const std::string &prefix) {
        return std::count_if(events.begin(), events.end(),
                             [&](const std::string &e) { return e.rfind(prefix, 0) == 0; });
    };
    do {
        std::string label;
        for (size_t i : order) {
            files[i].make();
            L.rescan();
            label += files[i].name + " ";
        }
        ASSERT_EQ(list->groups().count("G"), 1u) << label << ::testing::PrintToString(r.log);
        EXPECT_EQ(contents(*list->groups().at("G")), (V{"G j.qvjrnl", "m1 #m1.caf"})) << label;
        ASSERT_EQ(list->assets().count("x"), 1u) << label;
        EXPECT_EQ(base(list->assets().at("x")->media()), "x.qvart") << label;
        for (size_t i : order) {
            L.remove(files[i].name);
            L.rescan();
        }
        EXPECT_TRUE(list->groups().empty()) << label;
        EXPECT_TRUE(list->assets().empty()) << label;
        V events = r.take();
        EXPECT_EQ(count(events, "add_group G"), 1) << label;
        EXPECT_EQ(count(events, "remove_group G"), 1) << label;
        EXPECT_EQ(count(events, "add_asset x"), 1) << label;
        EXPECT_EQ(count(events, "remove_asset x"), 1) << label;
    } while (std::next_permutation(order.begin(), order.end()));
    list->removeDelegate(&r);
}

// Once released, the model has left the library: later changes reach no one.
TEST(MediaLinkableAssetList, ReleaseUnregistersFromTheLibrary) {
    Library L;
    int before = L.w.mlib()->_delegate_list.count;
    auto list = MediaLinkableAssetList::create(L.w);
    EXPECT_EQ(L.w.mlib()->_delegate_list.count, before + 1);
    list.reset();
    EXPECT_EQ(L.w.mlib()->_delegate_list.count, before);
    L.art("a.qvart", "x");
    L.rescan();
    EXPECT_NE(L.w.mediaWithMID("x"), nullptr);
}

} // namespace
