// The live model of one group (one production session, one gid): the
// library's entries of that gid, plus the entries that the session's journal
// names, whatever their gid. When a journal becomes the representative of the
// group's journal asset, the journal is parsed on the model's own serial
// queue ("MediaGroup queue") and the mids of its tracks and images are linked
// into the group on the main queue; a mid the library does not hold shows as
// an asset without entries.
//
// Main thread only, except the parse, which reads nothing of the model. A
// parse in flight keeps the model alive until its result has been applied or
// dropped on the main queue, so that the model is always released there.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "MediaDelegateList.h"
#include "MediaEntryObserver.h"
#include "MediaItem.h"
#include "MediaLibraryW.h"
#include "pdispatch.h"

class MediaGroupList;

class MediaGroupDelegate {
  public:
    virtual ~MediaGroupDelegate() = default;
    virtual void mediaGroupDidAddAsset(MediaGroupList *group,
                                       const std::shared_ptr<MediaLinkableAsset> &asset) = 0;
    virtual void mediaGroupDidChangeAsset(MediaGroupList *group,
                                          const std::shared_ptr<MediaLinkableAsset> &asset) = 0;
    virtual void mediaGroupDidRemoveAsset(MediaGroupList *group,
                                          const std::shared_ptr<MediaLinkableAsset> &asset) = 0;
};

class MediaGroupList : public MediaMappedGroup,
                       public MediaEntryObserver,
                       public std::enable_shared_from_this<MediaGroupList> {
    struct Token {};

  public:
    // A model of the gid registered with the library, which has replayed its
    // present entries into it before this returns (a journal among them
    // starts a parse). The library must outlive it.
    static std::shared_ptr<MediaGroupList> create(MediaLibraryW &library, const std::string &gid);
    MediaGroupList(Token, MediaLibraryW &library, const std::string &gid);
    // Unregisters from the library (without a replay of removals).
    ~MediaGroupList() override;
    MediaGroupList(const MediaGroupList &) = delete;
    MediaGroupList &operator=(const MediaGroupList &) = delete;

    // Appends the observer; with populate it is then told of every asset.
    void addDelegate(MediaGroupDelegate *delegate, bool populate);
    // Removes the first registration of the observer; nothing when it is not
    // registered.
    void removeDelegate(const MediaGroupDelegate *delegate);

    MediaLibraryW &mediaLibrary() const { return _mediaLibrary; }
    // The asset whose representative entry is the group's journal, or null.
    const std::shared_ptr<MediaLinkableAsset> &journal() const { return _journal; }
    // The mids named by the last applied journal parse.
    const std::set<std::string> &journalLinkedMids() const { return _journalLinkedMids; }

    void mlibAddMedia(const _mlib_media *media) override;
    void mlibRemoveMedia(const _mlib_media *media) override;

  private:
    // The map follows the library; nobody else sets it.
    using MediaMappedGroup::setAssetMap;
    struct JournalLoadSession;
    using AssetEvent = void (MediaGroupDelegate::*)(MediaGroupList *,
                                                    const std::shared_ptr<MediaLinkableAsset> &);
    void _send(AssetEvent event, const std::shared_ptr<MediaLinkableAsset> &asset);
    bool _belongsHere(const MediaLinkableAsset &asset) const;
    void loadJournal();
    static std::set<std::string> parseJournalLinks(const std::string &path);
    void applyJournalLinks(const JournalLoadSession &session, std::set<std::string> mids);
    void unlinkJournal();
    void linkJournalAssets();

    MediaLibraryW &_mediaLibrary;
    pdispatch_queue *_queue;
    MediaDelegateList<MediaGroupDelegate> _delegates;
    std::shared_ptr<MediaLinkableAsset> _journal;
    std::set<std::string> _journalLinkedMids;
    std::shared_ptr<JournalLoadSession> _journalLoadSession;
};
