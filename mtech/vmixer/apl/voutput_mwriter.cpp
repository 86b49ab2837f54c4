// The memory output seen through the movie writer's mixer output.
#include "voutput_mwriter.h"

static void _voutput_mwriter_paint(void *context, pmedia_video_frame *frame, int mixer_timestamp) {
    // The writer's callback has no result: a refused frame (larger than the
    // renderbuffers can be) stays in the error trace and is written as it came.
    (void)voutput_cv_paint(static_cast<voutput_cv *>(context), frame, mixer_timestamp);
}

mio_mwriter_mixer_output voutput_cv_mixer_output(voutput_cv *output) {
    return {output, _voutput_mwriter_paint};
}
