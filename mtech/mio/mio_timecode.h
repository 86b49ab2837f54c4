// The start timecode of a movie from its first timecode track ('tmcd'),
// read with the container reader: the first sample's frame number, the
// sample description's frame duration and the sample's presentation time.
#pragma once

#include "pmedia.h"

#include <cstdint>

// frame number × frame duration − the first sample's presentation time, as
// value / timescale seconds; {0, 1} when the movie has no timecode track or
// its first sample cannot be read.
pmedia_time _mio_read_start_timecode(const char *path);
// A time as microseconds: 0 for a value of 0, else rounded to the nearest
// with halves upward (exactly in integers for 48000, 44100 and the scales
// that divide 3,000,000).
int64_t _mio_timecode_to_us(pmedia_time time);
