// What a media file reads as, apart from its metadata: the decoded pixels of
// a JPEG or PNG image, the tracks of a movie. An XMP update compares it
// before and after, so that a rewrite that damaged the file is never kept.
#pragma once

#include <cstdint>
#include <string>

// Largest image, in pixels, that is decoded to be checked.
enum { MEDIA_CHECK_MAX_PIXELS = 1 << 26 };

// A text that is equal for two files exactly when they read as the same
// media: for an image its size and a CRC-32 of its decoded pixels (a PNG
// whose chunks do not all carry their right CRC-32 does not read), for a
// movie the type and time scale of each track. format: one of the XMP
// toolkit's format codes (MEDIA_XMP_FORMAT_*). 0, or an error: -1033 when an
// image does not read as that format, -1037 for one over
// MEDIA_CHECK_MAX_PIXELS, the container reader's error for a movie.
[[nodiscard]] int media_check_signature(const char *path, uint32_t format, std::string *out);
