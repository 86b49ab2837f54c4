// Entry reading: a file of the media folder becomes an entry with its mid,
// gid, type, angle and, for a journal, the number of recordings it starts.
// Runs on the "file library" queue.
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "cwutil_err.h"
#include "cwutil_file.h"
#include "cwutil_libxml2.h"
#include "cwutil_str.h"
#include "media_metadata.h"
#include "mlib.h"
#include "pbase_log.h"

// A file with one of these extensions gets its values from the metadata reader; the XML kinds
// (qvjrnl, qvart, qvsrc, qvfx, qvlink) must stay out of this table, as they are parsed below
// instead.
static const char *const _media_extensions[] = {"mov",     "mp4",     "m4v",  "m4a", "caf",
                                                "qvvideo", "qvaudio", "jpeg", "jpg", "png"};

static bool _is_ext(const char *ext, const char *name) {
    return cwu_strcasecmp(ext, name) == 0;
}

static bool _is_media_extension(const char *ext) {
    for (const char *e : _media_extensions)
        if (_is_ext(ext, e)) return true;
    return false;
}

// Compares the qualified name, case included, so an element written with a namespace prefix does
// not match.
static bool _name_is(xmlTextReaderPtr reader, const char *name) {
    const xmlChar *n = xmlTextReaderConstName(reader);
    return n && strcmp(reinterpret_cast<const char *>(n), name) == 0;
}

// Replaces *field with the attribute's value when the element has it.
static bool _take_attribute(xmlTextReaderPtr reader, const char *attr, char **field) {
    xmlChar *value = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar *>(attr));
    if (!value) return false;
    // The old value is freed only once a new one is there, so a missing attribute leaves the field
    // as it was. The value is copied because libxml2's memory goes back through xmlFree, while
    // entry fields are released with free.
    free(*field);
    *field = strdup(reinterpret_cast<const char *>(value));
    xmlFree(value);
    return true;
}

// Opens an XML file of the media folder; a failure (recorded by the opener:
// missing, not a regular file, or declaring entities) is logged besides the
// error trace, as the library has always told it.
static xmlTextReaderPtr _open_xml(const _mlib_media *entry) {
    xmlTextReaderPtr reader = cwu_libxml2_open_file(entry->z.path);
    if (!reader) pbase_log(PBASE_LOG_WARNING, "mlib", "Unable to open %s", entry->z.path);
    return reader;
}

// The version attribute of a journal as a decimal number (1 when absent).
static double _journal_version(xmlTextReaderPtr reader) {
    xmlChar *value =
        xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar *>("version"));
    if (!value) return 1;
    const char *text = reinterpret_cast<const char *>(value);
    // Stays 0 when the text does not begin with a number. Parsing stops at the first character
    // that does not fit, so "2.1b" gives 2.1, whatever the locale.
    double version = 0;
    std::from_chars(text, text + strlen(text), version);
    xmlFree(value);
    return version;
}

// Walks the journal once and fills gid, mid and media_count as the elements come by. The checks
// come after the walk, so on an error the entry keeps its type and whatever was read up to then.
static int _read_journal(_mlib_media *entry) {
    entry->type = MEDIA_TYPE_JOURNAL;
    xmlTextReaderPtr reader = _open_xml(entry);
    if (!reader) return CWU_ERR_PASS(CWU_ERR_IO, "cannot open %s", entry->z.path);
    double version = 1;
    bool is_journal = false, in_meta = false, broken = false;
    int r;
    while ((r = cwu_libxml2_read(reader)) == 1) {
        int type = xmlTextReaderNodeType(reader);
        int depth = xmlTextReaderDepth(reader);
        // At depth 1 the end of an element can only be that of meta or of a sibling, so a gid at
        // depth 2 counts inside meta alone.
        if (type == CWU_XML_NODE_END_ELEMENT && depth == 1) in_meta = false;
        if (type != CWU_XML_NODE_ELEMENT) continue;
        if (depth == 0) {
            is_journal = _name_is(reader, "qvjrnl");
            // Leaves r at 1, so a foreign root is reported as a missing qvjrnl root and not as
            // malformed XML.
            if (!is_journal) break;
            version = _journal_version(reader);
        } else if (depth == 1 && _name_is(reader, "meta")) {
            // The reader gives no end element for "<meta/>"; setting the flag there would let a
            // gid inside the next sibling pass as one of meta.
            in_meta = !xmlTextReaderIsEmptyElement(reader);
        } else if ((depth == 1 || (depth == 2 && in_meta)) && _name_is(reader, "gid")) {
            if (_take_attribute(reader, "value", &entry->gid)) {
                // A journal's mid is its gid, replacing the mid taken from the file name. When
                // several gid elements match, the last one wins.
                free(entry->mid);
                entry->mid = strdup(entry->gid);
                entry->has_integral_mid = true;
            }
        } else if (depth == 1 && _name_is(reader, "mstart")) {
            xmlChar *live =
                xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar *>("live"));
            // An mstart without a live attribute counts as a recording; with one, its boolean
            // value decides.
            bool counts = !live || cwu_str_to_bool(reinterpret_cast<const char *>(live), nullptr);
            if (live) xmlFree(live);
            if (counts && entry->media_count < INT32_MAX) entry->media_count++;
        }
    }
    if (r < 0) broken = true;
    xmlFreeTextReader(reader);
    if (broken) return CWU_ERR(CWU_ERR_BAD_FORMAT, "malformed journal %s", entry->z.path);
    if (!is_journal) return CWU_ERR(CWU_ERR_BAD_FORMAT, "no qvjrnl root in %s", entry->z.path);
    // Version 2.9 still loads, 3 and above are refused.
    if (version >= 3)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "journal version %g of %s not supported", version,
                       entry->z.path);
    if (!entry->gid) return CWU_ERR(CWU_ERR_BAD_FORMAT, "no gid in journal %s", entry->z.path);
    return 0;
}

