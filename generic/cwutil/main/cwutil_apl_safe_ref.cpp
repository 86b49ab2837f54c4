/*
 * Keeps one shared reference in an atomic slot and, on destruction, sends it to the main queue to
 * be dropped there.
 */
#include "cwutil_apl_safe_ref.h"
#include "pdispatch.h"

CWUDeallocSafeRef::CWUDeallocSafeRef(std::shared_ptr<void> obj) : obj_(std::move(obj)) {}

std::shared_ptr<CWUDeallocSafeRef> CWUDeallocSafeRef::deallocSafeRefOf(std::shared_ptr<void> obj) {
    return std::make_shared<CWUDeallocSafeRef>(std::move(obj));
}

std::shared_ptr<void> CWUDeallocSafeRef::obj() const {
    return obj_.load();
}

void CWUDeallocSafeRef::setObj(std::shared_ptr<void> obj) {
    obj_.store(std::move(obj));
}

static void _release_on_main(void *context) {
    delete static_cast<std::shared_ptr<void> *>(context);
}

CWUDeallocSafeRef::~CWUDeallocSafeRef() {
    std::shared_ptr<void> held = obj_.exchange(nullptr);
    if (!held) return;
    // The queue passes its callback a single pointer, so the reference moves into a heap box that
    // _release_on_main deletes. The move leaves held empty, so nothing is released on this thread.
    auto *box = new std::shared_ptr<void>(std::move(held));
    pdispatch_async_f(pdispatch_get_main_queue(), box, _release_on_main);
}
