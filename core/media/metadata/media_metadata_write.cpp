// Writing a metadata record through a media writer: the CAF writer stores
// the display names in its information chunk, the movie writer the
// QuickTime metadata keys.
#include "media_metadata.h"

#include "mio_mwriter.h"
#include "mio_mwriter_eaf.h"

#include <charconv>

// The media type as the readers take it back, or null for types that have
// no text.
static const char *_type_text(int32_t type) {
    switch (type) {
    case MEDIA_TYPE_SOURCE_AUDIO:
    case MEDIA_TYPE_SOURCE_VIDEO:
    case MEDIA_TYPE_SOURCE_VIDEO_AUDIO:
        return "source";
    case MEDIA_TYPE_COMPOSITION:
        return "composition";
    case MEDIA_TYPE_LIVE:
        return "live";
    default:
        return nullptr;
    }
}

static void _put(mio_mwriter *writer, const char *key, const char *value) {
    if (value) writer->put_metadata_utf8_str(writer, key, value);
}

static void _put_int(mio_mwriter *writer, const char *key, int32_t value) {
    char text[16];
    const auto result = std::to_chars(text, text + sizeof text - 1, value);
    *result.ptr = '\0';
    writer->put_metadata_utf8_str(writer, key, text);
}

void media_metadata_write_keys(const media_metadata *record, mio_mwriter *writer) {
    if (writer->z.clazz == &mio_mwriter_eaf_class) {
        _put(writer, "AmberVox Camera Name", record->camera_name);
        _put(writer, "AmberVox Media ID", record->mid);
        _put(writer, "AmberVox Group ID", record->gid);
        _put(writer, "AmberVox Media Type", _type_text(record->type));
        if (record->channel != -1) _put_int(writer, "AmberVox Channel", record->channel);
        return;
    }
    _put(writer, "com.apple.quicktime.software", "AmberVox");
    _put(writer, "com.apple.quicktime.camera.identifier", record->camera_name);
    _put(writer, "com.ambervox.media-id", record->mid);
    _put(writer, "com.ambervox.group-id", record->gid);
    _put(writer, "com.ambervox.media-type", _type_text(record->type));
    if (record->channel != -1) {
        _put_int(writer, "com.ambervox.channel", record->channel);
        _put_int(writer, "com.ambervox.angle", record->channel + 1);
    }
}
