// A library server in a process of its own, for the tests that kill it or
// give it a media folder of their own (KELVORAN_MEDIA_DIR): it watches and
// reads the media folder as at launch, serves, writes its port to the file
// named by its argument and runs the main queue until it is killed.
#include "mlib.h"
#include "mlib_http_svr.h"
#include "pdispatch.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: media_http_serve PORT_FILE\n");
        return 2;
    }
    _mlib *lib = mlib_get_shared();
    mlib_set_auto_detection_enabled(lib, true);
    mlib_rescan(lib);
    mlib_http_svr *server = mlib_http_svr_create();
    mlib_http_svr_start(server);
    int port = mlib_http_svr_port(server);
    if (port < 0) {
        fprintf(stderr, "no port\n");
        return 1;
    }
    // Written whole under another name, then renamed: the test never reads a
    // half-written port.
    std::string path = argv[1];
    std::string part = path + ".part";
    FILE *f = fopen(part.c_str(), "w");
    if (!f || fprintf(f, "%d\n", port) < 0 || fclose(f) != 0 ||
        rename(part.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    pdispatch_main_run();
    return 0;
}
