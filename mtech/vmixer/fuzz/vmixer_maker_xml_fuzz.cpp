// libFuzzer target of the maker XML readers (see README.md).
#include "vmixer_maker_xml_fuzz_walk.h"

#include <libxml/xmlerror.h>

static void _quiet(void *, const char *, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    xmlSetGenericErrorFunc(nullptr, _quiet);
    vmix_fuzz::run_one(data, size);
    return 0;
}
