// Ready-made answers of the HTTP server for local files: a file with
// conditional GET, a folder as an HTML listing, and a handler of a local path
// that speaks a small read-and-delete WebDAV subset (OPTIONS, GET, HEAD,
// DELETE, PROPFIND). All of them run on the serving thread.
//
// Request paths come from any client of the network. A handler that serves a
// folder calls cwu_http_respond_root, which maps the request path into the
// folder with cwu_http_map_path and refuses every path that would leave it;
// cwu_http_respond_path answers on whatever local path it is given.
#pragma once

#include "cwutil_http_server.h"

// Largest PROPFIND request body taken.
enum { CWU_HTTP_PROPFIND_BODY_MAX = 65536 };
// Largest multistatus answer built (a deep tree answers 507 beyond it).
enum { CWU_HTTP_MULTISTATUS_MAX = 32 * 1024 * 1024 };

// Maps a request target below root: the query is dropped, the path is
// percent-decoded, and a path with NUL or control characters, a ".."
// segment, or one that does not begin with "/" is refused with -1030; a path
// whose existing part resolves (symbolic links followed) outside root is
// refused with -1035, as is a root that does not resolve. On success
// *out_path is a new heap text, root + the decoded path.
[[nodiscard]] int cwu_http_map_path(const char *root, const char *target, char **out_path);

// Sends a regular file with the response type: 404, 500, 304 when the
// request's If-Modified-Since is not earlier than the file's modification
// time (compared in whole seconds, as HTTP dates carry), otherwise the file
// (no body for HEAD). Exactly the Content-Length sent is sent: a file that
// grows is cut there, one that shrinks ends the connection early.
[[nodiscard]] int cwu_http_respond_file(cwu_http_request *request, const char *type,
                                        const char *path);
// Sends a folder as an HTML listing when the request path ends with "/",
// otherwise a redirect to the path with "/" appended.
[[nodiscard]] int cwu_http_respond_dir(cwu_http_request *request, const char *path);
// Answers the request on the local path by its method: OPTIONS, GET, HEAD,
// DELETE, PROPFIND (Depth 0, 1 or infinity; symbolic links are reported,
// never entered; no body or an empty one asks for all properties), 501 for
// the others. DELETE removes the last segment of the path as spelled (a
// link goes as a link, never followed) and refuses with 403, before removing
// anything, a path with a link in the folders above it.
[[nodiscard]] int cwu_http_respond_path(cwu_http_request *request, const char *path);
// Maps the request path below root (cwu_http_map_path) and answers it with
// cwu_http_respond_path: 400 for a path refused as malformed, 403 for one
// that leaves root and for a DELETE of root itself.
[[nodiscard]] int cwu_http_respond_root(cwu_http_request *request, const char *root);
