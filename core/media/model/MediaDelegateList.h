// The observers of a presentation model: plain pointers, never owned, kept in
// registration order. A notification walks the list as it stood when the
// notification began, and skips an observer removed since then, so that an
// observer may leave (and go away) from inside a notification.
#pragma once

#include <cstdint>
#include <vector>

template <class Delegate> class MediaDelegateList {
  public:
    // Appends the observer; the same observer may be registered more than once.
    void add(Delegate *delegate) { _list.push_back({delegate, ++_serial}); }
    // Removes the first registration of the observer, by address.
    void remove(const Delegate *delegate) {
        for (auto it = _list.begin(); it != _list.end(); ++it)
            if (it->delegate == delegate) {
                _list.erase(it);
                return;
            }
    }
    size_t size() const { return _list.size(); }

    // Calls fn(delegate) for each observer registered when the call begins
    // and still registered when its turn comes.
    template <class F> void each(F &&fn) const {
        std::vector<Ref> snapshot = _list;
        for (const Ref &ref : snapshot)
            if (_holds(ref.serial)) fn(ref.delegate);
    }

  private:
    struct Ref {
        Delegate *delegate;
        uint64_t serial; // tells a registration from a later one of the same object
    };
    bool _holds(uint64_t serial) const {
        for (const Ref &ref : _list)
            if (ref.serial == serial) return true;
        return false;
    }
    std::vector<Ref> _list;
    uint64_t _serial = 0;
};
