/*
 * Puts C++ types over the default resolver's C functions and over one kept url_resolver: texts
 * come back as optionals, and each holder that prepare returns passes its reference to a shared
 * URLHolderW. The completion forms of prepare build on the plain one and then wait through
 * invokeWhenResolved.
 */
#include "URLResolverW.h"

#include <cstdlib>
#include <utility>

static std::optional<std::string> _take(char *text) {
    if (!text) return std::nullopt;
    std::string out = text;
    free(text);
    return out;
}

std::optional<std::string> URLResolverW::resolve(const std::optional<std::string> &url) {
    if (!url) return std::nullopt;
    return _take(url_resolver_default_resolve(url->c_str()));
}

bool URLResolverW::mustBePrepared(const std::optional<std::string> &url) {
    // A missing URL needs no preparation; the default resolver is not asked.
    return url && url_resolver_default_must_be_prepared(url->c_str());
}

std::shared_ptr<URLHolderW> URLResolverW::prepare(const std::string &url) {
    return std::make_shared<URLHolderW>(url_resolver_default_prepare(url.c_str()));
}

void URLResolverW::prepare(const std::string &url, Completion completion) {
    prepare(url, pdispatch_get_main_queue(), std::move(completion));
}

void URLResolverW::prepare(const std::string &url, pdispatch_queue *queue, Completion completion) {
    std::shared_ptr<URLHolderW> holder = prepare(url);
    // The cell keeps the wrapper, and with it the holder, until the
    // completion has run.
    holder->invokeWhenResolved(
        [holder, completion = std::move(completion)] {
            if (completion) completion(holder);
        },
        queue);
}

// Either way one reference is left for the destructor to drop: the caller's on transfer, otherwise
// the one added here.
URLResolverW::URLResolverW(url_resolver *resolver, bool transfer) : _resolver(resolver) {
    if (_resolver && !transfer) cwu_obj_retain(_resolver);
}

URLResolverW::~URLResolverW() {
    if (_resolver) cwu_obj_release(_resolver);
}

std::shared_ptr<URLHolderW> URLResolverW::prepareURL(const std::string &url) const {
    return std::make_shared<URLHolderW>(_resolver->prepare(_resolver, url.c_str()));
}
