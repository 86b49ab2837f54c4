#include "mlib_link.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/chvalid.h>
#include <libxml/xmlstring.h>

#include "cwutil_apl.h"
#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_holders.h"
#include "cwutil_misc.h"
#include "cwutil_str.h"
#include "cwutil_url.h"
#include "media_metadata.h"

// Longest mid taken from a "phid:" URL, in bytes (the limit excluded).
static const size_t _phid_mid_limit = 256;

// Whether the text is UTF-8 made only of characters an XML document may hold
// (no control characters but tab, line feed and carriage return).
static bool _is_xml_text(const char *text) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        int len = 4;
        int c = xmlGetUTF8Char(p, &len);
        if (c < 0 || len <= 0 || !xmlIsCharQ(c)) return false;
        p += len;
    }
    return true;
}

// An attribute value with every XML special character as an entity. The tab
// has no entity of its own in the shared table; a character reference keeps
// it from turning into a space when the value is read.
static std::string _attribute(const char *text) {
    std::string out;
    for (const char *p = text; *p; p++) {
        const char *entity = *p == '\t' ? "&#9;" : cwu_xml_entity_of((unsigned char)*p);
        if (entity)
            out += entity;
        else
            out += *p;
    }
    return out;
}

int mlib_link_text(const char *mid, const char *url, const char *host_name, char **out_text) {
    *out_text = nullptr;
    if (!mid[0]) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "empty link mid");
    if (!url[0]) return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "empty link target for mid %s", mid);
    if (!_is_xml_text(mid))
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "link mid is no XML text: %s", mid);
    if (!_is_xml_text(url))
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "link target is no XML text: %s", url);
    // The origin is informative only (the library never reads it): a host
    // name that XML cannot carry is left out rather than making no link.
    if (!host_name || !_is_xml_text(host_name)) host_name = "";
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvlink>\n";
    text += "\t<mid value=\"" + _attribute(mid) + "\"/>\n";
    text += "\t<target url=\"" + _attribute(url) + "\"/>\n";
    text += "\t<origin hostname=\"" + _attribute(host_name) + "\"/>\n";
    text += "</qvlink>\n";
    *out_text = cwu_str_dup(text.c_str());
    return 0;
}

// Creates or truncates the file and writes the whole text; on a failure the
// file is removed again, so that no partial link stays behind.
static int _write_file(const std::string &path, const char *text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return CWU_ERR(cwu_err_from_errno(), "cannot create link file %s", path.c_str());
    int32_t size = int32_t(strlen(text));
    int rc = cwu_write_fully_32(fd, text, size);
    if (rc >= 0 && rc != size) rc = CWU_ERR(CWU_ERR_IO, "short write of %s", path.c_str());
    if (close(fd) != 0 && rc >= 0)
        rc = CWU_ERR(cwu_err_from_errno(), "cannot close link file %s", path.c_str());
    if (rc < 0) {
        unlink(path.c_str());
        return CWU_ERR_PASS(rc, "cannot write link file %s", path.c_str());
    }
    return 0;
}

// The link file's path of a mid, or an error when its name cannot be made.
static int _link_path(const char *mid, std::string *path) {
    char *name = mlib_filename_from_mid(mid, "qvlink");
    if (!name) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
    size_t name_len = strlen(name);
    char buf[1024 + MLIB_NAME_MAX + 2];
    int rc = name_len > MLIB_NAME_MAX
                 ? CWU_ERR(CWU_ERR_OVERFLOW, "link file name too long: %s", name)
                 : mlib_media_path(buf, sizeof buf, name);
    free(name);
    if (rc < 0) return CWU_ERR_PASS(rc, "no link file path for mid %s", mid);
    *path = buf;
    return 0;
}

int mlib_create_link_with_mid(_mlib *me, const char *url, const char *mid) {
    CWU_ASSERT(url);
    CWU_ASSERT(mid);
    char *link_text = nullptr;
    int rc = mlib_link_text(mid, url, cwu_apl_get_host_name(), &link_text);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot make the link of mid %s", mid);
    cwu_unique_text text(link_text);
    std::string path;
    rc = _link_path(mid, &path);
    struct stat st;
    if (rc == 0 && lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        rc = CWU_ERR(CWU_ERR_FILE_EXISTS, "not a regular file: %s", path.c_str());
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot make the link of mid %s", mid);

    _flib_entry *added = flib_start_adding_custom_processed_file(&me->z, path.c_str());
    rc = _write_file(path, text.get());
    text.reset();
    _mlib_media *entry = reinterpret_cast<_mlib_media *>(added);
    entry->type = MEDIA_TYPE_LINK;
    entry->mid = cwu_str_dup(mid);
    entry->target_url = cwu_str_dup(url);
    // Added when the file is there, dropped otherwise.
    flib_finish_adding_custom_processed_file(&me->z, added);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot make the link of mid %s", mid);
    return 0;
}

namespace {
struct _link_lookup {
    const char *url;
    const _mlib_media *found;
};
} // namespace

static int _find_link(_flib_entry *e, void *ctx) {
    _link_lookup *lookup = static_cast<_link_lookup *>(ctx);
    const _mlib_media *m = reinterpret_cast<const _mlib_media *>(e);
    if (!lookup->found && m->type == MEDIA_TYPE_LINK && m->mid && m->target_url &&
        strcmp(m->target_url, lookup->url) == 0)
        lookup->found = m;
    return 0;
}

// Whether "%00" occurs: a decoded text would end there.
static bool _has_encoded_zero(const char *text) {
    for (const char *p = strchr(text, '%'); p; p = strchr(p + 1, '%'))
        if (p[1] == '0' && p[2] == '0') return true;
    return false;
}

std::string _mlib_link_phid_mid(const char *url) {
    if (!cwu_str_starts_with(url, "phid:") || _has_encoded_zero(url + 5)) return std::string();
    char *decoded = cwu_url_decode(url + 5);
    if (!decoded) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
    std::string mid = decoded;
    free(decoded);
    if (mid.empty() || mid.size() >= _phid_mid_limit || !_is_xml_text(mid.c_str()))
        return std::string();
    char *name = mlib_filename_from_mid(mid.c_str(), "qvlink");
    if (!name) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
    bool fits = strlen(name) <= MLIB_NAME_MAX;
    free(name);
    return fits ? mid : std::string();
}

char *mlib_create_link(_mlib *me, const char *url) {
    CWU_ASSERT(url);
    _link_lookup lookup = {url, nullptr};
    mlib_list_media(me, _find_link, &lookup);
    if (lookup.found) {
        return cwu_str_dup(lookup.found->mid);
    }
    std::string mid = _mlib_link_phid_mid(url);
    if (mid.empty()) {
        char uuid[256];
        int rc = mlib_new_uuid_text(uuid, sizeof uuid);
        if (rc < 0) {
            CWU_ERR_PASS(rc, "no mid for a link to %s", url);
            return nullptr;
        }
        mid = uuid;
    }
    int rc = mlib_create_link_with_mid(me, url, mid.c_str());
    if (rc < 0) {
        CWU_ERR_PASS(rc, "cannot link to %s", url);
        return nullptr;
    }
    return cwu_str_dup(mid.c_str());
}
