// File-system helpers: paths and names, folders and temporary files, file
// tests and sizes, whole-buffer reads and writes that survive short transfers
// and interruptions, stream positioning and line reading. Paths are plain
// texts with "/" as separator. Failures return negative codes recorded in the
// error trace; none is fatal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

// Names and texts.
const char *cwu_path_separator(void);
// The part after the last "/", or the whole path; points into the path.
const char *cwu_path_basename(const char *path);
// The part of the base name after its last ".", or null; points into the path.
const char *cwu_path_extension(const char *path);
// True for a name that stands for one entry of a folder: not null, not empty,
// not "." or "..", and without a separator.
bool cwu_is_plain_file_name(const char *name);
// ASCII case-insensitive comparison; null sorts first.
int cwu_strcasecmp(const char *a, const char *b);
// A new heap copy with A-Z folded to lower case; null gives null.
char *cwu_str_tolower_dup(const char *text);
// New heap text: the absolute "file:" URL of the path ("#", "%" and every byte
// outside the URL path characters percent-encoded; a trailing "/" for an
// existing folder). Null gives null.
char *cwu_apl_path_to_file_url(const char *path);
// New heap text: the path of a local "file:" URL; null for null, for a text
// that is no URL and for any other URL.
char *cwu_apl_url_to_path(const char *url);

// Folders and files.
[[nodiscard]] int cwu_mkdir(const char *path);
// The temporary folder without a trailing "/"; returns its length (the copy is
// cut to size) or an error.
[[nodiscard]] int cwu_get_temp_dir(char *buf, size_t size);
// Creates a new empty file (or folder) named folder/prefix<digits>suffix in the
// temporary folder and writes its path to out.
[[nodiscard]] int cwu_create_temp_file(char *out, size_t size, const char *prefix,
                                       const char *suffix);
[[nodiscard]] int cwu_create_temp_dir(char *out, size_t size, const char *prefix,
                                      const char *suffix);
[[nodiscard]] int cwu_move_file(const char *from, const char *to);
// 0, or -1 without a report.
[[nodiscard]] int cwu_copy_file(const char *from, const char *to);
[[nodiscard]] int cwu_remove_file(const char *path);
// Removes a folder, with recursive set its whole content first. Symbolic links
// inside are removed themselves, never followed.
[[nodiscard]] int cwu_remove_dir(const char *path, bool recursive);
typedef int (*cwu_enum_files_handler)(const char *name, void *ctx);
// Calls handler for every entry, "." and ".." included; a positive handler
// result stops and is returned, a negative one is an error.
[[nodiscard]] int cwu_enum_files(const char *folder, cwu_enum_files_handler handler, void *ctx);
// What the listing itself tells of an entry, without examining it: a link,
// or an entry of a file system that does not say, is unknown.
enum cwu_dir_entry_type : int32_t {
    CWU_DIR_ENTRY_UNKNOWN = 0,
    CWU_DIR_ENTRY_FILE = 1,  // a regular file
    CWU_DIR_ENTRY_DIR = 2,   // a folder
    CWU_DIR_ENTRY_OTHER = 3, // a device, pipe or socket
};
typedef int (*cwu_enum_typed_files_handler)(const char *name, cwu_dir_entry_type type, void *ctx);
// The same, with each entry's type as the listing gives it.
[[nodiscard]] int cwu_enum_files(const char *folder, cwu_enum_typed_files_handler handler,
                                 void *ctx);

// Tests and sizes; a path that cannot be examined answers false or 0.
bool cwu_file_exists(const char *path);
bool cwu_is_regular_file(const char *path);
bool cwu_is_dir(const char *path);
bool cwu_is_symlink(const char *path);
bool cwu_is_special_file(const char *path);
// Size of a regular file; CWU_ERR_FILE_NOT_FOUND when missing, CWU_ERR_ILLEGAL_STATE when not a
// regular file.
[[nodiscard]] int64_t cwu_get_file_size(const char *path);
// The same; CWU_ERR_OVERFLOW for a file of 2 GiB or more.
[[nodiscard]] int32_t cwu_get_file_size_32(const char *path);
int64_t cwu_get_file_mtime_ms(const char *path);
// Bytes available to the user on the path's volume, or -1.
double cwu_get_free_space(const char *path);

// Reading and writing.
[[nodiscard]] int32_t cwu_fread_fully_32(FILE *f, void *buf, int32_t size);
[[nodiscard]] int64_t cwu_fread_fully_64(FILE *f, void *buf, int64_t size);
[[nodiscard]] int32_t cwu_read_fully_32(int fd, void *buf, int32_t size);
[[nodiscard]] int32_t cwu_write_fully_32(int fd, const void *data, int32_t size);
[[nodiscard]] int64_t cwu_ftell(FILE *f);
[[nodiscard]] int cwu_fseek(FILE *f, int64_t offset, int origin);
[[nodiscard]] int cwu_truncate_file(const char *path, int64_t length);
// The next line's length without its trailing "\r" and "\n" bytes, or -1 at
// the end of the stream (*text then null). *text points into a line buffer
// kept for the stream, valid until its next read and not terminated; *raw_len
// counts the line end too.
[[nodiscard]] int32_t cwu_read_line(FILE *f, const char **text, int32_t *raw_len);
