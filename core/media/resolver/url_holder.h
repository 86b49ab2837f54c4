// URL holders: the promise of a resolved URL. A holder keeps the URL it was
// made for, tells whether it is resolved, gives the resolved URL, and runs
// waiting functions on queues chosen by their callers once it is.
//
// Three kinds:
// - the plain holder, resolved at once to its own URL;
// - the base holder, which a resolver resolves later, on another queue, with
//   _url_holder_base_end_resolution;
// - the recursive holder, which follows link entries of the media library:
//   while its last sub-holder answers with the target of a link, it asks the
//   root resolver for one more sub-holder of that target, at most
//   URL_HOLDER_MAX_HOPS times; the hop after that ends it without a URL.
//
// is_resolved, resolved_url and invoke_when_resolved may be called from any
// thread. Waiting functions never run under a holder's lock. A holder with
// waiting functions keeps a reference on itself until it is resolved.
#pragma once

#include <cstdint>

#include "cwutil_obj.h"
#include "cwutil_obj_list.h"
#include "cwutil_thread.h"
#include "pdispatch.h"

// The link hops a recursive holder (and a synchronous resolve) follows.
enum { URL_HOLDER_MAX_HOPS = 5 };

struct url_holder {
    cwu_obj z;
    char *source_url; // owned, or null
    bool (*is_resolved)(url_holder *me);
    // A new heap text (free it), or null when unresolved or resolved to none.
    char *(*resolved_url)(url_holder *me);
    // Runs fn(context) on the queue once the holder is resolved (at once when
    // it already is).
    void (*invoke_when_resolved)(url_holder *me, pdispatch_queue *queue, void *context,
                                 pdispatch_function fn);
    cwu_obj *resolver; // the resolver that answers for the holder (retained), or null
    // The resolved URL is the target of a link entry and has to be resolved
    // again. Written before the resolution ends, read after it.
    bool is_link;
    cwu_obj_dealloc_fn super_dealloc;
};

struct url_holder_call {
    pdispatch_queue *queue; // retained
    void *context;
    pdispatch_function fn;
};

struct url_holder_base {
    url_holder z;
    cwu_cs *lock;
    bool _resolved;
    char *_resolved_url;
    struct {
        url_holder_call *items;
        int32_t count, max;
    } _pending;
    cwu_obj_dealloc_fn super_dealloc;
};

struct url_resolver;

struct url_holder_recursive {
    url_holder_base z;
    cwu_obj_list *_sub_holder_list; // holders, each retained, in the order made
    int32_t _iterations;            // link hops made
    url_resolver *_root;            // retained
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class url_holder_class;
extern const cwu_class url_holder_base_class;
extern const cwu_class url_holder_recursive_class;

// A plain holder of a copy of the URL (null allowed): resolved at once.
url_holder *_url_holder_create(const char *url);
void url_holder_init(url_holder *me, const char *url);
// Releases the old resolver and retains the new one (null allowed).
void url_holder_set_resolver(url_holder *me, void *resolver);

// A base holder of a copy of the URL, not yet resolved. Destroying it before
// its resolution is fatal.
url_holder_base *_url_holder_base_create(const char *url);
void url_holder_base_init(url_holder_base *me, const char *url);
// Resolves a base holder to a copy of the URL (null: resolved to none) and
// submits its waiting functions in the order added. A second end is fatal.
void _url_holder_base_end_resolution(url_holder_base *me, const char *url);

// A recursive holder over the root resolver, starting with the sub-holder
// (retained), whose URL becomes its own.
url_holder_recursive *_url_holder_recursive_create(url_resolver *root, url_holder *first);
// The recursive holder's step once its last sub-holder is resolved (on the
// global queue).
void _on_sub_holder_resolved(void *holder);

// A heap copy of a URL text for the resolvers; null for null, fatal when
// memory is out.
char *_url_holder_copy_url(const char *url);

// Convenience forms of the operation slots; a null holder answers false, none
// and runs nothing.
static inline bool url_holder_is_resolved(url_holder *me) {
    return me ? me->is_resolved(me) : false;
}
static inline char *url_holder_resolved_url(url_holder *me) {
    return me ? me->resolved_url(me) : nullptr;
}
static inline void url_holder_invoke_when_resolved(url_holder *me, pdispatch_queue *queue,
                                                   void *context, pdispatch_function fn) {
    if (me) me->invoke_when_resolved(me, queue, context, fn);
}
