#include "xprj_wrappers.h"

#include <utility>

#include "cwutil_obj_list.h"
#include "pdispatch.h"
#include "url_resolver.h"

CWUObject::CWUObject(void *obj, bool transfer) : _ptr(obj) {
    CWU_ASSERT(obj != nullptr);
    if (!transfer) cwu_obj_retain(obj);
}

CWUObject::CWUObject(const CWUObject &other) : _ptr(other._ptr) {
    if (_ptr) cwu_obj_retain(_ptr);
}

CWUObject::CWUObject(CWUObject &&other) noexcept : _ptr(std::exchange(other._ptr, nullptr)) {}

CWUObject &CWUObject::operator=(const CWUObject &other) {
    if (other._ptr) cwu_obj_retain(other._ptr);
    if (_ptr) cwu_obj_release(_ptr);
    _ptr = other._ptr;
    return *this;
}

CWUObject &CWUObject::operator=(CWUObject &&other) noexcept {
    if (this != &other) {
        if (_ptr) cwu_obj_release(_ptr);
        _ptr = std::exchange(other._ptr, nullptr);
    }
    return *this;
}

CWUObject::~CWUObject() {
    if (_ptr) cwu_obj_release(_ptr);
}

XPrjTrack::XPrjTrack() : CWUObject(xprj_track_create(), true) {}
XPrjAsset::XPrjAsset() : CWUObject(xprj_asset_create(), true) {}
XPrjElement::XPrjElement() : CWUObject(xprj_element_create(), true) {}

// Shared by a project handle and its copies: whether a load has started, and
// the completion held until it has been called.
struct XPrj::LoadState {
    bool started = false;
    std::function<void()> done;
};

XPrj::XPrj() : CWUObject(xprj_create(), true), _load(std::make_shared<LoadState>()) {}

XPrj::XPrj(xprj *project, bool transfer)
    : CWUObject(project, transfer), _load(std::make_shared<LoadState>()) {}

namespace {

// What a load keeps alive until its completion has run: a reference to the
// project and the shared load state.
struct _Load {
    xprj *project;
    std::shared_ptr<std::function<void()>> done;
};

void _call_done(std::function<void()> &done) {
    std::function<void()> f = std::move(done);
    done = nullptr;
    if (f) f();
}

void _resolved(void *context) {
    std::unique_ptr<_Load> load(static_cast<_Load *>(context));
    xprj_probe_assets(load->project);
    xprj_process_asset_metadata(load->project);
    xprj_sort_tracks(load->project);
    _call_done(*load->done);
    cwu_obj_release(load->project);
}

void _done_at_once(void *context) {
    std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()> *>(context));
    _call_done(*done);
}

} // namespace

void XPrj::loadJournal(const std::string &path, std::function<void()> done) {
    xprj *p = project();
    CWU_ASSERT(p->tracks != nullptr && p->assets != nullptr);
    bool busy = _load->started || p->_pending.load() != 0 || p->tracks->count != 0 ||
                p->assets->count != 0;
    if (busy) {
        // Loading again would append a second copy of the journal's tracks
        // and assets, or start a second resolution over the first.
        pdispatch_async_f(pdispatch_get_main_queue(), new std::function<void()>(std::move(done)),
                          _done_at_once);
        return;
    }
    _load->started = true;
    _load->done = std::move(done);
    // A journal that cannot be read leaves the project empty; the steps below
    // then complete over no assets.
    (void)xprj_load_journal(p, path.c_str());
    cwu_obj_retain(p);
    auto shared_done = std::make_shared<std::function<void()>>(std::move(_load->done));
    _load->done = nullptr;
    xprj_resolve_asset_urls(p, url_resolver_get_default(), pdispatch_get_main_queue(),
                            new _Load{p, std::move(shared_done)}, _resolved);
}

std::vector<XPrjTrack> XPrj::tracks() const {
    const cwu_obj_list *list = project()->tracks;
    CWU_ASSERT(list != nullptr);
    std::vector<XPrjTrack> out;
    out.reserve(static_cast<size_t>(list->count));
    for (int32_t i = 0; i < list->count; i++) {
        auto *t = static_cast<xprj_track *>(cwu_obj_list_get(list, i));
        CWU_ASSERT(t != nullptr);
        out.emplace_back(t, false);
    }
    return out;
}

std::vector<XPrjAsset> XPrj::assets() const {
    const cwu_obj_list *list = project()->assets;
    CWU_ASSERT(list != nullptr);
    std::vector<XPrjAsset> out;
    out.reserve(static_cast<size_t>(list->count));
    for (int32_t i = 0; i < list->count; i++) {
        auto *a = static_cast<xprj_asset *>(cwu_obj_list_get(list, i));
        CWU_ASSERT(a != nullptr);
        out.emplace_back(a, false);
    }
    return out;
}
