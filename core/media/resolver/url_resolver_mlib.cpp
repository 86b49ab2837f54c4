// The "mid:" resolver: a delegate of the media library with a table from mid
// to URL. The table is written by the library's notifications (library queue)
// and read from any thread, always under its lock; nothing else is called
// while the lock is held.
#include <cstdlib>
#include <cstring>
#include <new>

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_holders.h"
#include "cwutil_url.h"
#include "media_metadata.h"
#include "mlib_folder.h"
#include "url_resolver.h"

const cwu_class url_resolver_mlib_class = {"url_resolver_mlib", &url_resolver_class};

enum { _TYPE_FLAG_COUNT = 32 };

// The one test of the scheme, used by every operation here, so that a URL
// this resolver accepts always carries a mid.
static bool _is_mid_url(const char *url) {
    return cwu_url_has_scheme(url, "mid");
}

// The percent-decoded mid of a "mid:" URL (heap text), or null.
static char *_mid_of_url(const char *url) {
    return mlib_mid_from_url(url);
}

// The first record with the mid: a copy of its URL and whether it is a link
// record. False for an unknown mid.
static bool _lookup(url_resolver_mlib *me, const char *mid, char **url, bool *is_link) {
    *url = nullptr;
    *is_link = false;
    bool found = false;
    cwu_cs_enter(me->lock);
    for (int32_t i = 0; i < me->_table.count; i++) {
        if (strcmp(me->_table.items[i].mid, mid) != 0) continue;
        *url = _url_holder_copy_url(me->_table.items[i].url);
        *is_link = i >= me->_media_count;
        found = true;
        break;
    }
    cwu_cs_leave(me->lock);
    return found;
}

// ---------------------------------------------------------------------------
// Synchronous resolution

static bool _mlib_can_resolve(url_resolver *, const char *url) {
    return _is_mid_url(url);
}

static char *_mlib_resolve_links(url_resolver *resolver, const char *url, int32_t hops_left) {
    url_resolver_mlib *me = reinterpret_cast<url_resolver_mlib *>(resolver);
    if (!url) return nullptr;
    char *mid = _mid_of_url(url);
    if (!mid) return _url_holder_copy_url(url);
    char *found_text;
    bool is_link;
    bool known = _lookup(me, mid, &found_text, &is_link);
    free(mid);
    if (!known) return nullptr;
    cwu_unique_text found(found_text);
    if (!is_link || strcmp(found.get(), url) == 0) return found.release();
    // A link: its target is resolved through the whole tree, with one hop
    // less, so that chains and cycles of links end.
    if (hops_left <= 0) return nullptr;
    url_resolver *root = url_resolver_get_root(resolver);
    return root->_resolve_links(root, found.get(), hops_left - 1);
}

static char *_mlib_resolve(url_resolver *me, const char *url) {
    return _mlib_resolve_links(me, url, URL_HOLDER_MAX_HOPS);
}

// ---------------------------------------------------------------------------
// Asynchronous resolution

namespace {
// What a pending lookup keeps: the base holder and the library, each retained
// until the lookup has run, whatever happens to the resolver meanwhile.
struct _pending_lookup {
    url_holder_base *holder;
    _mlib *mlib;
};
} // namespace

// Library queue, once the library has no file in processing.
static void _prepare_step2(void *context) {
    _pending_lookup *pending = static_cast<_pending_lookup *>(context);
    url_holder_base *holder = pending->holder;
    url_resolver_mlib *me = reinterpret_cast<url_resolver_mlib *>(holder->z.resolver);
    char *mid = _mid_of_url(holder->z.source_url);
    char *found = nullptr;
    bool is_link = false;
    // A holder is only made for a "mid:" URL; should its mid be missing all
    // the same, it answers like an unknown mid.
    if (mid) _lookup(me, mid, &found, &is_link);
    free(mid);
    holder->z.is_link = is_link;
    _url_holder_base_end_resolution(holder, found);
    free(found);
    cwu_obj_release(holder);
    cwu_obj_release(pending->mlib);
    free(pending);
}

