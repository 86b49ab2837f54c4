// A media project as the interface layer uses it: loads a journal and
// publishes its tracks, the URLs of its image sources and its time
// conversions. Used on the queue of its owner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MediaTrackW.h"
#include "media_project.h"

enum MediaProjectWLoadOptions : int32_t {
    MediaProjectWLoadTimeReferences = MPRJ_LOAD_TIME_REFERENCES,
    MediaProjectWLoadImageSources = MPRJ_LOAD_IMAGE_SOURCES,
    MediaProjectWLoadSwitches = MPRJ_LOAD_SWITCHES,
    MediaProjectWLoadAll = MPRJ_LOAD_ALL,
};

// What a failed load reports: domain "MediaProjectW", the error code and
// "cannot load journal".
struct MediaProjectWError {
    std::string domain;
    int code = 0;
    std::string localizedDescription;
};

class MediaProjectW {
  public:
    MediaProjectW();
    ~MediaProjectW();
    MediaProjectW(const MediaProjectW &) = delete;
    MediaProjectW &operator=(const MediaProjectW &) = delete;

    // Loads with every option.
    void loadJournalFile(const std::string &path, MediaProjectWError *error);
    // Loads into the project; on a failure the error (when given) is set.
    // Either way the tracks and image URLs are rebuilt from what the project
    // holds.
    void loadJournalFile(const std::string &path, int32_t options, MediaProjectWError *error);

    const std::vector<std::shared_ptr<MediaTrackW>> &tracks() const { return _tracks; }
    // URL texts of the image sources in document order; a source that is no
    // URL reference (RFC 3986, absolute or relative) is left out.
    const std::vector<std::string> &imageUrls() const { return _imageUrls; }

    // Reference start and stop as written (INT64_MIN when absent), and as
    // global times (INT64_MIN when absent).
    int64_t startRefTS() const { return _mprj->refstart; }
    int64_t stopRefTS() const { return _mprj->refstop; }
    int64_t startGTS() const;
    int64_t stopGTS() const;

    int64_t refts2gts(int64_t refts) const { return mprj_refts2gts(_mprj, refts); }
    int64_t mts2gts(int64_t mts, int32_t trackIndex) const {
        return mprj_mts2gts(_mprj, trackIndex, mts);
    }
    int64_t gts2mts(int64_t gts, int32_t trackIndex) const {
        return mprj_gts2mts(_mprj, trackIndex, gts);
    }

    mprj *project() const { return _mprj; }

  private:
    void buildTrackArray();
    void buildImageUrlArray();

    mprj *_mprj;
    std::vector<std::shared_ptr<MediaTrackW>> _tracks;
    std::vector<std::string> _imageUrls;
};
