#include "mlib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>

#include "cwutil_str.h"
#include "cwutil_apl.h"
#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_math.h"
#include "cwutil_obj_list.h"
#include "flib_inline_list.h"
#include "media_metadata.h"
#include "pbase_file_type.h"
#include "pbase_log.h"

const cwu_class mlib_class = {"mlib", &flib_class};

// A running delegate loop: the index of the next delegate to call.
struct _mlib_iter {
    int32_t index;
    _mlib_iter *next;
};

static const uint32_t _type_busy = 0x627A7920;   // 'bzy '
static const uint32_t _type_broken = 0x62726F6B; // 'brok'

// ---------------------------------------------------------------------------
// Lists

static int32_t _entry_count(_mlib *me) {
    return me->z._entry_list.count;
}
static _mlib_media *_entry_at(_mlib *me, int32_t i) {
    return reinterpret_cast<_mlib_media *>(me->z._entry_list.items[i]);
}

static bool _same(const char *a, const char *b) {
    return a && b && strcmp(a, b) == 0;
}

// ---------------------------------------------------------------------------
// Notifications

// Calls fn on every registered delegate in registration order. The count is
// read again after each call, so delegates registered meanwhile (without
// replay) receive the rest; an unregistration shifts the loop so that no
// delegate is skipped and none that left is called.
template <typename Fn> static void _each_delegate(_mlib *me, Fn fn) {
    _mlib_iter it = {0, me->_iters};
    me->_iters = &it;
    while (it.index < me->_delegate_list.count) {
        _mlib_delegate *d = me->_delegate_list.items[it.index++];
        fn(d);
    }
    me->_iters = it.next;
}

// A replay running now: the delegate it is for, and whether that delegate
// unregistered meanwhile.
struct _mlib_replay {
    _mlib_delegate *delegate;
    bool removed;
    _mlib_replay *next;
};

// Replays the library to a delegate, then registers it. A delegate that
// unregisters during its replay hears nothing more of it and stays out.
static void _replay_and_register(_mlib *me, _mlib_delegate *d) {
    _mlib_replay r = {d, false, me->_replays};
    me->_replays = &r;
    for (int32_t i = 0; i < _entry_count(me) && !r.removed; i++) {
        _mlib_media *e = _entry_at(me, i);
        if (e->group_leader && d->add_group) d->add_group(d->context, e);
    }
    for (int32_t i = 0; i < _entry_count(me) && !r.removed; i++)
        if (d->add_media) d->add_media(d->context, _entry_at(me, i));
    me->_replays = r.next;
    if (!r.removed) flib_list_append(me->_delegate_list, d);
}

// The remove messages of an unregistration with update.
static void _replay_remove(_mlib *me, _mlib_delegate *d) {
    for (int32_t i = 0; i < _entry_count(me); i++)
        if (d->remove_media) d->remove_media(d->context, _entry_at(me, i));
    for (int32_t i = 0; i < _entry_count(me); i++) {
        _mlib_media *e = _entry_at(me, i);
        if (e->group_leader && d->remove_group) d->remove_group(d->context, e);
    }
}

static void _begin_change(_mlib *me) {
    me->_notify_depth++;
}

// Registrations with replay made during a change run once the outermost
// change is through.
static void _end_change(_mlib *me) {
    if (--me->_notify_depth > 0) return;
    while (me->_deferred_list.count > 0) {
        _mlib_delegate *d = me->_deferred_list.items[0];
        flib_list_remove_at(me->_deferred_list, 0);
        _replay_and_register(me, d);
    }
}

void mlib_add_delegate(_mlib *me, _mlib_delegate *delegate, bool update) {
    CWU_ASSERT(delegate);
    if (update && me->_notify_depth > 0) {
        flib_list_append(me->_deferred_list, delegate);
        return;
    }
    if (update)
        _replay_and_register(me, delegate);
    else
        flib_list_append(me->_delegate_list, delegate);
}

void mlib_remove_delegate(_mlib *me, _mlib_delegate *delegate, bool update) {
    for (int32_t i = 0; i < me->_deferred_list.count; i++) {
        if (me->_deferred_list.items[i] == delegate) {
            // Never registered yet: it has seen nothing to take back.
            flib_list_remove_at(me->_deferred_list, i);
            return;
        }
    }
    for (_mlib_replay *r = me->_replays; r; r = r->next) {
        if (r->delegate == delegate && !r->removed) {
            // Leaving during its own replay: the replay stops there.
            r->removed = true;
            if (update) _replay_remove(me, delegate);
            return;
        }
    }
    int32_t index = -1;
    for (int32_t i = 0; i < me->_delegate_list.count; i++) {
        if (me->_delegate_list.items[i] == delegate) {
            index = i;
            break;
        }
    }
    if (index < 0) return;
    flib_list_remove_at(me->_delegate_list, index);
    for (_mlib_iter *it = me->_iters; it; it = it->next)
        if (index < it->index) it->index--;
    if (update) _replay_remove(me, delegate);
}