// Library queue: makes sure the library reads its folder, then waits until
// it has read what it found.
static void _prepare_step1(void *context) {
    _pending_lookup *pending = static_cast<_pending_lookup *>(context);
    _mlib *mlib = pending->mlib;
    if (!mlib_is_auto_detection_enabled(mlib)) {
        mlib_set_auto_detection_enabled(mlib, true);
        mlib_rescan(mlib);
    }
    if (mlib_is_processing(mlib))
        mlib_wait_processing_async(mlib, _prepare_step2, pending);
    else
        _prepare_step2(pending);
}

// A base holder that answers for this URL alone: the URL of its record, with
// is_link set for a link record. A URL without a mid resolves to itself.
static url_holder *_mlib_prepare_step(url_resolver *resolver, const char *url) {
    url_resolver_mlib *me = reinterpret_cast<url_resolver_mlib *>(resolver);
    if (!_is_mid_url(url)) return _url_holder_create(url);
    url_holder_base *holder = _url_holder_base_create(url);
    url_holder_set_resolver(&holder->z, me);
    cwu_cs_enter(me->lock);
    _mlib *mlib = me->_mlib;
    if (mlib) cwu_obj_retain(mlib);
    cwu_cs_leave(me->lock);
    if (!mlib) {
        // No library to ask: every mid is unknown.
        _url_holder_base_end_resolution(holder, nullptr);
        return &holder->z;
    }
    _pending_lookup *pending = static_cast<_pending_lookup *>(malloc(sizeof(_pending_lookup)));
    if (!pending) CWU_FATAL(cwu_err_from_errno(), "cannot alloc a pending lookup");
    cwu_obj_retain(holder);
    *pending = {holder, mlib};
    pdispatch_async_f(mlib->z.queue, pending, _prepare_step1);
    return &holder->z;
}

static url_holder *_mlib_prepare(url_resolver *me, const char *url) {
    url_holder *step = _mlib_prepare_step(me, url);
    url_holder_recursive *holder = _url_holder_recursive_create(url_resolver_get_root(me), step);
    cwu_obj_release(step);
    return &holder->z.z;
}

// ---------------------------------------------------------------------------
// Library notifications (library queue)

static void _add_media(void *context, const _mlib_media *media) {
    url_resolver_mlib *me = static_cast<url_resolver_mlib *>(context);
    if (!media->mid) return;
    CWU_ASSERT(media->type >= 0 && media->type < _TYPE_FLAG_COUNT);
    if (me->_type_ignored.load(std::memory_order_relaxed) & (1u << media->type)) return;
    url_resolver_mlib_record record;
    record.entry = media;
    record.mid = _url_holder_copy_url(media->mid);
    bool link = media->type == MEDIA_TYPE_LINK;
    if (link) {
        CWU_ASSERT(media->target_url);
        record.url = _url_holder_copy_url(media->target_url);
    } else {
        CWU_ASSERT(media->z.path);
        record.url = cwu_apl_path_to_file_url(media->z.path);
        if (!record.url) CWU_FATAL(CWU_ERR_SYSTEM, "cannot make the file URL of %s", media->z.path);
    }
    cwu_cs_enter(me->lock);
    if (me->_table.count == me->_table.max)
        me->_table.items = static_cast<url_resolver_mlib_record *>(
            cwu_grow_items(me->_table.items, &me->_table.max, sizeof(url_resolver_mlib_record)));
    int32_t index = link ? me->_table.count : me->_media_count;
    memmove(me->_table.items + index + 1, me->_table.items + index,
            sizeof(url_resolver_mlib_record) * (size_t)(me->_table.count - index));
    me->_table.items[index] = record;
    me->_table.count++;
    if (!link) me->_media_count++;
    cwu_cs_leave(me->lock);
}

static void _remove_media(void *context, const _mlib_media *media) {
    url_resolver_mlib *me = static_cast<url_resolver_mlib *>(context);
    if (!media->mid) return;
    url_resolver_mlib_record removed = {nullptr, nullptr, nullptr};
    cwu_cs_enter(me->lock);
    // Links are looked for among the link records first, other entries among
    // the media records first; the record is found by its entry either way.
    int32_t begin = media->type == MEDIA_TYPE_LINK ? me->_media_count : 0;
    for (int32_t n = 0; n < me->_table.count; n++) {
        int32_t i = (begin + n) % me->_table.count;
        if (me->_table.items[i].entry != media) continue;
        removed = me->_table.items[i];
        memmove(me->_table.items + i, me->_table.items + i + 1,
                sizeof(url_resolver_mlib_record) * (size_t)(me->_table.count - i - 1));
        me->_table.count--;
        if (i < me->_media_count) me->_media_count--;
        break;
    }
    cwu_cs_leave(me->lock);
    free(removed.mid);
    free(removed.url);
}

