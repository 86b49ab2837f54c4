#include "flib.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_obj_list.h"
#include "cwutil_str.h"
#include "flib_inline_list.h"
#include "pbase_log.h"

const cwu_class flib_class = {"flib", &cwu_obj_class};

enum {
    PROC_IDLE = 0,
    PROC_LOCKED = 1,
    PROC_PROCESSING = 2,
};

enum {
    PENDING_NONE = 0,
    PENDING_PROCESS_AGAIN = 1,
    PENDING_LOCK = 2,
    PENDING_DISCARD = 3,
};

// Stable checks a path found by a folder event needs before it is read, and
// the pause between two checks.
static const int32_t _event_reset_value = 10;
static const int64_t _recheck_delay_us = 100000;

// ---------------------------------------------------------------------------
// Small helpers

template <typename List> static void _free_list(List &list) {
    free(list.items);
    list.items = nullptr;
    list.count = list.max = 0;
}

// The size the checks compare: a file's byte size, 0 for a folder (recording
// packages are folders), -1 when the path is neither or is gone. One
// examination of the path, and nothing in the error trace: a folder or a
// vanished file is an answer here, not a failure.
static int64_t _path_size(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (S_ISREG(st.st_mode)) return int64_t(st.st_size);
    return S_ISDIR(st.st_mode) ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Queues

static pdispatch_queue *_file_library_queue(void) {
    static cwu_once once;
    static pdispatch_queue *queue;
    if (cwu_once_enter(&once)) {
        queue = pdispatch_queue_create("file library");
        cwu_once_done(&once);
    }
    return queue;
}

// ---------------------------------------------------------------------------
// Default hooks

static _flib_entry *_flib_default_create_entry(_flib *, const char *path) {
    _flib_entry *entry = static_cast<_flib_entry *>(calloc(1, sizeof(_flib_entry)));
    if (!entry) CWU_FATAL(cwu_err_from_errno(), "out of memory");
    entry->path = cwu_str_dup(path);
    return entry;
}

static void _flib_default_destroy_entry(_flib *, _flib_entry *entry) {
    free(entry->path);
    free(entry);
}

// ---------------------------------------------------------------------------
// Processing entries

namespace {

// FNV-1a over the bytes, continued from h.
inline uint64_t _hash(uint64_t h, const char *bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        h ^= (unsigned char)bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}
constexpr uint64_t _hash_seed = 14695981039346656037ull;

// The paths the library knows (entries, unprocessed paths, processing
// entries), with the rescan that last saw each: an open-addressing table
// kept between rescans and built again only after the lists changed, so a
// rescan that finds no change costs one probe per listed name.
struct _known_table {
    struct slot {
        uint64_t hash;
        const char *path; // null: free slot
        size_t length;
        _flib_proc_entry *proc_entry; // set for a processing entry's path
        uint32_t seen;                // the rescan that saw it last
        uint32_t order;               // its place in the lists, which vanished paths keep
    };
    std::vector<slot> slots;
    size_t mask = 0;
    uint32_t scan = 0;
    uint32_t count = 0;
    bool dirty = true;

    void build(_flib *me);
    void add(const char *path, _flib_proc_entry *proc_entry);
    slot *find(uint64_t hash, const char *folder, size_t folder_length, const char *name,
               size_t name_length);
};

} // namespace

// A rescan looks up every new path: with many files arriving at once a
// search through the list would make it quadratic.
struct _flib_proc_index {
    std::unordered_map<std::string_view, _flib_proc_entry *> by_path;
    _known_table known;
    // Entries whose reading step is through, in the order they got there,
    // waiting for one task on their library queue that applies them all:
    // one wake of that queue for a batch of files instead of one a file.
    std::mutex done_lock;
    std::vector<_flib_proc_entry *> done;
    pdispatch_queue *done_queue = nullptr;
    // While detection is on, one a watched folder in folder order: the folder
    // its write source watches, and a source on its parent folder that sees
    // it go and come back (a source watches the folder, not its name).
    struct folder_watch {
        dev_t dev = 0;
        ino_t ino = 0;
        bool gone = false;
        pdispatch_source *parent_source = nullptr;
    };
    std::vector<folder_watch> watches;
};

void _known_table::add(const char *path, _flib_proc_entry *proc_entry) {
    const size_t length = strlen(path);
    const uint64_t hash = _hash(_hash_seed, path, length);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        slot &s = slots[i];
        if (!s.path) {
            s = {hash, path, length, proc_entry, scan, count++};
            return;
        }
        // A path in two lists is known once, as its first list has it.
        if (s.hash == hash && s.length == length && memcmp(s.path, path, length) == 0) return;
    }
}

