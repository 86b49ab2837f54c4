// The platform video reader: the frame table and geometry of the container
// reader (mio_vreader_qt), decoding to 32-bit BGRA frames, the duration and
// the start timecode from the platform's decoder. The frame decoder is
// opened lazily at the current frame and reads on in sequence; every jump,
// relax and close closes it.
#pragma once

#include "mio_vreader_qt.h"

class MIOVideoReader;

struct mio_vreader_avf {
    mio_vreader_qt z;
    int32_t end_time;        // end of the movie in track ticks
    int32_t pts_time_scale;  // the last time scale of frame time stamps seen
    cwu_ratio_i32 pts_ratio; // time_scale : pts_time_scale, reduced
    int32_t inconsistent_pts_count;
    MIOVideoReader *platform_reader; // owned
    cwu_obj_dealloc_fn super_dealloc;
};

// A new reader, or null when memory runs out.
mio_vreader_avf *mio_vreader_avf_create(void);
