// The resolver base, the resolver list and the "res:" resolver. The "mid:"
// resolver is in url_resolver_mlib.cpp, the default resolver that holds it in
// url_resolver_default.cpp.
#include "url_resolver.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "cwutil_apl.h"
#include "cwutil_err.h"
#include "cwutil_url.h"

const cwu_class url_resolver_class = {"url_resolver", &cwu_obj_class};
const cwu_class url_resolver_list_class = {"url_resolver_list", &url_resolver_class};
const cwu_class url_resolver_res_class = {"url_resolver_res", &url_resolver_class};

// ---------------------------------------------------------------------------
// Base

static char *_default_resolve_links(url_resolver *me, const char *url, int32_t) {
    return me->resolve ? me->resolve(me, url) : _url_holder_copy_url(url);
}

static url_holder *_default_prepare_step(url_resolver *me, const char *url) {
    return me->prepare ? me->prepare(me, url) : _url_holder_create(url);
}

static void _url_resolver_dealloc(void *obj) {
    url_resolver *me = static_cast<url_resolver *>(obj);
    me->_parent = nullptr;
    me->super_dealloc(obj);
}

// Leaves the four public slots null for the concrete resolver to fill. The two internal ones get
// defaults that look up resolve and prepare when called, so filling those later is enough.
void url_resolver_init(url_resolver *me) {
    cwu_obj_init(me);
    me->z.clazz = &url_resolver_class;
    me->can_resolve = nullptr;
    me->resolve = nullptr;
    me->must_be_prepared = nullptr;
    me->prepare = nullptr;
    me->_resolve_links = _default_resolve_links;
    me->_prepare_step = _default_prepare_step;
    me->_parent = nullptr;
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _url_resolver_dealloc;
}

// A resolver without a parent is its own root, and null gives null. With lists inside lists the
// walk ends at the outermost one.
url_resolver *url_resolver_get_root(url_resolver *me) {
    while (me && me->_parent)
        me = me->_parent;
    return me;
}

namespace {
struct _queued_call {
    void *context;
    url_holder *holder; // retained until fn has run
    void (*fn)(void *context, url_holder *holder);
};
} // namespace

static void _run_queued_call(void *context) {
    _queued_call *call = static_cast<_queued_call *>(context);
    // The holder is released only after the function returns, so the function may use it freely
    // but has to retain it to keep it longer.
    call->fn(call->context, call->holder);
    cwu_obj_release(call->holder);
    free(call);
}

// Retains the holder at once, on the caller's thread, so the caller may release its own reference
// as soon as this returns. The context is passed on as it is and has to stay valid until the
// function runs.
void url_resolver_call_on_queue(pdispatch_queue *queue, void *context, url_holder *holder,
                                void (*fn)(void *context, url_holder *holder)) {
    CWU_ASSERT(holder && fn);
    _queued_call *call = static_cast<_queued_call *>(malloc(sizeof(_queued_call)));
    if (!call) CWU_FATAL(cwu_err_from_errno(), "cannot alloc a queued call");
    cwu_obj_retain(holder);
    *call = {context, holder, fn};
    pdispatch_async_f(queue, call, _run_queued_call);
}

// ---------------------------------------------------------------------------
// List: the first child that can resolve a URL answers for it.

static url_resolver *_child_for(url_resolver *resolver, const char *url) {
    url_resolver_list *me = reinterpret_cast<url_resolver_list *>(resolver);
    if (!url) return nullptr;
    for (int32_t i = 0; i < me->children->count; i++) {
        url_resolver *child = static_cast<url_resolver *>(cwu_obj_list_get(me->children, i));
        if (child && child->can_resolve && child->can_resolve(child, url)) return child;
    }
    return nullptr;
}

static bool _list_can_resolve(url_resolver *me, const char *url) {
    return _child_for(me, url) != nullptr;
}

static char *_list_resolve(url_resolver *me, const char *url) {
    if (!url) return nullptr;
    url_resolver *child = _child_for(me, url);
    return child ? child->resolve(child, url) : _url_holder_copy_url(url);
}

static char *_list_resolve_links(url_resolver *me, const char *url, int32_t hops_left) {
    if (!url) return nullptr;
    url_resolver *child = _child_for(me, url);
    // The hops left are passed on unchanged: going down through a list is not a link hop.
    return child ? child->_resolve_links(child, url, hops_left) : _url_holder_copy_url(url);
}

static bool _list_must_be_prepared(url_resolver *me, const char *url) {
    url_resolver *child = _child_for(me, url);
    // A URL that no child accepts resolves to itself, so there is nothing to prepare and the
    // answer is false.
    return child && child->must_be_prepared ? child->must_be_prepared(child, url) : false;
}

static url_holder *_list_prepare(url_resolver *me, const char *url) {
    url_resolver *child = _child_for(me, url);
    // Without a child the caller still gets a holder, already resolved to the URL itself; for a
    // null URL it is a holder of none.
    return child ? child->prepare(child, url) : _url_holder_create(url);
}

