// The FCPXML document writer: printf-like output of the document's lines with
// the conversions the generator needs, times in frames of the output rate.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cwutil_media.h"

struct xml_out {
    FILE *file;
    cwu_ratio_i64 frame_duration; // one frame in seconds, {numer, denom}
    bool failed;                  // a write failed; the document is incomplete
};

// Writes the format with its conversions expanded:
//   %@  const char * (an object's description)   %s  const char *, as is
//   %d  int32_t      %lld (any number of l)  int64_t
//   %g  double, in the C locale                  %i  int32_t n: n times two spaces
//   %v  int64_t frame count f: "<f * numer>/<denom>s"
//   %%  a percent sign
// Nothing is escaped: callers pass texts that are safe in XML. Any other
// conversion is a programming error and stops the program.
void printx(xml_out *out, const char *format, ...);
