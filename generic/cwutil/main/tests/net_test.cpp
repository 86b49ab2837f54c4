/*
 * Runs the socket helpers on real descriptors: connected Unix stream pairs for reading, sending
 * and dumping, and loopback TCP sockets for bind and revoke. In a pair, fd[0] goes to the code
 * under test and fd[1] plays the peer. Input is written in advance and the writing end is usually
 * closed, so a read finds either data or the end of the stream and does not block.
 */
#include "cwutil_net.h"
#include "cwutil_err.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A connected pair of stream sockets: the test writes on one end and the code
// under test reads the other.
struct SocketPair {
    // -1 marks an end that is already closed. A stale number could by then belong to another
    // descriptor, which the destructor would close.
    int fd[2] = {-1, -1};
    // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    ~SocketPair() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    void send_text(const std::string &s) {
        ASSERT_EQ(write(fd[1], s.data(), s.size()), (ssize_t)s.size());
    }
    void close_writer() {
        close(fd[1]);
        fd[1] = -1;
    }
    std::string read_all_from_peer() {
        std::string out;
        char buf[256];
        ssize_t n;
        // Ends at the end of the stream, so the other side must have been shut down or closed
        // first; otherwise the last read blocks.
        while ((n = read(fd[1], buf, sizeof(buf))) > 0)
            out.append(buf, (size_t)n);
        return out;
    }
};

TEST(NetRecvLine, LinesAreCutAtCarriageReturnLineFeed) {
    // size counts the terminator: with 5, four bytes fit. abcd therefore passes and its line end
    // is consumed, while abcde is reported as too long with abcd left in the buffer.
    struct Case {
        std::string input;
        int size;
        int result;
        std::string line;
        std::string left; // what the next line read gives
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n", 1024, 0, "GET / HTTP/1.1", "Host: x"},
        {"\r\nnext\r\n", 16, 0, "", "next"},
        {"a\nb\r\n", 16, 0, "a\nb", ""},            // a bare line feed does not end a line
        {"a\rb\r\n", 16, 0, "a\rb", ""},            // nor does a bare carriage return
        {"abcd\r\nnext\r\n", 5, 0, "abcd", "next"}, // exactly size - 1 bytes fit
        {"abcde\r\nnext\r\n", 5, CWU_NET_LINE_TOO_LONG, "abcd", "\r"},
        {"abcd\rx\r\n", 5, CWU_NET_LINE_TOO_LONG, "abcd", ""},
        {"anything\r\n", 1, 0, "", "anything"}, // size 1 reads nothing
    };
    for (const Case &c : cases) {
        SocketPair sp;
        sp.send_text(c.input);
        sp.close_writer();
        char buf[1024];
        // Fills the buffer with a non-zero byte, so a missing terminator would show as trailing Z
        // characters.
        memset(buf, 'Z', sizeof(buf));
        EXPECT_EQ(cwu_net_recv_line(sp.fd[0], buf, c.size), c.result) << c.input;
        EXPECT_EQ(std::string(buf), c.line) << c.input;
        // Rows whose remainder is empty or a lone carriage return skip the second read.
        if (!c.left.empty() && c.left != "\r") {
            ASSERT_EQ(cwu_net_recv_line(sp.fd[0], buf, sizeof(buf)), 0) << c.input;
            EXPECT_EQ(std::string(buf), c.left) << c.input;
        }
    }
}

TEST(NetRecvLine, ClosedPeerErrorsAndBadSizesAreReported) {
    {
        SocketPair sp;
        sp.send_text("partial");
        sp.close_writer();
        char buf[64];
        // The bytes received before the peer closed are kept and terminated.
        EXPECT_EQ(cwu_net_recv_line(sp.fd[0], buf, sizeof(buf)), CWU_NET_PEER_CLOSED);
        EXPECT_STREQ(buf, "partial");
    }
    {
        SocketPair sp;
        char buf[4] = "abc";
        // A size of zero or less leaves no room even for the terminator.
        EXPECT_EQ(cwu_net_recv_line(sp.fd[0], buf, 0), CWU_NET_BAD_SIZE);
        EXPECT_EQ(cwu_net_recv_line(sp.fd[0], buf, -5), CWU_NET_BAD_SIZE);
    }
    {
        char buf[16];
        // The receive fails on the invalid descriptor, yet the buffer must still hold an empty
        // string.
        EXPECT_EQ(cwu_net_recv_line(-1, buf, sizeof(buf)), CWU_NET_RECV_ERROR);
        EXPECT_STREQ(buf, "");
    }
}

