// One export of a session: the journal becomes a project (tracks, assets,
// timeline), the project an FCPXML 1.5 document around a multicam clip in the
// media folder's "In progress" folder, and the document is handed to the
// editor whose bundle identifier is "com.apple.FinalCut".
//
// All work runs on the generator's own serial queue "fcpx-generator"; the
// hand-off runs on the main queue. Nothing is reported: a rate the editor
// has no format for, a journal that cannot be loaded, a document that cannot
// be written or a missing editor end the export silently.
//
//   auto g = FCPXGenerator::create();
//   g->setOutputVideoFrameRate(25);
//   g->startWithJournal(path); // returns at once; g may be dropped
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cwutil_media.h"
#include "fcpx_xml_out.h"

struct xprj_track;
struct pdispatch_queue;

class FCPXGenerator : public std::enable_shared_from_this<FCPXGenerator> {
  public:
    // A generator at 30 frames a second with its queue.
    static std::shared_ptr<FCPXGenerator> create();
    ~FCPXGenerator();
    FCPXGenerator(const FCPXGenerator &) = delete;
    FCPXGenerator &operator=(const FCPXGenerator &) = delete;

    // 24000/1001, 24, 25, 30000/1001 or 30 (compared exactly as
    // single-precision values); any other rate makes the export do nothing.
    void setOutputVideoFrameRate(float rate);
    float outputVideoFrameRate() const;

    // Starts the export of the journal and returns at once; the run keeps
    // the generator alive until it ends. A second start is a programming
    // error.
    void startWithJournal(const std::string &path);
    // Asks a running export to end before it writes or hands off its document.
    void stop();

    // True once the run has ended, at whatever step (after the hand-off was
    // queued on the main queue when there was one).
    bool isFinished() const;
    // The document's path once it was written, else empty.
    std::string outputPath() const;

    // Operations on the project of a run that has ended (isFinished); no
    // step of the export calls them.
    //
    // The first track, in the current (sorted) order, on the channel whose
    // end lies after the time (microseconds of the timeline), or null; null
    // also without a project.
    const xprj_track *trackForChannel(int32_t channel, int64_t time) const;
    // Writes the sound of the first audio reference track as a clip
    // connected at project time, ending with the project; nothing without
    // such a track, without sound of its asset in the document or when
    // nothing of it lies inside the project.
    void writeDetachedAudioRefClipToFile(xml_out *out) const;

  private:
    struct Run;
    FCPXGenerator();
    std::unique_ptr<Run> _run;
    pdispatch_queue *_queue;
    std::atomic<bool> _cancel{false};
    std::atomic<float> _vfr{30.0f};
    std::atomic<bool> _finished{false};
    std::atomic<bool> _started{false};
    mutable std::mutex _lock; // guards _outputPath
    std::string _outputPath;
    friend struct FCPXGeneratorAccess;
};
