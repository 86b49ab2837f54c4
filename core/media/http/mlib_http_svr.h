// The library HTTP server: the HTTP server on the first free TCP port of 8000
// to 8099, announced by DNS-SD as "_webdav._tcp." under the host's localized
// name, answering the recording devices of the production:
//
//   "/.ambervox/cap.plist"             any method: the capability document
//   "/.ambervox/media-list.plist"      any method: one record per library entry
//   "/.ambervox/incoming-medias/NAME"  PUT: an upload of the percent-encoded NAME
//   anything else                      404 "Not Found"
//
// An upload is streamed into a private file of the "In progress" folder,
// whose space is reserved before the body is asked for, flushed to disk, and
// then moved into the media folder under a name that no file there has, in
// one step on the main queue under the library's lock, so that the library
// reads it once, complete, and two uploads of one name never meet. When
// "In progress" is on another file system than the media folder, the file is
// first copied into a private file of the media folder (locked in the
// library meanwhile) and flushed, then moved. The device hears 201 only once
// the file and its folder entry are on disk. Temporary files of an earlier
// process that ended mid-upload are removed at the start.
//
// Neither a slow upload nor a media list waiting for the library holds a
// serving thread while it waits: each waits in the HTTP server's listener
// (cwu_http_wait) and takes a thread only to write what has arrived or to
// look at the library again.
#pragma once

#include "cwutil_http_server.h"
#include "cwutil_obj.h"

#include <cstdint>
#include <string>

struct _mlib;
struct bj_service;
struct cwu_http_request;
struct cwu_http_server;

struct mlib_http_svr {
    cwu_obj z;
    int32_t _reserved;   // 0
    struct _mlib *_mlib; // the shared library, one reference
    cwu_http_server *_http_svr;
    bj_service *_bj;
    cwu_obj_dealloc_fn super_dealloc;
    // Limits handed to the HTTP server at start (the fields above 0).
    cwu_http_limits _limits;
};

extern const cwu_class mlib_http_svr_class;

enum {
    MLIB_HTTP_SVR_FIRST_PORT = 8000,
    MLIB_HTTP_SVR_LAST_PORT = 8099,
    MLIB_HTTP_SVR_MAX_THREADS = 8,
    // The largest piece of an upload body received and written at once.
    MLIB_HTTP_SVR_PIECE = 16384,
    // The most of an upload body written in one turn on a serving thread;
    // then the upload waits its turn again behind the other requests.
    MLIB_HTTP_SVR_STEP_BYTES = 1 << 20,
    // A media list waits at most this long for the library to finish what it
    // is reading, then lists the entries as they stand; a recording that
    // grows in the media folder keeps the library busy for as long as it
    // grows.
    MLIB_HTTP_SVR_LIST_WAIT_MS = 5000,
    MLIB_HTTP_SVR_LIST_STEP_MS = 500,
};

// A server on the shared library (retained).
mlib_http_svr *mlib_http_svr_create(void);
// Binds the first free port of the range, starts serving and announces the
// port. When no port can be bound nothing starts and nothing is reported. A
// second start is fatal.
void mlib_http_svr_start(mlib_http_svr *server);
// Withdraws the announcement and stops the HTTP server: no new connection is
// taken, requests being served may end within the stop grace, then their
// connections are ended (an upload cut short removes its temporary file).
// Returns once no request runs any more; on the main thread it keeps running
// the main queue meanwhile, for the requests that wait on it.
void mlib_http_svr_stop(mlib_http_svr *server);
// The bound port, or -1 when the server is not listening.
int mlib_http_svr_port(mlib_http_svr *server);
// Test hooks: the request-head deadline and the per-operation timeout of the
// connections, or any of the HTTP server's limits (the fields above 0), set
// before the start.
void _mlib_http_svr_set_timeouts(mlib_http_svr *server, int head_timeout_ms, int io_timeout_ms);
void _mlib_http_svr_set_limits(mlib_http_svr *server, const cwu_http_limits *limits);

// Where a request goes, by its target (exact, case-sensitive prefixes).
enum mlib_http_svr_route {
    MLIB_HTTP_SVR_NOT_FOUND,
    MLIB_HTTP_SVR_CAPABILITIES,
    MLIB_HTTP_SVR_MEDIA_LIST,
    MLIB_HTTP_SVR_UPLOAD,
};
// The route of a request target; for an upload, *rest is the name as sent
// (percent-encoded, query included).
mlib_http_svr_route _mlib_http_svr_route(const char *path, const char **rest);
// The name an upload stores under: 0 with the decoded name (a heap text to
// free) in *name, or the status to answer (403 for another method than PUT,
// an encoded zero byte or a name the media folder cannot take).
[[nodiscard]] int _mlib_http_svr_upload_name(const char *method, const char *encoded, char **name);

// The request handler (context: the server).
[[nodiscard]] int _mlib_http_svr_handle_request(cwu_http_request *request, void *server);

// Whether an upload name may become a file of the media folder: not empty,
// "." or "..", no "/", at most 255 bytes of valid UTF-8 without control
// characters, U+FFFE or U+FFFF (a name that the media list's XML cannot
// carry, and that would break it for every device or name a file that is
// not there).
bool _mlib_http_svr_is_acceptable_name(const char *name);
// Removes the temporary uploads that no live upload holds from the "In
// progress" folder, and the copies of uploads across file systems from the
// media folder (an earlier process ended during them); nothing else there is
// touched. The count removed.
int _mlib_http_svr_remove_leftovers(void);
// Appends text to out as the content of an XML element: "&", "<", ">" and
// both quotes escaped, invalid UTF-8 replaced by U+FFFD, and characters XML
// cannot carry at all (control characters other than tab, line feed and
// carriage return; U+FFFE and U+FFFF) left out.
void _mlib_http_svr_append_xml_text(std::string *out, const char *text);

// An HTTP gate: an object without state that no flow creates.
struct http_gate {
    cwu_obj z;
};
extern const cwu_class http_gate_class;
http_gate *http_gate_create(void);
