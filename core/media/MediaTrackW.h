// A media project's track as the interface layer uses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "media_track.h"

class MediaTrackW {
  public:
    // Wraps a new empty track.
    MediaTrackW();
    // Wraps the track, taking a reference on it.
    explicit MediaTrackW(media_track *track);
    ~MediaTrackW();
    MediaTrackW(const MediaTrackW &) = delete;
    MediaTrackW &operator=(const MediaTrackW &) = delete;

    media_track *track() const { return _track; }
    // Takes a reference on the new track and drops the old one.
    void setTrack(media_track *track);

    // None when the track has none.
    std::optional<std::string> mid() const;
    std::optional<std::string> hostname() const;
    int32_t channel() const { return _track->channel; }
    int64_t startMTS() const { return _track->mts; }
    int64_t startITS() const { return _track->its; }
    bool audioRef() const { return _track->audio_ref; }
    bool hasAudio() const { return _track->audio; }
    bool hasVideo() const { return _track->video; }
    bool isLive() const { return _track->live; }

  private:
    media_track *_track;
};
