#include "cwutil_net.h"

#include "cwutil_err.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

int cwu_net_init(void) {
    return 0;
}

int cwu_net_bind(int socket, const cwu_saddr *address) {
    if (bind(socket, &address->sa, static_cast<socklen_t>(cwu_saddr_len(address))) != 0)
        return CWU_ERR(cwu_err_from_errno(), "cwu_net_bind() error");
    return 0;
}

void cwu_net_revoke(int descriptor) {
    // On Linux a thread blocked in accept keeps its own reference to the
    // socket, so replacing the descriptor alone would not wake it; shutting
    // the listening socket down makes the blocked accept return at once.
    shutdown(descriptor, SHUT_RDWR);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) CWU_FATAL(cwu_err_from_errno(), "cannot open null device");
    dup3(null_fd, descriptor, O_CLOEXEC);
    close(null_fd);
}

void cwu_net_close(int descriptor) {
    close(descriptor);
}

// One byte: 1, or CWU_NET_RECV_ERROR / CWU_NET_PEER_CLOSED.
static int _recv_byte(int socket, char *c) {
    for (;;) {
        ssize_t n = recv(socket, c, 1, 0);
        if (n == 1) return 1;
        if (n == 0) return CWU_NET_PEER_CLOSED;
        if (errno != EINTR) return CWU_NET_RECV_ERROR;
    }
}

int cwu_net_recv_line(int socket, char *buffer, int size) {
    if (size <= 0) return CWU_NET_BAD_SIZE;
    buffer[0] = '\0';
    if (size == 1) return 0;
    // The carriage return may take the terminator's place until its line feed
    // arrives, so a line of exactly size - 1 bytes still fits.
    int len = 0;
    for (;;) {
        char c;
        int rc = _recv_byte(socket, &c);
        if (rc < 0) {
            buffer[len < size ? len : size - 1] = '\0';
            return rc;
        }
        if (c == '\n' && len > 0 && buffer[len - 1] == '\r') {
            buffer[len - 1] = '\0';
            return 0;
        }
        if (len == size - 1 && c != '\r') {
            buffer[len] = '\0';
            return CWU_NET_LINE_TOO_LONG;
        }
        if (len == size) {
            // size - 1 bytes and a carriage return not followed by a line feed.
            buffer[size - 1] = '\0';
            return CWU_NET_LINE_TOO_LONG;
        }
        buffer[len++] = c;
    }
}

int cwu_net_send_all(int socket, const void *data, size_t length) {
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        ssize_t n = send(socket, p, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return CWU_ERR(CWU_ERR_IO, "send error %d", errno);
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

int cwu_net_send_line(int socket, const char *text) {
    size_t n = strlen(text);
    char small[1024];
    if (n + 2 <= sizeof(small)) {
        memcpy(small, text, n);
        memcpy(small + n, "\r\n", 2);
        return cwu_net_send_all(socket, small, n + 2);
    }
    int rc = cwu_net_send_all(socket, text, n);
    if (rc == 0) rc = cwu_net_send_all(socket, "\r\n", 2);
    return rc;
}

void cwu_net_dump_recv(int socket) {
    for (;;) {
        char c;
        if (_recv_byte(socket, &c) < 0) {
            printf("error");
            fflush(stdout);
            return;
        }
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20)
            printf("%c", c);
        else
            printf("[%02X]", u);
        if (c == '\n') printf("\n");
        fflush(stdout);
    }
}
