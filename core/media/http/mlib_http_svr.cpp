#include "mlib_http_svr.h"

#include "bj_service.h"
#include "cwutil_apl.h"
#include "cwutil_err.h"
#include "cwutil_escape.h"
#include "cwutil_file.h"
#include "cwutil_http_server.h"
#include "cwutil_url.h"
#include "cwutil_utf8.h"
#include "mlib.h"
#include "pdispatch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

const cwu_class mlib_http_svr_class = {"mlib_http_svr", &cwu_obj_class};
const cwu_class http_gate_class = {"http_gate", &cwu_obj_class};

static const char _cap_path[] = "/.ambervox/cap.plist";
static const char _media_list_path[] = "/.ambervox/media-list.plist";
static const char _put_path[] = "/.ambervox/incoming-medias/";

static const char _plist_head[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                  "<plist version=\"1.0\">\n";

static const char _cap_document[] = "<dict>\n"
                                    "<key>com.ambervox.server.name</key>\n"
                                    "<string>cwu-vidcrate</string>\n"
                                    "<key>com.ambervox.server.type</key>\n"
                                    "<string>hdav</string>\n"
                                    "<key>com.ambervox.server.version</key>\n"
                                    "<string>1.2</string>\n"
                                    "<key>com.ambervox.media-list-path</key>\n"
                                    "<string>/.ambervox/media-list.plist</string>\n"
                                    "<key>com.ambervox.media-put-path</key>\n"
                                    "<string>/.ambervox/incoming-medias/</string>\n"
                                    "</dict>\n"
                                    "</plist>\n";

// ---------------------------------------------------------------------------
// Object

static void _mlib_http_svr_dealloc(void *obj) {
    mlib_http_svr *me = static_cast<mlib_http_svr *>(obj);
    mlib_http_svr_stop(me);
    cwu_obj_release(me->_mlib);
    me->super_dealloc(obj);
}

mlib_http_svr *mlib_http_svr_create(void) {
    mlib_http_svr *me = static_cast<mlib_http_svr *>(
        cwu_obj_alloc(sizeof(mlib_http_svr), "cannot alloc mlib_http_svr object"));
    cwu_obj_init(me);
    me->z.clazz = &mlib_http_svr_class;
    me->_reserved = 0;
    me->_mlib = mlib_get_shared();
    cwu_obj_retain(me->_mlib);
    me->_http_svr = nullptr;
    me->_bj = nullptr;
    me->super_dealloc = me->z.dealloc;
    me->z.dealloc = _mlib_http_svr_dealloc;
    me->_head_timeout_ms = 0;
    me->_io_timeout_ms = 0;
    return me;
}

void _mlib_http_svr_set_timeouts(mlib_http_svr *me, int head_timeout_ms, int io_timeout_ms) {
    CWU_ASSERT(!me->_http_svr);
    me->_head_timeout_ms = head_timeout_ms;
    me->_io_timeout_ms = io_timeout_ms;
}

void mlib_http_svr_start(mlib_http_svr *me) {
    CWU_ASSERT(!me->_http_svr);
    me->_http_svr = cwu_http_server_create();
    if (!me->_http_svr) CWU_FATAL(CWU_ERR_SYSTEM, "cannot alloc cwu_http_server object");
    int port = -1;
    for (int p = MLIB_HTTP_SVR_FIRST_PORT; p <= MLIB_HTTP_SVR_LAST_PORT; p++) {
        if (cwu_http_server_bind(me->_http_svr, p) >= 0) {
            port = p;
            break;
        }
    }
    if (port < 0) return;
    if (me->_head_timeout_ms > 0 && me->_io_timeout_ms > 0)
        cwu_http_server_set_timeouts(me->_http_svr, me->_head_timeout_ms, me->_io_timeout_ms);
    cwu_http_server_start(me->_http_svr, MLIB_HTTP_SVR_MAX_THREADS, _mlib_http_svr_handle_request,
                          me);
    CWU_ASSERT(!me->_bj);
    me->_bj = bj_service_create();
    bj_service_set_port(me->_bj, port);
    bj_service_set_type(me->_bj, "_webdav._tcp.");
    bj_service_set_name(me->_bj, cwu_apl_get_host_name());
    // A failed announcement is printed by the service; the server serves anyway.
    bj_service_start(me->_bj);
}

void mlib_http_svr_stop(mlib_http_svr *me) {
    if (me->_bj) {
        bj_service_stop(me->_bj);
        bj_service_destroy(me->_bj);
        me->_bj = nullptr;
    }
    if (me->_http_svr) {
        cwu_http_server_stop(me->_http_svr);
        cwu_obj_release(me->_http_svr);
        me->_http_svr = nullptr;
    }
}

int mlib_http_svr_port(mlib_http_svr *me) {
    return me->_http_svr ? cwu_http_server_port(me->_http_svr) : -1;
}

http_gate *http_gate_create(void) {
    http_gate *me =
        static_cast<http_gate *>(cwu_obj_alloc(sizeof(http_gate), "cannot alloc http_gate object"));
    cwu_obj_init(me);
    me->z.clazz = &http_gate_class;
    return me;
}

// ---------------------------------------------------------------------------
// Text

bool _mlib_http_svr_is_acceptable_name(const char *name) {
    size_t len = strlen(name);
    if (!cwu_is_plain_file_name(name) || len > MLIB_NAME_MAX) return false;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(name);
    for (size_t i = 0; i < len;) {
        size_t n;
        int32_t cp = cwu_utf8_decode(s + i, len - i, &n);
        if (cp < 0x20 || cp == 0x7F || cp == '/') return false; // -1: invalid UTF-8
        if (cp >= 0x80 && cp < 0xA0) return false;              // C1 controls
        i += n;
    }
    return true;
}

void _mlib_http_svr_append_xml_text(std::string *out, const char *text) {
    if (!text) return;
    char *escaped = cwu_xml_text_enc_a(text);
    out->append(escaped);
    free(escaped);
}

// ---------------------------------------------------------------------------
// Capability document and media list

static int _respond_capabilities(cwu_http_request *request) {
    std::string doc = std::string(_plist_head) + _cap_document;
    return cwu_http_respond_text(request, "application/xml", doc.c_str());
}

struct _list_step {
    _mlib *lib;
    std::string *doc;
    bool done;
};

static int _append_record(_flib_entry *entry, void *ctx) {
    std::string *doc = static_cast<std::string *>(ctx);
    const _mlib_media *media = reinterpret_cast<const _mlib_media *>(entry);
    doc->append("<dict>\n<key>name</key>\n<string>");
    _mlib_http_svr_append_xml_text(doc, cwu_path_basename(entry->path));
    doc->append("</string>\n<key>mid</key>\n<string>");
    _mlib_http_svr_append_xml_text(doc, media->mid);
    doc->append("</string>\n<key>gid</key>\n<string>");
    _mlib_http_svr_append_xml_text(doc, media->gid);
    doc->append("</string>\n</dict>\n");
    return 0;
}

// On the main queue: the records, once the library has nothing in processing.
static void _list_when_idle(void *ctx) {
    _list_step *step = static_cast<_list_step *>(ctx);
    if (mlib_is_processing(step->lib)) return;
    mlib_list_media(step->lib, _append_record, step->doc);
    step->done = true;
}

static int _respond_media_list(mlib_http_svr *me, cwu_http_request *request) {
    std::string doc = std::string(_plist_head) + "<array>\n";
    _list_step step = {me->_mlib, &doc, false};
    for (;;) {
        pdispatch_sync_f(pdispatch_get_main_queue(), &step, _list_when_idle);
        if (step.done) break;
        usleep(500 * 1000);
    }
    doc.append("</array>\n</plist>\n");
    return cwu_http_respond_text(request, "application/xml", doc.c_str());
}

// ---------------------------------------------------------------------------
// Upload

struct _move_step {
    _mlib *lib;
    const char *name;
    const char *temp_path;
    int rc;
    std::string final_path;
};

// On the main queue, in one step so that no other upload or library change
// comes between: a name that no entry of the media folder has, the lock of
// its path, the move without replacing anything, the unlock (the library
// reads the new file at its first check).
static void _move_into_library(void *ctx) {
    _move_step *step = static_cast<_move_step *>(ctx);
    for (int attempt = 0; attempt < 100; attempt++) {
        char unique[MLIB_NAME_MAX + 1];
        int rc = mlib_unique_media_name(unique, sizeof unique, step->name, " (%d)");
        if (rc < 0) {
            step->rc = CWU_ERR_PASS(rc, "unique media name for \"%s\"", step->name);
            return;
        }
        char final_path[4096];
        rc = mlib_media_path(final_path, sizeof final_path, unique);
        if (rc < 0) {
            step->rc = CWU_ERR_PASS(rc, "media path of \"%s\"", unique);
            return;
        }
        mlib_start_adding_file(step->lib, final_path);
        int moved = renameat2(AT_FDCWD, step->temp_path, AT_FDCWD, final_path, RENAME_NOREPLACE);
        int error = errno;
        mlib_finish_adding_file(step->lib, final_path);
        if (moved == 0) {
            step->rc = 0;
            step->final_path = final_path;
            return;
        }
        // Another program made that name meanwhile: take the next one.
        if (error != EEXIST) {
            step->rc = CWU_ERR(cwu_err_from_errno_value(error), "cannot move %s to %s",
                               step->temp_path, final_path);
            return;
        }
    }
    step->rc = CWU_ERR(CWU_ERR_FILE_EXISTS, "no free name for \"%s\"", step->name);
}

static int _write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return CWU_ERR(cwu_err_from_errno(), "upload write failed");
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Receives the body into the open file; 0, or the status to answer.
static int _receive_body(cwu_http_request *request, int fd) {
    char *piece = static_cast<char *>(malloc(MLIB_HTTP_SVR_PIECE));
    if (!piece) return 500;
    int status = 0;
    for (;;) {
        int n = cwu_http_recv_body(request, piece, MLIB_HTTP_SVR_PIECE);
        if (n == 0) break;
        if (n < 0) { // the client closed early, stalled or failed
            status = 400;
            break;
        }
        if (_write_all(fd, piece, static_cast<size_t>(n)) < 0) {
            status = 413;
            break;
        }
    }
    free(piece);
    return status;
}

static int _respond_upload(mlib_http_svr *me, cwu_http_request *request, const char *encoded) {
    // "%00" would cut the decoded name short: refuse it before decoding.
    for (const char *p = encoded; (p = strchr(p, '%')) != nullptr; p++) {
        if (p[1] == '0' && p[2] == '0') return cwu_http_respond_error(request, 403, "Forbidden");
    }
    char *name = cwu_url_decode(encoded);
    if (!name) CWU_FATAL(CWU_ERR_SYSTEM, "cannot decode upload name");
    int status = 0;
    char temp_path[4096] = "";
    int fd = -1;
    if (strcmp(request->method, "PUT") != 0 || !_mlib_http_svr_is_acceptable_name(name)) {
        status = 403;
    } else if (request->content_length < 0) {
        status = 411;
    } else {
        char dir[4096];
        double free_space;
        if (mlib_in_progress_dir(dir, sizeof dir) < 0 ||
            snprintf(temp_path, sizeof temp_path, "%s/.upload-XXXXXX", dir) >=
                static_cast<int>(sizeof temp_path)) {
            status = 403;
        } else if ((free_space = cwu_get_free_space(dir)) >= 0 &&
                   static_cast<double>(request->content_length) > free_space) {
            status = 413; // refused before a byte fills the volume
        } else if ((fd = mkostemp(temp_path, O_CLOEXEC)) < 0) {
            status = 403;
        }
    }
    if (fd >= 0) {
        status = _receive_body(request, fd);
        if (close(fd) != 0 && status == 0) status = 413;
        if (status == 0) {
            _move_step step = {me->_mlib, name, temp_path, 0, std::string()};
            pdispatch_sync_f(pdispatch_get_main_queue(), &step, _move_into_library);
            if (step.rc < 0) status = 500;
        }
        if (status != 0) unlink(temp_path);
    }
    free(name);
    switch (status) {
    case 0:
        request->status = 201;
        request->reason = "Created";
        request->response_content_length = -1;
        return cwu_http_send_header(request);
    case 400:
        return cwu_http_respond_error(request, 400, "Bad Request");
    case 403:
        return cwu_http_respond_error(request, 403, "Forbidden");
    case 411:
        return cwu_http_respond_error(request, 411, "Length Required");
    case 413:
        return cwu_http_respond_error(request, 413, "Request Entity Too Large");
    default:
        return cwu_http_respond_error(request, 500, "Internal Server Error");
    }
}

// ---------------------------------------------------------------------------
// Requests

int _mlib_http_svr_handle_request(cwu_http_request *request, void *server) {
    mlib_http_svr *me = static_cast<mlib_http_svr *>(server);
    const char *rest;
    if (cwu_http_match_path(request->path, _cap_path)) return _respond_capabilities(request);
    if (cwu_http_match_path(request->path, _media_list_path))
        return _respond_media_list(me, request);
    if ((rest = cwu_http_match_path(request->path, _put_path)))
        return _respond_upload(me, request, rest + 1); // the rest starts with the prefix's "/"
    return cwu_http_respond_error(request, 404, "Not Found");
}
