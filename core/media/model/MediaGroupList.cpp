// The group model: entries of the gid and of the mids its journal names, and
// the journal parse on the model's queue with its hand-back to the main queue.
#include "MediaGroupList.h"

#include <utility>

#include "MediaProjectW.h"
#include "media_metadata.h"

// One journal parse; its result is applied only when it was not cancelled by
// then. Read and written on the main thread only.
struct MediaGroupList::JournalLoadSession {
    bool cancelled = false;
};

namespace {

// Runs fn once on the queue; fn is moved onto the heap and destroyed on that
// queue after it has run, so what it still owns is released there.
template <class F> void _async(pdispatch_queue *queue, F &&fn) {
    using Fn = std::decay_t<F>;
    auto *cell = new Fn(std::forward<F>(fn));
    pdispatch_async_f(queue, cell, [](void *context) {
        std::unique_ptr<Fn> run(static_cast<Fn *>(context));
        (*run)();
    });
}

} // namespace

std::shared_ptr<MediaGroupList> MediaGroupList::create(MediaLibraryW &library,
                                                       const std::string &gid) {
    auto group = std::make_shared<MediaGroupList>(Token{}, library, gid);
    library.addDelegate(group, true);
    return group;
}

MediaGroupList::MediaGroupList(Token, MediaLibraryW &library, const std::string &gid)
    : MediaMappedGroup(gid), _mediaLibrary(library),
      _queue(pdispatch_queue_create("MediaGroup queue")) {}

MediaGroupList::~MediaGroupList() {
    _mediaLibrary.removeDelegate(this, false);
    // No parse is queued any more (each holds the model); the queue's thread
    // ends once the task that handed back the last result has returned.
    pdispatch_release(_queue);
}

void MediaGroupList::addDelegate(MediaGroupDelegate *delegate, bool populate) {
    if (!delegate) return;
    _delegates.add(delegate);
    if (!populate) return;
    MediaAssetMap assets = _assetMap; // the observer may change the model while it is told
    for (const auto &[mid, asset] : assets)
        delegate->mediaGroupDidAddAsset(this, asset);
}

void MediaGroupList::removeDelegate(const MediaGroupDelegate *delegate) {
    _delegates.remove(delegate);
}

void MediaGroupList::_send(AssetEvent event, const std::shared_ptr<MediaLinkableAsset> &asset) {
    _delegates.each([&](MediaGroupDelegate *d) { (d->*event)(this, asset); });
}

static bool _is_journal(const _mlib_media *media) {
    return media && media->type == MEDIA_TYPE_JOURNAL;
}

void MediaGroupList::mlibAddMedia(const _mlib_media *media) {
    if (!media || !media->mid) return;
    std::string mid = media->mid;
    bool own = media->gid && gid() == media->gid;
    if (!own && !_journalLinkedMids.count(mid)) return;
    bool made = false;
    std::shared_ptr<MediaLinkableAsset> asset = mediaAssetMapTake(_assetMap, mid, &made);
    if (!asset->addWithMedia(media)) return;
    _send(made ? &MediaGroupDelegate::mediaGroupDidAddAsset
               : &MediaGroupDelegate::mediaGroupDidChangeAsset,
          asset);
    if (_is_journal(asset->media())) {
        _journal = asset;
        loadJournal();
    }
}

void MediaGroupList::mlibRemoveMedia(const _mlib_media *media) {
    if (!media || !media->mid) return;
    auto it = _assetMap.find(media->mid);
    if (it == _assetMap.end()) return;
    std::shared_ptr<MediaLinkableAsset> asset = it->second;
    if (!asset->removeWithMedia(media)) return;
    if (asset->medias().empty() && !_journalLinkedMids.count(asset->mid())) {
        _assetMap.erase(it);
        if (_journal && _journal->isEqual(*asset)) {
            _journal.reset();
            unlinkJournal();
        }
        _send(&MediaGroupDelegate::mediaGroupDidRemoveAsset, asset);
        return;
    }
    // Entries left, or an empty asset that the journal names (shown as
    // missing).
    _send(&MediaGroupDelegate::mediaGroupDidChangeAsset, asset);
    if (_is_journal(asset->media())) {
        _journal = asset;
        loadJournal();
    }
}

