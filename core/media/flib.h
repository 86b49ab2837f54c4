// The file library: one entry per file found in a small set of watched
// folders. Files are found by rescans (on request, or when a folder's write
// event fires), read on the shared "file library" queue once they stopped
// changing, and reported to the subclass through eight hooks. Callers that
// write, remove or replace a file in a watched folder lock its path for the
// duration so that no rescan or event reads a half-written file.
//
// Every function here runs on the library queue (the main queue unless
// flib_set_main_queue replaced it). Only the reading step and the hooks it
// calls (is_busy, create_entry, process_entry, and destroy_entry for an entry
// that process_entry rejected) run on the "file library" queue.
#pragma once

#include <atomic>
#include <cstdint>

#include "cwutil_file.h"
#include "cwutil_obj.h"
#include "pdispatch.h"

struct _flib;
struct _flib_proc_index;

// The head of every library entry; subclasses embed it as their first member.
struct _flib_entry {
    char *path;
};

struct flib_folder {
    char *path;
    pdispatch_source *ch_notif_source;
};

// One path that is being checked, read or held by a caller.
struct _flib_proc_entry {
    char *path;
    int64_t last_size;
    // Stable checks required: 0 or 10. Set by an event rescan, read by the
    // checks.
    std::atomic<int32_t> reset_value;
    int32_t remaining_checks; // touched only by the "file library" queue while processing
    // The pass has not measured the size yet: its first check does, on the
    // "file library" queue, so that a rescan examines no file on the
    // library queue.
    bool size_pending;
    // The first check found the path gone: the pass ends as if it had never
    // started, without an unprocessed path.
    bool gone_at_start;
    // The folder listing said the path is a regular file: a pass that reads
    // at its first check opens it once for that check and for the read.
    bool regular_hint;
    int32_t state; // 0 idle, 1 locked by a caller, 2 processing
    // 0 none, 1 process again, 2 lock for a caller, 3 discard. Written on the
    // library queue while the "file library" queue reads it.
    std::atomic<int32_t> pending_action;
    _flib *flib;
    int32_t list_index; // its place in the library's list of processing entries
    // The library queue of this processing pass, which the second step runs
    // on; held for the pass so that replacing the library queue meanwhile is
    // safe.
    pdispatch_queue *queue;
    _flib_entry *entry; // the entry under construction, handed to the second step
};

struct _flib_callback_entry {
    void (*fn)(void *ctx);
    void *ctx;
};

typedef bool (*flib_name_filter_fn)(_flib *flib, const char *name);
typedef bool (*flib_path_filter_fn)(_flib *flib, const char *path);
typedef bool (*flib_is_busy_fn)(_flib *flib, const char *path);
typedef _flib_entry *(*flib_create_entry_fn)(_flib *flib, const char *path);
typedef int (*flib_process_entry_fn)(_flib *flib, _flib_entry *entry);
typedef void (*flib_destroy_entry_fn)(_flib *flib, _flib_entry *entry);
typedef void (*flib_entry_added_fn)(_flib *flib, int32_t index, _flib_entry *entry);
typedef void (*flib_entry_removed_fn)(_flib *flib, int32_t index, _flib_entry *entry);

struct _flib {
    cwu_obj z;
    pdispatch_queue *queue;
    cwu_obj_dealloc_fn super_dealloc;
    struct {
        flib_folder *items;
        int32_t count, max;
    } _folder_list;
    struct {
        _flib_entry **items;
        int32_t count, max;
    } _entry_list;
    struct {
        char **items;
        int32_t count, max;
    } _unprocessed_list;
    struct {
        _flib_proc_entry **items;
        int32_t count, max;
    } _proc_list;
    _flib_proc_index *_proc_index; // the processing entries by path
    // While a rescan asks the path filter about a path: that path, and its
    // type as the folder listing gave it (see flib_path_is_dir).
    const char *_scan_path;
    cwu_dir_entry_type _scan_type;
    // While a check on the "file library" queue calls the hooks: its path
    // and the descriptor it opened the file with, or -1 (see flib_step_fd).
    const char *_step_path;
    int _step_fd;
    struct {
        _flib_callback_entry *items;
        int32_t count, max;
    } _wait_list;
    int32_t _processing_count;

    flib_name_filter_fn name_filter;
    flib_path_filter_fn path_filter;
    flib_is_busy_fn is_busy;
    flib_create_entry_fn create_entry;
    flib_process_entry_fn process_entry;
    flib_destroy_entry_fn destroy_entry;
    flib_entry_added_fn entry_added;
    flib_entry_removed_fn entry_removed;
};

extern const cwu_class flib_class;

// A new library over copies of the folder paths, or null when it cannot be
// allocated.
_flib *flib_create(const char *const *paths, int32_t count);
void _flib_init(_flib *me, const char *const *paths, int32_t count);
void _flib_dealloc(void *obj);

void flib_set_main_queue(_flib *me, pdispatch_queue *queue);
void flib_set_path_list(_flib *me, const char *const *paths, int32_t count);
void flib_set_auto_detection_enabled(_flib *me, bool on);
bool flib_is_auto_detection_enabled(_flib *me);

void flib_rescan(_flib *me);
// Whether the path is a folder. Asked by a path filter about the path a
// rescan is filtering, the listing's answer where it gave one, without
// examining the path.
bool flib_path_is_dir(_flib *me, const char *path);
// For the hooks of a check (is_busy, create_entry, process_entry, on the
// "file library" queue): the descriptor the check opened the path's file
// with for reading, or -1. A check that reads a regular file the listing
// found opens it once: its size, the busy test and the read can all use
// that one open. flib_take_step_fd hands it over (the caller closes it);
// otherwise the library closes it after the check.
int flib_step_fd(_flib *me, const char *path);
int flib_take_step_fd(_flib *me, const char *path);
bool flib_is_processing(_flib *me);
void flib_wait_processing_async(_flib *me, void (*fn)(void *ctx), void *ctx);
void flib_list_entries(_flib *me, int (*fn)(_flib_entry *entry, void *ctx), void *ctx);

// The lock protocol. Every start call is followed by its finish call for the
// same path; a start on a locked path and a finish on an unlocked one are
// fatal.
void flib_start_adding_file(_flib *me, const char *path);
void flib_finish_adding_file(_flib *me, const char *path);
void flib_start_removing_file(_flib *me, const char *path);
void flib_finish_removing_file(_flib *me, const char *path);
void flib_start_changing_file(_flib *me, const char *path);
void flib_finish_changing_file(_flib *me, const char *path);
_flib_entry *flib_start_adding_custom_processed_file(_flib *me, const char *path);
void flib_finish_adding_custom_processed_file(_flib *me, _flib_entry *entry);
void flib_notify_added_file(_flib *me, const char *path);
void flib_notify_removed_file(_flib *me, const char *path);
void flib_start_renaming_file(_flib *me, const char *from, const char *to);
void flib_finish_renaming_file(_flib *me, const char *from, const char *to);
