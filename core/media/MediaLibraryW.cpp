/*
 * Puts C++ types over the C media library: member calls check for the main thread, pass their
 * arguments to mlib functions on the one _mlib the object holds a reference to, and convert the
 * results, with heap texts going through _take. Messages travel the other way: the library calls a
 * function in a bridge's record, which finds the bridge through its context, locks the weak
 * observer and calls it if it is still alive. The bridge list has to change in step with the
 * library's registrations, which are made and removed by the address of that record. The class
 * functions need no object and skip the thread check.
 */
#include "MediaLibraryW.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_obj.h"
#include "mlib_link.h"
#include "pbase_movies.h"
#include "pdispatch.h"

// Instance members belong to the library's queue, the main thread.
static void _assert_main_thread() {
    CWU_ASSERT(pdispatch_is_main_thread());
}

// Takes over a heap text of the C functions.
static std::optional<std::string> _take(char *text) {
    // Null is kept apart from an empty text: it becomes an empty optional, which callers either
    // return as "none" or turn into "" with value_or.
    if (!text) return std::nullopt;
    std::string out = text;
    free(text);
    return out;
}

// ---------------------------------------------------------------------------
// The bridge from the library's delegate record to an observer

class MediaLibraryW::Delegate {
  public:
    Delegate(const std::weak_ptr<MediaLibraryDelegateW> &observer,
             const MediaLibraryDelegateW *address)
        : _delegate(observer), _delegate_addr(address) {
        // The context is the bridge's own address, so a bridge must not move while it is
        // registered. The list therefore holds unique_ptrs: when the vector grows, only the
        // pointers move.
        _native_delegate.context = this;
        // A lambda without captures converts to a plain C function pointer, so the context
        // argument is its only way back to the observer.
        _native_delegate.add_media = [](void *c, const _mlib_media *e) {
            if (auto d = _observer(c)) d->mlibAddMedia(e);
        };
        _native_delegate.remove_media = [](void *c, const _mlib_media *e) {
            if (auto d = _observer(c)) d->mlibRemoveMedia(e);
        };
        _native_delegate.rename_media = [](void *c, const _mlib_media *e) {
            if (auto d = _observer(c)) d->mlibRenameMedia(e);
        };
        _native_delegate.add_group = [](void *c, const _mlib_media *e) {
            if (auto d = _observer(c)) d->mlibAddGroup(e);
        };
        _native_delegate.remove_group = [](void *c, const _mlib_media *e) {
            if (auto d = _observer(c)) d->mlibRemoveGroup(e);
        };
        _native_delegate.rename_group = [](void *c, const _mlib_media *a, const _mlib_media *b) {
            if (auto d = _observer(c)) d->mlibRenameGroup(a, b);
        };
    }

    ~Delegate() {
        // The address can be checked only while the observer lives. Once it is gone the lock gives
        // null and the check is skipped, so a bridge may outlive its observer.
        std::shared_ptr<MediaLibraryDelegateW> d = _delegate.lock();
        if (d && d.get() != _delegate_addr)
            CWU_ASSERT_FAIL("d == nil || (__bridge void *)d == _delegate_addr");
    }

    // The observer while it is alive, held for the length of one message so
    // that it cannot go away in the middle of it; null once it is gone.
    static std::shared_ptr<MediaLibraryDelegateW> _observer(void *context) {
        return static_cast<Delegate *>(context)->_delegate.lock();
    }

    std::weak_ptr<MediaLibraryDelegateW> _delegate;
    // Kept for identity after the weak reference has cleared.
    const MediaLibraryDelegateW *_delegate_addr;
    _mlib_delegate _native_delegate{};
};

// ---------------------------------------------------------------------------
// Class functions

MediaLibraryW &MediaLibraryW::sharedInstance() {
    static cwu_once once;
    static MediaLibraryW *shared;
    if (cwu_once_enter(&once)) {
        _mlib *lib = mlib_get_shared();
        // The constructor below takes over a reference without retaining, so one is added here for
        // the wrapper to own.
        cwu_obj_retain(lib);
        shared = new MediaLibraryW(lib);
        // Comes after the assignment to shared, so that a caller who skips the branch from now on
        // finds the pointer set.
        cwu_once_done(&once);
    }
    return *shared;
}

