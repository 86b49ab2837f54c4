// Base64 and hexadecimal coding of binary blobs in text.
#pragma once

// Standard base64 with "=" padding. Writes whole groups of 4 characters while
// at least 5 bytes of room remain, terminates the text (size > 0) and returns
// the number of input bytes encoded.
int cwu_base64_encode(const void *bytes, int count, char *text, int size);
// Skips leading bytes <= 32 and decodes groups of 4 characters ("=" only in a
// padded group's last one or two places; decoding goes on after such a group)
// until any other character or a group that does not fit. *end_pos (when
// given) is where decoding stopped; returns the bytes written.
int cwu_base64_decode(const char *text, const char **end_pos, void *bytes, int size);
// Two lowercase digits per byte while at least 3 bytes of room remain; the
// text is terminated; returns the bytes encoded.
int cwu_hex_encode(const void *bytes, int count, char *text, int size);
// The value of a hexadecimal digit of either case, or -1.
int cwu_hex_digit_value(int c);
// Skips leading bytes <= 32 and reads pairs of hexadecimal digits (either
// case) up to a non-digit or size bytes; *end_pos is after the last pair.
int cwu_hex_decode(const char *text, const char **end_pos, void *bytes, int size);
