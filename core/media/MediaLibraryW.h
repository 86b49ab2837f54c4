// The media library as the interface layer uses it: MediaLibraryW wraps one
// _mlib, turns entries, texts and URLs into C++ types, and lets interface
// objects observe the library through MediaLibraryDelegateW.
//
// Threads: the static (class) functions may be called from any thread; every
// other member runs on the main thread (the library's queue) and stops the
// program when called elsewhere.
//
// URLs are URL texts ("mid:abc", "file:///path", "phid:cam%201").
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mlib.h"

// An observer of the library. The entry pointers are valid during the call
// and until the entry's mlibRemoveMedia has returned.
class MediaLibraryDelegateW {
  public:
    virtual ~MediaLibraryDelegateW() = default;
    virtual void mlibAddGroup(const _mlib_media *leader) = 0;
    virtual void mlibRemoveGroup(const _mlib_media *leader) = 0;
    virtual void mlibRenameGroup(const _mlib_media *old_leader, const _mlib_media *new_leader) = 0;
    virtual void mlibAddMedia(const _mlib_media *media) = 0;
    virtual void mlibRemoveMedia(const _mlib_media *media) = 0;
    virtual void mlibRenameMedia(const _mlib_media *media) = 0;
};

class MediaLibraryW {
  public:
    // --- any thread ---

    // The process-wide wrapper over the shared library, made on first call
    // and never destroyed.
    static MediaLibraryW &sharedInstance();
    // "mid:" + encoded mid.
    static std::string urlFromMID(const std::string &mid);
    // The mid of a "mid:" URL; none for any other URL.
    static std::optional<std::string> midFromURL(const std::string &url);
    // "#" + encoded mid + "." + extension.
    static std::string filenameFromMID(const std::string &mid, const std::string &ext);
    // The mid of a media file name; none unless the name begins with "#".
    static std::optional<std::string> midFromFilename(const std::string &name);
    // The media folder; empty when it cannot be found.
    static std::string mediaDir();
    // The "In progress" folder, created when missing; empty when it cannot be
    // made.
    static std::string inProgressDir();
    // The "file:" URL of media folder + "/" + a name not yet taken there (the
    // name itself, else with index_format printed with 1, 2, ...); none when
    // no such name can be made.
    static std::optional<std::string> newMediaURLWithPreferredName(const std::string &name,
                                                                   const std::string &index_format);

    // --- main thread ---

    // A new, unshared library on the media folder; with auto_detection the
    // folder is watched and rescanned at once.
    MediaLibraryW();
    explicit MediaLibraryW(bool auto_detection);
    // Wraps the library, taking over one reference of the caller.
    explicit MediaLibraryW(_mlib *native);
    // Unregisters every observer, disables detection, releases the library.
    ~MediaLibraryW();
    MediaLibraryW(const MediaLibraryW &) = delete;
    MediaLibraryW &operator=(const MediaLibraryW &) = delete;

    bool autoDetectionEnabled() const;
    void setAutoDetectionEnabled(bool on);

    // Registers an observer, held weakly: once it is gone it receives
    // nothing. With update it first receives every group and then every
    // entry. Registering one observer twice makes it receive every message
    // twice.
    void addDelegate(const std::weak_ptr<MediaLibraryDelegateW> &observer, bool update);
    // Unregisters the first registration of the observer, found by address,
    // so that it may unregister from its own destructor; with update it
    // receives the remove messages while it is still alive. Nothing for an
    // observer that is not registered.
    void removeDelegate(const MediaLibraryDelegateW *observer, bool update);

    void rescan();
    bool isProcessing() const;
    // Runs fn once when no file is in processing (at once when idle).
    void waitProcessing(std::function<void()> fn);

    // The file library's lock protocol on a path of the media folder.
    void notifyAddedFile(const std::string &path);
    void notifyRemovedFile(const std::string &path);
    void startAddingFile(const std::string &path);
    void finishAddingFile(const std::string &path);
    void startRemovingFile(const std::string &path);
    void finishRemovingFile(const std::string &path);
    void startChangingFile(const std::string &path);
    void finishChangingFile(const std::string &path);
    // No effect.
    void startRenamingFile(const std::string &from, const std::string &to);
    void finishRenamingFile(const std::string &from, const std::string &to);

    const _mlib_media *mediaWithMID(const std::string &mid) const;
    const _mlib_media *mediaWithPath(const std::string &path) const;
    // 0, or the error of a file that could not be deleted (its entry stays).
    [[nodiscard]] int deleteMedia(const _mlib_media *media);
    [[nodiscard]] int deleteGroup(const std::string &gid);
    // Every entry in library order; those of one gid.
    std::vector<const _mlib_media *> listAllMedia() const;
    std::vector<const _mlib_media *> listMediaInGroup(const std::string &gid) const;

    // The mid of a link to the URL, made when none exists; none when the link
    // cannot be written.
    std::optional<std::string> createLinkWithURL(const std::string &url);
    // Writes a link of the mid to the URL; false when it cannot be written.
    bool createLinkWithURL(const std::string &url, const std::string &mid);

    // Whether the URL names a medium of the library ("mid:") or a file in the
    // user's documents folder; false for an empty URL.
    bool contains(const std::string &url) const;

    _mlib *mlib() const { return _mlib_; }

  private:
    class Delegate;
    _mlib *_mlib_;
    std::vector<std::unique_ptr<Delegate>> _delegateList;
};
