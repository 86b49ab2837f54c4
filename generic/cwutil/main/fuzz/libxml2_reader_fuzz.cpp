// libFuzzer target: the XML reader helpers over arbitrary documents. The
// first byte chooses the opener (its high bit: the one for growing
// documents) and what is done on each element; every walk must end.
#include "cwutil_libxml2.h"
#include "cwutil_obj.h"

#include <cstdint>
#include <cstdlib>
#include <libxml/xmlerror.h>

namespace {
void _quiet(void *, const char *, ...) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    xmlSetGenericErrorFunc(nullptr, _quiet);
    uint8_t mode = data[0];
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    xmlTextReaderPtr reader = (mode & 0x80) ? cwu_libxml2_open_growing_memory(bytes, size - 1, "fuzz.xml")
                                            : cwu_libxml2_open_memory(bytes, size - 1, "fuzz.xml");
    if (!reader) return 0;
    int rc;
    int steps = 0;
    while ((rc = cwu_libxml2_read(reader)) == 1 && steps++ < 100000) {
        if (xmlTextReaderNodeType(reader) != CWU_XML_NODE_ELEMENT) continue;
        switch ((mode + steps) % 3) {
        case 0: {
            char *text = nullptr;
            rc = cwu_libxml2_read_element_text(reader, &text);
            CWU_ASSERT((rc >= 0) == (text != nullptr));
            free(text);
            break;
        }
        case 1:
            rc = cwu_libxml2_skip_element(reader);
            break;
        default:
            rc = cwu_libxml2_skip_whitespace_and_comments(reader);
            break;
        }
        if (rc != 1) break;
    }
    CWU_ASSERT(steps < 100000);
    xmlFreeTextReader(reader);
    return 0;
}
