// The default resolver: a list holding the "mid:" resolver of the shared
// library.
#include "url_resolver.h"

#include "cwutil_obj.h"

// The first call that needs the default resolver builds the whole tree under a once guard, and
// later calls share it. The three operations check for a null URL before they ask for the tree, so
// a null URL never builds it.
static cwu_once _default_once;
static url_resolver *_default;

url_resolver *url_resolver_get_default(void) {
    if (cwu_once_enter(&_default_once)) {
        url_resolver_mlib *mid_resolver = url_resolver_mlib_create();
        url_resolver_mlib_attach(mid_resolver, mlib_get_shared());
        url_resolver_list *list = url_resolver_list_create();
        url_resolver_list_add(list, &mid_resolver->z);
        // The list has retained the resolver, so this gives up only the creating reference.
        cwu_obj_release(mid_resolver);
        // Stored before the once is marked done, so that later callers find a finished tree.
        _default = &list->z;
        cwu_once_done(&_default_once);
    }
    return _default;
}

char *url_resolver_default_resolve(const char *url) {
    if (!url) return nullptr;
    url_resolver *me = url_resolver_get_default();
    return me->resolve(me, url);
}

bool url_resolver_default_must_be_prepared(const char *url) {
    if (!url) return false;
    url_resolver *me = url_resolver_get_default();
    return me->must_be_prepared(me, url);
}

url_holder *url_resolver_default_prepare(const char *url) {
    if (!url) return _url_holder_create(nullptr);
    url_resolver *me = url_resolver_get_default();
    return me->prepare(me, url);
}
