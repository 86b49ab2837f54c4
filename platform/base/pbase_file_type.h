// The file type code that the desktop platform keeps beside a file's data (the
// Finder's four-character type). Linux keeps none, so writers on this system
// record it in a user extended attribute: PBASE_FILE_TYPE_XATTR holds the four
// bytes of the code, for example "bzy " while a file is being written and
// "brok" when its writing failed.
#pragma once

#include <cstdint>

#define PBASE_FILE_TYPE_XATTR "user.kelvoran.hfs-type"

// The file's type code as a big-endian four-character number ('bzy ' is
// 0x627A7920), or 0 when the file has none, it cannot be read, or the value is
// not four bytes long.
uint32_t pbase_file_type_code(const char *path);
// The same for a file already open as fd.
uint32_t pbase_file_type_code_fd(int fd);
