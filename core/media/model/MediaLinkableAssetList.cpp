// The library model: entries folded into loose assets and groups, and the
// events the list pane turns into rows.
#include "MediaLinkableAssetList.h"

#include <utility>

// A group of the library model; only this model changes its assets.
class MediaLinkableAssetList::Group : public MediaMappedGroup {
  public:
    explicit Group(std::string gid) : MediaMappedGroup(std::move(gid)) {}
    MediaAssetMap &map() { return _assetMap; }
};

std::shared_ptr<MediaLinkableAssetList> MediaLinkableAssetList::create(MediaLibraryW &library) {
    auto list = std::make_shared<MediaLinkableAssetList>(Token{}, library);
    // Registration waits until make_shared has returned, because the library is handed a shared
    // pointer and none exists inside the constructor. The replay runs through mlibAddMedia while
    // there are no observers yet.
    library.addDelegate(list, true);
    return list;
}

MediaLinkableAssetList::MediaLinkableAssetList(Token, MediaLibraryW &library)
    : _mediaLibrary(library) {}

MediaLinkableAssetList::~MediaLinkableAssetList() {
    _mediaLibrary.removeDelegate(this, false);
}

void MediaLinkableAssetList::addDelegate(MediaLinkableAssetListDelegate *delegate, bool populate) {
    if (!delegate) return;
    _delegates.add(delegate);
    if (!populate) return;
    // Copies: the observer may change the model while it is told.
    MediaAssetMap assets = _assets;
    for (const auto &[mid, asset] : assets)
        delegate->mediaLinkableAssetListDidAddAsset(this, asset);
    auto groups = _groups;
    for (const auto &[gid, group] : groups)
        delegate->mediaLinkableAssetListDidAddGroup(this, group);
}

void MediaLinkableAssetList::removeDelegate(const MediaLinkableAssetListDelegate *delegate) {
    _delegates.remove(delegate);
}

void MediaLinkableAssetList::_send(AssetEvent event,
                                   const std::shared_ptr<MediaLinkableAsset> &asset) {
    _delegates.each([&](MediaLinkableAssetListDelegate *d) { (d->*event)(this, asset); });
}

void MediaLinkableAssetList::_send(GroupEvent event, const std::shared_ptr<MediaGroup> &group) {
    _delegates.each([&](MediaLinkableAssetListDelegate *d) { (d->*event)(this, group); });
}

void MediaLinkableAssetList::mlibAddMedia(const _mlib_media *media) {
    if (!media || !media->mid) return;
    std::string mid = media->mid;
    bool new_asset = false;
    // The gid picks the map, so one mid with and without a gid makes two separate assets.
    if (media->gid) {
        std::shared_ptr<Group> group;
        auto it = _groups.find(media->gid);
        bool new_group = it == _groups.end();
        if (new_group) {
            group = std::make_shared<Group>(media->gid);
            _groups.emplace(media->gid, group);
        } else {
            group = std::static_pointer_cast<Group>(it->second);
        }
        std::shared_ptr<MediaLinkableAsset> asset =
            mediaAssetMapTake(group->map(), mid, &new_asset);
        // True for any asset just made, as its first entry goes to position 0. A second mid
        // joining a group is therefore told as a group change, while a link added behind a plain
        // entry is told to nobody.
        bool first = asset->addWithMedia(media);
        // Sent only after the entry is in, so observers never receive a new group without assets.
        if (new_group)
            _send(&MediaLinkableAssetListDelegate::mediaLinkableAssetListDidAddGroup, group);
        else if (first)
            _send(&MediaLinkableAssetListDelegate::mediaLinkableAssetListDidChangeGroup, group);
        return;
    }
    std::shared_ptr<MediaLinkableAsset> asset = mediaAssetMapTake(_assets, mid, &new_asset);
    // A newly made asset always passes this test, so no asset enters the map untold.
    if (!asset->addWithMedia(media)) return;
    _send(new_asset ? &MediaLinkableAssetListDelegate::mediaLinkableAssetListDidAddAsset
                    : &MediaLinkableAssetListDelegate::mediaLinkableAssetListDidChangeAsset,
          asset);
}

// Finds the entry again by its gid and mid, so both must still read as they did when it was added.
// For a group holding m1 and m2 with one entry each, removing m1's entry sends a change, and
// removing m2's then drops the group and sends its removal.
void MediaLinkableAssetList::mlibRemoveMedia(const _mlib_media *media) {
    if (!media || !media->mid) return;
    std::string mid = media->mid;
    if (media->gid) {
        auto git = _groups.find(media->gid);
        if (git == _groups.end()) return;
        std::shared_ptr<Group> group = std::static_pointer_cast<Group>(git->second);
        auto ait = group->map().find(mid);
        if (ait == group->map().end()) return;
        // Leaving here is enough for an entry that was not first: the front entry remains, so the
        // asset cannot have become empty.
        if (!ait->second->removeWithMedia(media)) return;
        if (ait->second->medias().empty()) group->map().erase(ait);
        if (!group->map().empty()) {
            _send(&MediaLinkableAssetListDelegate::mediaLinkableAssetListDidChangeGroup, group);
            return;
        }
        // Erased before the event, so observers that look at the model no longer find the group;
        // the local pointer keeps it alive for them, with an empty map.
        _groups.erase(git);
        _send(&MediaLinkableAssetListDelegate::mediaLinkableAssetListDidRemoveGroup, group);
        return;
    }
    auto it = _assets.find(mid);
    if (it == _assets.end()) return;
    // A copy rather than a reference, since the erase below destroys the map's own pointer and the
    // asset must outlast it for the removal event. Observers then get an asset whose media() is
    // null and can identify it only by its mid.
    std::shared_ptr<MediaLinkableAsset> asset = it->second;
    if (!asset->removeWithMedia(media)) return;
    if (!asset->medias().empty()) {
        _send(&MediaLinkableAssetListDelegate::mediaLinkableAssetListDidChangeAsset, asset);
        return;
    }
    _assets.erase(it);
    _send(&MediaLinkableAssetListDelegate::mediaLinkableAssetListDidRemoveAsset, asset);
}
