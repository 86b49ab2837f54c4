/*
 * Wraps a C media project and copies two lists out of it: track wrappers and image URL texts. Each
 * load goes into the same project and then rebuilds both lists, so pointers into the old vectors
 * must not be kept across a load. The URL check works on the text alone, in passes over
 * characters, fragment, scheme and brackets.
 */
#include "MediaProjectW.h"

#include <cstring>

MediaProjectW::MediaProjectW() : _mprj(mprj_create()) {}

MediaProjectW::~MediaProjectW() { cwu_obj_release(_mprj); }

void MediaProjectW::loadJournalFile(const std::string &path, MediaProjectWError *error) {
    loadJournalFile(path, MediaProjectWLoadAll, error);
}

void MediaProjectW::loadJournalFile(const std::string &path, int32_t options,
                                    MediaProjectWError *error) {
    int rc = mprj_load_journal_with_options(_mprj, path.c_str(), options);
    // A failure does not return early: the lists below must still match what the project holds
    // after a partial load.
    if (rc < 0 && error) *error = {"MediaProjectW", rc, "cannot load journal"};
    buildTrackArray();
    buildImageUrlArray();
}

int64_t MediaProjectW::startGTS() const {
    // INT64_MIN marks an absent time, so it is passed through instead of being converted like a
    // real one.
    return _mprj->refstart == INT64_MIN ? INT64_MIN : mprj_refts2gts(_mprj, _mprj->refstart);
}

int64_t MediaProjectW::stopGTS() const {
    return _mprj->refstop == INT64_MIN ? INT64_MIN : mprj_refts2gts(_mprj, _mprj->refstop);
}

void MediaProjectW::buildTrackArray() {
    _tracks.clear();
    for (int32_t i = 0; i < _mprj->tracks->count; i++)
        _tracks.push_back(std::make_shared<MediaTrackW>(mprj_get_track(_mprj, i)));
}

static bool _is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool _is_digit(char c) { return c >= '0' && c <= '9'; }
static bool _is_hex(char c) {
    return _is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unreserved and reserved characters; "%" is checked with its digits.
static bool _is_uri_char(char c) {
    // strchr also matches the terminating null of its set, so a null byte inside the text would
    // pass without the test on c.
    return _is_alpha(c) || _is_digit(c) || (c && strchr("-._~:/?#[]@!$&'()*+,;=", c));
}

// Whether a text is a URL reference (RFC 3986: absolute or relative).
static bool _is_url_reference(const std::string &text) {
    if (text.empty()) return false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '%') {
            // Both digits must exist: "a%4" has size 3 and "%" at 1, so 1 + 2 >= 3 rejects it.
            if (i + 2 >= text.size()) return false;
            if (!_is_hex(text[i + 1]) || !_is_hex(text[i + 2])) return false;
            i += 2;
        } else if (!_is_uri_char(c)) {
            return false;
        }
    }
    size_t hash = text.find('#');
    if (hash != std::string::npos && text.find('#', hash + 1) != std::string::npos) return false;
    // A ":" before any "/", "?" or "#" ends a scheme, which must be a letter
    // followed by letters, digits, "+", "-" or "."; a relative reference
    // cannot have a ":" in its first segment.
    size_t first = text.find_first_of(":/?#");
    if (first != std::string::npos && text[first] == ':') {
        if (!_is_alpha(text[0])) return false;
        for (size_t i = 1; i < first; i++)
            if (!_is_alpha(text[i]) && !_is_digit(text[i]) && !strchr("+-.", text[i])) return false;
    }
    // Brackets only around an IP literal inside the authority.
    size_t start = first != std::string::npos && text[first] == ':' ? first + 1 : 0;
    size_t auth_end = start;
    if (text.compare(start, 2, "//") == 0) auth_end = text.find_first_of("/?#", start + 2);
    if (auth_end == std::string::npos) auth_end = text.size();
    for (size_t i = 0; i < text.size(); i++)
        if ((text[i] == '[' || text[i] == ']') && (i < start + 2 || i >= auth_end)) return false;
    return true;
}

void MediaProjectW::buildImageUrlArray() {
    _imageUrls.clear();
    for (int32_t i = 0; i < _mprj->image_count; i++)
        if (_is_url_reference(_mprj->image_srcs[i])) _imageUrls.push_back(_mprj->image_srcs[i]);
}
