// Requests per second of the HTTP server against nginx, measured with wrk on
// loopback in the same run: the server with 8 threads and a handler that
// answers a fixed body, nginx with one worker serving a static file of the
// same size, both closing every connection ("Connection: close").
//
//   cwutil_http_bench [seconds] [connections] [client threads]
//
// wrk runs on 6 client threads unless told otherwise (at most one a
// connection): with fewer, the client is the bottleneck and both servers
// are measured at wrk's own ceiling.
// Needs wrk and nginx on the PATH (Debian packages wrk and nginx).
#include "cwutil_http_server.h"
#include "kv_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const char _BODY[] = "Kelvoran media library: a small fixed answer for the benchmark.\n";

static int _answer(cwu_http_request *request, void *) {
    return cwu_http_respond_text(request, "text/plain", _BODY);
}

static int _free_port(void) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sin);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len) != 0) {
        close(fd);
        return -1;
    }
    close(fd);
    return ntohs(sin.sin_port);
}

static bool _can_connect(int port) {
    int fd = kv_connect_loopback(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

static bool _write_file(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

int main(int argc, char **argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 10;
    int connections = argc > 2 ? atoi(argv[2]) : 16;
    int threads = argc > 3 ? atoi(argv[3]) : 6;
    if (seconds <= 0 || connections <= 0 || threads <= 0) {
        fprintf(stderr, "usage: %s [seconds] [connections] [client threads]\n", argv[0]);
        return 2;
    }
    // The server prints a line per request and response; keep them out of
    // the report.
    int report = dup(STDOUT_FILENO);
    if (!freopen("/dev/null", "w", stdout)) return 1;
    FILE *out = fdopen(report, "w");

    char dir_template[] = "/tmp/cwu_http_bench_XXXXXX";
    if (!mkdtemp(dir_template)) {
        perror("mkdtemp");
        return 1;
    }
    std::string dir = dir_template;
    std::string www = dir + "/www";
    mkdir(www.c_str(), 0755);
    if (!_write_file(www + "/answer.txt", _BODY)) return 1;

    // The server under test.
    cwu_http_server *server = cwu_http_server_create();
    if (!server || cwu_http_server_bind(server, 0) < 0) {
        fprintf(stderr, "cannot bind the server\n");
        return 1;
    }
    int port = cwu_http_server_port(server);
    if (cwu_http_server_start(server, 8, _answer, nullptr) < 0) {
        fprintf(stderr, "cannot start the server\n");
        return 1;
    }

    // nginx, one worker, same body from a file.
    int nginx_port = _free_port();
    std::string conf = dir + "/nginx.conf";
    std::string text = std::string(geteuid() == 0 ? "user root;\n" : "") +
                       "worker_processes 1;\n"
                       "daemon off;\n"
                       "pid " +
                       dir +
                       "/nginx.pid;\n"
                       "error_log " +
                       dir +
                       "/error.log;\n"
                       "events { worker_connections 1024; }\n"
                       "http {\n"
                       "  access_log off;\n"
                       "  keepalive_timeout 0;\n"
                       "  default_type text/plain;\n"
                       "  client_body_temp_path " +
                       dir +
                       "/body;\n"
                       "  proxy_temp_path " +
                       dir +
                       "/proxy;\n"
                       "  fastcgi_temp_path " +
                       dir +
                       "/fastcgi;\n"
                       "  uwsgi_temp_path " +
                       dir +
                       "/uwsgi;\n"
                       "  scgi_temp_path " +
                       dir +
                       "/scgi;\n"
                       "  server {\n"
                       "    listen 127.0.0.1:" +
                       std::to_string(nginx_port) +
                       ";\n"
                       "    root " +
                       www +
                       ";\n"
                       "  }\n"
                       "}\n";
    if (!_write_file(conf, text)) return 1;
    pid_t nginx = fork();
    if (nginx == 0) {
        execlp("nginx", "nginx", "-p", dir.c_str(), "-c", conf.c_str(),
               static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 100 && !_can_connect(nginx_port); ++i)
        usleep(50000);
    if (!_can_connect(nginx_port)) {
        fprintf(stderr, "nginx did not start (see %s/error.log)\n", dir.c_str());
        kill(nginx, SIGTERM);
        waitpid(nginx, nullptr, 0);
        return 1;
    }

    std::string ours = "http://127.0.0.1:" + std::to_string(port) + "/answer.txt";
    std::string theirs = "http://127.0.0.1:" + std::to_string(nginx_port) + "/answer.txt";
    fprintf(stderr, "== cwu-mini-server, 8 threads ==\n");
    double a = kv_wrk_requests_per_second(ours, seconds, connections, threads);
    fprintf(stderr, "== nginx, 1 worker ==\n");
    double b = kv_wrk_requests_per_second(theirs, seconds, connections, threads);

    kill(nginx, SIGTERM);
    waitpid(nginx, nullptr, 0);
    cwu_http_server_stop(server);
    cwu_obj_release(server);
    std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir.c_str());

    if (a <= 0 || b <= 0) {
        fprintf(out, "benchmark failed (cwu-mini-server %.0f, nginx %.0f req/s)\n", a, b);
        return 1;
    }
    fprintf(out, "cwu-mini-server: %.0f req/s\n", a);
    fprintf(out, "nginx:           %.0f req/s\n", b);
    fprintf(out, "ratio (cwu-mini-server / nginx): %.2f\n", a / b);
    fclose(out);
    return 0;
}