// ---------------------------------------------------------------------------
// Attachment

namespace {
struct _attachment {
    url_resolver_mlib *resolver;
    _mlib *mlib;
};
} // namespace

// Runs fn with the resolver and the library on the library's queue.
static void _post_attachment(url_resolver_mlib *me, _mlib *mlib, pdispatch_function fn) {
    _attachment *a = static_cast<_attachment *>(malloc(sizeof(_attachment)));
    if (!a) CWU_FATAL(cwu_err_from_errno(), "cannot alloc an attachment");
    *a = {me, mlib};
    pdispatch_async_f(mlib->z.queue, a, fn);
}

static void _attach_on_queue(void *context) {
    _attachment *a = static_cast<_attachment *>(context);
    mlib_add_delegate(a->mlib, &a->resolver->delegate, true);
    free(a);
}

void url_resolver_mlib_attach(url_resolver_mlib *me, _mlib *mlib) {
    CWU_ASSERT(mlib);
    cwu_cs_enter(me->lock);
    CWU_ASSERT(!me->_mlib);
    cwu_obj_retain(me);
    cwu_obj_retain(mlib);
    me->_mlib = mlib;
    cwu_cs_leave(me->lock);
    _post_attachment(me, mlib, _attach_on_queue);
}

static void _detach_on_queue(void *context) {
    _attachment *a = static_cast<_attachment *>(context);
    url_resolver_mlib *me = a->resolver;
    mlib_remove_delegate(a->mlib, &me->delegate, false);
    cwu_cs_enter(me->lock);
    me->_mlib = nullptr;
    cwu_cs_leave(me->lock);
    cwu_obj_release(a->mlib);
    cwu_obj_release(me);
    free(a);
}

void url_resolver_mlib_detach(url_resolver_mlib *me, _mlib *mlib) {
    cwu_cs_enter(me->lock);
    _mlib *attached = me->_mlib;
    cwu_cs_leave(me->lock);
    CWU_ASSERT(mlib == attached);
    _post_attachment(me, mlib, _detach_on_queue);
}

void url_resolver_mlib_set_type_ignored(url_resolver_mlib *me, int32_t type, bool flag) {
    uint32_t bits;
    if (type == -1)
        bits = 0xffffffffu;
    else if (type >= 0 && type < _TYPE_FLAG_COUNT)
        bits = 1u << type;
    else
        return;
    if (flag)
        me->_type_ignored.fetch_or(bits);
    else
        me->_type_ignored.fetch_and(~bits);
}

// ---------------------------------------------------------------------------
// Creation

static void _mlib_resolver_dealloc(void *obj) {
    url_resolver_mlib *me = static_cast<url_resolver_mlib *>(obj);
    cwu_cs_destroy(me->lock);
    for (int32_t i = 0; i < me->_table.count; i++) {
        free(me->_table.items[i].mid);
        free(me->_table.items[i].url);
    }
    free(me->_table.items);
    me->super_dealloc(obj);
}

url_resolver_mlib *url_resolver_mlib_create(void) {
    url_resolver_mlib *me = static_cast<url_resolver_mlib *>(
        cwu_obj_alloc(sizeof(url_resolver_mlib), "cannot alloc url_resolver_mlib object"));
    url_resolver_init(&me->z);
    me->z.z.clazz = &url_resolver_mlib_class;
    me->z.can_resolve = _mlib_can_resolve;
    me->z.resolve = _mlib_resolve;
    me->z.must_be_prepared = _mlib_can_resolve;
    me->z.prepare = _mlib_prepare;
    me->z._resolve_links = _mlib_resolve_links;
    me->z._prepare_step = _mlib_prepare_step;
    new (&me->_type_ignored) std::atomic<uint32_t>(0);
    me->delegate = {};
    me->delegate.context = me;
    me->delegate.add_media = _add_media;
    me->delegate.remove_media = _remove_media;
    me->_mlib = nullptr;
    me->lock = cwu_cs_create();
    me->_table.items = nullptr;
    me->_table.count = me->_table.max = 0;
    me->_media_count = 0;
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _mlib_resolver_dealloc;
    return me;
}
