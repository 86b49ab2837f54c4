/*
 * Reads a file's type code from an extended attribute, by path or by open descriptor, and packs
 * its bytes into one number in a shared helper.
 */
#include "pbase_file_type.h"

#include <sys/types.h>
#include <sys/xattr.h>

static uint32_t _code(const unsigned char *code, ssize_t n) {
    // A failed read gives -1, as does a value too long for the buffer, so both end here with the
    // shorter ones.
    if (n != 4) return 0;
    return (uint32_t)code[0] << 24 | (uint32_t)code[1] << 16 | (uint32_t)code[2] << 8 |
           (uint32_t)code[3];
}

uint32_t pbase_file_type_code(const char *path) {
    if (!path) return 0;
    unsigned char code[4];
    return _code(code, getxattr(path, PBASE_FILE_TYPE_XATTR, code, sizeof code));
}

uint32_t pbase_file_type_code_fd(int fd) {
    if (fd < 0) return 0;
    unsigned char code[4];
    return _code(code, fgetxattr(fd, PBASE_FILE_TYPE_XATTR, code, sizeof code));
}
