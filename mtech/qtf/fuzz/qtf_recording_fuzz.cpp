// libFuzzer target of the recording directory readers (see README.md and
// qtf_recording_fuzz_walk.h).
#include "qtf_recording_fuzz_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qtf_fuzz::run_recording(data, size);
    return 0;
}
