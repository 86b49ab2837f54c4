// Socket helpers of the HTTP server: binding, waking a blocked accept, and
// line-oriented receiving and sending.
#pragma once

#include "cwutil_saddr.h"

#include <cstddef>

// Results of cwu_net_recv_line.
enum {
    CWU_NET_RECV_ERROR = -1,
    CWU_NET_PEER_CLOSED = -2,
    CWU_NET_BAD_SIZE = -3,
    CWU_NET_LINE_TOO_LONG = -4,
};

// 0: the platform's sockets need no start-up.
[[nodiscard]] int cwu_net_init(void);
// Binds the socket to the address; 0 or the code of errno.
[[nodiscard]] int cwu_net_bind(int socket, const cwu_saddr *address);
// Makes every thread blocked in accept on the descriptor return: shuts the
// socket down, then puts the null device over the descriptor.
void cwu_net_revoke(int descriptor);
void cwu_net_close(int descriptor);
// Receives one line ended by CR LF (both removed) into a terminated buffer of
// size bytes. 0, or CWU_NET_RECV_ERROR, CWU_NET_PEER_CLOSED, CWU_NET_BAD_SIZE
// (size <= 0), or CWU_NET_LINE_TOO_LONG when size - 1 bytes were stored
// without the line ending (the rest of the line is left unread). Size 1 gives
// the empty text at once.
[[nodiscard]] int cwu_net_recv_line(int socket, char *buffer, int size);
// Sends the text and CR LF. 0 or CWU_ERR_IO.
[[nodiscard]] int cwu_net_send_line(int socket, const char *text);
// Sends all bytes, repeating after short sends and interruptions, never
// raising SIGPIPE. 0 or CWU_ERR_IO.
[[nodiscard]] int cwu_net_send_all(int socket, const void *data, size_t length);
// Debugging aid: prints every received byte until the peer closes.
void cwu_net_dump_recv(int socket);
