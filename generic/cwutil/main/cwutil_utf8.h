// UTF-8 sequences: decoding one character and cutting a text at a character
// boundary.
#pragma once

#include <cstddef>
#include <cstdint>

// The code point of the UTF-8 sequence at s (at most `left` bytes, left > 0)
// with its length in *length, or -1 with *length 1 for a byte that starts no
// valid sequence (overlong forms, surrogates and values past U+10FFFF
// included).
int32_t cwu_utf8_decode(const unsigned char *s, size_t left, size_t *length);

// The length in bytes of the longest prefix of text of at most max_bytes
// bytes that does not end inside a UTF-8 sequence.
size_t cwu_utf8_prefix_length(const char *text, size_t max_bytes);
