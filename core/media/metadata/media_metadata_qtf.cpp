// Metadata of movies and recording packages through the own container
// reader: the QuickTime metadata keys and the XMP packet.
#include <cstdlib>
#include <cstring>

#include "cwutil_err.h"
#include "cwutil_str.h"
#include "media_metadata.h"
#include "qtf_reader_file.h"

media_metadata *_read_movie_metadata(const char *path) {
    qtf_reader_file *reader = qtf_reader_file_create();
    int rc = qtf_reader_file_open(reader, path);
    if (rc < 0) {
        CWU_ERR_PASS(rc, "cannot open %s", path);
        cwu_obj_release(reader);
        return nullptr;
    }
    qtf_reader *r = &reader->z;
    // The kinds of the tracks decide the type of a movie without a media-type
    // key and the type of a "source"; the reader does not hand out tracks yet
    // (its next-track slot is empty), so those types stay unknown rather than
    // guessed.
    media_metadata *record = media_metadata_create();
    if (const char *mid = qtf_reader_get_metadata(r, "com.ambervox.media-id"))
        record->mid = strdup(mid);
    if (const char *gid = qtf_reader_get_metadata(r, "com.ambervox.group-id"))
        record->gid = strdup(gid);
    if (const char *angle = qtf_reader_get_metadata(r, "com.ambervox.angle"))
        record->channel = media_metadata_parse_channel(angle, -1);
    if (const char *channel = qtf_reader_get_metadata(r, "com.ambervox.channel"))
        record->channel = media_metadata_parse_channel(channel, 0);
    if (const char *type = qtf_reader_get_metadata(r, "com.ambervox.media-type")) {
        if (strcmp(type, "source") != 0) {
            int32_t t = media_metadata_type_from_string(type, false, false);
            if (t >= 0) record->type = t;
        }
    }
    // A mid in the XMP packet wins over the key.
    if (const char *xmp = qtf_reader_get_xmp(r))
        media_metadata_mid_from_xmp(xmp, strlen(xmp), &record->mid);
    qtf_reader_file_close(reader);
    cwu_obj_release(reader);
    return record;
}
