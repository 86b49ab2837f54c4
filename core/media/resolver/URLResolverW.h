// The interface layer's view of URL resolvers: URLResolverW wraps one
// url_resolver; its class functions use the process's default resolver. Any
// thread may call them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "URLHolderW.h"
#include "pdispatch.h"
#include "url_resolver.h"

class URLResolverW {
  public:
    using Completion = std::function<void(const std::shared_ptr<URLHolderW> &holder)>;

    // The default resolver's operations.
    static std::optional<std::string> resolve(const std::optional<std::string> &url);
    static bool mustBePrepared(const std::optional<std::string> &url);
    static std::shared_ptr<URLHolderW> prepare(const std::string &url);
    // Prepares the URL and, once it is resolved, runs the completion with its
    // holder on the main queue or on the given one.
    static void prepare(const std::string &url, Completion completion);
    static void prepare(const std::string &url, pdispatch_queue *queue, Completion completion);

    // Keeps the resolver, retaining it unless transfer is true (then it takes
    // over the caller's reference).
    URLResolverW(url_resolver *resolver, bool transfer);
    ~URLResolverW();
    URLResolverW(const URLResolverW &) = delete;
    URLResolverW &operator=(const URLResolverW &) = delete;

    url_resolver *resolver() const { return _resolver; }
    // The kept resolver's prepare.
    std::shared_ptr<URLHolderW> prepareURL(const std::string &url) const;

  private:
    url_resolver *_resolver;
};