TEST(NetSendLine, SendsTheTextAndTheLineEnd) {
    SocketPair sp;
    std::string longline(5000, 'x');
    EXPECT_EQ(cwu_net_send_line(sp.fd[0], "HTTP/1.1 200 OK"), 0);
    EXPECT_EQ(cwu_net_send_line(sp.fd[0], longline.c_str()), 0);
    EXPECT_EQ(cwu_net_send_line(sp.fd[0], ""), 0);
    // Ends the stream for the peer; without it the read below would wait forever, as fd[0] is
    // still open.
    shutdown(sp.fd[0], SHUT_WR);
    EXPECT_EQ(sp.read_all_from_peer(), "HTTP/1.1 200 OK\r\n" + longline + "\r\n\r\n");
}

TEST(NetSendLine, SendingToAClosedPeerFailsWithoutSignal) {
    SocketPair sp;
    close(sp.fd[1]);
    sp.fd[1] = -1;
    // Without MSG_NOSIGNAL this would raise SIGPIPE and end the test program.
    EXPECT_EQ(cwu_net_send_line(sp.fd[0], "hello"), CWU_ERR_IO);
}

TEST(NetBind, BindsAndReportsAddressInUse) {
    int a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    cwu_saddr addr;
    // Port 0 lets the kernel choose a free port.
    ASSERT_EQ(cwu_saddr_init_by_name(&addr, "127.0.0.1", 0, 0), 0);
    ASSERT_EQ(cwu_net_bind(a, &addr), 0);
    ASSERT_EQ(listen(a, 1), 0);
    socklen_t len = sizeof(addr);
    // Writes the chosen port back into addr, so the second bind asks for the address already
    // taken.
    ASSERT_EQ(getsockname(a, &addr.sa, &len), 0);
    EXPECT_EQ(cwu_net_bind(b, &addr), CWU_ERR_ADDR_IN_USE);
    cwu_net_close(a);
    cwu_net_close(b);
}

TEST(NetRevoke, WakesAThreadBlockedInAccept) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    cwu_saddr addr;
    ASSERT_EQ(cwu_saddr_init_by_name(&addr, "127.0.0.1", 0, 0), 0);
    ASSERT_EQ(cwu_net_bind(fd, &addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    // Starts at 1 so that the check for a negative result cannot pass before accept has returned.
    std::atomic<int> result{1};
    std::atomic<bool> done{false};
    std::thread t([&] {
        // Stored before done is set, so whoever sees done as true also sees the result.
        result = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        done = true;
    });
    // Gives the thread time to block in accept; the check below then shows that it has not
    // returned by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    cwu_net_revoke(fd);
    // Polls with a limit, because a join would hang if the revoke failed to wake the thread.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(done.load()) << "accept still blocked after revoke";
    t.join();
    EXPECT_LT(result.load(), 0);
    // The descriptor stays valid (now the null device) until it is closed.
    EXPECT_GE(fcntl(fd, F_GETFD), 0);
    EXPECT_LT(accept4(fd, nullptr, nullptr, SOCK_CLOEXEC), 0);
    cwu_net_close(fd);
}

TEST(NetDumpRecv, PrintsPrintableBytesAndHexForOthers) {
    SocketPair sp;
    sp.send_text(std::string("A b\x01\r\nz\x7f\xff", 9));
    sp.close_writer();
    testing::internal::CaptureStdout();
    cwu_net_dump_recv(sp.fd[0]);
    std::string out = testing::internal::GetCapturedStdout();
    // The three control bytes appear in hex, and the line feed is also printed as itself. 0x7F and
    // 0xFF pass through unchanged, and the word error marks the receive that found the stream
    // closed.
    EXPECT_EQ(out, std::string("A b[01][0D][0A]\nz\x7f\xff") + "error");
}

} // namespace
