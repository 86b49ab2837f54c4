// The memory output as the movie writer's mixer output: each picture the
// writer pulls is the output's graph painted into the writer's BGRA frame at
// the mixer time of the pull (voutput_cv_paint).
#pragma once

#include "mio_mwriter_avf.h"
#include "voutput.h"

// The writer's view of the output. The output is not retained: the caller
// keeps it alive as long as the writer pulls from it. Pulls paint on the
// calling thread (the output makes its painting context current for the
// paint and restores the thread's context afterwards).
mio_mwriter_mixer_output voutput_cv_mixer_output(voutput_cv *output);
