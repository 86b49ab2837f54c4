// key=value property files, rewritten through a temporary file beside them.
#pragma once

#include <cstddef>

// Property files: lines key=value, keys and values trimmed of bytes <= 32.
// 0 with the value copied (cut to size), CWU_ERR_NO_ELEMENT when no line has the key,
// CWU_ERR_FILE_NOT_FOUND when the file cannot be opened, CWU_ERR_IO on a read error.
[[nodiscard]] int cwu_get_property(const char *path, const char *key, char *value, size_t size);
// Sets key=value: the other lines are copied to a new temporary file beside
// the path, the pair is appended and the file is moved over the path. A key
// that is empty or holds "=", or a key or value holding a line break, gives
// CWU_ERR_ILLEGAL_ARGUMENT (it would not read back as written).
[[nodiscard]] int cwu_set_property(const char *path, const char *key, const char *value);
