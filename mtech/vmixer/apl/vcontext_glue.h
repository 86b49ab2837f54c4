// The platform side of the video context: image records loaded from text
// definitions (through the text renderer) and from image files, with the
// red-on-black placeholders "Missing" and "Error", and decoded pictures
// uploaded as textures on the loader context.
#pragma once

#include "vcontext.h"

// Fills the image record from its definition; the context's resource-list
// lock is held.
void _vcontext_private_load_image(vcontext *ctx, vcontext_image *image, const float target[2]);

enum {
    // Pictures above this many pixels are not decoded (a file header can
    // announce any size).
    VCONTEXT_MAX_IMAGE_PIXELS = 64 * 1024 * 1024,
};

// Uploads decoded rows (4 bytes a pixel, `stride` bytes apart; BGRA when
// `bgra`, else RGBA; RGB only when `opaque`) into the record with the
// texture matrix of the rotation in degrees. False when no texture came out.
bool vcontext_upload_image(vcontext *ctx, vcontext_image *image, const uint8_t *pixels, int width,
                           int height, int stride, bool bgra, bool opaque, int32_t flags,
                           int rotation);
// The texture matrix of a loaded image by rotation (0, 90, 180, 270; any
// other value as 0).
void vcontext_image_matrix(int rotation, float out[9]);
// Rotation in degrees of an EXIF orientation (mirrored ones shown unmirrored).
int vcontext_rotation_of_orientation(int orientation);
