// The interface layer's view of a URL holder: URLHolderW wraps one
// url_holder. URLs are URL texts; "none" is an empty optional. Functions
// given to it are copied and run once, on the queue asked for (the main queue
// when none is given). Any thread may call it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pdispatch.h"
#include "url_holder.h"

class URLHolderW {
  public:
    // Takes over one reference of the caller.
    explicit URLHolderW(url_holder *holder);
    ~URLHolderW();
    URLHolderW(const URLHolderW &) = delete;
    URLHolderW &operator=(const URLHolderW &) = delete;

    url_holder *holder() const { return _holder; }
    std::optional<std::string> originalURL() const;
    std::optional<std::string> resolvedURL() const;
    bool resolved() const;
    // Runs the function once the holder is resolved, on the main queue or
    // on the given one.
    void invokeWhenResolved(std::function<void()> block) const;
    void invokeWhenResolved(std::function<void()> block, pdispatch_queue *queue) const;

  private:
    url_holder *_holder;
};
