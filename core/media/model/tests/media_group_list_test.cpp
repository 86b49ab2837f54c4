// The group model over a real library, the main queue pumped by the test:
// the entries of the gid, the assets the journal links in once its parse has
// been applied, journals that come late, go, are renamed or replaced while a
// parse runs, and where the model is released.
#include "MediaGroupList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "model_support.h"

namespace {

using namespace model_test;

// Writes down every event as "event mid representative" (base name of the
// asset's first entry, "-" without one).
class Recorder : public MediaGroupDelegate, public EventLog {
  public:
    void mediaGroupDidAddAsset(MediaGroupList *,
                               const std::shared_ptr<MediaLinkableAsset> &a) override {
        note("add", a);
    }
    void mediaGroupDidChangeAsset(MediaGroupList *,
                                  const std::shared_ptr<MediaLinkableAsset> &a) override {
        note("change", a);
    }
    void mediaGroupDidRemoveAsset(MediaGroupList *,
                                  const std::shared_ptr<MediaLinkableAsset> &a) override {
        note("remove", a);
    }
  private:
    void note(const char *what, const std::shared_ptr<MediaLinkableAsset> &a) {
        log.push_back(std::string(what) + " " + a->mid() + " " + base(a->media()));
    }
};

using Mids = std::set<std::string>;

bool linked(const std::shared_ptr<MediaGroupList> &g, const Mids &mids) {
    if (pump_until([&] { return g->journalLinkedMids() == mids; })) return true;
    for (const std::string &mid : g->journalLinkedMids())
        ADD_FAILURE() << "linked: " << mid;
    return false;
}

// A journal naming a recording of the group, one of another gid, a loose
// file and a mid nobody holds: after the parse the group shows all four, the
// unknown one as an empty asset, each told once in mid order.
TEST(MediaGroupList, JournalLinksMediaOfAnyGidAndShowsUnknownMidsAsMissing) {
    Library L;
    L.recording("m1", "G");
    L.recording("o1", "K");
    L.art("x.qvart", "x");
    L.journal("j.qvjrnl", "G", {"m1", "o1", "u"}, {"x"});
    L.rescan();

    auto g = MediaGroupList::create(L.w, "G");
    Recorder r;
    g->addDelegate(&r, true); // before the parse is applied
    V replayed = r.take();
    std::sort(replayed.begin(), replayed.end());
    EXPECT_EQ(replayed, (V{"add G j.qvjrnl", "add m1 #m1.caf"}));
    ASSERT_NE(g->journal(), nullptr);
    EXPECT_EQ(g->journal()->mid(), "G");

    ASSERT_TRUE(linked(g, {"m1", "o1", "u", "x"}));
    EXPECT_EQ(r.take(), (V{"change m1 #m1.caf", "add o1 #o1.caf", "add u -", "add x x.qvart"}));
    EXPECT_EQ(contents(*g), (V{"G j.qvjrnl", "m1 #m1.caf", "o1 #o1.caf", "u -", "x x.qvart"}));

    // The unknown mid arrives, of another gid; a stranger is not taken in.
    L.recording("u", "K");
    L.recording("o2", "K");
    L.rescan();
    EXPECT_EQ(r.take(), (V{"change u #u.caf"}));

    // A linked asset that loses its last entry stays, as missing.
    L.remove("#o1.caf");
    L.rescan();
    EXPECT_EQ(r.take(), (V{"change o1 -"}));
    EXPECT_EQ(contents(*g), (V{"G j.qvjrnl", "m1 #m1.caf", "o1 -", "u #u.caf", "x x.qvart"}));

    // The journal goes: what came in only through it goes (the missing
    // asset and the loose file), then the journal's asset; the group's own
    // stays, and so does the asset of another session.
    L.remove("j.qvjrnl");
    L.rescan();
    EXPECT_EQ(r.take(), (V{"remove o1 -", "remove x x.qvart", "remove G -"}));
    EXPECT_EQ(g->journal(), nullptr);
    EXPECT_TRUE(g->journalLinkedMids().empty());
    EXPECT_EQ(contents(*g), (V{"m1 #m1.caf", "u #u.caf"}));

    // Unlinked, the other session's files are strangers again.
    L.recording("o1", "K");
    L.rescan();
    EXPECT_TRUE(r.take().empty());
    g->removeDelegate(&r);
}

// The media are there first; the journal comes later, is renamed (gone, then
// back under a new name) and finally the media go before it.
TEST(MediaGroupList, JournalArrivingAfterItsMediaThenRenamedThenOutlivingThem) {
    Library L;
    L.recording("m1", "G");
    L.recording("m2", "G");
    L.recording("o1", "K");
    L.rescan();
    auto g = MediaGroupList::create(L.w, "G");
    Recorder r;
    g->addDelegate(&r, false);
    EXPECT_EQ(contents(*g), (V{"m1 #m1.caf", "m2 #m2.caf"}));

    L.journal("j.qvjrnl", "G", {"m1", "o1"});
    L.rescan();
    ASSERT_TRUE(linked(g, {"m1", "o1"}));
    EXPECT_EQ(r.take(), (V{"add G j.qvjrnl", "change m1 #m1.caf", "add o1 #o1.caf"}));

    // The journal renamed: gone, then back. The other session's recording
    // stays in the group meanwhile (its entry carries a gid).
    L.rename("j.qvjrnl", "k.qvjrnl");
    L.rescan();
    ASSERT_TRUE(linked(g, {"m1", "o1"}));
    EXPECT_EQ(r.take(), (V{"remove G -", "add G k.qvjrnl", "change m1 #m1.caf", "change o1 #o1.caf"}));

    // A recording renamed to a mid the journal does not name.
    L.rename("#m1.caf", "#m3.caf");
    L.rescan();
    EXPECT_EQ(r.take(), (V{"change m1 -", "add m3 #m3.caf"}));
    for (const char *name : {"#m2.caf", "#m3.caf", "#o1.caf"}) {
        L.remove(name);
        L.rescan();
    }
    EXPECT_EQ(r.take(), (V{"remove m2 -", "remove m3 -", "change o1 -"}));
    EXPECT_EQ(contents(*g), (V{"G k.qvjrnl", "m1 -", "o1 -"}));
    L.remove("k.qvjrnl");
    L.rescan();
    EXPECT_EQ(r.take(), (V{"remove m1 -", "remove o1 -", "remove G -"}));
    EXPECT_TRUE(g->assets().empty());
    g->removeDelegate(&r);
}

// Journals of the group: the newest represents the journal asset. A journal
// replaced before its parse has been applied has its result dropped; only
// the parse of the journal that represents the asset at the end is applied.
TEST(MediaGroupList, JournalReplacedWhileItsParseRunsAppliesOnlyTheLastParse) {
    Library L;
    const std::map<std::string, std::string> names = {
        {"j1.qvjrnl", "a"}, {"j2.qvjrnl", "b"}, {"j3.qvjrnl", "c"}};
    for (const auto &[name, mid] : names) {
        L.journal(name, "G", {mid});
        L.art(mid + ".qvart", mid);
    }
    L.rescan();
    std::vector<const _mlib_media *> all = L.w.listMediaInGroup("G");
    ASSERT_EQ(all.size(), 3u);

    // The replay adds the three journals one after the other: each parse is
    // replaced by the next before any is applied. Then, still before any
    // result is back, the newest goes and the one before takes over.
    auto g = MediaGroupList::create(L.w, "G");
    Recorder r;
    g->addDelegate(&r, false);
    ASSERT_EQ(g->journal()->media(), all[2]);
    std::string gone = base(all[2]), last = base(all[1]);
    L.remove(gone);
    L.rescan(); // the removal is told during the rescan
    ASSERT_EQ(g->journal()->media(), all[1]);
    const std::string &mid = names.at(last);
    ASSERT_TRUE(linked(g, {mid}));
    EXPECT_EQ(r.take(), (V{"change G " + last, "add " + mid + " " + mid + ".qvart"}));
    EXPECT_EQ(contents(*g), (V{"G " + last, mid + " " + mid + ".qvart"}));

    g->removeDelegate(&r);
}

// Files of the group, of another session and the journal that names the
// latter, added one at a time in every order and then removed in every
// order: the group always ends with the same assets, and empty.
TEST(MediaGroupList, EveryOrderOfArrivalAndDepartureEndsTheSame) {
    Library L;
    auto g = MediaGroupList::create(L.w, "G");
    Recorder r;
    g->addDelegate(&r, false);
    struct File {
        std::string name;
        std::function<void()> make;
    };
    std::vector<File> files = {
        {"#m1.caf", [&] { L.recording("m1", "G"); }},
        {"#o1.caf", [&] { L.recording("o1", "K"); }},
        {"j.qvjrnl", [&] { L.journal("j.qvjrnl", "G", {"o1"}); }},
    };
    std::vector<size_t> order = {0, 1, 2};
    do {
        std::string label;
        for (size_t i : order) {
            files[i].make();
            L.rescan();
            label += files[i].name + " ";
        }
        ASSERT_TRUE(linked(g, {"o1"})) << label;
        EXPECT_EQ(contents(*g), (V{"G j.qvjrnl", "m1 #m1.caf", "o1 #o1.caf"})) << label;
        V events = r.take();
        // The other session's asset is added once, empty or not, whether the
        // parse is applied before its file comes or after.
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const std::string &e) { return e.rfind("add o1 ", 0) == 0; }),
                  1)
            << label;

        std::vector<size_t> out = order;
        std::reverse(out.begin(), out.end());
        std::rotate(out.begin(), out.begin() + 1, out.end());
        for (size_t i : out) {
            L.remove(files[i].name);
            L.rescan();
        }
        EXPECT_TRUE(g->assets().empty()) << label;
        EXPECT_TRUE(g->journalLinkedMids().empty()) << label;
        EXPECT_EQ(g->journal(), nullptr) << label;
        events = r.take();
        ASSERT_FALSE(events.empty()) << label;
        EXPECT_EQ(events.back().rfind("remove ", 0), 0u) << label;
    } while (std::next_permutation(order.begin(), order.end()));
    g->removeDelegate(&r);
}

