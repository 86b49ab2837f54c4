// The live model of the whole media library: the entries folded into loose
// assets (entries without a gid, one asset per mid) and groups (one per gid,
// each with one asset per mid), with observers told which asset or group
// appeared, changed its representative entry, or went away.
//
// Main thread only. The model listens to the library from creation to its
// destruction; observers are not owned and must remove themselves before
// they go away.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "MediaDelegateList.h"
#include "MediaEntryObserver.h"
#include "MediaItem.h"
#include "MediaLibraryW.h"

class MediaLinkableAssetList;

// A change means that the representative entry of the asset, or of one of the
// group's assets, has changed, or that an asset joined or left the group.
class MediaLinkableAssetListDelegate {
  public:
    virtual ~MediaLinkableAssetListDelegate() = default;
    virtual void
    mediaLinkableAssetListDidAddAsset(MediaLinkableAssetList *list,
                                      const std::shared_ptr<MediaLinkableAsset> &asset) = 0;
    virtual void
    mediaLinkableAssetListDidChangeAsset(MediaLinkableAssetList *list,
                                         const std::shared_ptr<MediaLinkableAsset> &asset) = 0;
    virtual void
    mediaLinkableAssetListDidRemoveAsset(MediaLinkableAssetList *list,
                                         const std::shared_ptr<MediaLinkableAsset> &asset) = 0;
    virtual void mediaLinkableAssetListDidAddGroup(MediaLinkableAssetList *list,
                                                   const std::shared_ptr<MediaGroup> &group) = 0;
    virtual void mediaLinkableAssetListDidChangeGroup(MediaLinkableAssetList *list,
                                                      const std::shared_ptr<MediaGroup> &group) = 0;
    virtual void mediaLinkableAssetListDidRemoveGroup(MediaLinkableAssetList *list,
                                                      const std::shared_ptr<MediaGroup> &group) = 0;
};

class MediaLinkableAssetList : public MediaEntryObserver,
                               public std::enable_shared_from_this<MediaLinkableAssetList> {
    struct Token {};

  public:
    // A model registered with the library, which has replayed its present
    // entries into it before this returns. The library must outlive it.
    static std::shared_ptr<MediaLinkableAssetList> create(MediaLibraryW &library);
    MediaLinkableAssetList(Token, MediaLibraryW &library);
    // Unregisters from the library (without a replay of removals).
    ~MediaLinkableAssetList() override;
    MediaLinkableAssetList(const MediaLinkableAssetList &) = delete;
    MediaLinkableAssetList &operator=(const MediaLinkableAssetList &) = delete;

    // Appends the observer; with populate it is then told of every loose
    // asset and after that of every group.
    void addDelegate(MediaLinkableAssetListDelegate *delegate, bool populate);
    // Removes the first registration of the observer; nothing when it is not
    // registered.
    void removeDelegate(const MediaLinkableAssetListDelegate *delegate);

    MediaLibraryW &mediaLibrary() const { return _mediaLibrary; }
    // Mid to loose asset; gid to group (each a MediaMappedGroup).
    const MediaAssetMap &assets() const { return _assets; }
    const std::map<std::string, std::shared_ptr<MediaMappedGroup>> &groups() const {
        return _groups;
    }

    void mlibAddMedia(const _mlib_media *media) override;
    void mlibRemoveMedia(const _mlib_media *media) override;

  private:
    class Group;
    using AssetEvent = void (MediaLinkableAssetListDelegate::*)(
        MediaLinkableAssetList *, const std::shared_ptr<MediaLinkableAsset> &);
    using GroupEvent = void (MediaLinkableAssetListDelegate::*)(
        MediaLinkableAssetList *, const std::shared_ptr<MediaGroup> &);
    void _send(AssetEvent event, const std::shared_ptr<MediaLinkableAsset> &asset);
    void _send(GroupEvent event, const std::shared_ptr<MediaGroup> &group);

    MediaLibraryW &_mediaLibrary;
    MediaAssetMap _assets;
    std::map<std::string, std::shared_ptr<MediaMappedGroup>> _groups;
    MediaDelegateList<MediaLinkableAssetListDelegate> _delegates;
};
