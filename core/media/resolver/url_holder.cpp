/*
 * Gives callers a URL that is known now or becomes known later, through function slots that each
 * kind of holder fills in for itself. A base holder collects waiting functions under its lock; the
 * end of its resolution stores the URL, takes the list and submits the functions after leaving the
 * lock. A recursive holder builds on this: it waits for its newest sub-holder, asks the root
 * resolver for another while the answer is a link, and then ends its own resolution. References
 * that holders take on themselves keep them alive while such work is pending.
 */
#include "url_holder.h"

#include <cstdlib>
#include <cstring>

#include "cwutil_err.h"
#include "cwutil_holders.h"
#include "cwutil_str.h"
#include "url_resolver.h"

const cwu_class url_holder_class = {"url_holder", &cwu_obj_class};
const cwu_class url_holder_base_class = {"url_holder_base", &url_holder_class};
const cwu_class url_holder_recursive_class = {"url_holder_recursive", &url_holder_base_class};

char *_url_holder_copy_url(const char *text) {
    return cwu_str_dup(text);
}

// ---------------------------------------------------------------------------
// Plain holder: resolved from creation to its own URL.

static bool _plain_is_resolved(url_holder *) {
    return true;
}

// Gives the caller a fresh copy to free, so the result stays valid after the holder has gone.
static char *_plain_resolved_url(url_holder *me) {
    return _url_holder_copy_url(me->source_url);
}

// Submits the function even though the answer is known, so it does not run inside the caller's own
// call. The holder is not retained for it.
static void _plain_invoke_when_resolved(url_holder *, pdispatch_queue *queue, void *context,
                                        pdispatch_function fn) {
    pdispatch_async_f(queue, context, fn);
}

static void _url_holder_dealloc(void *obj) {
    url_holder *me = static_cast<url_holder *>(obj);
    url_holder_set_resolver(me, nullptr);
    free(me->source_url);
    me->source_url = nullptr;
    me->super_dealloc(obj);
}

// Fills the plain slots, which the other kinds overwrite after calling this. The previous dealloc
// is saved before it is replaced, so destruction runs from the outermost type inwards.
void url_holder_init(url_holder *me, const char *url) {
    cwu_obj_init(me);
    me->z.clazz = &url_holder_class;
    me->source_url = _url_holder_copy_url(url);
    me->is_resolved = _plain_is_resolved;
    me->resolved_url = _plain_resolved_url;
    me->invoke_when_resolved = _plain_invoke_when_resolved;
    me->resolver = nullptr;
    me->is_link = false;
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _url_holder_dealloc;
}

url_holder *_url_holder_create(const char *url) {
    url_holder *me = static_cast<url_holder *>(
        cwu_obj_alloc(sizeof(url_holder), "cannot alloc url_holder object"));
    url_holder_init(me, url);
    return me;
}

void url_holder_set_resolver(url_holder *me, void *resolver) {
    cwu_obj *old = me->resolver;
    // Retained before the old one is released: if both are the same object and this holder has its
    // last reference, the reverse order would destroy it.
    if (resolver) cwu_obj_retain(resolver);
    me->resolver = static_cast<cwu_obj *>(resolver);
    if (old) cwu_obj_release(old);
}

// ---------------------------------------------------------------------------
// Base holder: resolved once, later, by its resolver.

static bool _base_is_resolved(url_holder *holder) {
    url_holder_base *me = reinterpret_cast<url_holder_base *>(holder);
    cwu_cs_enter(me->lock);
    bool resolved = me->_resolved;
    cwu_cs_leave(me->lock);
    return resolved;
}

static char *_base_resolved_url(url_holder *holder) {
    url_holder_base *me = reinterpret_cast<url_holder_base *>(holder);
    cwu_cs_enter(me->lock);
    // Copied under the lock. Null stands for both "not yet" and "resolved to none"; is_resolved
    // tells them apart.
    char *url = me->_resolved ? _url_holder_copy_url(me->_resolved_url) : nullptr;
    cwu_cs_leave(me->lock);
    return url;
}

// Tests the state and adds to the list in one locked section, so a function cannot slip in between
// the end of resolution and the taking of the list, where it would wait forever.
static void _invoke_when_resolved(url_holder *holder, pdispatch_queue *queue, void *context,
                                  pdispatch_function fn) {
    url_holder_base *me = reinterpret_cast<url_holder_base *>(holder);
    cwu_cs_enter(me->lock);
    if (me->_resolved) {
        cwu_cs_leave(me->lock);
        pdispatch_async_f(queue, context, fn);
        return;
    }
    // The holder keeps itself until the waiting functions are submitted.
    if (me->_pending.count == 0) cwu_obj_retain(me);
    if (me->_pending.count == me->_pending.max)
        me->_pending.items = static_cast<url_holder_call *>(
            cwu_grow_items(me->_pending.items, &me->_pending.max, sizeof(url_holder_call)));
    // The caller may give up its queue before the resolution ends; this reference is dropped once
    // the function has been submitted.
    pdispatch_retain(queue);
    me->_pending.items[me->_pending.count++] = {queue, context, fn};
    cwu_cs_leave(me->lock);
}

