/*
 * Holds one reference on a media track and hands its texts out as copies, which stay valid after
 * the track changes or goes.
 */
#include "MediaTrackW.h"

MediaTrackW::MediaTrackW() : _track(mtrack_create()) {}

MediaTrackW::MediaTrackW(media_track *track) : _track(track) {
    CWU_ASSERT(track);
    cwu_obj_retain(track);
}

MediaTrackW::~MediaTrackW() { cwu_obj_release(_track); }

void MediaTrackW::setTrack(media_track *track) {
    CWU_ASSERT(track);
    // Retaining before releasing keeps the track alive when the same one is set again.
    cwu_obj_retain(track);
    cwu_obj_release(_track);
    _track = track;
}

std::optional<std::string> MediaTrackW::mid() const {
    if (!_track->mid) return std::nullopt;
    return std::string(_track->mid);
}

std::optional<std::string> MediaTrackW::hostname() const {
    if (!_track->hostname) return std::nullopt;
    return std::string(_track->hostname);
}