// ---------------------------------------------------------------------------
// File library hooks

static bool _mlib_path_filter(_flib *flib, const char *path) {
    if (!flib_path_is_dir(flib, path)) return true;
    const char *ext = cwu_path_extension(path);
    return ext && (cwu_strcasecmp(ext, "qvaudio") == 0 || cwu_strcasecmp(ext, "qvvideo") == 0);
}

static bool _mlib_is_file_busy(_flib *flib, const char *path) {
    // A missing file has no type code: no separate look for it. A check that
    // opened the file asks its descriptor.
    const int fd = flib_step_fd(flib, path);
    uint32_t code = fd >= 0 ? pbase_file_type_code_fd(fd) : pbase_file_type_code(path);
    return code == _type_busy || code == _type_broken;
}

static _mlib_media *_new_media(const char *path) {
    _mlib_media *entry = static_cast<_mlib_media *>(calloc(1, sizeof(_mlib_media)));
    if (!entry) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
    entry->z.path = cwu_str_dup(path);
    return entry;
}

static _flib_entry *_mlib_create_entry(_flib *, const char *path) {
    return &_new_media(path)->z;
}

static int _mlib_process_entry(_flib *flib, _flib_entry *entry) {
    // The file the check opened is read through the same descriptor.
    return _mlib_read_media_fd(reinterpret_cast<_mlib_media *>(entry),
                               flib_take_step_fd(flib, entry->path));
}

void mlib_media_destroy(_mlib_media *entry) {
    if (!entry) return;
    free(entry->gid);
    free(entry->mid);
    free(entry->target_url);
    free(entry->z.path);
    free(entry);
}

static void _mlib_destroy_entry(_flib *, _flib_entry *entry) {
    mlib_media_destroy(reinterpret_cast<_mlib_media *>(entry));
}

static void _mlib_entry_added(_flib *flib, int32_t, _flib_entry *added) {
    _mlib *me = reinterpret_cast<_mlib *>(flib);
    _mlib_media *entry = reinterpret_cast<_mlib_media *>(added);
    _begin_change(me);
    if (entry->gid) {
        bool others = false;
        _mlib_media *leader = nullptr;
        for (int32_t i = 0; i < _entry_count(me); i++) {
            _mlib_media *e = _entry_at(me, i);
            if (e == entry || !_same(e->gid, entry->gid)) continue;
            others = true;
            if (e->group_leader) {
                leader = e;
                break;
            }
        }
        if (leader && entry->type == MEDIA_TYPE_JOURNAL) {
            leader->group_leader = false;
            entry->group_leader = true;
            _each_delegate(me, [&](_mlib_delegate *d) {
                if (d->rename_group) d->rename_group(d->context, leader, entry);
            });
        } else if (!others) {
            entry->group_leader = true;
            _each_delegate(me, [&](_mlib_delegate *d) {
                if (d->add_group) d->add_group(d->context, entry);
            });
        }
    }
    _each_delegate(me, [&](_mlib_delegate *d) {
        if (d->add_media) d->add_media(d->context, entry);
    });
    _end_change(me);
}

static void _mlib_entry_removed(_flib *flib, int32_t, _flib_entry *removed) {
    _mlib *me = reinterpret_cast<_mlib *>(flib);
    _mlib_media *entry = reinterpret_cast<_mlib_media *>(removed);
    _begin_change(me);
    _each_delegate(me, [&](_mlib_delegate *d) {
        if (d->remove_media) d->remove_media(d->context, entry);
    });
    if (entry->group_leader) {
        _mlib_media *first = nullptr, *journal = nullptr;
        for (int32_t i = 0; i < _entry_count(me); i++) {
            _mlib_media *e = _entry_at(me, i);
            if (e == entry || !_same(e->gid, entry->gid)) continue;
            if (!first) first = e;
            if (e->type == MEDIA_TYPE_JOURNAL) journal = e;
        }
        _mlib_media *next = journal ? journal : first;
        if (next) {
            next->group_leader = true;
            _each_delegate(me, [&](_mlib_delegate *d) {
                if (d->rename_group) d->rename_group(d->context, entry, next);
            });
        } else {
            _each_delegate(me, [&](_mlib_delegate *d) {
                if (d->remove_group) d->remove_group(d->context, entry);
            });
        }
    }
    _end_change(me);
}

// ---------------------------------------------------------------------------
// Life cycle

static void _mlib_dealloc(void *obj) {
    _mlib *me = static_cast<_mlib *>(obj);
    free(me->_delegate_list.items);
    free(me->_deferred_list.items);
    me->super_dealloc(me);
}

