// CWUDeallocSafeRef: a holder of one shared object whose last release by the
// holder happens on the main queue. Objects that must be destroyed on the main
// thread (interface and windowing objects) are handed to background work in
// such a holder: when the holder dies on another thread, the held reference
// is passed to a task on the main queue, which drops it there.
#pragma once

#include <atomic>
#include <memory>

class CWUDeallocSafeRef {
  public:
    explicit CWUDeallocSafeRef(std::shared_ptr<void> obj);
    ~CWUDeallocSafeRef();
    CWUDeallocSafeRef(const CWUDeallocSafeRef &) = delete;
    CWUDeallocSafeRef &operator=(const CWUDeallocSafeRef &) = delete;

    // A new holder of the object.
    static std::shared_ptr<CWUDeallocSafeRef> deallocSafeRefOf(std::shared_ptr<void> obj);

    // The held object (read and replaced atomically); a replaced object is
    // released by the caller's thread like any other reference.
    std::shared_ptr<void> obj() const;
    void setObj(std::shared_ptr<void> obj);

  private:
    std::atomic<std::shared_ptr<void>> obj_;
};
