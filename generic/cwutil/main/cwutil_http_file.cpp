// File, folder and WebDAV answers of the HTTP server, and the mapping of a
// request path into a served folder.
#include "cwutil_http_file.h"

#include "cwutil_err.h"
#include "cwutil_escape.h"
#include "cwutil_file.h"
#include "cwutil_holders.h"
#include "cwutil_http_internal.h"
#include "cwutil_net.h"
#include "cwutil_sb.h"
#include "cwutil_url.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct _sb_deleter {
    void operator()(cwu_sb *sb) const { cwu_sb_free(sb); }
};
using _sb_holder = std::unique_ptr<cwu_sb, _sb_deleter>;

} // namespace

// ---- mapping a request path into a folder -----------------------------------

// The request target without its query and fragment.
static std::string _target_path(const char *target) {
    size_t n = strcspn(target ? target : "", "?#");
    return std::string(target ? target : "", n);
}

// True when a "%XX" of the encoded text stands for NUL, a control character
// or DEL; the decoder would hand these on as raw bytes.
static bool _encodes_control(const std::string &text) {
    for (size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != '%') continue;
        char hi = text[i + 1], lo = static_cast<char>(text[i + 2] | 0x20);
        if (hi == '0' || hi == '1') {
            if (isxdigit(static_cast<unsigned char>(lo))) return true;
        } else if (hi == '7' && lo == 'f') {
            return true;
        }
    }
    return false;
}

static bool _has_dot_dot_segment(const char *path) {
    for (const char *p = path; *p;) {
        const char *end = strchrnul(p, '/');
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

static bool _is_inside(const char *resolved, const char *root) {
    size_t n = strlen(root);
    if (strncmp(resolved, root, n) != 0) return false;
    return resolved[n] == 0 || resolved[n] == '/' || (n > 0 && root[n - 1] == '/');
}

// The deepest existing part of path, resolved; null when none resolves.
static cwu_unique_text _resolve_existing(const std::string &path) {
    std::string p = path;
    for (;;) {
        char *r = realpath(p.c_str(), nullptr);
        if (r) return cwu_unique_text(r);
        if (errno != ENOENT && errno != ENOTDIR) return nullptr;
        size_t slash = p.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return nullptr;
        p.resize(slash);
    }
}

int cwu_http_map_path(const char *root, const char *target, char **out_path) {
    *out_path = nullptr;
    std::string encoded = _target_path(target);
    if (encoded.empty() || encoded[0] != '/')
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "request path does not begin with /");
    for (unsigned char c : encoded)
        if (c < 0x20 || c == 0x7f)
            return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "control character in the request path");
    if (_encodes_control(encoded))
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "encoded control character in the request path");
    cwu_unique_text decoded(cwu_url_decode(encoded.c_str()));
    if (!decoded) return CWU_ERR(CWU_ERR_SYSTEM, "cannot alloc request path");
    if (_has_dot_dot_segment(decoded.get()))
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "\"..\" in the request path");
    cwu_unique_text real_root(realpath(root, nullptr));
    if (!real_root) return CWU_ERR(CWU_ERR_NOT_SUPPORTED, "served folder does not resolve");
    std::string path = root;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    path += decoded.get();
    cwu_unique_text resolved = _resolve_existing(path);
    if (!resolved || !_is_inside(resolved.get(), real_root.get()))
        return CWU_ERR(CWU_ERR_NOT_SUPPORTED, "request path leaves the served folder");
    *out_path = strdup(path.c_str());
    if (!*out_path) return CWU_ERR(CWU_ERR_SYSTEM, "cannot alloc local path");
    return 0;
}

// ---- files -----------------------------------------------------------------

