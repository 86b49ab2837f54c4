/*
 * Turns the texts a media file carries about itself into a media_metadata record, and finds the
 * media id in an XMP packet. Keys are looked up through a getter callback, so one reading order
 * serves sources that store them differently. The texts found are copied into the record, which
 * owns them until it is destroyed. Type and channel texts pass through parsers that answer -1 for
 * what they do not accept, the value a fresh record already holds.
 */
#include "media_metadata.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <libxml/parser.h>

#include "cwutil_err.h"
#include "cwutil_libxml2.h"
#include "cwutil_obj.h"

const char *const MEDIA_METADATA_XMP_NS = "http://ns.kelvoran.org/xmp/1.0/";
const char *const MEDIA_METADATA_XMP_PREFIX = "kel";
static const char *const RDF_NS = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

media_metadata *media_metadata_create(void) {
    media_metadata *record = static_cast<media_metadata *>(
        cwu_obj_alloc(sizeof(media_metadata), "cannot alloc media_metadata object"));
    // Null texts let media_metadata_destroy free a record that was only partly filled.
    memset(record, 0, sizeof *record);
    record->type = MEDIA_TYPE_UNKNOWN;
    record->channel = -1;
    return record;
}

void media_metadata_destroy(media_metadata *record) {
    if (!record) return;
    free(record->camera_name);
    free(record->mid);
    free(record->gid);
    free(record);
}

// The -1 result equals MEDIA_TYPE_UNKNOWN, so it can be stored in a record as it is. Case matters
// ("Source" gives -1), and the track flags count only for "source".
int32_t media_metadata_type_from_string(const char *text, bool has_video, bool has_audio) {
    if (!text) return -1;
    if (strcmp(text, "source") == 0) {
        if (has_video) return has_audio ? MEDIA_TYPE_SOURCE_VIDEO_AUDIO : MEDIA_TYPE_SOURCE_VIDEO;
        return has_audio ? MEDIA_TYPE_SOURCE_AUDIO : -1;
    }
    if (strcmp(text, "composition") == 0) return MEDIA_TYPE_COMPOSITION;
    if (strcmp(text, "live") == 0) return MEDIA_TYPE_LIVE;
    return -1;
}

int32_t media_metadata_parse_channel(const char *text, int32_t offset) {
    if (!text) return -1;
    const char *begin = text, *end = text + strlen(text);
    // from_chars takes a minus sign but not a plus, so one plus is stepped over; "++5" still
    // fails.
    if (begin < end && *begin == '+') begin++;
    int64_t value = 0;
    auto res = std::from_chars(begin, end, value);
    if (res.ec != std::errc() || res.ptr != end || begin == end) return -1;
    // Bounding the value first keeps the 64-bit sum below from overflowing. With offset -1, "1"
    // gives 0, "1024" gives 1023, and "0" gives -1, not known.
    if (value < INT32_MIN || value > INT32_MAX) return -1;
    value += offset;
    if (value < 0 || value > MEDIA_METADATA_MAX_CHANNEL) return -1;
    return int32_t(value);
}

static char *_dup_or_null(const char *text) {
    return text ? strdup(text) : nullptr;
}

// Only null moves on to the second name: an empty text under the first is taken as the answer.
static const char *_get_either(media_metadata_getter get, void *ctx, const char *key,
                               const char *name) {
    const char *value = get(ctx, key);
    return value ? value : get(ctx, name);
}

media_metadata *media_metadata_read_keys(media_metadata_getter get, void *ctx) {
    media_metadata *record = media_metadata_create();
    record->camera_name = _dup_or_null(
        _get_either(get, ctx, "com.apple.quicktime.camera.identifier", "AmberVox Camera Name"));
    record->mid = _dup_or_null(_get_either(get, ctx, "com.ambervox.media-id", "AmberVox Media ID"));
    record->gid = _dup_or_null(_get_either(get, ctx, "com.ambervox.group-id", "AmberVox Group ID"));
    // The getter tells nothing about tracks, so "source" is read as audio only and gives 5.
    record->type = media_metadata_type_from_string(
        _get_either(get, ctx, "com.ambervox.media-type", "AmberVox Media Type"), false, true);
    const char *channel = _get_either(get, ctx, "com.ambervox.channel", "AmberVox Channel");
    // A channel text that is present but malformed gives -1 without asking for the angle. Angle
    // "2" gives channel 1; a missing angle gives -1, as the parser accepts null.
    if (channel)
        record->channel = media_metadata_parse_channel(channel, 0);
    else
        record->channel = media_metadata_parse_channel(get(ctx, "com.ambervox.angle"), -1);
    return record;
}

// libxml2 2.9 initialises its globals lazily and not thread-safely: the file
// library queue and export queues parse at the same time, so the first use is
// made once here.
static cwu_once _xml_once;
static void _init_xml_parser() {
    if (!cwu_once_enter(&_xml_once)) return;
    xmlInitParser();
    cwu_once_done(&_xml_once);
}

static bool _xml_eq(const xmlChar *a, const char *b) {
    return a && strcmp(reinterpret_cast<const char *>(a), b) == 0;
}

// *mid must be null or a malloc'ed text on entry, since each id found frees the one before.
int media_metadata_mid_from_xmp(const char *packet, size_t size, char **mid) {
    _init_xml_parser();
    xmlTextReaderPtr reader = cwu_libxml2_open_memory(packet, size, "xmp:");
    if (!reader) return CWU_ERR_PASS(CWU_ERR_BAD_FORMAT, "cannot read xmp packet");
    int rc = 0, r;
    while ((r = cwu_libxml2_read(reader)) == 1) {
        if (xmlTextReaderNodeType(reader) != CWU_XML_NODE_ELEMENT) continue;
        const xmlChar *ns = xmlTextReaderConstNamespaceUri(reader);
        if (!ns) continue;
        const xmlChar *local = xmlTextReaderConstLocalName(reader);
        if (_xml_eq(ns, RDF_NS) && _xml_eq(local, "Description")) {
            // The lookup goes by namespace URI, so the packet may use another prefix than "kel".
            // The value belongs to libxml2 and is copied, so that *mid can be released with free.
            xmlChar *value = xmlTextReaderGetAttributeNs(
                reader, reinterpret_cast<const xmlChar *>("MediaID"),
                reinterpret_cast<const xmlChar *>(MEDIA_METADATA_XMP_NS));
            if (value) {
                free(*mid);
                *mid = strdup(reinterpret_cast<const char *>(value));
                xmlFree(value);
            }
        } else if (_xml_eq(ns, MEDIA_METADATA_XMP_NS) && _xml_eq(local, "MediaID")) {
            char *text = nullptr;
            // An element written as <kel:MediaID/> has no text or end tag to read, so it counts as
            // an empty id.
            if (xmlTextReaderIsEmptyElement(reader)) {
                text = strdup("");
            } else if (cwu_libxml2_read_element_text(reader, &text) != 1) {
                free(text);
                rc = CWU_ERR(CWU_ERR_BAD_FORMAT, "cannot read MediaID text of xmp packet");
                break;
            }
            free(*mid);
            *mid = text;
        }
    }
    // r is 0 at the proper end of the packet and negative when parsing failed. After the break
    // above it is still 1, so that error is kept.
    if (r < 0 && rc == 0) rc = CWU_ERR(CWU_ERR_BAD_FORMAT, "malformed xmp packet");
    xmlFreeTextReader(reader);
    return rc;
}
