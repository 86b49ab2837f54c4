// The media folder, its "In progress" folder, media file names and "mid:"
// URLs. A media is named after its media id (mid): "#" + percent-encoded mid
// + "." + extension in the media folder, "mid:" + percent-encoded mid as a
// URL. Everything here is string and file work that any thread may call; the
// media folder is found once per process.
//
// The media folder is the user's videos folder + "/Kelvoran", created on
// first use. When that is not a usable folder the library falls back to a
// folder that belongs to the user alone (mode 0700) in the temporary folder,
// never to the shared temporary folder itself: every file of the media folder
// is listed to the network, and other users can plant files and links in a
// shared folder. The environment variable KELVORAN_MEDIA_DIR, when set,
// replaces the videos-folder path (tests point the library at a temporary
// folder with it).
//
// Path outputs are bounded copies: a result that does not fit its buffer is
// an error (CWU_ERR_OVERFLOW) and leaves an empty text, never a truncated path.
#pragma once

#include <cstddef>

// Longest name of one folder entry in bytes.
enum { MLIB_NAME_MAX = 255 };

// Copies the media folder path; its length or CWU_ERR_OVERFLOW.
[[nodiscard]] int mlib_get_media_dir(char *buffer, size_t size);
// Media folder + "/In progress", created (mode 0700) when missing, and the
// media folder with it when that was removed; 0, or an
// error when it cannot be made or is not a folder of the user's own (a link
// planted there is refused rather than followed).
[[nodiscard]] int mlib_in_progress_dir(char *buffer, size_t size);

// New heap texts (free them), or null for a null input.
char *mlib_filename_from_mid(const char *mid, const char *extension);
// Null unless the name begins with "#"; else the percent-decoded text between
// "#" and the last "." (or the end).
char *mlib_mid_from_filename(const char *name);
char *mlib_url_from_mid(const char *mid);
// Null unless the URL's scheme is "mid" (in any case).
char *mlib_mid_from_url(const char *url);

// Media folder + "/" + name; its length or CWU_ERR_OVERFLOW.
[[nodiscard]] int mlib_media_path(char *buffer, size_t size, const char *name);
// A name not yet taken in the media folder: the name itself, else the name
// with index_format (printf with one int, for example " (%d)") printed with
// 1, 2, ... before its last ".". Names are tested with lstat, so a dangling
// link counts as taken. A candidate longer than MLIB_NAME_MAX bytes has its
// head shortened (at a UTF-8 character boundary), never its extension.
// Returns the result's length; CWU_ERR_ILLEGAL_ARGUMENT for a name that is empty, ".", "..",
// holds a "/" or is longer than MLIB_NAME_MAX; CWU_ERR_OVERFLOW when the result does
// not fit out; an lstat failure other than "no such file" is returned.
[[nodiscard]] int mlib_unique_media_name(char *out, size_t size, const char *name,
                                         const char *index_format);
// "In progress" folder (created when missing) + "/" + name; length or error.
[[nodiscard]] int mlib_in_progress_path(char *buffer, size_t size, const char *name);
// Whether media folder + "/" + name exists (a dangling link counts).
bool mlib_media_exists(const char *name);
// The local time as "YYYY-MM-DD hh-mm-ss"; its length.
int mlib_timestamp_text(char *buffer, size_t size);
// A new UUID text (upper case); its length or CWU_ERR_OVERFLOW.
[[nodiscard]] int mlib_new_uuid_text(char *buffer, size_t size);

// Test hook: the media folder found from these inputs, as
// mlib_get_media_dir finds it from the environment (override may be null).
[[nodiscard]] int _mlib_find_media_dir(char *buffer, size_t size, const char *override_dir,
                                       const char *movies_dir);