std::string MediaLibraryW::urlFromMID(const std::string &mid) {
    return _take(mlib_url_from_mid(mid.c_str())).value_or(std::string());
}

std::optional<std::string> MediaLibraryW::midFromURL(const std::string &url) {
    return _take(mlib_mid_from_url(url.c_str()));
}

std::string MediaLibraryW::filenameFromMID(const std::string &mid, const std::string &ext) {
    return _take(mlib_filename_from_mid(mid.c_str(), ext.c_str())).value_or(std::string());
}

std::optional<std::string> MediaLibraryW::midFromFilename(const std::string &name) {
    return _take(mlib_mid_from_filename(name.c_str()));
}

std::string MediaLibraryW::mediaDir() {
    char dir[1024];
    if (mlib_get_media_dir(dir, sizeof dir) < 0) return std::string();
    return dir;
}

std::string MediaLibraryW::inProgressDir() {
    char dir[1024 + 16];
    if (mlib_in_progress_dir(dir, sizeof dir) < 0) return std::string();
    return dir;
}

std::optional<std::string>
MediaLibraryW::newMediaURLWithPreferredName(const std::string &name,
                                            const std::string &index_format) {
    char unique[MLIB_NAME_MAX + 1];
    int rc = mlib_unique_media_name(unique, sizeof unique, name.c_str(), index_format.c_str());
    if (rc < 0) return std::nullopt;
    // Room for a folder text of up to 1024 characters, a slash, the name and the closing zero.
    char path[1024 + MLIB_NAME_MAX + 2];
    if (mlib_media_path(path, sizeof path, unique) < 0) return std::nullopt;
    // Built as a file's URL even when a folder of that name appears meanwhile.
    std::optional<std::string> url = _take(cwu_apl_path_to_file_url(path));
    if (url && url->size() > 1 && url->back() == '/') url->pop_back();
    return url;
}

// ---------------------------------------------------------------------------
// Life cycle

MediaLibraryW::MediaLibraryW() : MediaLibraryW(false) {}

MediaLibraryW::MediaLibraryW(bool auto_detection) : _mlib_(nullptr) {
    _assert_main_thread();
    _mlib_ = mlib_create();
    // Ends the attempt here, because the other members pass _mlib_ on without testing it for null.
    if (!_mlib_) CWU_FATAL(CWU_ERR_SYSTEM, "cannot create a media library");
    if (auto_detection) {
        // Watching starts before the scan; the reverse order would leave a gap in which a new file
        // is neither scanned nor noticed.
        mlib_set_auto_detection_enabled(_mlib_, true);
        mlib_rescan(_mlib_);
    }
}

// The shared wrapper may be made on any thread; it only stores the library.
MediaLibraryW::MediaLibraryW(_mlib *native) : _mlib_(native) {
    // Does not retain: the reference handed in is the one the destructor releases.
    CWU_ASSERT(native);
}

MediaLibraryW::~MediaLibraryW() {
    _assert_main_thread();
    // The library may outlive the wrapper (the server and the resolver hold
    // it too): no registration may point at a bridge that goes now.
    std::vector<std::unique_ptr<Delegate>> bridges;
    // The member list is empty from here on, while the bridges live in the local vector until the
    // body has ended, after the library has been released.
    bridges.swap(_delegateList);
    for (auto &bridge : bridges)
        mlib_remove_delegate(_mlib_, &bridge->_native_delegate, false);
    // Dropping the reference would not end the watching if another holder keeps the library alive,
    // so it is switched off explicitly.
    mlib_set_auto_detection_enabled(_mlib_, false);
    cwu_obj_release(_mlib_);
}

bool MediaLibraryW::autoDetectionEnabled() const {
    _assert_main_thread();
    return mlib_is_auto_detection_enabled(_mlib_);
}

void MediaLibraryW::setAutoDetectionEnabled(bool on) {
    _assert_main_thread();
    mlib_set_auto_detection_enabled(_mlib_, on);
}

