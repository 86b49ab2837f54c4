// The earlier form of the export, kept beside FCPXGenerator: it reads the
// journal through the media project wrapper, looks each track's file up in
// the media library itself, and writes an FCPXML 1.5 document around a
// multicam clip whose spine has one clip per programme span that shows a
// single input. The document goes into the media folder's "In progress"
// folder as "<journal name>.old.fcpxml"; it is never handed to the editor.
//
// The run happens on the generator's serial queue "fcpx-generator"; the
// library lookups run on the main queue, which the caller's thread drains.
// Failures end the run silently with state() OLD_FCPX_STATE_FAILED.
//
//   auto g = OldFCPXGenerator::create(MediaLibraryW::sharedInstance());
//   g->setOutputVideoFrameRate(25);
//   g->startWithJournal(path); // returns at once; g may be dropped
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "MediaTrackW.h"

class MediaLibraryW;
struct pdispatch_queue;

// The state of a run that stopped at a failure.
constexpr int32_t OLD_FCPX_STATE_FAILED = 14;

// One journal track as the generator lays it out.
struct FCPXTrackInfo {
    std::shared_ptr<MediaTrackW> track;
    int32_t trackIndex = 0;
    std::optional<std::string> path; // the library's file of the track's mid
    int64_t duration = 0;            // microseconds; 0 when the file cannot be read
    int64_t start_gts = 0;
    int64_t end_gts = 0;
    std::string name;
    std::string assetId;
};

class OldFCPXGenerator : public std::enable_shared_from_this<OldFCPXGenerator> {
  public:
    // A generator at 30 frames a second over the library, which outlives it.
    static std::shared_ptr<OldFCPXGenerator> create(MediaLibraryW &mediaLib);
    ~OldFCPXGenerator();
    OldFCPXGenerator(const OldFCPXGenerator &) = delete;
    OldFCPXGenerator &operator=(const OldFCPXGenerator &) = delete;

    // 24000/1001, 24, 25, 30000/1001 or 30 (compared exactly as
    // single-precision values); any other rate makes the run write nothing.
    void setOutputVideoFrameRate(float rate);
    float outputVideoFrameRate() const;

    // Stores the path and queues the run; returns at once. The run keeps the
    // generator alive until it ends. A second start is a programming error.
    void startWithJournal(const std::string &path);
    // Sets the cancel flag, which the run does not consult.
    void stop();

    // 0, or OLD_FCPX_STATE_FAILED once the run stopped at a failure.
    int32_t state() const { return _state.load(); }
    // True once the run has ended, at whatever step.
    bool isFinished() const { return _finished.load(); }
    // The document's path once it was written, else empty.
    std::string outputPath() const;

    // Opens the file URL with the editor whose bundle identifier is
    // "com.apple.FinalCut", asynchronously; a missing editor does nothing.
    // Meant for the main queue. The run never calls it.
    void importInFCPX(const std::string &url);

  private:
    struct Run;
    friend struct OldFCPXGeneratorAccess;
    explicit OldFCPXGenerator(MediaLibraryW &mediaLib);

    MediaLibraryW &_mediaLib;
    std::unique_ptr<Run> _run;
    pdispatch_queue *_queue;
    std::atomic<bool> _cancel{false};
    std::atomic<int32_t> _state{0};
    std::atomic<float> _vfr{30.0f};
    std::atomic<bool> _started{false};
    std::atomic<bool> _finished{false};
    mutable std::mutex _lock; // guards _outputPath
    std::string _outputPath;
};