void _known_table::build(_flib *me) {
    const size_t total = (size_t)me->_entry_list.count + (size_t)me->_unprocessed_list.count +
                         (size_t)me->_proc_list.count;
    size_t size = 16;
    while (size < 2 * total + 1)
        size *= 2;
    slots.assign(size, slot{0, nullptr, 0, nullptr, 0, 0});
    mask = size - 1;
    count = 0;
    for (int32_t i = 0; i < me->_entry_list.count; i++)
        add(me->_entry_list.items[i]->path, nullptr);
    for (int32_t i = 0; i < me->_unprocessed_list.count; i++)
        add(me->_unprocessed_list.items[i], nullptr);
    for (int32_t i = 0; i < me->_proc_list.count; i++)
        add(me->_proc_list.items[i]->path, me->_proc_list.items[i]);
    dirty = false;
}

_known_table::slot *_known_table::find(uint64_t hash, const char *folder, size_t folder_length,
                                       const char *name, size_t name_length) {
    const size_t length = folder_length + 1 + name_length;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        slot &s = slots[i];
        if (!s.path) return nullptr;
        if (s.hash == hash && s.length == length && memcmp(s.path, folder, folder_length) == 0 &&
            s.path[folder_length] == '/' &&
            memcmp(s.path + folder_length + 1, name, name_length) == 0)
            return &s;
    }
}

static void _known_changed(_flib *me) {
    me->_proc_index->known.dirty = true;
}

static _flib_proc_entry *_get_proc_entry(_flib *me, const char *path) {
    auto it = me->_proc_index->by_path.find(std::string_view(path));
    if (it != me->_proc_index->by_path.end()) return it->second;
    _flib_proc_entry *proc_entry =
        static_cast<_flib_proc_entry *>(calloc(1, sizeof(_flib_proc_entry)));
    if (!proc_entry) CWU_FATAL(cwu_err_from_errno(), "out of memory");
    proc_entry->path = cwu_str_dup(path);
    proc_entry->flib = me;
    proc_entry->list_index = me->_proc_list.count;
    flib_list_append(me->_proc_list, proc_entry);
    me->_proc_index->by_path.emplace(std::string_view(proc_entry->path), proc_entry);
    _known_changed(me);
    return proc_entry;
}

static bool _is_proc_entry_locked(_flib *, _flib_proc_entry *proc_entry) {
    return proc_entry->state == PROC_LOCKED ||
           (proc_entry->state == PROC_PROCESSING &&
            proc_entry->pending_action.load(std::memory_order_relaxed) == PENDING_LOCK);
}

static void _set_pending(_flib_proc_entry *proc_entry, int32_t action) {
    proc_entry->pending_action.store(action, std::memory_order_release);
}

static void _free_proc_entry(_flib_proc_entry *proc_entry) {
    free(proc_entry->path);
    free(proc_entry);
}

static void _discard_proc_entry(_flib *me, _flib_proc_entry *proc_entry) {
    if (proc_entry->state == PROC_PROCESSING) {
        _set_pending(proc_entry, PENDING_DISCARD);
        return;
    }
    // Its place in the list is kept with it: taking many entries out one by
    // one stays linear. The last entry fills the gap.
    const int32_t index = proc_entry->list_index;
    CWU_ASSERT(index >= 0 && index < me->_proc_list.count &&
               me->_proc_list.items[index] == proc_entry);
    _flib_proc_entry *last = me->_proc_list.items[me->_proc_list.count - 1];
    me->_proc_list.items[index] = last;
    last->list_index = index;
    me->_proc_list.count--;
    me->_proc_index->by_path.erase(std::string_view(proc_entry->path));
    _known_changed(me);
    _free_proc_entry(proc_entry);
}

// Takes a path's lock: a path being processed ends its processing without an
// entry and passes the lock to the caller in the second step.
static void _lock_proc_entry(_flib *me, _flib_proc_entry *proc_entry) {
    CWU_ASSERT(!_is_proc_entry_locked(me, proc_entry));
    if (proc_entry->state == PROC_PROCESSING)
        _set_pending(proc_entry, PENDING_LOCK);
    else
        proc_entry->state = PROC_LOCKED;
}