// A journal of another session that the group's journal names becomes the
// representative of its asset when it arrives, and so the journal the group
// follows; its asset stays in the group rather than being unlinked with the
// links of the journal before.
TEST(MediaGroupList, LinkedJournalOfAnotherSessionTakesOverAndStays) {
    Library L;
    L.journal("g.qvjrnl", "G", {"H"});
    L.art("h1.qvart", "h1");
    L.rescan();
    auto g = MediaGroupList::create(L.w, "G");
    Recorder r;
    g->addDelegate(&r, false);
    ASSERT_TRUE(linked(g, {"H"}));
    EXPECT_EQ(r.take(), (V{"add H -"}));

    L.journal("h.qvjrnl", "H", {"h1"});
    L.rescan();
    ASSERT_TRUE(linked(g, {"h1"}));
    EXPECT_EQ(r.take(), (V{"change H h.qvjrnl", "add h1 h1.qvart"}));
    ASSERT_NE(g->journal(), nullptr);
    EXPECT_EQ(g->journal()->mid(), "H");
    EXPECT_EQ(contents(*g), (V{"G g.qvjrnl", "H h.qvjrnl", "h1 h1.qvart"}));
    g->removeDelegate(&r);
}

// The model released while its parse runs is kept until the result has come
// back, which it applies to no one; its release then happens on the main
// thread and takes it out of the library.
TEST(MediaGroupList, ReleasedDuringAParseItGoesOnTheMainThreadAfterwards) {
    Library L;
    L.journal("j.qvjrnl", "G", {"a"});
    L.rescan();
    int before = L.w.mlib()->_delegate_list.count;
    for (int round = 0; round < 50; round++) {
        auto g = MediaGroupList::create(L.w, "G");
        Recorder r;
        g->addDelegate(&r, false);
        g->removeDelegate(&r);
        std::weak_ptr<MediaGroupList> gone = g;
        g.reset();
        ASSERT_TRUE(pump_until([&] { return gone.expired(); })) << round;
        EXPECT_TRUE(r.log.empty());
    }
    EXPECT_EQ(L.w.mlib()->_delegate_list.count, before);
}