// Differs from prepare in the child's slot it uses. A recursive holder calls this on its root for
// one link target at a time and counts the hops itself.
static url_holder *_list_prepare_step(url_resolver *me, const char *url) {
    url_resolver *child = _child_for(me, url);
    return child ? child->_prepare_step(child, url) : _url_holder_create(url);
}

static void _list_dealloc(void *obj) {
    url_resolver_list *me = static_cast<url_resolver_list *>(obj);
    for (int32_t i = 0; i < me->children->count; i++) {
        url_resolver *child = static_cast<url_resolver *>(cwu_obj_list_get(me->children, i));
        // A child retained elsewhere can outlive the list. Clearing the pointer keeps
        // url_resolver_get_root from following it into freed memory and lets the child join
        // another list.
        if (child) child->_parent = nullptr;
    }
    cwu_obj_release(me->children);
    me->super_dealloc(obj);
}

// Replaces the two internal slots as well, so that a single step or a hop limit reaches the
// child's own version and not the child's plain prepare or resolve.
url_resolver_list *url_resolver_list_create(void) {
    url_resolver_list *me = static_cast<url_resolver_list *>(
        cwu_obj_alloc(sizeof(url_resolver_list), "cannot alloc url_resolver_list object"));
    url_resolver_init(&me->z);
    me->z.z.clazz = &url_resolver_list_class;
    me->z.can_resolve = _list_can_resolve;
    me->z.resolve = _list_resolve;
    me->z.must_be_prepared = _list_must_be_prepared;
    me->z.prepare = _list_prepare;
    me->z._resolve_links = _list_resolve_links;
    me->z._prepare_step = _list_prepare_step;
    me->children = cwu_obj_list_create();
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _list_dealloc;
    return me;
}

// The list retains the child, but the child's pointer back is not counted, so the two do not keep
// each other alive. A child belongs to one list at a time, which gives it a single root.
void url_resolver_list_add(url_resolver_list *me, url_resolver *child) {
    url_resolver *r = child;
    CWU_ASSERT(r);
    CWU_ASSERT(!r->_parent);
    r->_parent = &me->z;
    cwu_obj_list_add(me->children, r);
}

// ---------------------------------------------------------------------------
// "res:" resolver: built-in images among the program's resources.

static const struct {
    const char *name;
    const char *resource;
} _res_names[] = {
    {"app-icon", "kelvoran-studio-shadow-1024x1024.png"},
    {"test-image", "test-frame-fubk-qz.png"},
    {"test-slide", "test-slide.png"},
    {"BeginShortly", "BeginShortly.jpg"},
    {"BroadcastEnded", "BroadcastEnded.jpg"},
    {"StayTuned", "StayTuned.jpg"},
};

static bool _res_can_resolve(url_resolver *, const char *url) {
    return cwu_url_has_scheme(url, "res");
}

static char *_res_resolve(url_resolver *, const char *url) {
    if (!url) return nullptr;
    // Other URLs come back as copies, the same answer a list gives for a URL that none of its
    // children accepts.
    if (!cwu_url_has_scheme(url, "res")) return _url_holder_copy_url(url);
    // Skips the four characters of "res:", so "res:StayTuned" leaves "StayTuned", which must equal
    // a table name exactly, case included.
    const char *name = url + 4;
    for (const auto &entry : _res_names) {
        if (strcmp(entry.name, name) != 0) continue;
        std::string resource = entry.resource;
        if (resource.find('.') == std::string::npos) resource += ".png";
        return cwu_apl_resource_url(resource.c_str());
    }
    // An unknown name gives none and not the URL itself, since a "res:" URL means nothing outside
    // this table.
    return nullptr;
}

static bool _res_must_be_prepared(url_resolver *, const char *) {
    return false;
}

// A plain holder whose answer is the resolver's, asked each time.
static char *_res_holder_resolved_url(url_holder *holder) {
    // The cast works because the object part is the first member of a resolver. The holder retains
    // the resolver, so the pointer is valid for as long as the holder is.
    url_resolver *resolver = reinterpret_cast<url_resolver *>(holder->resolver);
    return resolver->resolve(resolver, holder->source_url);
}

// Replaces only resolved_url: the holder still counts as resolved from the start and submits
// functions at once, even if the answer turns out to be none.
static url_holder *_res_prepare(url_resolver *me, const char *url) {
    url_holder *holder = _url_holder_create(url);
    url_holder_set_resolver(holder, me);
    holder->resolved_url = _res_holder_resolved_url;
    return holder;
}

// Adds no dealloc function of its own, since the names are in a static table and the resolver owns
// nothing more than the base does.
url_resolver_res *url_resolver_res_create(void) {
    url_resolver_res *me = static_cast<url_resolver_res *>(
        cwu_obj_alloc(sizeof(url_resolver_res), "cannot alloc url_resolver_res object"));
    url_resolver_init(&me->z);
    me->z.z.clazz = &url_resolver_res_class;
    me->z.can_resolve = _res_can_resolve;
    me->z.resolve = _res_resolve;
    me->z.must_be_prepared = _res_must_be_prepared;
    me->z.prepare = _res_prepare;
    me->super_dealloc = me->z.z.dealloc;
    return me;
}
