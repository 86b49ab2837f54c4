// Stopping the library server while uploads and media lists are in flight:
// the stop ends them within its grace, removes the temporary file of every
// upload that could not finish, and only then releases the server (run
// under AddressSanitizer, a request thread that ran on would be caught).
#include "cwutil_http_server.h"
#include "http_fixture.h"

#include <chrono>
#include <fcntl.h>

namespace {

TEST_F(LibraryServer, StopEndsUploadsAndListsInFlightBeforeReleasingTheServer) {
    cwu_http_limits limits = {};
    limits.stop_grace_ms = 1000;
    limits.body_min_rate = 1; // the slow uploads below are slow, not stalled
    start_server_with(limits);
    ASSERT_GE(port, 8000);
    // A recording keeps the library busy, so the lists wait.
    std::atomic<bool> writing{true};
    std::thread recording([&] {
        int fd = open((media + "/growing.mov").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        std::string piece(64 * 1024, 'r');
        while (writing && fd >= 0 && write(fd, piece.data(), piece.size()) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (fd >= 0) close(fd);
    });
    ASSERT_TRUE(pdispatch_main_run_until([&] { return mlib_is_processing(lib); }, 20000));

    std::string out;
    std::thread devices([&] {
        std::string cmd;
        for (const char *name : {"a.bin", "b.bin"})
            cmd += LibraryServer::device_command(port, std::string("slow-put ") + name +
                                                           " 1000000 20000") +
                   " & ";
        for (int i = 0; i < 2; i++)
            cmd += "( " + LibraryServer::device_command(port, "list") +
                   " >/dev/null; echo list $? ) & ";
        out = kv_run_capture("{ " + cmd + "wait; } 2>&1");
    });
    cwu_http_server *http = server->_http_svr;
    // A request counts as busy from the moment a thread takes it, and as
    // waiting between its steps; the upload's temporary file comes a little
    // later.
    EXPECT_TRUE(pdispatch_main_run_until(
        [&] {
            return http->nbusy.load() + http->nwaiting.load() >= 4 &&
                   folder_names(in_progress).size() == 2;
        },
        60000))
        << "the uploads and lists never all arrived";
    EXPECT_EQ(folder_names(in_progress).size(), 2u);

    // On the main thread, as at application exit.
    stop_server();
    EXPECT_EQ(folder_names(in_progress), std::set<std::string>{})
        << "an upload cut short left its temporary file";
    EXPECT_EQ(server, nullptr);
    devices.join();
    writing = false;
    recording.join();
    EXPECT_EQ(out.find("201"), std::string::npos) << out;
    EXPECT_EQ(folder_names(media).count("a.bin"), 0u);
    EXPECT_EQ(folder_names(media).count("b.bin"), 0u);
}

} // namespace
