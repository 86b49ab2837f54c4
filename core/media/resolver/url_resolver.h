// URL resolvers: turn URLs such as "mid:" + mid into file URLs, synchronously
// (resolve) or asynchronously through a URL holder (prepare).
//
// Resolvers form a tree: a resolver list asks its children in order, the
// first child that can resolve a URL answers for it, and a URL that no child
// can resolve resolves to itself. The process-wide default resolver is a list
// holding one resolver of "mid:" URLs against the shared media library; that
// resolver is a delegate of the library and keeps a table from mid to URL
// (media entries first, then links, so that a medium wins over a link of the
// same mid). A "res:" resolver of built-in images is available but not part
// of the default resolver.
//
// Link entries are followed through the root resolver for at most
// URL_HOLDER_MAX_HOPS hops, synchronously and asynchronously alike; the hop
// after that ends the resolution without a URL, as for an unknown mid, so
// chains and cycles of links always end. Scheme names are compared without
// regard to ASCII case ("MID:x" is a "mid:" URL).
//
// The operations may be called from any thread. The "mid:" resolver's table
// is written on the library queue (the main queue) and read anywhere under
// its lock; an asynchronous resolution hops to the library queue, waits until
// the library has no file in processing, looks the mid up and follows links
// on the global queue.
#pragma once

#include <atomic>
#include <cstdint>

#include "cwutil_obj.h"
#include "cwutil_obj_list.h"
#include "cwutil_thread.h"
#include "mlib.h"
#include "pdispatch.h"
#include "url_holder.h"

struct url_resolver {
    cwu_obj z;
    bool (*can_resolve)(url_resolver *me, const char *url);
    // A new heap text (free it), or null.
    char *(*resolve)(url_resolver *me, const char *url);
    bool (*must_be_prepared)(url_resolver *me, const char *url);
    // A holder of the URL; one reference for the caller.
    url_holder *(*prepare)(url_resolver *me, const char *url);
    // The hop-limited forms that following a link goes through, so that the
    // remaining hop budget travels along the chain instead of starting anew
    // at each hop. _resolve_links resolves with at most hops_left more link
    // hops. _prepare_step gives a holder that answers for this URL alone (a
    // link answers with its target and is_link set) and does not follow links
    // itself. The defaults call resolve and prepare.
    char *(*_resolve_links)(url_resolver *me, const char *url, int32_t hops_left);
    url_holder *(*_prepare_step)(url_resolver *me, const char *url);
    url_resolver *_parent; // the list that holds it (not retained), or null
    cwu_obj_dealloc_fn super_dealloc;
};

struct url_resolver_list {
    url_resolver z;
    cwu_obj_list *children; // resolvers, each retained, in the order added
    cwu_obj_dealloc_fn super_dealloc;
};

struct url_resolver_res {
    url_resolver z;
    cwu_obj_dealloc_fn super_dealloc;
};

struct url_resolver_mlib_record {
    const _mlib_media *entry; // the library's entry
    char *mid;                // owned copy
    char *url;                // owned copy: the file URL of a medium, the target of a link
};

struct url_resolver_mlib {
    url_resolver z;
    std::atomic<uint32_t> _type_ignored; // bit n: entries of media type n are left out
    _mlib_delegate delegate;
    struct _mlib *_mlib; // the attached library (retained), or null; read under the lock
    cwu_cs *lock;
    struct {
        url_resolver_mlib_record *items;
        int32_t count, max;
    } _table;
    int32_t _media_count; // media records come first; the index of the first link record
    cwu_obj_dealloc_fn super_dealloc;
};

extern const cwu_class url_resolver_class;
extern const cwu_class url_resolver_list_class;
extern const cwu_class url_resolver_res_class;
extern const cwu_class url_resolver_mlib_class;

// The base initialiser: the four operations empty, the hop-limited forms on
// their defaults, no parent.
void url_resolver_init(url_resolver *me);
// Follows the parents to the resolver that has none.
url_resolver *url_resolver_get_root(url_resolver *me);
// Runs fn(context, holder) on the queue; the holder is kept until fn has run.
void url_resolver_call_on_queue(pdispatch_queue *queue, void *context, url_holder *holder,
                                void (*fn)(void *context, url_holder *holder));

url_resolver_list *url_resolver_list_create(void);
// Appends the child (retained) and makes the list its parent; a child that
// already has a parent is fatal.
void url_resolver_list_add(url_resolver_list *me, url_resolver *child);

// "res:" names of built-in images among the program's resources.
url_resolver_res *url_resolver_res_create(void);

url_resolver_mlib *url_resolver_mlib_create(void);
// Registers the resolver with the library (on the library's queue, with a
// replay that fills the table); attaching twice is fatal.
void url_resolver_mlib_attach(url_resolver_mlib *me, _mlib *mlib);
// Unregisters it on the library's queue and lets the library go; the library
// must be the attached one.
void url_resolver_mlib_detach(url_resolver_mlib *me, _mlib *mlib);
// Leaves out (flag true) or takes in entries of one media type 0 to 31, or of
// all of them for -1, from the entries added from now on; other types change
// nothing.
void url_resolver_mlib_set_type_ignored(url_resolver_mlib *me, int32_t type, bool flag);

// The default resolver, made on the first call from any thread and kept for
// the rest of the process.
url_resolver *url_resolver_get_default(void);
// Its operations; a null URL gives none, false and a holder of no URL.
char *url_resolver_default_resolve(const char *url);
bool url_resolver_default_must_be_prepared(const char *url);
url_holder *url_resolver_default_prepare(const char *url);