// ---------------------------------------------------------------------------
// Observers

void MediaLibraryW::addDelegate(const std::weak_ptr<MediaLibraryDelegateW> &observer, bool update) {
    _assert_main_thread();
    // Held for the registration, so that the replay cannot lose it midway.
    std::shared_ptr<MediaLibraryDelegateW> alive = observer.lock();
    if (!alive) return;
    // Stores the plain address beside the weak reference, because removeDelegate has to find the
    // bridge even when the reference can no longer be locked.
    _delegateList.push_back(std::make_unique<Delegate>(observer, alive.get()));
    mlib_add_delegate(_mlib_, &_delegateList.back()->_native_delegate, update);
}

void MediaLibraryW::removeDelegate(const MediaLibraryDelegateW *observer, bool update) {
    _assert_main_thread();
    for (auto it = _delegateList.begin(); it != _delegateList.end(); ++it) {
        // Compares addresses only and never follows the pointer, so an observer may pass itself
        // from its destructor. By then its weak reference has expired, and remove messages asked
        // for with update reach nobody.
        if ((*it)->_delegate_addr != observer) continue;
        // Out of the list first: the remove messages may register or
        // unregister observers.
        std::unique_ptr<Delegate> bridge = std::move(*it);
        _delegateList.erase(it);
        // The local bridge keeps the record alive through the remove messages and is destroyed on
        // return.
        mlib_remove_delegate(_mlib_, &bridge->_native_delegate, update);
        // The erase has invalidated the iterator, so the loop must not go on.
        return;
    }
}

// ---------------------------------------------------------------------------
// Scans and the lock protocol

void MediaLibraryW::rescan() {
    _assert_main_thread();
    mlib_rescan(_mlib_);
}

bool MediaLibraryW::isProcessing() const {
    _assert_main_thread();
    return mlib_is_processing(_mlib_);
}

void MediaLibraryW::waitProcessing(std::function<void()> fn) {
    _assert_main_thread();
    // The C call carries a single pointer and may run the callback after this method has returned,
    // so the function is moved to the heap.
    auto *cell = new std::function<void()>(std::move(fn));
    mlib_wait_processing_async(
        _mlib_,
        [](void *ctx) {
            // Takes the cell back and frees it even if the function throws. This relies on one
            // callback per wait: a second would use freed memory.
            std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()> *>(ctx));
            // An empty function is skipped, since calling it would throw.
            if (*f) (*f)();
        },
        cell);
}

void MediaLibraryW::notifyAddedFile(const std::string &path) {
    _assert_main_thread();
    mlib_notify_added_file(_mlib_, path.c_str());
}
void MediaLibraryW::notifyRemovedFile(const std::string &path) {
    _assert_main_thread();
    mlib_notify_removed_file(_mlib_, path.c_str());
}
void MediaLibraryW::startAddingFile(const std::string &path) {
    _assert_main_thread();
    mlib_start_adding_file(_mlib_, path.c_str());
}
void MediaLibraryW::finishAddingFile(const std::string &path) {
    _assert_main_thread();
    mlib_finish_adding_file(_mlib_, path.c_str());
}
void MediaLibraryW::startRemovingFile(const std::string &path) {
    _assert_main_thread();
    mlib_start_removing_file(_mlib_, path.c_str());
}
void MediaLibraryW::finishRemovingFile(const std::string &path) {
    _assert_main_thread();
    mlib_finish_removing_file(_mlib_, path.c_str());
}
void MediaLibraryW::startChangingFile(const std::string &path) {
    _assert_main_thread();
    mlib_start_changing_file(_mlib_, path.c_str());
}
void MediaLibraryW::finishChangingFile(const std::string &path) {
    _assert_main_thread();
    mlib_finish_changing_file(_mlib_, path.c_str());
}
void MediaLibraryW::startRenamingFile(const std::string &, const std::string &) {
    _assert_main_thread();
}
void MediaLibraryW::finishRenamingFile(const std::string &, const std::string &) {
    _assert_main_thread();
}