_mlib *mlib_create(void) {
    // libxml2 2.9 sets its globals up lazily and not thread-safely; the
    // library's queue and export queues parse at the same time, so the set-up
    // is done here, before any of them runs.
    xmlInitParser();
    char dir[1024];
    if (mlib_get_media_dir(dir, sizeof dir) < 0) return nullptr;
    _mlib *me = static_cast<_mlib *>(calloc(1, sizeof(_mlib)));
    if (!me) return nullptr;
    const char *paths[] = {dir};
    _flib_init(&me->z, paths, 1);
    me->z.z.clazz = &mlib_class;
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _mlib_dealloc;
    me->z.name_filter = nullptr;
    me->z.path_filter = _mlib_path_filter;
    me->z.is_busy = _mlib_is_file_busy;
    me->z.create_entry = _mlib_create_entry;
    me->z.process_entry = _mlib_process_entry;
    me->z.destroy_entry = _mlib_destroy_entry;
    me->z.entry_added = _mlib_entry_added;
    me->z.entry_removed = _mlib_entry_removed;
    return me;
}

static cwu_once _shared_once;
static _mlib *_shared;

_mlib *mlib_get_shared(void) {
    if (cwu_once_enter(&_shared_once)) {
        _shared = mlib_create();
        if (!_shared) CWU_FATAL(CWU_ERR_SYSTEM, "cannot create the media library");
        cwu_once_done(&_shared_once);
    }
    return _shared;
}

// ---------------------------------------------------------------------------
// Lookups and deletion

const _mlib_media *mlib_media_with_mid(_mlib *me, const char *mid) {
    if (!mid) return nullptr;
    const _mlib_media *link = nullptr;
    for (int32_t i = 0; i < _entry_count(me); i++) {
        _mlib_media *e = _entry_at(me, i);
        if (!_same(e->mid, mid)) continue;
        if (e->type != MEDIA_TYPE_LINK) return e;
        link = e;
    }
    return link;
}

const _mlib_media *mlib_media_with_path(_mlib *me, const char *path) {
    if (!path) return nullptr;
    for (int32_t i = 0; i < _entry_count(me); i++)
        if (_same(_entry_at(me, i)->z.path, path)) return _entry_at(me, i);
    return nullptr;
}

// Removes a recording package as a whole or not at all: it is first moved
// (one rename) into a private folder beside it, which the library does not
// list, and removed from there. 0 when it is gone. When the move fails
// nothing has changed; when the removal fails part way, what is left is put
// back under its name and *changed tells that its entry must be read again.
[[nodiscard]] static int _remove_package(const std::string &path, bool *changed) {
    std::string parent = path.substr(0, path.rfind('/'));
    std::string staging = parent + "/.deleting-XXXXXX";
    if (!mkdtemp(staging.data()))
        return CWU_ERR(cwu_err_from_errno(), "cannot make a folder to delete %s in", path.c_str());
    std::string moved = staging + "/" + cwu_path_basename(path.c_str());
    if (rename(path.c_str(), moved.c_str()) != 0) {
        int rc = CWU_ERR(cwu_err_from_errno(), "cannot move %s away", path.c_str());
        rmdir(staging.c_str());
        return rc;
    }
    int rc = cwu_remove_dir(staging.c_str(), true);
    if (rc == 0) return 0;
    rc = CWU_ERR_PASS(rc, "cannot remove the content of %s", path.c_str());
    if (rename(moved.c_str(), path.c_str()) == 0) {
        rmdir(staging.c_str());
        *changed = true;
    } else {
        CWU_ERR(cwu_err_from_errno(), "what is left of %s stays in %s", path.c_str(),
                staging.c_str());
    }
    return rc;
}

// Deletes a file or recording package and only then drops its entry, so that
// a deletion that fails leaves the entry as it is (a package that lost part of
// its content is read again).
[[nodiscard]] static int _delete_path(_mlib *me, const std::string &path) {
    struct stat st;
    int rc = 0;
    bool changed = false;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) rc = CWU_ERR(cwu_err_from_errno(), "cannot reach %s", path.c_str());
    } else if (S_ISDIR(st.st_mode)) {
        rc = _remove_package(path, &changed);
    } else if (remove(path.c_str()) != 0 && errno != ENOENT) {
        rc = CWU_ERR(cwu_err_from_errno(), "cannot remove %s", path.c_str());
    }
    if (rc < 0) {
        pbase_log(PBASE_LOG_WARNING, "mlib", "not able to delete file %s", path.c_str());
        if (changed) {
            flib_start_changing_file(&me->z, path.c_str());
            flib_finish_changing_file(&me->z, path.c_str());
        }
        return rc;
    }
    flib_start_removing_file(&me->z, path.c_str());
    flib_finish_removing_file(&me->z, path.c_str());
    return 0;
}

