// libFuzzer target of the atom walker, the atom parsers and the container
// reader with its tracks (see README.md).
#include "qtf_reader_fuzz_walk.h"
#include "qtf_scan_fuzz_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qtf_fuzz::run_one(data, size);
    qtf_fuzz::run_reader(data, size);
    return 0;
}
