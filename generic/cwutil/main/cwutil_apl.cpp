/*
 * Turns the std::string answers of the pbase calls into C text. The host name and the language
 * list are built by the first caller through a cwu_once gate and then shared, so callers must not
 * free them. The other functions make a new copy on each call and keep no state.
 */
#include "cwutil_apl.h"
#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_obj.h"
#include "cwutil_str.h"
#include "pbase_host.h"
#include "pbase_resources.h"

#include <cstdlib>
#include <cstring>
#include <string>

static cwu_once g_host_once;
static char *g_host_name;

const char *cwu_apl_get_host_name(void) {
    if (cwu_once_enter(&g_host_once)) {
        g_host_name = cwu_str_dup(pbase_host_display_name().c_str());
        cwu_once_done(&g_host_once);
    }
    return g_host_name;
}

static cwu_once g_languages_once;
static char *g_languages;

const char *cwu_apl_get_preferred_languages(void) {
    if (cwu_once_enter(&g_languages_once)) {
        std::string list;
        // Keeps the first two characters of each entry, so "pt-BR" and "fr" give "pt,fr,en".
        // Repeats are not removed, and an empty list gives just "en".
        for (const auto &lang : pbase_preferred_languages())
            list += lang.substr(0, 2) + ",";
        list += "en";
        g_languages = cwu_str_dup(list.c_str());
        cwu_once_done(&g_languages_once);
    }
    return g_languages;
}

char *cwu_apl_create_uuid(void) {
    return cwu_str_dup(pbase_create_uuid().c_str());
}

char *cwu_apl_machine_name(void) {
    return cwu_str_dup(pbase_machine_name().c_str());
}

char *cwu_apl_resource_path(const char *name) {
    std::string path;
    if (!pbase_resource_path(name, &path)) return nullptr;
    return cwu_str_dup(path.c_str());
}

char *cwu_apl_resource_url(const char *name) {
    char *path = cwu_apl_resource_path(name);
    if (!path) return nullptr;
    char *url = cwu_apl_path_to_file_url(path);
    // The path copy belongs to this function and is not needed once the URL text exists.
    free(path);
    return url;
}

char *cwu_apl_localized_string(const char *key) {
    if (!key) return nullptr;
    return cwu_str_dup(pbase_localized_string(key).c_str());
}
