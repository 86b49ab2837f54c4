// Metadata of movies and recording packages through the own container
// reader: the kinds of their tracks, the QuickTime metadata keys and the XMP
// packet.
#include <cstdlib>
#include <cstring>

#include "cwutil_err.h"
#include "cwutil_str.h"
#include "media_metadata.h"
#include "qtf_reader_file.h"
#include "qtf_track.h"

media_metadata *_read_movie_metadata(const char *path) {
    return _read_movie_metadata_fd(path, -1);
}

media_metadata *_read_movie_metadata_fd(const char *path, int fd) {
    qtf_reader_file *reader = qtf_reader_file_create();
    int rc =
        fd >= 0 ? qtf_reader_file_open_fd(reader, path, fd) : qtf_reader_file_open(reader, path);
    if (rc < 0) {
        CWU_ERR_PASS(rc, "cannot open %s", path);
        cwu_obj_release(reader);
        return nullptr;
    }
    qtf_reader *r = &reader->z;
    bool video = false, audio = false;
    qtf_track *track = nullptr;
    while (r->track_get_next(r, &track) == 1) {
        if (track->type & 1) video = true;
        if (track->type & 2) audio = true;
        cwu_obj_release(track);
        track = nullptr;
    }
    bool has_audio = video ? audio : true;
    bool has_video = video;
    const char *fake = qtf_reader_get_metadata(r, "com.ambervox.fake-video");
    if (fake && cwu_str_to_bool(fake, nullptr)) has_video = false;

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
        int32_t t = media_metadata_type_from_string(type, has_video, has_audio);
        if (t >= 0) record->type = t;
    }
    // A mid in the XMP packet wins over the key. A packet that stops being
    // readable keeps what was found before it, else the key's mid.
    if (const char *xmp = qtf_reader_get_xmp(r))
        static_cast<void>(media_metadata_mid_from_xmp(xmp, strlen(xmp), &record->mid));
    qtf_reader_file_close(reader);
    cwu_obj_release(reader);
    if (record->type == MEDIA_TYPE_UNKNOWN) {
        if (has_video)
            record->type = has_audio ? MEDIA_TYPE_VIDEO_AUDIO : MEDIA_TYPE_VIDEO;
        else if (has_audio)
            record->type = MEDIA_TYPE_AUDIO;
    }
    return record;
}
