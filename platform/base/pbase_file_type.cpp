#include "pbase_file_type.h"

#include <sys/types.h>
#include <sys/xattr.h>

uint32_t pbase_file_type_code(const char *path) {
    if (!path) return 0;
    unsigned char code[4];
    ssize_t n = getxattr(path, PBASE_FILE_TYPE_XATTR, code, sizeof code);
    if (n != (ssize_t)sizeof code) return 0;
    return (uint32_t)code[0] << 24 | (uint32_t)code[1] << 16 | (uint32_t)code[2] << 8 |
           (uint32_t)code[3];
}
