// What a media file says about itself: camera name, media id (mid), group id
// (gid), media type and channel, read from a movie's metadata keys and XMP
// packet, an image's XMP MediaID or an audio file's info dictionary.
//
// Everything read here comes from outside (recording devices, uploads): texts
// are kept as they are, numbers are range-checked and anything malformed reads
// as "not known".
#pragma once

#include <cstddef>
#include <cstdint>

struct media_metadata {
    char *camera_name;
    char *mid;
    char *gid;
    int32_t type;    // media type code, MEDIA_TYPE_UNKNOWN when not known
    int32_t channel; // 0-based camera or audio channel, -1 when not known
};

// Media type codes.
enum {
    MEDIA_TYPE_UNKNOWN = -1,
    MEDIA_TYPE_NONE = 0,
    MEDIA_TYPE_AUDIO = 1,
    MEDIA_TYPE_VIDEO = 2,
    MEDIA_TYPE_VIDEO_AUDIO = 3,
    MEDIA_TYPE_IMAGE = 4,
    MEDIA_TYPE_SOURCE_AUDIO = 5,
    MEDIA_TYPE_SOURCE_VIDEO = 6,
    MEDIA_TYPE_SOURCE_VIDEO_AUDIO = 7,
    MEDIA_TYPE_JOURNAL = 8,
    MEDIA_TYPE_COMPOSITION = 9,
    MEDIA_TYPE_LIVE = 10,
    MEDIA_TYPE_ART = 11,
    MEDIA_TYPE_SOURCE_FILE = 12,
    MEDIA_TYPE_EFFECT = 13,
    MEDIA_TYPE_LINK = 14,
};

// Largest channel number accepted from a file; larger or negative numbers,
// and texts that are not plain decimal integers, read as "not known".
enum { MEDIA_METADATA_MAX_CHANNEL = 1023 };

// The namespace of the system's own XMP properties, registered as "kel".
extern const char *const MEDIA_METADATA_XMP_NS;
extern const char *const MEDIA_METADATA_XMP_PREFIX;

// A zeroed record with type and channel -1. media_metadata_destroy frees the
// record and its texts (null is accepted).
media_metadata *media_metadata_create(void);
void media_metadata_destroy(media_metadata *record);

// "source" gives 7, 6 or 5 by the tracks (-1 with neither), "composition" 9,
// "live" 10, anything else (and null) -1.
int32_t media_metadata_type_from_string(const char *text, bool has_video, bool has_audio);

// A channel number read from a text (decimal, optional sign, nothing after
// it), or -1 when it is not one or lies outside 0..MEDIA_METADATA_MAX_CHANNEL.
// offset is added first (-1 turns a 1-based angle into a channel).
int32_t media_metadata_parse_channel(const char *text, int32_t offset);

// Reads a record through a key getter: get(ctx, key) gives a text or null.
// For each item the movie key is asked first, then the audio display name.
typedef const char *(*media_metadata_getter)(void *ctx, const char *key);
media_metadata *media_metadata_read_keys(media_metadata_getter get, void *ctx);

// Writes a record through a media writer's metadata setter: the display
// names ("AmberVox Media ID", ...) into a CAF writer, the movie keys
// ("com.ambervox.media-id", ..., with the software key first) into any
// other. Unset texts, a type without a text and channel -1 are left out.
struct mio_mwriter;
void media_metadata_write_keys(const media_metadata *record, mio_mwriter *writer);

// Metadata of a movie, recording package, image or audio file chosen by the
// extension (compared without regard to case), or null when there is no
// reader for it or the file cannot be read.
media_metadata *_read_qtf_metadata(const char *path);
// The same for a path its caller has already opened for reading as fd (or
// -1 for none), which the reader takes over: it is closed in every case.
media_metadata *_read_qtf_metadata_fd(const char *path, int fd);

// Metadata of a movie or recording package through the container reader, or
// null when it does not open.
media_metadata *_read_movie_metadata(const char *path);
// The same through the path's open descriptor (or -1), taken over.
media_metadata *_read_movie_metadata_fd(const char *path, int fd);

// Metadata of a CAF file from its "info" chunk: a valid file without one gives
// a record of type 1; null when the file is not a readable CAF file.
media_metadata *read_caf_metadata(const char *path);

// The mid an XMP packet carries: rdf:Description's kel:MediaID attribute or a
// kel:MediaID element, the last one found winning. *mid is replaced (freed
// and set) for each one found and left alone when there is none. 0, or CWU_ERR_BAD_FORMAT
// when the packet stops being readable (what was found before is kept).
[[nodiscard]] int media_metadata_mid_from_xmp(const char *packet, size_t size, char **mid);

// XMP toolkit adapter (exempi). Formats are the toolkit's four-character
// codes. read: 0 (record reset, mid set when the file carries one) or -1;
// update: 0, -1 (cannot open) or -2 (cannot write the packet, or the file
// would not read as the same media afterwards: it is then left as it was).
enum {
    MEDIA_XMP_FORMAT_JPEG = 0x4A504547, // 'JPEG'
    MEDIA_XMP_FORMAT_PNG = 0x504E4720,  // 'PNG '
    MEDIA_XMP_FORMAT_MOV = 0x4D4F5620,  // 'MOV '
    MEDIA_XMP_FORMAT_MP4 = 0x4D503420,  // 'MP4 '
};
void _init_xmp_toolkit(void);
[[nodiscard]] int xmp_read_media_id(const char *path, uint32_t format, media_metadata *record);
[[nodiscard]] int xmp_update_media_id(const char *path, uint32_t format,
                                      const media_metadata *record);
[[nodiscard]] int xmp_read_media_id_jpeg(const char *path, media_metadata *record);
[[nodiscard]] int xmp_read_media_id_png(const char *path, media_metadata *record);
[[nodiscard]] int xmp_read_media_id_mov(const char *path, media_metadata *record);
[[nodiscard]] int xmp_read_media_id_mp4(const char *path, media_metadata *record);
[[nodiscard]] int xmp_update_media_id_jpeg(const char *path, const media_metadata *record);
[[nodiscard]] int xmp_update_media_id_png(const char *path, const media_metadata *record);
[[nodiscard]] int xmp_update_media_id_mov(const char *path, const media_metadata *record);
[[nodiscard]] int xmp_update_media_id_mp4(const char *path, const media_metadata *record);
// Test hook: runs on the updated copy of a file before it is checked (null
// for none).
void _xmp_set_update_hook(void (*hook)(const char *copy));

// Writes the record's mid as XMP MediaID into a JPEG, PNG, MOV, MP4 or M4V
// file: 0, CWU_ERR_IO (cannot open), CWU_ERR_ILLEGAL_STATE (cannot update), CWU_ERR_BAD_FORMAT
// (extension).
[[nodiscard]] int media_metadata_update_f(const media_metadata *record, const char *path);