// Observers in registration order, the populate replay, a read-only asset
// set, and entries without a mid ignored both ways.
TEST(MediaGroupList, ObserversEntriesWithoutMidAndReadOnlyAssets) {
    Library L;
    L.recording("m1", "G");
    L.rescan();
    auto g = MediaGroupList::create(L.w, "G");
    V order;
    struct Tagged : Recorder {
        V *order;
        std::string tag;
        void mediaGroupDidAddAsset(MediaGroupList *l,
                                   const std::shared_ptr<MediaLinkableAsset> &a) override {
            order->push_back(tag);
            Recorder::mediaGroupDidAddAsset(l, a);
        }
    } a, b;
    a.order = b.order = &order;
    a.tag = "a";
    b.tag = "b";
    g->addDelegate(&a, false);
    g->addDelegate(&b, true);
    EXPECT_TRUE(a.take().empty());
    EXPECT_EQ(b.take(), (V{"add m1 #m1.caf"}));
    order.clear();
    L.recording("m2", "G");
    L.rescan();
    EXPECT_EQ(order, (V{"a", "b"}));

    char mid_g[] = "G", path[] = "/nowhere";
    _mlib_media nomid{};
    nomid.z.path = path;
    nomid.gid = mid_g;
    nomid.type = 8;
    g->mlibAddMedia(&nomid);
    g->mlibRemoveMedia(&nomid);
    EXPECT_EQ(contents(*g), (V{"m1 #m1.caf", "m2 #m2.caf"}));
    EXPECT_EQ(g->assetMap().size(), 2u);
    g->removeDelegate(&a);
    g->removeDelegate(&b);
    EXPECT_DEATH(static_cast<MediaGroup &>(*g).setAssets({}), "Not allowed");
}

} // namespace
