// A picture of the video context: one to three GL textures that together
// hold it, and the frame records that describe provided pictures.
#pragma once

#include "vgl_check.h"

#include <cstdint>

enum {
    VCONTEXT_TEX_RGB = 0,        // one RGB or RGBA plane
    VCONTEXT_TEX_TWO_PLANES = 1, // luma and interleaved chroma
    VCONTEXT_TEX_YUV420 = 2,     // luma, then two chroma planes of half size (rounded up)
    VCONTEXT_TEX_YUV422 = 3,     // packed UYVY, one RGBA texel per two pixels
};

struct vcontext_tex {
    int32_t type;
    int32_t target[3];
    int32_t name[3];
};

struct vcontext_frame_params {
    int32_t height;
    int32_t width;
    float pixel_aspect;
};

// Generates the names the type needs (one, two or three), target 2D.
void vcontext_gen_textures(vcontext_tex *tex, int32_t type);
void vcontext_set_texture_params(vcontext_tex *tex, int32_t min_filter, int32_t mag_filter,
                                 int32_t wrap_s, int32_t wrap_t);
// Uploads a picture whose rows are `width` pixels apart: type 0 RGB bytes;
// type 2 three planes (`data` points to three plane pointers, chroma
// (width+1)/2 x (height+1)/2); type 3 packed UYVY (2 bytes a pixel). Type 1
// has no upload. Rows are read tightly packed (unpack alignment 1).
void vcontext_write_texture(vcontext_tex *tex, int32_t width, int32_t height, const void *data);
void vcontext_delete_textures(vcontext_tex *tex);
