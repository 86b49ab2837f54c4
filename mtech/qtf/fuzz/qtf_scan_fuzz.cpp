// libFuzzer target of the atom walker and the atom parsers (see README.md).
#include "qtf_scan_fuzz_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qtf_fuzz::run_one(data, size);
    return 0;
}
