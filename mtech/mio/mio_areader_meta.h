// The user metadata of the files the audio reader opens: the QuickTime
// metadata keys of a movie (its mdta key space only) through the container
// reader, and the info dictionary of a CAF file.
#pragma once

#include <map>
#include <string>

using mio_metadata_dict = std::map<std::string, std::string>;

// The movie's mdta items: text values as they are, numbers as decimal text,
// other values as their bytes in hexadecimal ("<0a0b0c0d 0e>"). A file the
// container reader cannot read gives an empty dictionary.
mio_metadata_dict _mio_read_movie_metadata(const char *path);
// 0 with the CAF file's info dictionary, or an error code (out untouched).
[[nodiscard]] int _mio_read_caf_metadata(const char *path, mio_metadata_dict *out);
// The text of a metadata value of a type word and its bytes.
std::string _mio_metadata_value_text(int32_t type, const unsigned char *bytes, size_t size);
