// The XMP packet of a PNG file, in its iTXt chunk with the keyword
// "XML:com.adobe.xmp", read and written by the file's chunks.
#pragma once

#include <cstddef>
#include <string>

// 0 when every chunk from the signature to IEND carries its right CRC-32 and
// IEND ends the file, else -1033 (or the error of reading it).
[[nodiscard]] int media_png_check_chunks(const char *path);

// The length of the packet's text in the file (0 when it has none). 0, or
// -1033 when the file is not a sound PNG chunk list.
[[nodiscard]] int media_png_xmp_length(const char *path, size_t *length);

// Writes to the descriptor `to` the PNG file at `from` with packet as its XMP:
// the packet's chunk replaces the old one where it was, or follows IHDR; every
// other chunk is copied as it is. 0 or an error.
[[nodiscard]] int media_png_write_with_xmp(const char *from, int to, const std::string &packet);