// ---------------------------------------------------------------------------
// Entries and the unprocessed list

static int32_t _entry_index_of_path(_flib *me, const char *path) {
    for (int32_t i = 0; i < me->_entry_list.count; i++) {
        if (strcmp(me->_entry_list.items[i]->path, path) == 0) return i;
    }
    return -1;
}

static void _add_entry(_flib *me, _flib_entry *entry) {
    flib_list_append(me->_entry_list, entry);
    _known_changed(me);
    if (me->entry_added) me->entry_added(me, me->_entry_list.count - 1, entry);
}

static void _flib_remove_path(_flib *me, const char *path) {
    int32_t index = _entry_index_of_path(me, path);
    if (index >= 0) {
        _flib_entry *entry = me->_entry_list.items[index];
        flib_list_remove_at(me->_entry_list, index);
        _known_changed(me);
        if (me->entry_removed) me->entry_removed(me, index, entry);
        me->destroy_entry(me, entry);
        return;
    }
    for (int32_t i = 0; i < me->_unprocessed_list.count; i++) {
        if (strcmp(me->_unprocessed_list.items[i], path) == 0) {
            char *copy = me->_unprocessed_list.items[i];
            flib_list_remove_at(me->_unprocessed_list, i);
            _known_changed(me);
            free(copy);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Processing: step 1 checks and reads on the "file library" queue, step 2
// applies the result on the library queue.

static void _process_proc_entry_step1(void *ctx);
static void _process_proc_entry_step2(void *ctx);

// How long finished reading steps gather before their batch is applied.
static const int64_t _batch_delay_us = 1000;

// Applies the batch of finished reading steps on the library queue.
static void _apply_done(void *ctx) {
    _flib *me = static_cast<_flib *>(ctx);
    std::vector<_flib_proc_entry *> batch;
    {
        std::lock_guard<std::mutex> hold(me->_proc_index->done_lock);
        batch.swap(me->_proc_index->done);
    }
    // Each entry of the batch holds the library: the last second step may
    // release it, so nothing of it is touched after the loop.
    for (_flib_proc_entry *proc_entry : batch)
        _process_proc_entry_step2(proc_entry);
}

// Hands a finished reading step to the library queue of its pass.
static void _finish_step1(_flib *me, _flib_proc_entry *proc_entry) {
    _flib_proc_index *index = me->_proc_index;
    bool first;
    {
        std::lock_guard<std::mutex> hold(index->done_lock);
        // A batch is for one queue; a pass on another (the library queue
        // was replaced meanwhile) goes on its own.
        if (!index->done.empty() && index->done_queue != proc_entry->queue) {
            pdispatch_async_f(proc_entry->queue, proc_entry, _process_proc_entry_step2);
            return;
        }
        first = index->done.empty();
        index->done.push_back(proc_entry);
        index->done_queue = proc_entry->queue;
    }
    if (first) pdispatch_after_f(_batch_delay_us, proc_entry->queue, me, _apply_done);
}

static void _flib_start_processing(_flib *me, _flib_proc_entry *proc_entry, bool regular = false) {
    if (proc_entry->state == PROC_PROCESSING) {
        _set_pending(proc_entry, PENDING_PROCESS_AGAIN);
        return;
    }
    proc_entry->regular_hint = regular;
    // The size is taken by the first check, on the "file library" queue.
    proc_entry->size_pending = true;
    proc_entry->gone_at_start = false;
    proc_entry->remaining_checks = proc_entry->reset_value.load(std::memory_order_relaxed);
    proc_entry->state = PROC_PROCESSING;
    proc_entry->entry = nullptr;
    proc_entry->queue = me->queue;
    pdispatch_retain(proc_entry->queue);
    _set_pending(proc_entry, PENDING_NONE);
    if (me->_processing_count == 0) cwu_obj_retain(me);
    me->_processing_count++;
    pdispatch_async_f(_file_library_queue(), proc_entry, _process_proc_entry_step1);
}

// Opens a file the listing found regular, for a check that reads it: the
// descriptor with *size, or -1 with *size taken as _path_size does (-1 when
// the file is gone).
static int _open_regular(const char *path, int64_t *size) {
    // Without blocking and without taking a terminal: the file may have been
    // replaced by something else since the listing.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *size = errno == ENOENT ? -1 : _path_size(path);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *size = _path_size(path);
        return -1;
    }
    *size = int64_t(st.st_size);
    return fd;
}

// Ends a check's use of its descriptor: closed unless a hook took it.
static void _drop_step_fd(_flib *me) {
    if (me->_step_fd >= 0) close(me->_step_fd);
    me->_step_fd = -1;
    me->_step_path = nullptr;
}

static void _process_proc_entry_step1(void *ctx) {
    _flib_proc_entry *proc_entry = static_cast<_flib_proc_entry *>(ctx);
    _flib *me = proc_entry->flib;

    // The first check takes the size the pass starts from: a path gone by
    // then ends the pass as a start on a missing path does.
    const bool first = proc_entry->size_pending;
    proc_entry->size_pending = false;
    int64_t size;
    // A pass without stable checks reads at this check: a regular file is
    // opened once for its size, the hooks' busy test and the read.
    if (first && proc_entry->regular_hint && proc_entry->remaining_checks == 0)
        me->_step_fd = _open_regular(proc_entry->path, &size);
    else
        size = _path_size(proc_entry->path);
    me->_step_path = proc_entry->path;
    if (first) {
        proc_entry->last_size = size;
        if (size < 0) {
            proc_entry->gone_at_start = true;
            _drop_step_fd(me);
            _finish_step1(me, proc_entry);
            return;
        }
    }
    bool busy = me->is_busy ? me->is_busy(me, proc_entry->path) : false;
    if (size < 0 || proc_entry->pending_action.load(std::memory_order_acquire) != PENDING_NONE) {
        _drop_step_fd(me);
        _finish_step1(me, proc_entry);
        return;
    }
    if (busy || size != proc_entry->last_size) {
        pbase_log(PBASE_LOG_INFO, "flib", "busy/growing size=%lld busy=%d fn=%s", (long long)size,
                  busy ? 1 : 0, cwu_path_basename(proc_entry->path));
        proc_entry->last_size = size;
        proc_entry->remaining_checks = proc_entry->reset_value.load(std::memory_order_relaxed);
    } else if (proc_entry->remaining_checks != 0) {
        proc_entry->remaining_checks--;
    }
    if (proc_entry->remaining_checks != 0) {
        _drop_step_fd(me);
        pdispatch_after_f(_recheck_delay_us, _file_library_queue(), proc_entry,
                          _process_proc_entry_step1);
        return;
    }

    _flib_entry *entry = me->create_entry(me, proc_entry->path);
    if (entry && me->process_entry && me->process_entry(me, entry) < 0) {
        me->destroy_entry(me, entry);
        entry = nullptr;
    }
    proc_entry->entry = entry;
    // Before the hand-over: the second step may let the library go.
    _drop_step_fd(me);
    _finish_step1(me, proc_entry);
}

static void _run_wait_list(_flib *me) {
    // Taken out first: a function may start processing again and wait anew.
    auto waiting = me->_wait_list;
    me->_wait_list.items = nullptr;
    me->_wait_list.count = me->_wait_list.max = 0;
    for (int32_t i = 0; i < waiting.count; i++)
        waiting.items[i].fn(waiting.items[i].ctx);
    free(waiting.items);
}

static void _process_proc_entry_step2(void *ctx) {
    _flib_proc_entry *proc_entry = static_cast<_flib_proc_entry *>(ctx);
    _flib *me = proc_entry->flib;
    _flib_entry *entry = proc_entry->entry;
    proc_entry->entry = nullptr;
    pdispatch_release(proc_entry->queue);
    proc_entry->queue = nullptr;
    proc_entry->state = PROC_IDLE;
    switch (proc_entry->pending_action.load(std::memory_order_acquire)) {
    case PENDING_NONE:
        if (entry)
            _add_entry(me, entry);
        else if (!proc_entry->gone_at_start) {
            flib_list_append(me->_unprocessed_list, cwu_str_dup(proc_entry->path));
            _known_changed(me);
        }
        _discard_proc_entry(me, proc_entry);
        break;
    case PENDING_PROCESS_AGAIN:
        if (entry) me->destroy_entry(me, entry);
        _flib_start_processing(me, proc_entry);
        break;
    case PENDING_LOCK:
        if (entry) me->destroy_entry(me, entry);
        proc_entry->state = PROC_LOCKED;
        break;
    default:
        if (entry) me->destroy_entry(me, entry);
        _discard_proc_entry(me, proc_entry);
        break;
    }
    me->_processing_count--;
    if (me->_processing_count == 0) {
        _run_wait_list(me);
        cwu_obj_release(me);
    }
}

// ---------------------------------------------------------------------------
// Rescan

namespace {
struct _scan_ctx {
    _flib *me;
    const char *folder;
    size_t folder_length;
    uint64_t folder_hash; // of the folder and the separator
    bool event;
    std::string path;
};
} // namespace

static int _scan_name(const char *name, cwu_dir_entry_type type, void *ctx) {
    _scan_ctx *scan = static_cast<_scan_ctx *>(ctx);
    _flib *me = scan->me;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
    if (me->name_filter && !me->name_filter(me, name)) return 0;
    const size_t name_length = strlen(name);
    // The full path is only built when something needs it: the path filter,
    // or a path the library does not know yet.
    auto full_path = [&]() -> const char * {
        scan->path.assign(scan->folder, scan->folder_length);
        scan->path.push_back('/');
        scan->path.append(name, name_length);
        return scan->path.c_str();
    };
    const char *path = nullptr;
    if (me->path_filter) {
        path = full_path();
        me->_scan_path = path;
        me->_scan_type = type;
        const bool keep = me->path_filter(me, path);
        me->_scan_path = nullptr;
        if (!keep) return 0;
    }
    _known_table &known = me->_proc_index->known;
    _known_table::slot *slot = known.find(_hash(scan->folder_hash, name, name_length), scan->folder,
                                          scan->folder_length, name, name_length);
    // A path known and not yet seen in this rescan; a locked path is left to
    // its holder.
    if (slot && slot->seen != known.scan &&
        !(slot->proc_entry && _is_proc_entry_locked(me, slot->proc_entry))) {
        slot->seen = known.scan;
        return 0;
    }
    if (!path) path = full_path();
    _flib_proc_entry *proc_entry = _get_proc_entry(me, path);
    if (_is_proc_entry_locked(me, proc_entry)) return 0;
    if (scan->event) proc_entry->reset_value.store(_event_reset_value, std::memory_order_relaxed);
    _flib_start_processing(me, proc_entry, type == CWU_DIR_ENTRY_FILE);
    return 0;
}

// A folder that cannot be listed for now (no access, an I/O error of a
// network share, no descriptor left) keeps what the library knows of it:
// its known paths count as seen this round. A folder that is no longer there
// has lost its files, which vanish as usual.
static void _listing_failed(_flib *me, const char *folder, int rc, uint32_t scan_number) {
    char *reason = cwu_err_text(rc);
    const bool there = cwu_is_dir(folder);
    if (!there) {
        pbase_log(PBASE_LOG_WARNING, "flib", "cannot list folder %s (%s): its files leave the library",
                  folder, reason ? reason : "unknown");
        free(reason);
        return;
    }
    const size_t length = strlen(folder);
    size_t kept = 0;
    for (_known_table::slot &s : me->_proc_index->known.slots) {
        if (!s.path || s.length <= length + 1 || memcmp(s.path, folder, length) != 0 ||
            s.path[length] != '/' || memchr(s.path + length + 1, '/', s.length - length - 1))
            continue;
        if (s.seen != scan_number) kept++;
        s.seen = scan_number;
    }
    pbase_log(PBASE_LOG_WARNING, "flib",
              "cannot list folder %s (%s): its %zu files stay in the library as they were", folder,
              reason ? reason : "unknown", kept);
    free(reason);
}

static void _scan(_flib *me, bool event) {
    _known_table &known = me->_proc_index->known;
    if (known.dirty) known.build(me);
    // Every slot of the table carries the number of the rescan that saw it;
    // one that is left behind has vanished.
    const uint32_t scan_number = ++known.scan;
    // New paths found during this rescan change the lists but not the slots
    // being compared: the table is built again at the next rescan.

    _scan_ctx scan{me, nullptr, 0, 0, event, std::string()};
    scan.path.reserve(1024);
    for (int32_t i = 0; i < me->_folder_list.count; i++) {
        scan.folder = me->_folder_list.items[i].path;
        scan.folder_length = strlen(scan.folder);
        scan.folder_hash = _hash(_hash(_hash_seed, scan.folder, scan.folder_length), "/", 1);
        const int rc = cwu_enum_files(scan.folder, _scan_name, &scan);
        if (rc < 0) _listing_failed(me, scan.folder, rc, scan_number);
    }

    // In the order of the lists, as the library has them; copies first:
    // removing one path frees the text the table points to.
    std::vector<std::pair<uint32_t, std::string>> vanished;
    for (const _known_table::slot &s : known.slots) {
        if (!s.path || s.seen == scan_number) continue;
        if (s.proc_entry && _is_proc_entry_locked(me, s.proc_entry)) continue;
        vanished.emplace_back(s.order, std::string(s.path, s.length));
    }
    std::sort(vanished.begin(), vanished.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &v : vanished) {
        flib_start_removing_file(me, v.second.c_str());
        flib_finish_removing_file(me, v.second.c_str());
    }
}

// ---------------------------------------------------------------------------
// Life cycle

_flib *flib_create(const char *const *paths, int32_t count) {
    // Not cwu_obj_alloc: a library that cannot be allocated is answered with
    // null rather than stopping the program.
    _flib *me = static_cast<_flib *>(calloc(1, sizeof(_flib)));
    if (!me) return nullptr;
    _flib_init(me, paths, count);
    return me;
}

static void _store_folders(_flib *me, const char *const *paths, int32_t count) {
    for (int32_t i = 0; i < count; i++)
        flib_list_append(me->_folder_list, flib_folder{cwu_str_dup(paths[i]), nullptr});
}

void _flib_init(_flib *me, const char *const *paths, int32_t count) {
    cwu_obj_init(me);
    me->z.clazz = &flib_class;
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _flib_dealloc;
    me->queue = pdispatch_get_main_queue();
    pdispatch_retain(me->queue);
    me->_folder_list = {};
    me->_entry_list = {};
    me->_unprocessed_list = {};
    me->_proc_list = {};
    me->_scan_path = nullptr;
    me->_scan_type = CWU_DIR_ENTRY_UNKNOWN;
    me->_step_path = nullptr;
    me->_step_fd = -1;
    me->_proc_index = new (std::nothrow) _flib_proc_index;
    if (!me->_proc_index) CWU_FATAL(cwu_err_from_errno_value(ENOMEM), "out of memory");
    me->_wait_list = {};
    me->_processing_count = 0;
    me->name_filter = nullptr;
    me->path_filter = nullptr;
    me->is_busy = nullptr;
    me->create_entry = _flib_default_create_entry;
    me->process_entry = nullptr;
    me->destroy_entry = _flib_default_destroy_entry;
    me->entry_added = nullptr;
    me->entry_removed = nullptr;
    _store_folders(me, paths, count);
}

static void _free_folders(_flib *me) {
    for (int32_t i = 0; i < me->_folder_list.count; i++) {
        CWU_ASSERT(!me->_folder_list.items[i].ch_notif_source);
        free(me->_folder_list.items[i].path);
    }
    _free_list(me->_folder_list);
}

static void _free_unprocessed(_flib *me) {
    for (int32_t i = 0; i < me->_unprocessed_list.count; i++)
        free(me->_unprocessed_list.items[i]);
    _free_list(me->_unprocessed_list);
}

void _flib_dealloc(void *obj) {
    _flib *me = static_cast<_flib *>(obj);
    for (int32_t i = 0; i < me->_entry_list.count; i++)
        me->destroy_entry(me, me->_entry_list.items[i]);
    _free_list(me->_entry_list);
    _free_unprocessed(me);
    for (int32_t i = 0; i < me->_proc_list.count; i++)
        _free_proc_entry(me->_proc_list.items[i]);
    _free_list(me->_proc_list);
    delete me->_proc_index;
    _free_folders(me);
    _free_list(me->_wait_list);
    pdispatch_release(me->queue);
    me->super_dealloc(me);
}

void flib_set_main_queue(_flib *me, pdispatch_queue *queue) {
    CWU_ASSERT(queue);
    pdispatch_retain(queue);
    pdispatch_release(me->queue);
    me->queue = queue;
}

void flib_set_path_list(_flib *me, const char *const *paths, int32_t count) {
    if (me->_folder_list.count && flib_is_auto_detection_enabled(me))
        flib_set_auto_detection_enabled(me, false);
    while (me->_entry_list.count > 0) {
        int32_t index = me->_entry_list.count - 1;
        _flib_entry *entry = me->_entry_list.items[index];
        me->_entry_list.count--;
        if (me->entry_removed) me->entry_removed(me, index, entry);
        me->destroy_entry(me, entry);
    }
    _free_unprocessed(me);
    _known_changed(me);
    for (int32_t i = me->_proc_list.count - 1; i >= 0; i--) {
        _flib_proc_entry *proc_entry = me->_proc_list.items[i];
        if (!_is_proc_entry_locked(me, proc_entry)) _discard_proc_entry(me, proc_entry);
    }
    _free_folders(me);
    _store_folders(me, paths, count);
}

// ---------------------------------------------------------------------------
// Change detection

static bool _check_watched_folders(_flib *me);

static void _folder_event(void *ctx) {
    _flib *me = static_cast<_flib *>(ctx);
    if (!_check_watched_folders(me)) _scan(me, true);
}

static void _parent_event(void *ctx) {
    _check_watched_folders(static_cast<_flib *>(ctx));
}

static std::string _parent_folder(const char *path) {
    std::string parent(path);
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    const size_t slash = parent.rfind('/');
    if (slash == std::string::npos) return ".";
    parent.resize(slash == 0 ? 1 : slash);
    return parent;
}

// The folder's identity, and a watch on its parent folder for the folder's
// name.
static void _watch_folder(_flib *me, const flib_folder &folder, _flib_proc_index::folder_watch &w) {
    struct stat st;
    if (stat(folder.path, &st) == 0) {
        w.dev = st.st_dev;
        w.ino = st.st_ino;
    }
    w.parent_source = pdispatch_source_create_write(_parent_folder(folder.path).c_str(), me->queue,
                                                    me, _parent_event);
}

// A watched folder that was removed or moved away leaves its source watching
// nothing: the library says so, scans (its files are gone with it) and waits
// for a folder of that name to be there again, which it then watches and
// scans. True when it scanned.
static bool _check_watched_folders(_flib *me) {
    std::vector<_flib_proc_index::folder_watch> &watches = me->_proc_index->watches;
    bool changed = false;
    for (size_t i = 0; i < watches.size() && i < (size_t)me->_folder_list.count; i++) {
        flib_folder *folder = &me->_folder_list.items[i];
        _flib_proc_index::folder_watch &w = watches[i];
        if (!folder->ch_notif_source) continue;
        struct stat st;
        const bool there = stat(folder->path, &st) == 0 && S_ISDIR(st.st_mode);
        if (there && st.st_dev == w.dev && st.st_ino == w.ino && !w.gone) continue;
        if (!w.gone) {
            pbase_log(PBASE_LOG_WARNING, "flib",
                      "watched folder %s is gone: watching for it to come back", folder->path);
            w.gone = true;
            changed = true;
        }
        if (!there) continue;
        pdispatch_source *source =
            pdispatch_source_create_write(folder->path, me->queue, me, _folder_event);
        if (!source) continue; // tried again at the next event
        pdispatch_source_cancel(folder->ch_notif_source, nullptr, nullptr);
        folder->ch_notif_source = source;
        w.dev = st.st_dev;
        w.ino = st.st_ino;
        w.gone = false;
        pbase_log(PBASE_LOG_INFO, "flib", "watched folder %s is back: watching it again",
                  folder->path);
        changed = true;
    }
    if (changed) _scan(me, true);
    return changed;
}

void flib_set_auto_detection_enabled(_flib *me, bool on) {
    CWU_ASSERT(me->_folder_list.count);
    bool enabled = flib_is_auto_detection_enabled(me);
    if (on && !enabled) {
        std::vector<_flib_proc_index::folder_watch> &watches = me->_proc_index->watches;
        watches.assign((size_t)me->_folder_list.count, {});
        for (int32_t i = 0; i < me->_folder_list.count; i++) {
            flib_folder *folder = &me->_folder_list.items[i];
            pdispatch_source *source =
                pdispatch_source_create_write(folder->path, me->queue, me, _folder_event);
            if (!source) return;
            folder->ch_notif_source = source;
            _watch_folder(me, *folder, watches[(size_t)i]);
        }
    } else if (!on && enabled) {
        for (int32_t i = 0; i < me->_folder_list.count; i++) {
            flib_folder *folder = &me->_folder_list.items[i];
            if (!folder->ch_notif_source) continue;
            // No event handler starts after the cancel, so the library may go
            // once detection is off.
            pdispatch_source_cancel(folder->ch_notif_source, nullptr, nullptr);
            folder->ch_notif_source = nullptr;
        }
        for (_flib_proc_index::folder_watch &w : me->_proc_index->watches)
            if (w.parent_source) pdispatch_source_cancel(w.parent_source, nullptr, nullptr);
        me->_proc_index->watches.clear();
    }
}

bool flib_is_auto_detection_enabled(_flib *me) {
    CWU_ASSERT(me->_folder_list.count);
    return me->_folder_list.items[0].ch_notif_source != nullptr;
}

// ---------------------------------------------------------------------------
// Queries

void flib_rescan(_flib *me) {
    _scan(me, false);
}

int flib_step_fd(_flib *me, const char *path) {
    return path && me->_step_path && strcmp(path, me->_step_path) == 0 ? me->_step_fd : -1;
}

int flib_take_step_fd(_flib *me, const char *path) {
    const int fd = flib_step_fd(me, path);
    if (fd >= 0) me->_step_fd = -1;
    return fd;
}

bool flib_path_is_dir(_flib *me, const char *path) {
    if (path && path == me->_scan_path && me->_scan_type != CWU_DIR_ENTRY_UNKNOWN)
        return me->_scan_type == CWU_DIR_ENTRY_DIR;
    return cwu_is_dir(path);
}

bool flib_is_processing(_flib *me) {
    return me->_processing_count > 0;
}

void flib_wait_processing_async(_flib *me, void (*fn)(void *ctx), void *ctx) {
    if (me->_processing_count == 0) {
        fn(ctx);
        return;
    }
    flib_list_append(me->_wait_list, _flib_callback_entry{fn, ctx});
}

void flib_list_entries(_flib *me, int (*fn)(_flib_entry *entry, void *ctx), void *ctx) {
    for (int32_t i = 0; i < me->_entry_list.count; i++)
        fn(me->_entry_list.items[i], ctx);
}

// ---------------------------------------------------------------------------
// The lock protocol

static void _assert_locked(_flib *me, _flib_proc_entry *proc_entry) {
    CWU_ASSERT(_is_proc_entry_locked(me, proc_entry));
}

void flib_start_adding_file(_flib *me, const char *path) {
    std::string copy(path); // the path may be a text that dropping the entry frees
    _flib_proc_entry *proc_entry = _get_proc_entry(me, copy.c_str());
    CWU_ASSERT(!_is_proc_entry_locked(me, proc_entry));
    _flib_remove_path(me, copy.c_str());
    _lock_proc_entry(me, proc_entry);
}

void flib_finish_adding_file(_flib *me, const char *path) {
    _flib_proc_entry *proc_entry = _get_proc_entry(me, path);
    _assert_locked(me, proc_entry);
    _flib_start_processing(me, proc_entry);
}

void flib_start_removing_file(_flib *me, const char *path) {
    std::string copy(path); // the path may be a text that dropping the entry frees
    _flib_proc_entry *proc_entry = _get_proc_entry(me, copy.c_str());
    _lock_proc_entry(me, proc_entry);
    _flib_remove_path(me, copy.c_str());
}

void flib_finish_removing_file(_flib *me, const char *path) {
    _flib_proc_entry *proc_entry = _get_proc_entry(me, path);
    _assert_locked(me, proc_entry);
    _discard_proc_entry(me, proc_entry);
}

void flib_start_changing_file(_flib *me, const char *path) {
    flib_start_removing_file(me, path);
}

void flib_finish_changing_file(_flib *me, const char *path) {
    flib_finish_adding_file(me, path);
}

_flib_entry *flib_start_adding_custom_processed_file(_flib *me, const char *path) {
    std::string copy(path);
    _flib_proc_entry *proc_entry = _get_proc_entry(me, copy.c_str());
    CWU_ASSERT(!_is_proc_entry_locked(me, proc_entry));
    _flib_remove_path(me, copy.c_str());
    _lock_proc_entry(me, proc_entry);
    return me->create_entry(me, copy.c_str());
}

void flib_finish_adding_custom_processed_file(_flib *me, _flib_entry *entry) {
    _flib_proc_entry *proc_entry = _get_proc_entry(me, entry->path);
    _assert_locked(me, proc_entry);
    if (cwu_file_exists(entry->path))
        _add_entry(me, entry);
    else
        me->destroy_entry(me, entry);
    _discard_proc_entry(me, proc_entry);
}

void flib_notify_added_file(_flib *me, const char *path) {
    flib_start_adding_file(me, path);
    flib_finish_adding_file(me, path);
}

void flib_notify_removed_file(_flib *me, const char *path) {
    flib_start_removing_file(me, path);
    flib_finish_removing_file(me, path);
}

void flib_start_renaming_file(_flib *, const char *, const char *) {}

void flib_finish_renaming_file(_flib *, const char *, const char *) {}
