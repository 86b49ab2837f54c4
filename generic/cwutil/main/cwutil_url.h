// Percent coding of URL components, query-parameter lookup and "data:" URL
// decoding. Media ids are percent-encoded into file names and "mid:" URLs and
// decoded back; the library HTTP server decodes request paths.
#pragma once

#include <cstddef>

// New heap text: every byte that is unreserved (A-Z, a-z, 0-9, "-", ".", "_",
// "~") or in `extra` (may be null) is copied, every other byte becomes "%XX"
// with uppercase digits.
char *cwu_url_encode(const char *text, const char *extra);
// New heap text: "%" and two hexadecimal digits (either case) become that
// byte; any other "%" is copied as it is; "+" stays "+".
char *cwu_url_decode(const char *text);
// True when the URL begins with the scheme (ASCII case ignored) and ":".
bool cwu_url_has_scheme(const char *url, const char *scheme);
// The value (still percent-encoded) of the first query parameter named
// `name`, copied to value and cut to size; returns the value's length, CWU_ERR_ILLEGAL_ARGUMENT
// for an empty name (searched, or met before the match) and CWU_ERR_NO_ELEMENT for no "?"
// or no such parameter.
[[nodiscard]] int cwu_url_get_query_param(const char *url, const char *name, char *value,
                                          size_t size);
// Decodes a "data:" URL: 1 for a base64 payload (*data holds *length bytes),
// 0 for a plain one (*data is the percent-decoded text, *length 0), or CWU_ERR_BAD_FORMAT.
// *media_type (the header without ";base64") and *data are new heap blocks
// for the caller; a null out location frees the value instead.
[[nodiscard]] int cwu_url_decode_data_scheme(const char *url, char **media_type, char **data,
                                             int *length);
