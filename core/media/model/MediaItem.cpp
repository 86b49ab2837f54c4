// Assets and groups: the order of an asset's entries, and item identity by
// mid and gid.
#include "MediaItem.h"

#include <algorithm>
#include <functional>

#include "cwutil_err.h"

// Keeps the entries of an asset in a fixed order and gives assets and groups their identity as
// items. The models add and remove entries here, and the returned bool tells them whether the
// front entry, which represents the asset, was affected; they decide from it whether to tell their
// observers. Assets are looked up or made by mid in a map that the caller owns, and a mapped group
// builds its asset set from such a map on request.
MediaLinkableAsset::MediaLinkableAsset(std::string mid) : _mid(std::move(mid)) {}

static bool _is_link(const _mlib_media *media) {
    return media->target_url != nullptr;
}

// Where a new entry goes: past the plain entries when it is a link, then
// ahead of the first entry whose mid sorts at or after its own.
static size_t _insert_position(const std::vector<const _mlib_media *> &medias,
                               const _mlib_media *media) {
    for (size_t i = 0; i < medias.size(); i++) {
        const _mlib_media *at = medias[i];
        if (_is_link(media) && !_is_link(at)) continue;
        if (!media->mid || !at->mid) return i;
        // Equal mids count as a match, so the newest entry lands ahead of older ones of its kind.
        // With [plain, link] of one mid, a new plain entry gets 0 and a new link skips the plain
        // one and gets 1.
        if (std::string_view(at->mid) >= std::string_view(media->mid)) return i;
    }
    return medias.size();
}

bool MediaLinkableAsset::addWithMedia(const _mlib_media *media) {
    if (!media || std::find(_medias.begin(), _medias.end(), media) != _medias.end()) return false;
    size_t at = _insert_position(_medias, media);
    _medias.insert(_medias.begin() + static_cast<std::ptrdiff_t>(at), media);
    return at == 0;
}

bool MediaLinkableAsset::removeWithMedia(const _mlib_media *media) {
    auto it = std::find(_medias.begin(), _medias.end(), media);
    if (it == _medias.end()) return false;
    bool first = it == _medias.begin();
    _medias.erase(it);
    return first;
}

// The hash follows the mid, so setMid must not be called while the asset sits in a MediaAssetSet:
// later lookups would search the wrong bucket.
size_t MediaLinkableAsset::hashValue() const {
    return std::hash<std::string>()(_mid);
}

bool MediaLinkableAsset::isEqual(const MediaItem &other) const {
    const auto *asset = dynamic_cast<const MediaLinkableAsset *>(&other);
    return asset && asset->_mid == _mid;
}

std::shared_ptr<MediaLinkableAsset> mediaAssetMapTake(MediaAssetMap &map, const std::string &mid,
                                                      bool *made) {
    auto it = map.find(mid);
    *made = it == map.end();
    if (!*made) return it->second;
    // The new asset has no entries yet; the caller has to add one or show it as empty.
    auto asset = std::make_shared<MediaLinkableAsset>(mid);
    map.emplace(mid, asset);
    return asset;
}

MediaGroup::MediaGroup(std::string gid) : _gid(std::move(gid)) {}

size_t MediaGroup::hashValue() const {
    return std::hash<std::string>()(_gid);
}

bool MediaGroup::isEqual(const MediaItem &other) const {
    const auto *group = dynamic_cast<const MediaGroup *>(&other);
    return group && group->_gid == _gid;
}

MediaAssetSet MediaMappedGroup::assets() const {
    MediaAssetSet set;
    for (const auto &[mid, asset] : _assetMap)
        set.insert(asset);
    return set;
}

void MediaMappedGroup::setAssets(const MediaAssetSet &) {
    CWU_FATAL(CWU_ERR_ILLEGAL_STATE, "Not allowed");
}