static int64_t _mtime_ms(const struct stat &st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

int cwu_http_respond_file(cwu_http_request *request, const char *type, const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return cwu_http_respond_error(request, 404, "Not Found");
    if (!S_ISREG(st.st_mode))
        return cwu_http_respond_error(request, 500, "Bad File Access (Bad Length)");
    // Non-blocking, so that a file replaced by a FIFO meanwhile cannot hold
    // the thread in open.
    cwu_unique_fd file(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return cwu_http_respond_error(request, 500, "Bad File Access");
    int64_t size = st.st_size;
    int64_t mtime = _mtime_ms(st);
    // HTTP dates hold whole seconds: the Last-Modified a client echoes back
    // is the modification time without its milliseconds.
    int64_t mtime_s = mtime / 1000 * 1000;
    if (request->if_modified_since != 0 && mtime != 0 && request->if_modified_since >= mtime_s) {
        request->status = 304;
        request->reason = "Not Modified";
        request->response_content_length = 0;
        return cwu_http_send_header(request);
    }
    request->response_content_type = type;
    request->response_content_length = size;
    request->response_last_modified = mtime;
    int rc = cwu_http_send_header(request);
    if (rc < 0 || _cwu_http_is_head(request)) return rc;
    char piece[4096];
    int64_t sent = 0;
    while (sent < size) {
        size_t want = sizeof(piece);
        if (size - sent < static_cast<int64_t>(want)) want = static_cast<size_t>(size - sent);
        ssize_t n = pread(file.get(), piece, want, sent);
        if (n < 0 && errno == EINTR) continue;
        // The file shrank or cannot be read: the connection ends short of
        // the announced length, which the client sees as a cut answer.
        if (n <= 0)
            return CWU_ERR(CWU_ERR_IO, "file '%s' ended after %lld of %lld bytes", path,
                           static_cast<long long>(sent), static_cast<long long>(size));
        rc = cwu_net_send_all(request->socket, piece, static_cast<size_t>(n));
        if (rc < 0) return CWU_ERR_PASS(CWU_ERR_IO, "cannot send file");
        sent += n;
    }
    return 0;
}

// ---- folders ---------------------------------------------------------------

static bool _is_dot_name(const char *name) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

static int _append_listing_entry(const char *name, void *ctx) {
    if (_is_dot_name(name)) return 0;
    cwu_sb *sb = static_cast<cwu_sb *>(ctx);
    cwu_unique_text href(cwu_url_encode(name, nullptr));
    cwu_unique_text href_html(cwu_html_enc_a(href.get()));
    cwu_unique_text text(cwu_xml_text_enc_a(name));
    cwu_sb_append_f(sb, "<a href=\"%s\">%s</a><br>\n", href_html.get(), text.get());
    return 0;
}

int cwu_http_respond_dir(cwu_http_request *request, const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return cwu_http_respond_error(request, 404, "Not Found");
    if (!S_ISDIR(st.st_mode))
        return cwu_http_respond_error(request, 500, "Bad File Access (Not a Directory)");
    std::string target = _target_path(request->path);
    if (target.empty() || target.back() != '/') {
        // Relative to the host when the request named none.
        std::string href;
        if (request->host) href = std::string("http://") + request->host;
        href += target + "/";
        return cwu_http_respond_moved(request, href.c_str());
    }
    _sb_holder sb(cwu_sb_create());
    cwu_unique_text shown(cwu_url_decode(target.c_str()));
    cwu_unique_text shown_html(cwu_xml_text_enc_a(shown.get()));
    cwu_sb_append_f(sb.get(), "<html><body>\n<h3>%s</h3>\n", shown_html.get());
    int rc = cwu_enum_files(path, _append_listing_entry, sb.get());
    if (rc < 0) return cwu_http_respond_error(request, 500, "Bad File Access");
    cwu_sb_append(sb.get(), "</body></html>\n");
    return cwu_http_respond_data(request, "text/html", cwu_sb_c_ptr(sb.get()),
                                 cwu_sb_len(sb.get()));
}

// ---- WebDAV ----------------------------------------------------------------

static const char DAV_METHODS[] = "OPTIONS, GET, HEAD, DELETE, PROPFIND";

enum {
    _PROP_RESOURCETYPE = 1,
    _PROP_CONTENTLENGTH = 2,
    _PROP_LASTMODIFIED = 4,
};

struct _propfind {
    cwu_sb *sb;
    bool allprop;
    bool propname;
    int props; // _PROP_* requested with prop
    bool too_big;
};

static void _propfind_response(_propfind *pf, const std::string &href, const std::string &path,
                               int depth, bool follow);

struct _child_walk {
    _propfind *pf;
    const std::string *href;
    const std::string *path;
    int depth;
};

static int _propfind_child(const char *name, void *ctx) {
    if (_is_dot_name(name)) return 0;
    _child_walk *walk = static_cast<_child_walk *>(ctx);
    if (walk->pf->too_big) return 1;
    cwu_unique_text seg(cwu_url_encode(name, nullptr));
    std::string href = *walk->href;
    if (href.empty() || href.back() != '/') href += "/";
    href += seg.get();
    std::string path = *walk->path;
    if (path.empty() || path.back() != '/') path += "/";
    path += name;
    _propfind_response(walk->pf, href, path, walk->depth == 1 ? 0 : walk->depth, false);
    return 0;
}

// Appends the response of one path. The path named by the request is taken
// as it resolves; the entries below it are taken as they are, so that a
// symbolic link is reported as what it points to but never entered.
static void _propfind_response(_propfind *pf, const std::string &href, const std::string &path,
                               int depth, bool follow) {
    cwu_sb *sb = pf->sb;
    if (cwu_sb_len(sb) > CWU_HTTP_MULTISTATUS_MAX) {
        pf->too_big = true;
        return;
    }
    struct stat lst, st;
    bool exists = (follow ? stat(path.c_str(), &lst) : lstat(path.c_str(), &lst)) == 0;
    st = lst;
    if (exists && S_ISLNK(lst.st_mode) && stat(path.c_str(), &st) != 0) st = lst;
    bool is_dir = exists && S_ISDIR(st.st_mode);
    cwu_unique_text href_xml(cwu_xml_text_enc_a(href.c_str()));
    cwu_sb_append_f(sb, " <D:response>\n  <D:href>%s</D:href>\n  <D:propstat>\n", href_xml.get());
    if (exists) {
        cwu_sb_append(sb, "   <D:prop>\n");
        if (pf->allprop || (pf->props & _PROP_RESOURCETYPE))
            cwu_sb_append(sb, is_dir ? "    <D:resourcetype><D:collection/></D:resourcetype>\n"
                                     : "    <D:resourcetype/>\n");
        else if (pf->propname)
            cwu_sb_append(sb, "    <D:resourcetype/>");
        if (pf->allprop || (pf->props & _PROP_CONTENTLENGTH))
            cwu_sb_append_f(sb, "    <D:getcontentlength>%lld</D:getcontentlength>\n",
                            is_dir ? 0LL : static_cast<long long>(st.st_size));
        else if (pf->propname)
            cwu_sb_append(sb, "    <D:getcontentlength/>");
        int64_t mtime = _mtime_ms(st);
        if ((pf->allprop || (pf->props & _PROP_LASTMODIFIED)) && mtime > 0) {
            char date[64];
            cwu_http_format_date(mtime, date, sizeof(date));
            cwu_sb_append_f(sb, "    <D:getlastmodified>%s</D:getlastmodified>\n", date);
        } else if (pf->propname) {
            cwu_sb_append(sb, "    <D:getlastmodified/>");
        }
        cwu_sb_append(sb, "   </D:prop>\n   <D:status>HTTP/1.1 200 OK</D:status>\n");
    } else {
        cwu_sb_append(sb, "   <D:status>HTTP/1.1 404 Not Found</D:status>\n");
    }
    cwu_sb_append(sb, "  </D:propstat>\n </D:response>\n");
    bool enter = is_dir && (follow || !S_ISLNK(lst.st_mode));
    if (depth != 0 && enter) {
        _child_walk walk = {pf, &href, &path, depth};
        // An unreadable folder is reported without its entries.
        (void)cwu_enum_files(path.c_str(), _propfind_child, &walk);
    }
}

static bool _contains(const char *body, size_t len, const char *word) {
    return memmem(body, len, word, strlen(word)) != nullptr;
}

// "prop" as a bare element name: a character below "@" on each side (the
// ":" or "<" before it, the ">" or "/" after it).
static bool _names_prop(const char *body, size_t len) {
    for (size_t i = 1; i + 4 < len; ++i)
        if (memcmp(body + i, "prop", 4) == 0 && static_cast<unsigned char>(body[i - 1]) < 64 &&
            static_cast<unsigned char>(body[i + 4]) < 64)
            return true;
    return false;
}

static int _respond_propfind(cwu_http_request *request, const char *path) {
    // A request with neither Content-Length nor Transfer-Encoding has an
    // empty body (HTTP/1.1; the head parser refuses transfer codings), and
    // an empty PROPFIND body asks for all properties (WebDAV). Listers such
    // as rclone send exactly that.
    if (request->content_length > CWU_HTTP_PROPFIND_BODY_MAX)
        return cwu_http_respond_error(request, 413, "bad request data length (too large)");
    if (!request->host)
        return cwu_http_respond_error(request, 400, "unspecified host in the request header");
    size_t len = request->content_length > 0 ? static_cast<size_t>(request->content_length) : 0;
    cwu_unique_text body(static_cast<char *>(calloc(len + 1, 1)));
    if (!body) return cwu_http_respond_error(request, 500, "system error (malloc)");
    for (size_t got = 0; got < len;) {
        int n = cwu_http_recv_body(request, body.get() + got, len - got);
        if (n == CWU_ERR_CLOSED_BY_PEER || n == 0)
            return cwu_http_respond_error(request, 417, "missing data in the request");
        if (n < 0) return CWU_ERR_PASS(n, "socket receive error");
        got += static_cast<size_t>(n);
    }
    if (!cwu_file_exists(path)) return cwu_http_respond_error(request, 404, "Not Found");
    _propfind pf = {};
    bool allprop = _contains(body.get(), len, "allprop");
    bool propname = _contains(body.get(), len, "propname");
    bool prop = _names_prop(body.get(), len);
    int found = allprop + propname + prop;
    if (found > 1)
        return cwu_http_respond_error(request, 400,
                                      "problem by parsing the xml data in the request");
    pf.allprop = allprop || found == 0;
    pf.propname = propname;
    if (prop) {
        if (_contains(body.get(), len, "resourcetype")) pf.props |= _PROP_RESOURCETYPE;
        if (_contains(body.get(), len, "getcontentlength")) pf.props |= _PROP_CONTENTLENGTH;
        if (_contains(body.get(), len, "getlastmodified")) pf.props |= _PROP_LASTMODIFIED;
    }
    _sb_holder sb(cwu_sb_create());
    pf.sb = sb.get();
    // The href in its canonical encoding, whatever the client's was.
    cwu_unique_text decoded(cwu_url_decode(_target_path(request->path).c_str()));
    cwu_unique_text encoded(cwu_url_encode(decoded.get(), "/"));
    std::string href = std::string("http://") + request->host + encoded.get();
    cwu_sb_append(sb.get(), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
                            "<D:multistatus xmlns:D=\"DAV:\">\n");
    _propfind_response(&pf, href, path, request->depth, true);
    if (pf.too_big) return cwu_http_respond_error(request, 507, "Insufficient Storage");
    cwu_sb_append(sb.get(), "</D:multistatus>\n");
    return cwu_http_respond_multistatus(request, cwu_sb_c_ptr(sb.get()));
}

// The path as it is spelled: absolute, without empty and "." segments and
// without a final "/"; ".." takes the segment before it away as text.
static std::string _spelled_path(const char *path) {
    std::string in = path;
    if (in.empty() || in[0] != '/') {
        cwu_unique_text cwd(getcwd(nullptr, 0));
        in = std::string(cwd ? cwd.get() : "") + "/" + in;
    }
    std::string out;
    for (size_t p = 0; p < in.size();) {
        size_t end = in.find('/', p);
        if (end == std::string::npos) end = in.size();
        std::string seg = in.substr(p, end - p);
        p = end + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            out.resize(out.empty() ? 0 : out.find_last_of('/'));
            continue;
        }
        out += "/" + seg;
    }
    return out.empty() ? "/" : out;
}

static int _respond_delete(cwu_http_request *request, const char *path) {
    // The target is the last segment as spelled, a final "/" notwithstanding
    // (with one, lstat would follow a link and the removal would empty the
    // folder it points to). The folder that holds it must be where its
    // spelling says: through a link to a parent folder, a recursive removal
    // would take away the folders it walks through, the link among them.
    std::string spelled = _spelled_path(path);
    if (spelled == "/") return cwu_http_respond_error(request, 403, "Forbidden");
    size_t slash = spelled.find_last_of('/');
    std::string parent = slash == 0 ? std::string("/") : spelled.substr(0, slash);
    cwu_unique_text real_parent(realpath(parent.c_str(), nullptr));
    if (!real_parent) return cwu_http_respond_error(request, 404, "Not Found");
    if (parent != real_parent.get())
        return cwu_http_respond_error(request, 403, "Forbidden (link in the path)");
    struct stat st;
    if (lstat(spelled.c_str(), &st) != 0) return cwu_http_respond_error(request, 404, "Not Found");
    // A folder goes with its content; symbolic links, the target itself or
    // inside it, are removed as links, never followed.
    const char *target = spelled.c_str();
    int rc = S_ISDIR(st.st_mode) ? cwu_remove_dir(target, true) : cwu_remove_file(target);
    if (rc < 0) {
        if (rc == cwu_err_from_errno_value(EACCES) || rc == cwu_err_from_errno_value(EPERM) ||
            rc == cwu_err_from_errno_value(EROFS))
            return cwu_http_respond_error(request, 403, "Forbidden");
        return cwu_http_respond_error(request, 500, "cannot remove");
    }
    request->status = 204;
    request->reason = "No Content";
    return cwu_http_send_header(request);
}

static int _respond_options(cwu_http_request *request, const char *) {
    request->response_content_length = 0;
    request->response_public = DAV_METHODS;
    request->response_allow = DAV_METHODS;
    request->response_dav = "1";
    return cwu_http_send_header(request);
}

static int _respond_get(cwu_http_request *request, const char *path) {
    if (cwu_is_regular_file(path))
        return cwu_http_respond_file(request, "application/binary", path);
    if (cwu_is_dir(path)) return cwu_http_respond_dir(request, path);
    return cwu_http_respond_error(request, 404, "Not Found");
}

static const struct {
    const char *method;
    int (*respond)(cwu_http_request *, const char *);
} DAV_HANDLERS[] = {
    {"OPTIONS", _respond_options}, {"GET", _respond_get},           {"HEAD", _respond_get},
    {"DELETE", _respond_delete},   {"PROPFIND", _respond_propfind},
};

int cwu_http_respond_path(cwu_http_request *request, const char *path) {
    const char *method = request->method ? request->method : "";
    for (const auto &h : DAV_HANDLERS)
        if (strcmp(method, h.method) == 0) return h.respond(request, path);
    request->response_allow = DAV_METHODS;
    return cwu_http_respond_error(request, 501, "Not Implemented");
}

int cwu_http_respond_root(cwu_http_request *request, const char *root) {
    // A removal refuses any link in the folders above its target, so it is
    // mapped below the root as it resolves: a root reached through a link
    // (a link to another disk) still serves removals.
    bool is_delete = request->method && strcmp(request->method, "DELETE") == 0;
    cwu_unique_text real_root(is_delete ? realpath(root, nullptr) : nullptr);
    if (is_delete && !real_root) return cwu_http_respond_error(request, 403, "Forbidden");
    char *mapped = nullptr;
    int rc = cwu_http_map_path(is_delete ? real_root.get() : root, request->path, &mapped);
    cwu_unique_text path(mapped);
    if (rc == CWU_ERR_NOT_SUPPORTED) return cwu_http_respond_error(request, 403, "Forbidden");
    if (rc < 0) return cwu_http_respond_error(request, 400, "Bad Request");
    // The served folder itself stays, however it is spelled.
    if (is_delete && _spelled_path(path.get()) == real_root.get())
        return cwu_http_respond_error(request, 403, "Forbidden");
    return cwu_http_respond_path(request, path.get());
}
