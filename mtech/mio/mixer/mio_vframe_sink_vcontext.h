// Decoded frames into the inputs of a video context: the frame sink a video
// reader pushes to when it plays on a mixer input.
#pragma once

#include "mio_vframe_sink.h"
#include "vcontext.h"

#include <cstdint>

// Uploads a decoded 32-bit BGRA frame into an input (0 to 10) of the
// context as vcontext_provide_frame does: the frame's size is the picture's
// and the row length, pixel aspect 1, and the rotation (180 flips the
// picture) goes into the texture matrix. The frame's memory is not kept.
// The dispatch result, or an error code: an input out of range, a frame of
// another pixel format, or one the context refuses.
[[nodiscard]] int32_t vcontext_provide_cv_frame(vcontext *ctx, int32_t input, int32_t rotation,
                                                const pmedia_video_frame *frame);

// A sink whose channels are the context's inputs: a frame goes through
// vcontext_provide_cv_frame (a refused one is logged and leaves the input as
// it was), the empty frame through vcontext_provide_empty_frame. The sink
// keeps a reference on the context.
mio_vframe_sink *mio_vframe_sink_vcontext_create(vcontext *ctx);
