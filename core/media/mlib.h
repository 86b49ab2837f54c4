// The media library: the file library specialised for the one media folder.
// Every file of the folder (and every recording package, a folder named
// *.qvvideo or *.qvaudio) becomes a media entry once it has been read; entries
// are grouped by production session (gid), each group with one leader, and
// observers (delegates) are told about media and groups in registration order.
//
// Everything here runs on the library queue (the main queue) except
// mlib_get_shared, which any thread may call, and the reading of entries,
// which runs on the "file library" queue.
#pragma once

#include <cstdint>

#include "flib.h"
#include "mlib_folder.h"

// One library entry. Owned by the library; observers get read-only pointers,
// valid until their remove_media notification has returned.
struct _mlib_media {
    _flib_entry z;    // path: absolute path of the file or recording package
    char *target_url; // for a link (MEDIA_TYPE_LINK): the URL it points to
    char *mid;
    char *gid;
    int32_t type;        // media type code, 0 when not known
    int32_t angle;       // metadata channel + 1; 0 when not known
    int32_t media_count; // for a journal: the recordings it starts
    bool group_leader;
    bool has_integral_mid; // the mid comes from the content, not from the name
};

// An observer, owned by the registrant. Slots left null are skipped; the
// library never calls rename_media.
struct _mlib_delegate {
    void *context;
    void (*add_media)(void *context, const _mlib_media *entry);
    void (*remove_media)(void *context, const _mlib_media *entry);
    void (*rename_media)(void *context, const _mlib_media *entry);
    void (*add_group)(void *context, const _mlib_media *leader);
    void (*remove_group)(void *context, const _mlib_media *leader);
    void (*rename_group)(void *context, const _mlib_media *old_leader,
                         const _mlib_media *new_leader);
};

struct _mlib_iter;
struct _mlib_replay;
struct _mlib_delegate_slot;

struct _mlib {
    _flib z;
    cwu_obj_dealloc_fn super_dealloc;
    struct {
        _mlib_delegate **items;
        int32_t count, max;
    } _delegate_list;
    // Notification bookkeeping: the delegate loops running now (so that an
    // unregistration shifts them instead of skipping or calling a freed
    // delegate), the depth of nested change notifications, and registrations
    // with replay made meanwhile, which run once the outermost change is
    // through so that their replay neither misses nor repeats it.
    _mlib_iter *_iters;
    int32_t _notify_depth;
    struct {
        _mlib_delegate **items;
        int32_t count, max;
    } _deferred_list;
    // The replays running now, so that a delegate that unregisters during its
    // own replay is not registered when the replay returns.
    _mlib_replay *_replays;
};

extern const cwu_class mlib_class;

// A library on the media folder; null when it cannot be allocated.
_mlib *mlib_create(void);
// The process-wide library, made on first call; any thread.
_mlib *mlib_get_shared(void);

// Registration. With update, a new delegate first receives add_group for
// every group leader and then add_media for every entry, in list order; an
// unregistered one receives remove_media for every entry and then
// remove_group for every leader. A delegate registered with update from
// inside a notification is registered (and replayed) right after the change
// being notified is through; one registered without update receives the rest
// of the notification. An unregistered delegate is never called again; one
// that unregisters during its own replay ends the replay there and is not
// registered.
void mlib_add_delegate(_mlib *me, _mlib_delegate *delegate, bool update);
void mlib_remove_delegate(_mlib *me, _mlib_delegate *delegate, bool update);

// The first entry with the mid that is not a link; else the last link with it.
const _mlib_media *mlib_media_with_mid(_mlib *me, const char *mid);
const _mlib_media *mlib_media_with_path(_mlib *me, const char *path);

// Deletes an entry's file (a recording package with its content), then drops
// the entry. 0, or the error of a file that could not be deleted: its entry
// stays (a package that lost part of its content is read again). The group's
// leader goes last, so that the group's remove notification comes once, after
// its last media; a group of which some media could not be deleted keeps its
// leader, and the first error is returned.
[[nodiscard]] int mlib_delete_media(_mlib *me, const _mlib_media *entry);
[[nodiscard]] int mlib_delete_group(_mlib *me, const char *gid);

// Reads one file into an entry outside any library (null when the file is
// dropped by the reading rules); mlib_media_destroy frees it.
_mlib_media *mlib_media_create(const char *path);
void mlib_media_destroy(_mlib_media *entry);

// The file library's operations on the media library.
void mlib_rescan(_mlib *me);
bool mlib_is_processing(_mlib *me);
void mlib_wait_processing_async(_mlib *me, void (*fn)(void *ctx), void *ctx);
void mlib_list_media(_mlib *me, int (*fn)(_flib_entry *entry, void *ctx), void *ctx);
void mlib_set_auto_detection_enabled(_mlib *me, bool on);
bool mlib_is_auto_detection_enabled(_mlib *me);
void mlib_start_adding_file(_mlib *me, const char *path);
void mlib_finish_adding_file(_mlib *me, const char *path);
void mlib_notify_added_file(_mlib *me, const char *path);
void mlib_start_removing_file(_mlib *me, const char *path);
void mlib_finish_removing_file(_mlib *me, const char *path);
void mlib_notify_removed_file(_mlib *me, const char *path);
void mlib_start_changing_file(_mlib *me, const char *path);
void mlib_finish_changing_file(_mlib *me, const char *path);
void mlib_start_renaming_file(_mlib *me, const char *from, const char *to);
void mlib_finish_renaming_file(_mlib *me, const char *from, const char *to);

// A 32-bit signature of a file: CRC-32 over its size (8 bytes, least
// significant first), its first 1 MiB and its last 124 KiB. 0 or an error.
[[nodiscard]] int mlib_file_signature_lite(const char *path, uint32_t *out);
// The same over a file of the given size read through read_at (the bytes read
// at pos, 0 at the end, or an error): what a failed or short read of either
// part gives is an error, never a signature.
typedef int64_t (*mlib_read_at_fn)(void *ctx, int64_t pos, void *buf, size_t n);
[[nodiscard]] int _mlib_file_signature_read(int64_t size, mlib_read_at_fn read_at, void *ctx,
                                            const char *path, uint32_t *out);

// Localized labels, looked up once per process.
const char *mlib_localized_text_for_journal(void);
const char *mlib_localized_text_for_angle(void);
const char *mlib_localized_text_for_audio_channel(void);
const char *mlib_localized_text_for_part(void);

// Entry reading (the file library's process_entry hook): fills the entry from
// its file by extension; 0 keeps it, a negative code drops it.
[[nodiscard]] int _mlib_read_media(_mlib_media *entry);
// The same for a file its caller has already opened for reading as fd (or
// -1 for none), which the reading takes over: it is closed in every case.
[[nodiscard]] int _mlib_read_media_fd(_mlib_media *entry, int fd);
