// The items of the presentation models: an asset gathers the library entries
// of one mid, a group gathers the assets of one gid. Items live on the main
// thread and take no locks.
//
// An asset keeps plain pointers to library entries; an entry stays valid
// until the library's remove notification for it, which the models turn into
// removeWithMedia before they let go of the pointer.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "mlib.h"

class MediaGroup;

// The common base of assets and groups; a row tells the kind by a class test.
class MediaItem {
  public:
    virtual ~MediaItem() = default;
    // Hash and equality by content (an asset by its mid, a group by its gid);
    // an asset never equals a group.
    virtual size_t hashValue() const = 0;
    virtual bool isEqual(const MediaItem &other) const = 0;

  protected:
    MediaItem() = default;
};

// Hash and equality functors over shared items, for sets and maps of items.
struct MediaItemHash {
    template <class T> size_t operator()(const std::shared_ptr<T> &item) const {
        return item ? item->hashValue() : 0;
    }
};
struct MediaItemEqual {
    template <class T, class U>
    bool operator()(const std::shared_ptr<T> &a, const std::shared_ptr<U> &b) const {
        if (!a || !b) return !a && !b;
        return a->isEqual(*b);
    }
};

// The entries of one mid.
class MediaLinkableAsset : public MediaItem {
  public:
    explicit MediaLinkableAsset(std::string mid);
    MediaLinkableAsset() = delete;

    // In order: entries that are not links first (the newest first), then the
    // links (the newest first).
    const std::vector<const _mlib_media *> &medias() const { return _medias; }
    // The representative entry, the first one; null when there is none.
    const _mlib_media *media() const { return _medias.empty() ? nullptr : _medias.front(); }

    const std::string &mid() const { return _mid; }
    void setMid(const std::string &mid) { _mid = mid; }
    std::shared_ptr<MediaGroup> group() const { return _group.lock(); }
    void setGroup(const std::shared_ptr<MediaGroup> &group) { _group = group; }

    // Adds the entry (once); true when it became the first entry.
    bool addWithMedia(const _mlib_media *media);
    // Removes the entry; true when it was the first entry. Nothing happens for
    // an entry that is not held.
    bool removeWithMedia(const _mlib_media *media);

    size_t hashValue() const override;
    bool isEqual(const MediaItem &other) const override;

  private:
    std::string _mid;
    std::vector<const _mlib_media *> _medias;
    std::weak_ptr<MediaGroup> _group;
};

using MediaAssetSet =
    std::unordered_set<std::shared_ptr<MediaLinkableAsset>, MediaItemHash, MediaItemEqual>;
// Mid to asset, in mid order.
using MediaAssetMap = std::map<std::string, std::shared_ptr<MediaLinkableAsset>>;
// The asset of the mid in the map, made and put there when missing; *made
// tells which.
std::shared_ptr<MediaLinkableAsset> mediaAssetMapTake(MediaAssetMap &map, const std::string &mid,
                                                      bool *made);

// The assets of one gid.
class MediaGroup : public MediaItem {
  public:
    explicit MediaGroup(std::string gid);
    MediaGroup() = delete;

    const std::string &gid() const { return _gid; }
    void setGid(const std::string &gid) { _gid = gid; }
    // The group's assets, as a copied set.
    virtual MediaAssetSet assets() const { return _assets; }
    virtual void setAssets(const MediaAssetSet &assets) { _assets = assets; }

    size_t hashValue() const override;
    bool isEqual(const MediaItem &other) const override;

  private:
    std::string _gid;
    MediaAssetSet _assets;
};

// A group that keeps its assets in a map from mid to asset; its asset set is
// the map's values and cannot be set (trying stops the program with "Not
// allowed").
class MediaMappedGroup : public MediaGroup {
  public:
    explicit MediaMappedGroup(std::string gid) : MediaGroup(std::move(gid)) {}

    const MediaAssetMap &assetMap() const { return _assetMap; }
    void setAssetMap(const MediaAssetMap &map) { _assetMap = map; }
    MediaAssetSet assets() const override;
    [[noreturn]] void setAssets(const MediaAssetSet &assets) override;

  protected:
    MediaAssetMap _assetMap;
};