int mlib_delete_media(_mlib *me, const _mlib_media *entry) {
    if (!entry) return 0;
    return _delete_path(me, entry->z.path);
}

int mlib_delete_group(_mlib *me, const char *gid) {
    if (!gid) return 0;
    // Paths first: every deletion removes and frees an entry of the list.
    std::vector<std::string> members;
    std::string leader;
    for (int32_t i = 0; i < _entry_count(me); i++) {
        _mlib_media *e = _entry_at(me, i);
        if (!_same(e->gid, gid)) continue;
        if (e->group_leader) {
            if (!leader.empty()) CWU_FATAL(CWU_ERR_ASSERTION, "!leader");
            leader = e->z.path;
        } else {
            members.push_back(e->z.path);
        }
    }
    int first_error = 0;
    for (const std::string &path : members) {
        int rc = _delete_path(me, path);
        if (rc < 0 && first_error == 0) first_error = rc;
    }
    // A group that keeps some of its media keeps its leader too (its journal).
    if (first_error < 0) return CWU_ERR_PASS(first_error, "group %s is not deleted whole", gid);
    if (!leader.empty()) return _delete_path(me, leader);
    return 0;
}

_mlib_media *mlib_media_create(const char *path) {
    _mlib_media *entry = _new_media(path);
    if (_mlib_read_media(entry) < 0) {
        mlib_media_destroy(entry);
        return nullptr;
    }
    return entry;
}

// ---------------------------------------------------------------------------
// The file library's operations

void mlib_rescan(_mlib *me) {
    flib_rescan(&me->z);
}
bool mlib_is_processing(_mlib *me) {
    return flib_is_processing(&me->z);
}
void mlib_wait_processing_async(_mlib *me, void (*fn)(void *ctx), void *ctx) {
    flib_wait_processing_async(&me->z, fn, ctx);
}
void mlib_list_media(_mlib *me, int (*fn)(_flib_entry *entry, void *ctx), void *ctx) {
    flib_list_entries(&me->z, fn, ctx);
}
void mlib_set_auto_detection_enabled(_mlib *me, bool on) {
    flib_set_auto_detection_enabled(&me->z, on);
}
bool mlib_is_auto_detection_enabled(_mlib *me) {
    return flib_is_auto_detection_enabled(&me->z);
}
void mlib_start_adding_file(_mlib *me, const char *path) {
    flib_start_adding_file(&me->z, path);
}
void mlib_finish_adding_file(_mlib *me, const char *path) {
    flib_finish_adding_file(&me->z, path);
}
void mlib_notify_added_file(_mlib *me, const char *path) {
    flib_notify_added_file(&me->z, path);
}
void mlib_start_removing_file(_mlib *me, const char *path) {
    flib_start_removing_file(&me->z, path);
}
void mlib_finish_removing_file(_mlib *me, const char *path) {
    flib_finish_removing_file(&me->z, path);
}
void mlib_notify_removed_file(_mlib *me, const char *path) {
    flib_notify_removed_file(&me->z, path);
}
void mlib_start_changing_file(_mlib *me, const char *path) {
    flib_start_changing_file(&me->z, path);
}
void mlib_finish_changing_file(_mlib *me, const char *path) {
    flib_finish_changing_file(&me->z, path);
}
void mlib_start_renaming_file(_mlib *me, const char *from, const char *to) {
    flib_start_renaming_file(&me->z, from, to);
}
void mlib_finish_renaming_file(_mlib *me, const char *from, const char *to) {
    flib_finish_renaming_file(&me->z, from, to);
}

// ---------------------------------------------------------------------------
// Localized labels

namespace {
struct _label {
    cwu_once once;
    char *text;
};
} // namespace

// Cached once; any length (a translation longer than the original's 31 bytes
// is kept whole instead of stopping the program).
static const char *_label_text(_label *label, const char *key) {
    if (cwu_once_enter(&label->once)) {
        label->text = cwu_apl_localized_string(key);
        if (!label->text) label->text = strdup(key);
        cwu_once_done(&label->once);
    }
    return label->text;
}

static _label _journal_label, _angle_label, _audio_label, _part_label;

const char *mlib_localized_text_for_journal(void) {
    return _label_text(&_journal_label, "media-lib.text.Journal");
}
const char *mlib_localized_text_for_angle(void) {
    return _label_text(&_angle_label, "media-lib.text.Angle");
}
const char *mlib_localized_text_for_audio_channel(void) {
    return _label_text(&_audio_label, "media-lib.text.Audio");
}
const char *mlib_localized_text_for_part(void) {
    return _label_text(&_part_label, "media-lib.text.Part");
}