void _url_holder_base_end_resolution(url_holder_base *me, const char *url) {
    char *copy = _url_holder_copy_url(url);
    cwu_cs_enter(me->lock);
    CWU_ASSERT(!me->_resolved);
    me->_resolved = true;
    me->_resolved_url = copy;
    // Moves the list out while locked, so the functions can be submitted without the lock and
    // later callers see an empty list and a resolved holder.
    url_holder_call *calls = me->_pending.items;
    int32_t count = me->_pending.count;
    me->_pending.items = nullptr;
    me->_pending.count = me->_pending.max = 0;
    cwu_cs_leave(me->lock);
    for (int32_t i = 0; i < count; i++) {
        pdispatch_async_f(calls[i].queue, calls[i].context, calls[i].fn);
        pdispatch_release(calls[i].queue);
    }
    free(calls);
    // Comes last because it may free the holder. The local count decides, as the member is already
    // zero.
    if (count > 0) cwu_obj_release(me);
}

static void _url_holder_base_dealloc(void *obj) {
    url_holder_base *me = static_cast<url_holder_base *>(obj);
    CWU_ASSERT(me->_resolved);
    free(me->_resolved_url);
    free(me->_pending.items);
    cwu_cs_destroy(me->lock);
    me->super_dealloc(obj);
}

// Saves the plain holder's dealloc in this struct's own super_dealloc; the field of the same name
// in the embedded holder keeps the step below it.
void url_holder_base_init(url_holder_base *me, const char *url) {
    url_holder_init(&me->z, url);
    me->z.z.clazz = &url_holder_base_class;
    me->z.is_resolved = _base_is_resolved;
    me->z.resolved_url = _base_resolved_url;
    me->z.invoke_when_resolved = _invoke_when_resolved;
    me->lock = cwu_cs_create();
    me->_resolved = false;
    me->_resolved_url = nullptr;
    me->_pending.items = nullptr;
    me->_pending.count = me->_pending.max = 0;
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _url_holder_base_dealloc;
}

url_holder_base *_url_holder_base_create(const char *url) {
    url_holder_base *me = static_cast<url_holder_base *>(
        cwu_obj_alloc(sizeof(url_holder_base), "cannot alloc url_holder_base object"));
    url_holder_base_init(me, url);
    return me;
}

// ---------------------------------------------------------------------------
// Recursive holder: follows link entries through the root resolver.

static void _recursive_dealloc(void *obj) {
    url_holder_recursive *me = static_cast<url_holder_recursive *>(obj);
    cwu_obj_release(me->_root);
    cwu_obj_release(me->_sub_holder_list);
    me->super_dealloc(obj);
}

// The caller gets one reference and the pending work holds another, so the caller may release the
// holder before the chain is followed to its end.
url_holder_recursive *_url_holder_recursive_create(url_resolver *root, url_holder *first) {
    CWU_ASSERT(root && first);
    url_holder_recursive *me = static_cast<url_holder_recursive *>(
        cwu_obj_alloc(sizeof(url_holder_recursive), "cannot alloc url_holder_recursive object"));
    url_holder_base_init(&me->z, first->source_url);
    me->z.z.z.clazz = &url_holder_recursive_class;
    cwu_obj_retain(root);
    me->_root = root;
    me->_iterations = 0;
    me->_sub_holder_list = cwu_obj_list_create();
    cwu_obj_list_add(me->_sub_holder_list, first);
    me->super_dealloc = me->z.z.z.dealloc;
    me->z.z.z.dealloc = _recursive_dealloc;
    // Kept alive by itself until its resolution ends.
    cwu_obj_retain(me);
    first->invoke_when_resolved(first, pdispatch_get_global_queue(), me, _on_sub_holder_resolved);
    return me;
}

// Ends the recursive holder and gives up the reference it kept on itself.
static void _finish(url_holder_recursive *me, const char *url) {
    _url_holder_base_end_resolution(&me->z, url);
    cwu_obj_release(me);
}

void _on_sub_holder_resolved(void *holder) {
    url_holder_recursive *me = static_cast<url_holder_recursive *>(holder);
    CWU_ASSERT(me->_sub_holder_list->count);
    url_holder *last = static_cast<url_holder *>(
        cwu_obj_list_get(me->_sub_holder_list, me->_sub_holder_list->count - 1));
    cwu_unique_text url(last->resolved_url(last));
    // A link that answers with its own source URL does not count as a hop. It ends the chain with
    // that URL instead of asking for it again.
    bool hop =
        url && last->is_link && (!last->source_url || strcmp(url.get(), last->source_url) != 0);
    if (!hop) {
        _finish(me, url.get());
        return;
    }
    // With a limit of 5, a chain of five links gets five more sub-holders and ends at the sixth
    // holder's URL. If that one is a link too, _iterations is already 5 and the result is none.
    if (me->_iterations >= URL_HOLDER_MAX_HOPS) {
        // One link more than the limit: a chain this long, or a cycle, ends
        // without a URL.
        url.reset();
        _finish(me, nullptr);
        return;
    }
    me->_iterations++;
    // The step holder answers for this target alone, so the hop count here is
    // the whole chain's.
    url_holder *next = me->_root->_prepare_step(me->_root, url.get());
    url.reset();
    cwu_obj_list_add(me->_sub_holder_list, next);
    // The list has its own reference, so the one from the resolver can go; next stays valid for
    // the call below.
    cwu_obj_release(next);
    next->invoke_when_resolved(next, pdispatch_get_global_queue(), me, _on_sub_holder_resolved);
}
