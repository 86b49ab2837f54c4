/*
 * Bridges the C url_holder to C++ values: C texts come back as optional strings, and a
 * std::function travels through the C callback as a heap cell. The one-argument wait forwards to
 * the two-argument one with the main queue.
 */
#include "URLHolderW.h"

#include <cstdlib>
#include <utility>

static std::optional<std::string> _take(char *text) {
    if (!text) return std::nullopt;
    // The text is copied first because the C string belongs to this function, which frees it.
    std::string out = text;
    free(text);
    return out;
}

// A function copied onto the heap for one call through a C callback.
namespace {
struct _block_cell {
    std::function<void()> block;
};
} // namespace

// Deletes its cell after the call, so the holder must run this callback exactly once per cell.
static void _run_block(void *context) {
    _block_cell *cell = static_cast<_block_cell *>(context);
    if (cell->block) cell->block();
    delete cell;
}

// ---------------------------------------------------------------------------

URLHolderW::URLHolderW(url_holder *holder) : _holder(holder) {}

URLHolderW::~URLHolderW() {
    if (_holder) cwu_obj_release(_holder);
}

std::optional<std::string> URLHolderW::originalURL() const {
    if (!_holder || !_holder->source_url) return std::nullopt;
    return std::string(_holder->source_url);
}

std::optional<std::string> URLHolderW::resolvedURL() const {
    return _take(url_holder_resolved_url(_holder));
}

bool URLHolderW::resolved() const {
    return url_holder_is_resolved(_holder);
}

void URLHolderW::invokeWhenResolved(std::function<void()> block) const {
    invokeWhenResolved(std::move(block), pdispatch_get_main_queue());
}

void URLHolderW::invokeWhenResolved(std::function<void()> block, pdispatch_queue *queue) const {
    if (!_holder) return;
    auto *cell = new _block_cell{std::move(block)};
    _holder->invoke_when_resolved(_holder, queue, cell, _run_block);
}