// ---------------------------------------------------------------------------
// Entries

const _mlib_media *MediaLibraryW::mediaWithMID(const std::string &mid) const {
    _assert_main_thread();
    return mlib_media_with_mid(_mlib_, mid.c_str());
}

const _mlib_media *MediaLibraryW::mediaWithPath(const std::string &path) const {
    _assert_main_thread();
    return mlib_media_with_path(_mlib_, path.c_str());
}

int MediaLibraryW::deleteMedia(const _mlib_media *media) {
    _assert_main_thread();
    return mlib_delete_media(_mlib_, media);
}

int MediaLibraryW::deleteGroup(const std::string &gid) {
    _assert_main_thread();
    return mlib_delete_group(_mlib_, gid.c_str());
}

std::vector<const _mlib_media *> MediaLibraryW::listAllMedia() const {
    _assert_main_thread();
    std::vector<const _mlib_media *> out;
    // The vector travels as the context pointer. The callback adds each entry and returns 0 to let
    // the walk continue, so the result keeps the library's order. It holds borrowed pointers, not
    // copies.
    mlib_list_media(
        _mlib_,
        [](_flib_entry *e, void *ctx) {
            static_cast<std::vector<const _mlib_media *> *>(ctx)->push_back(
                reinterpret_cast<const _mlib_media *>(e));
            return 0;
        },
        &out);
    return out;
}

// The thread check happens inside listAllMedia. Entries with a null gid are left out even for an
// empty gid, and the null test must come first because a std::string cannot be compared with null.
std::vector<const _mlib_media *> MediaLibraryW::listMediaInGroup(const std::string &gid) const {
    std::vector<const _mlib_media *> out;
    for (const _mlib_media *m : listAllMedia())
        if (m->gid && gid == m->gid) out.push_back(m);
    return out;
}

// ---------------------------------------------------------------------------
// Links

std::optional<std::string> MediaLibraryW::createLinkWithURL(const std::string &url) {
    _assert_main_thread();
    return _take(mlib_create_link(_mlib_, url.c_str()));
}

bool MediaLibraryW::createLinkWithURL(const std::string &url, const std::string &mid) {
    _assert_main_thread();
    return mlib_create_link_with_mid(_mlib_, url.c_str(), mid.c_str()) == 0;
}

// Whether the path lies in the folder: the folder itself or below it, by
// whole components after lexical normalisation ("/home/u/Documents2" is not
// in "/home/u/Documents").
static bool _path_in_dir(const std::string &path, const std::string &dir) {
    namespace fs = std::filesystem;
    // An empty folder has no components, so the loop below would accept every path; a relative one
    // has no fixed place to compare with.
    if (dir.empty() || dir[0] != '/') return false;
    // Resolves "." and ".." in the text alone: "/home/u/Documents/../x" becomes "/home/u/x" and is
    // outside. Symbolic links are not followed and nothing needs to exist on disk.
    fs::path p = fs::path(path).lexically_normal();
    fs::path d = fs::path(dir).lexically_normal();
    auto pi = p.begin();
    for (const fs::path &part : d) {
        // "/home/u/Documents/" ends in an empty component, which would otherwise be compared with
        // the first name below the folder and fail.
        if (part.empty()) continue; // the trailing "/" of a folder
        // Fails when the path is shorter than the folder, as "/home/u" is, or differs in a
        // component, as "Documents2" does from "Documents".
        if (pi == p.end() || *pi != part) return false;
        ++pi;
    }
    return true;
}

bool MediaLibraryW::contains(const std::string &url) const {
    _assert_main_thread();
    if (url.empty()) return false;
    // A URL that yields a mid is decided by the library alone; an unknown mid gives false and is
    // not tried as a path.
    if (std::optional<std::string> mid = midFromURL(url)) return mediaWithMID(*mid) != nullptr;
    std::optional<std::string> path = _take(cwu_apl_url_to_path(url.c_str()));
    if (!path) return false;
    // Tests the location only, so a file in the documents folder counts even when the library has
    // no entry for it.
    return _path_in_dir(*path, pbase_documents_dir());
}
