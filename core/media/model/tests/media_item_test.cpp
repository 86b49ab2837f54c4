// Assets and groups: where an entry goes among an asset's entries, what the
// add and remove calls answer, and item identity by mid and gid.
#include "MediaItem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Library entries made by hand: a plain entry or a link of a mid.
struct Entries {
    std::vector<std::string> texts;
    std::vector<_mlib_media> records;
    explicit Entries(size_t n) : records(n) { texts.reserve(2 * n); }
    const _mlib_media *make(size_t i, const char *mid, bool link) {
        _mlib_media &e = records.at(i);
        e = _mlib_media{};
        if (mid) e.mid = texts.emplace_back(mid).data();
        if (link) e.target_url = texts.emplace_back("file:///x").data();
        return &e;
    }
};

using Order = std::vector<const _mlib_media *>;

TEST(MediaLinkableAsset, PlainEntriesComeFirstNewestFirstThenLinksNewestFirst) {
    Entries E(5);
    const _mlib_media *plain1 = E.make(0, "m", false), *plain2 = E.make(1, "m", false);
    const _mlib_media *link1 = E.make(2, "m", true), *link2 = E.make(3, "m", true);
    MediaLinkableAsset a("m");
    EXPECT_EQ(a.media(), nullptr);

    struct Step {
        const _mlib_media *entry;
        bool add; // else remove
        bool answer;
        Order after;
    };
    const Step steps[] = {
        {link1, true, true, {link1}},                          // a link to an empty asset
        {plain1, true, true, {plain1, link1}},                 // a plain entry goes ahead
        {link2, true, false, {plain1, link2, link1}},          // a link after the plain ones
        {plain2, true, true, {plain2, plain1, link2, link1}},  // the newest plain entry leads
        {plain2, true, false, {plain2, plain1, link2, link1}}, // held once
        {link1, false, false, {plain2, plain1, link2}},        // not the first
        {link1, false, false, {plain2, plain1, link2}},        // not held
        {plain2, false, true, {plain1, link2}},                // the next one represents
        {plain1, false, true, {link2}},
        {link2, false, true, {}},
    };
    for (size_t i = 0; i < std::size(steps); i++) {
        const Step &s = steps[i];
        bool got = s.add ? a.addWithMedia(s.entry) : a.removeWithMedia(s.entry);
        EXPECT_EQ(got, s.answer) << "step " << i;
        EXPECT_EQ(a.medias(), s.after) << "step " << i;
        EXPECT_EQ(a.media(), s.after.empty() ? nullptr : s.after.front()) << "step " << i;
    }
}

// Entries of other mids (which no model adds, but the order rule covers) sort
// by mid in byte order, shorter first; an entry without a mid goes ahead.
TEST(MediaLinkableAsset, OrderFallsBackToMidsAndEntriesWithoutMidGoAhead) {
    Entries E(4);
    const _mlib_media *b = E.make(0, "b", false), *ab = E.make(1, "ab", false);
    const _mlib_media *a = E.make(2, "a", false), *none = E.make(3, nullptr, false);
    MediaLinkableAsset asset("a");
    EXPECT_TRUE(asset.addWithMedia(a));
    EXPECT_FALSE(asset.addWithMedia(b));
    EXPECT_FALSE(asset.addWithMedia(ab));
    EXPECT_EQ(asset.medias(), (Order{a, ab, b}));
    EXPECT_TRUE(asset.addWithMedia(none));
    EXPECT_EQ(asset.medias(), (Order{none, a, ab, b}));
    EXPECT_FALSE(asset.addWithMedia(nullptr));
}

TEST(MediaItem, AssetsEqualByMidGroupsByGidAndNeverEachOther) {
    auto a1 = std::make_shared<MediaLinkableAsset>("x");
    auto a2 = std::make_shared<MediaLinkableAsset>("x");
    auto a3 = std::make_shared<MediaLinkableAsset>("y");
    auto g1 = std::make_shared<MediaGroup>("x");
    auto g2 = std::make_shared<MediaMappedGroup>("x");
    EXPECT_TRUE(a1->isEqual(*a2));
    EXPECT_EQ(a1->hashValue(), a2->hashValue());
    EXPECT_FALSE(a1->isEqual(*a3));
    EXPECT_TRUE(g1->isEqual(*g2)); // any kind of group
    EXPECT_TRUE(g2->isEqual(*g1));
    EXPECT_FALSE(a1->isEqual(*g1));
    EXPECT_FALSE(g1->isEqual(*a1));

    MediaAssetSet set{a1, a2, a3};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.count(std::make_shared<MediaLinkableAsset>("y")), 1u);

    a3->setMid("z");
    EXPECT_EQ(a3->mid(), "z");
    EXPECT_EQ(a1->group(), nullptr);
    a1->setGroup(g1);
    EXPECT_EQ(a1->group(), g1);
    g1.reset(); // held weakly
    EXPECT_EQ(a1->group(), nullptr);
}

TEST(MediaGroup, PlainGroupStoresItsSetMappedGroupAnswersItsMap) {
    MediaGroup plain("g");
    EXPECT_TRUE(plain.assets().empty());
    auto a = std::make_shared<MediaLinkableAsset>("a");
    plain.setAssets({a});
    EXPECT_EQ(plain.assets(), (MediaAssetSet{a}));
    plain.setGid("h");
    EXPECT_EQ(plain.gid(), "h");

    MediaMappedGroup mapped("g");
    auto b = std::make_shared<MediaLinkableAsset>("b");
    mapped.setAssetMap({{"a", a}, {"b", b}});
    EXPECT_EQ(mapped.assets(), (MediaAssetSet{a, b}));
}

TEST(MediaGroupDeathTest, MappedGroupRefusesASetOfAssets) {
    MediaMappedGroup mapped("g");
    MediaGroup &as_group = mapped;
    EXPECT_DEATH(as_group.setAssets({}), "Not allowed");
}

} // namespace