void MediaGroupList::loadJournal() {
    unlinkJournal();
    _journalLoadSession = std::make_shared<JournalLoadSession>();
    const _mlib_media *entry = _journal ? _journal->media() : nullptr;
    if (!entry || !entry->z.path) return;
    std::string path = entry->z.path;
    // The parse keeps the model and its session alive; it hands both on to
    // the main queue with its result, so that the model's last reference is
    // never dropped on the model's own queue (its release leaves the library,
    // which lives on the main thread).
    _async(_queue, [self = shared_from_this(), session = _journalLoadSession,
                    path = std::move(path)]() mutable {
        std::set<std::string> mids = parseJournalLinks(path);
        _async(pdispatch_get_main_queue(), [self = std::move(self), session = std::move(session),
                                            mids = std::move(mids)]() mutable {
            self->applyJournalLinks(*session, std::move(mids));
        });
    });
}

// On the model's queue: the mids of the journal's "mid:" image sources and
// of its tracks. A journal that cannot be read gives what its partial load
// produced.
std::set<std::string> MediaGroupList::parseJournalLinks(const std::string &path) {
    MediaProjectW project;
    project.loadJournalFile(path, MediaProjectWLoadImageSources, nullptr);
    std::set<std::string> mids;
    for (const std::string &url : project.imageUrls())
        if (std::optional<std::string> mid = MediaLibraryW::midFromURL(url)) mids.insert(*mid);
    for (const std::shared_ptr<MediaTrackW> &track : project.tracks())
        if (track)
            if (std::optional<std::string> mid = track->mid()) mids.insert(*mid);
    return mids;
}

void MediaGroupList::applyJournalLinks(const JournalLoadSession &session,
                                       std::set<std::string> mids) {
    if (session.cancelled) return;
    _journalLinkedMids = std::move(mids);
    linkJournalAssets();
}

void MediaGroupList::linkJournalAssets() {
    std::set<std::string> mids = _journalLinkedMids; // an observer may change the model
    for (const std::string &mid : mids) {
        bool made = false;
        std::shared_ptr<MediaLinkableAsset> asset = mediaAssetMapTake(_assetMap, mid, &made);
        if (asset->medias().empty())
            if (const _mlib_media *media = _mediaLibrary.mediaWithMID(mid))
                (void)asset->addWithMedia(media);
        _send(made ? &MediaGroupDelegate::mediaGroupDidAddAsset
                   : &MediaGroupDelegate::mediaGroupDidChangeAsset,
              asset);
    }
}

// Whether the asset holds an entry of this group's own gid, and so stays
// when no journal names it.
bool MediaGroupList::_belongsHere(const MediaLinkableAsset &asset) const {
    for (const _mlib_media *media : asset.medias())
        if (media->gid && gid() == media->gid) return true;
    return false;
}

void MediaGroupList::unlinkJournal() {
    if (_journalLoadSession) {
        _journalLoadSession->cancelled = true;
        _journalLoadSession.reset();
    }
    std::set<std::string> mids;
    mids.swap(_journalLinkedMids);
    for (const std::string &mid : mids) {
        auto it = _assetMap.find(mid);
        // What came in only through the journal goes: an asset without entry
        // or whose first entry has no gid. An asset whose first entry carries
        // a gid stays, of this session or another; so do an asset that holds
        // an entry of this session and the journal's own asset (a journal of
        // another session that the previous journal named).
        if (it == _assetMap.end() || _belongsHere(*it->second) || it->second == _journal) continue;
        const _mlib_media *first = it->second->media();
        if (first && first->gid) continue;
        std::shared_ptr<MediaLinkableAsset> asset = it->second;
        _assetMap.erase(it);
        _send(&MediaGroupDelegate::mediaGroupDidRemoveAsset, asset);
    }
}