// Art, source and effect files: the first "mid" child of the root with a value.
static int _read_mid_file(_mlib_media *entry, int32_t type) {
    entry->type = type;
    xmlTextReaderPtr reader = _open_xml(entry);
    if (!reader) return CWU_ERR_PASS(CWU_ERR_IO, "cannot open %s", entry->z.path);
    // When no mid element has a value, or the reading stops early, the mid from the file name
    // stays and the result is still 0.
    while (cwu_libxml2_read(reader) == 1) {
        if (xmlTextReaderNodeType(reader) != CWU_XML_NODE_ELEMENT) continue;
        if (xmlTextReaderDepth(reader) == 1 && _name_is(reader, "mid") &&
            _take_attribute(reader, "value", &entry->mid)) {
            entry->has_integral_mid = true;
            break;
        }
    }
    xmlFreeTextReader(reader);
    return 0;
}

static int _read_link(_mlib_media *entry) {
    entry->type = MEDIA_TYPE_LINK;
    xmlTextReaderPtr reader = _open_xml(entry);
    if (!reader) return CWU_ERR_PASS(CWU_ERR_IO, "cannot open %s", entry->z.path);
    // There is no early exit: both values are collected in either order, and a later element
    // overrides an earlier one.
    while (cwu_libxml2_read(reader) == 1) {
        if (xmlTextReaderNodeType(reader) != CWU_XML_NODE_ELEMENT ||
            xmlTextReaderDepth(reader) != 1)
            continue;
        if (_name_is(reader, "mid")) {
            if (_take_attribute(reader, "value", &entry->mid)) entry->has_integral_mid = true;
        } else if (_name_is(reader, "target")) {
            _take_attribute(reader, "url", &entry->target_url);
        }
    }
    xmlFreeTextReader(reader);
    // The mid may come from the file name, so a link without a mid element can pass, but the
    // target must have been read here and be non-empty.
    if (entry->mid && entry->target_url && entry->target_url[0]) return 0;
    pbase_log(PBASE_LOG_WARNING, "mlib", "bad link format in %s", entry->z.path);
    return CWU_ERR(CWU_ERR_BAD_FORMAT, "bad link format in %s", entry->z.path);
}

int _mlib_read_media(_mlib_media *entry) {
    return _mlib_read_media_fd(entry, -1);
}

// Takes over fd (-1 for none): it is closed here or handed to the metadata reader, so the caller
// must not use it again. The entry may be read anew, as the old texts are freed first; they must
// therefore be null or heap texts.
int _mlib_read_media_fd(_mlib_media *entry, int fd) {
    free(entry->target_url);
    free(entry->mid);
    free(entry->gid);
    entry->target_url = entry->mid = entry->gid = nullptr;
    entry->type = entry->angle = entry->media_count = 0;
    entry->group_leader = entry->has_integral_mid = false;

    const char *base = cwu_path_basename(entry->z.path);
    const char *ext = cwu_path_extension(entry->z.path);
    if (!base || !ext || !_is_media_extension(ext)) {
        // Only the readers of media files take the descriptor.
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (!base || !ext) return 0;
    // The fallback mid, null for a name without a leading "#". has_integral_mid stays false until
    // a mid is found inside the file itself.
    entry->mid = mlib_mid_from_filename(base);

    if (_is_media_extension(ext)) {
        media_metadata *meta = _read_qtf_metadata_fd(entry->z.path, fd);
        // A media file without readable metadata is no error: it stays an entry with type 0 and
        // the mid of its name.
        if (!meta) return 0;
        if (meta->mid) {
            free(entry->mid);
            // The text moves to the entry; clearing the metadata's pointer keeps
            // media_metadata_destroy from freeing it.
            entry->mid = meta->mid;
            meta->mid = nullptr;
            entry->has_integral_mid = true;
        }
        if (meta->gid) {
            entry->gid = meta->gid;
            meta->gid = nullptr;
        }
        if (meta->type >= 0) entry->type = meta->type;
        // Angles count from 1 and 0 means no channel was given: channel 0 becomes angle 1. The
        // upper bound keeps the addition from overflowing.
        if (meta->channel >= 0 && meta->channel < INT32_MAX) entry->angle = meta->channel + 1;
        media_metadata_destroy(meta);
    }

    // Media files also come through here, match none of these and return 0, as does a file of an
    // unknown extension, whose type stays 0.
    if (_is_ext(ext, "qvjrnl")) return _read_journal(entry);
    if (_is_ext(ext, "qvart")) return _read_mid_file(entry, MEDIA_TYPE_ART);
    if (_is_ext(ext, "qvsrc")) return _read_mid_file(entry, MEDIA_TYPE_SOURCE_FILE);
    if (_is_ext(ext, "qvfx")) return _read_mid_file(entry, MEDIA_TYPE_EFFECT);
    if (_is_ext(ext, "qvlink")) return _read_link(entry);
    return 0;
}
