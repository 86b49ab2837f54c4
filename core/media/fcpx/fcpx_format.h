// What the FCPXML generators share besides the document writer: the frame
// rates the editor has sequence formats for, the format names, the name of a
// journal without its extension and the writing of a document file that
// appears whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cwutil_media.h"
#include "fcpx_xml_out.h"

struct fcpx_rate {
    float rate;          // compared exactly as a single-precision value
    cwu_ratio_i64 frame; // one frame in seconds; {0, 0}: the editor has no format
    const char *suffix;  // of the format name
};

// The entry of the rate (24000/1001, 24, 25, 30000/1001, 30, 60000/1001, 60),
// or null for any other rate. Entries without a frame ratio have no format.
const fcpx_rate *fcpx_rate_of(float rate);
// "FFVideoFormat<height>p<suffix>", or empty when the rate has no format.
std::string fcpx_format_name(int32_t height, float rate);

// The journal's file name without its extension ("#abc.qvjrnl" gives "#abc").
std::string fcpx_journal_base_name(const std::string &path);

// Writes a document to path through a temporary file beside it, renamed into
// place once the writer returned true and every write and the close
// succeeded; otherwise the temporary file is removed and nothing appears at
// path. Two writers of one path never mix their bytes. The document gets the
// mode the file mode creation mask leaves of 0666. Returns 0 or an error
// code recorded in the error trace.
[[nodiscard]] int fcpx_write_document(const std::string &path, cwu_ratio_i64 frame,
                                      const std::function<bool(xml_out *)> &write);
