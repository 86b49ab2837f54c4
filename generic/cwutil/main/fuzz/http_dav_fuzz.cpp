// libFuzzer target: the file and WebDAV responder over arbitrary requests.
// The input is a whole request, head and body, as a client sends it; the
// head is parsed, the body waits in a socket, and the responder answers from
// a small served folder (files, a folder, odd names, a link to the parent
// folder, a link to a file outside). Every answer is a status line with its
// headers; a 207 answer is well-formed XML; a Content-Length is the length of
// the body that follows; nothing outside the served folder changes, and the
// folder itself stays.
#include "cwutil_http_file.h"
#include "cwutil_obj.h"

#include <libxml/parser.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string g_base, g_root, g_outside;

void _write(const std::string &path, const char *text) {
    FILE *f = fopen(path.c_str(), "wb");
    CWU_ASSERT(f != nullptr);
    fputs(text, f);
    fclose(f);
}

// The served folder as every input finds it (a DELETE may have changed it).
void _make_tree() {
    std::string cmd = "rm -rf '" + g_root + "'";
    CWU_ASSERT(system(cmd.c_str()) == 0);
    CWU_ASSERT(mkdir(g_root.c_str(), 0755) == 0);
    CWU_ASSERT(mkdir((g_root + "/sub").c_str(), 0755) == 0);
    CWU_ASSERT(mkdir((g_root + "/sub/d").c_str(), 0755) == 0);
    _write(g_root + "/a.txt", "hello\n");
    _write(g_root + "/sub/b c.bin", "xyz");
    _write(g_root + "/lt<amp&gt>\"q'", "odd");
    CWU_ASSERT(symlink("..", (g_root + "/sub/up").c_str()) == 0);
    CWU_ASSERT(symlink("../outside/secret", (g_root + "/out").c_str()) == 0);
}

bool _exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// What the responder sent, once it has returned and shut its side.
std::string _read_answer(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

void _check_answer(const cwu_http_request &r, const std::string &answer) {
    if (strcmp(r.protocol, "HTTP/1.1") != 0) return; // no status line for older clients
    CWU_ASSERT(answer.compare(0, 9, "HTTP/1.1 ") == 0);
    CWU_ASSERT(answer.size() >= 12);
    for (int i = 9; i < 12; i++)
        CWU_ASSERT(answer[i] >= '0' && answer[i] <= '9');
    size_t end = answer.find("\r\n\r\n");
    CWU_ASSERT(end != std::string::npos);
    std::string head = answer.substr(0, end + 2);
    std::string body = answer.substr(end + 4);
    // Headers hold no bare line break: nothing of the request split them.
    for (size_t i = 0; i < head.size(); i++)
        if (head[i] == '\n') CWU_ASSERT(i > 0 && head[i - 1] == '\r');
    size_t cl = head.find("\r\nContent-Length: ");
    bool is_head = strcmp(r.method, "HEAD") == 0;
    if (cl != std::string::npos && !is_head && answer.compare(9, 3, "304") != 0)
        CWU_ASSERT(strtoull(head.c_str() + cl + 18, nullptr, 10) == body.size());
    if (answer.compare(9, 3, "207") == 0) {
        xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), "answer.xml",
                                      nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                   XML_PARSE_NOWARNING);
        CWU_ASSERT(doc != nullptr);
        xmlFreeDoc(doc);
    }
}

void _remove_base() {
    std::string cmd = "rm -rf '" + g_base + "'";
    (void)system(cmd.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/cwu_dav_fuzz_XXXXXX";
    CWU_ASSERT(mkdtemp(tmpl) != nullptr);
    g_base = tmpl;
    g_root = g_base + "/root";
    g_outside = g_base + "/outside";
    CWU_ASSERT(mkdir(g_outside.c_str(), 0755) == 0);
    _write(g_outside + "/secret", "secret");
    _make_tree();
    atexit(_remove_base);
    // The responder's per-request lines would drown libFuzzer's own.
    CWU_ASSERT(freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cwu_http_request r;
    cwu_http_request_init(&r, -1, nullptr);
    int head = cwu_http_parse_head(reinterpret_cast<const char *>(data), size, &r);
    if (head <= 0) return 0;
    int fds[2];
    CWU_ASSERT(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    // The body (at most one input, well within the socket's buffer), then
    // the client's end of sending.
    size_t body = size - static_cast<size_t>(head);
    if (body > 0) CWU_ASSERT(send(fds[1], data + head, body, MSG_NOSIGNAL) == (ssize_t)body);
    shutdown(fds[1], SHUT_WR);
    r.socket = fds[0];
    r.io_timeout_ms = 1000;
    (void)cwu_http_respond_root(&r, g_root.c_str());
    shutdown(fds[0], SHUT_WR);
    std::string answer = _read_answer(fds[1]);
    close(fds[0]);
    close(fds[1]);
    _check_answer(r, answer);
    CWU_ASSERT(_exists(g_outside + "/secret"));
    CWU_ASSERT(_exists(g_root));
    if (strcmp(r.method, "DELETE") == 0) _make_tree();
    return 0;
}
