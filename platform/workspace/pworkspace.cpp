/*
 * Turns a bundle identifier into a desktop entry name, looks it up through GIO and launches that
 * application with one URL, logging a warning when the launch fails.
 */
#include "pworkspace.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>
#include <string>

#include "pbase_log.h"

namespace {
struct _unref {
    void operator()(void *p) const {
        if (p) g_object_unref(p);
    }
};
} // namespace

bool pworkspace_open_url_with_bundle_id(const char *url, const char *bundle_id) {
    if (!url || !bundle_id || !*bundle_id) return false;
    std::string id = std::string(bundle_id) + ".desktop";
    std::unique_ptr<GDesktopAppInfo, _unref> info(g_desktop_app_info_new(id.c_str()));
    if (!info) return false;
    // A one-element list on the stack, so nothing needs freeing; the cast is there because GList
    // holds non-const pointers.
    GList uris = {const_cast<char *>(url), nullptr, nullptr};
    GError *error = nullptr;
    gboolean ok = g_app_info_launch_uris(G_APP_INFO(info.get()), &uris, nullptr, &error);
    if (!ok) {
        pbase_log(PBASE_LOG_WARNING, "workspace", "cannot start %s: %s", id.c_str(),
                  error ? error->message : "unknown error");
        g_clear_error(&error);
    }
    return ok;
}
