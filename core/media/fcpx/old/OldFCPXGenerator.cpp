#include "OldFCPXGenerator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "MediaLibraryW.h"
#include "MediaProjectW.h"
#include "cwutil_err.h"
#include "cwutil_escape.h"
#include "cwutil_file.h"
#include "cwutil_holders.h"
#include "fcpx_format.h"
#include "fcpx_multicam.h"
#include "fcpx_xml_out.h"
#include "journal_reader.h"
#include "mio_areader.h"
#include "mio_vreader_avf.h"
#include "pbase_log.h"
#include "pdispatch.h"
#include "pworkspace.h"
#include "vmaker_def.h"
#include "vmaker_input.h"
#include "xprj_time.h"

namespace {

const char *const kStudioName = "Kelvoran Studio";
const char *const kEditorBundleId = "com.apple.FinalCut";
const int32_t kSequenceHeight = 1080;
const char *const kOutputSuffix = ".old.fcpxml";

struct _obj_deleter {
    void operator()(void *p) const {
        if (p) cwu_obj_release(p);
    }
};

struct _reader_deleter {
    void operator()(xmlTextReader *r) const { xmlFreeTextReader(r); }
};
using _reader = std::unique_ptr<xmlTextReader, _reader_deleter>;

struct _tree_deleter {
    void operator()(vmaker_node_def *t) const { jr_tree_destroy(t); }
};
using _tree = std::unique_ptr<vmaker_node_def, _tree_deleter>;

// The text as XML attribute content; names and URLs reach the document
// through this only.
std::string _xml(const std::string &text) {
    cwu_unique_text enc(cwu_xml_text_enc_a(text.c_str()));
    return enc ? enc.get() : std::string();
}

// The file URL of a path, escaped for an attribute; empty when it has none.
std::string _src(const std::string &path) {
    cwu_unique_text url(cwu_apl_path_to_file_url(path.c_str()));
    return url ? _xml(url.get()) : std::string();
}

// Length of a sound by the audio reader (sample count over sample rate); 0
// when the file cannot be opened or holds nothing to measure.
int64_t _audio_duration(const std::string &path) {
    std::unique_ptr<mio_areader, _obj_deleter> r(mio_areader_create());
    if (!r) return 0;
    r->set_path(r.get(), path.c_str());
    // An unopened reader answers rate 0, whose quotient is no number.
    if (r->open(r.get()) != 0) {
        pbase_log(PBASE_LOG_WARNING, "fcpx", "cannot open audio %s", path.c_str());
        return 0;
    }
    int32_t rate = r->get_sample_rate(r.get());
    int64_t count = r->get_sample_count(r.get());
    r->close(r.get());
    if (rate <= 0 || count <= 0) return 0;
    return static_cast<int64_t>(llround(static_cast<double>(count) / rate * 1000000.0));
}

// Length of a movie by the video reader; a movie the video reader cannot
// open (a sound recorder's, without a picture) is measured by its sound.
int64_t _movie_duration(const std::string &path) {
    mio_vreader_avf *avf = mio_vreader_avf_create();
    if (!avf) return 0;
    std::unique_ptr<mio_vreader, _obj_deleter> r(reinterpret_cast<mio_vreader *>(avf));
    r->set_path(r.get(), path.c_str());
    if (r->open(r.get()) != 0) return _audio_duration(path);
    int64_t d = r->get_duration(r.get());
    r->close(r.get());
    return d > 0 ? d : 0;
}

struct _lookup {
    MediaLibraryW *library;
    std::string mid;
    std::optional<std::string> path;
};

// On the main queue, where the library lives.
void _lookup_path(void *context) {
    _lookup *l = static_cast<_lookup *>(context);
    const _mlib_media *m = l->library->mediaWithMID(l->mid);
    if (m && m->z.path) l->path = m->z.path;
}

void _nothing(void *) {}

} // namespace

// The state of one run, touched on the generator's queue only.
struct OldFCPXGenerator::Run {
    std::string journalPath;
    cwu_media_vframe_to_us vfrConv{};
    cwu_ratio_i64 frameRatio{1, 30};
    std::string formatName;
    xml_out xout{nullptr, {1, 30}, false};
    std::vector<FCPXTrackInfo> trackInfos;
    int64_t startGTS = 0;
    int64_t endGTS = 0;
    std::set<int32_t> writtenAngles; // channels whose mc-angle was written

    int64_t frames(int64_t us) const { return cwu_media_us_to_frames(&vfrConv, us); }
    int64_t us(int64_t frames) const { return cwu_media_frames_to_us(&vfrConv, frames); }
    // Frames from the project's start.
    int64_t at(int64_t gts) const { return frames(xprj_sub(gts, startGTS)); }

    const FCPXTrackInfo *trackInfoForChannel(int32_t channel, int64_t gts) const;
    int64_t writeClipToFile(int64_t from, int64_t to, const vmaker_node_def *tree);
    const FCPXTrackInfo *audioRefTrackInfo() const;
    bool audioRefClipWritten = false;
    bool audioRefClipBelongsTo(int64_t e, int64_t f) const;
    void writeDetachedAudioRefClipToFile(int64_t origin);
    void writeGap(int64_t e, int64_t f);
    void writeResources();
    void writeMulticam();
    void writeLibrary();
    void writeSpine(MediaProjectW &project, xmlTextReader *reader);
    void writeDocument(MediaProjectW &project, xmlTextReader *reader);
};

// The first track info, in the current order, on the channel that has media
// and whose end lies after the time.
const FCPXTrackInfo *OldFCPXGenerator::Run::trackInfoForChannel(int32_t channel,
                                                                int64_t gts) const {
    for (const FCPXTrackInfo &ti : trackInfos)
        if (ti.track->channel() == channel && ti.end_gts > ti.start_gts && ti.end_gts > gts)
            return &ti;
    return nullptr;
}

// The first track info of the audio reference track when it has sound
// inside the session, else null.
const FCPXTrackInfo *OldFCPXGenerator::Run::audioRefTrackInfo() const {
    for (const FCPXTrackInfo &ti : trackInfos) {
        if (!ti.track->audioRef()) continue;
        int64_t r = xprj_sub(ti.start_gts, startGTS), d = xprj_sub(ti.end_gts, ti.start_gts);
        if (d <= 0 || xprj_add(r, d) <= 0 || !ti.track->hasAudio()) return nullptr;
        return &ti;
    }
    return nullptr;
}

// Whether the reference's sound is to be connected to the spine item of
// frames [e, f): the item in which it begins (the first one when it began
// before the session), once.
bool OldFCPXGenerator::Run::audioRefClipBelongsTo(int64_t e, int64_t f) const {
    const FCPXTrackInfo *ti = audioRefTrackInfo();
    if (!ti || audioRefClipWritten) return false;
    int64_t r = std::max<int64_t>(xprj_sub(ti->start_gts, startGTS), 0);
    return r < us(f) && (e == 0 || r >= us(e));
}

// The sound of the reference as a clip connected to a spine item whose
// local time begins at origin (microseconds of the project); it ends with
// the sequence.
void OldFCPXGenerator::Run::writeDetachedAudioRefClipToFile(int64_t origin) {
    const FCPXTrackInfo *ti = audioRefTrackInfo();
    if (!ti) return;
    audioRefClipWritten = true;
    int64_t r = xprj_sub(ti->start_gts, startGTS), d = xprj_sub(ti->end_gts, ti->start_gts);
    int64_t end = std::min(xprj_add(r, d), us(at(endGTS)));
    // Begun before the session: connected to the first item, at its start.
    if (r < 0)
        printx(&xout,
               "              <clip lane=\"-1\" offset=\"0s\" duration=\"%lld/1000000s\" "
               "start=\"%lld/1000000s\">\n",
               end, xprj_sub(0, r));
    else
        printx(&xout,
               "              <clip lane=\"-1\" offset=\"%lld/1000000s\" "
               "duration=\"%lld/1000000s\">\n",
               xprj_sub(r, origin), xprj_sub(end, r));
    printx(&xout, "                <audio ref=\"%@\" duration=\"%lld/1000000s\"/>\n",
           ti->assetId.c_str(), d);
    printx(&xout, "              </clip>\n");
}

// Holds the place of a span that shows no clip, so that what follows stays
// at its time; the reference's sound may hang from it.
void OldFCPXGenerator::Run::writeGap(int64_t e, int64_t f) {
    if (!audioRefClipBelongsTo(e, f)) {
        printx(&xout, "          <gap name=\"Adjustment Gap\" offset=\"%v\" duration=\"%v\" />\n",
               e, f - e);
        return;
    }
    printx(&xout, "          <gap name=\"Adjustment Gap\" offset=\"%v\" duration=\"%v\">\n", e,
           f - e);
    writeDetachedAudioRefClipToFile(us(e));
    printx(&xout, "          </gap>\n");
}

// One spine item for the span from..to of a composition; returns the end.
int64_t OldFCPXGenerator::Run::writeClipToFile(int64_t from, int64_t to,
                                               const vmaker_node_def *tree) {
    from = std::clamp(from, startGTS, endGTS);
    to = std::clamp(to, startGTS, endGTS);
    int64_t e = at(from), f = at(to);
    // Shorter than a frame: no place in the sequence.
    if (f <= e) return to;
    const FCPXTrackInfo *ti = nullptr;
    if (tree && tree->vmaker && tree->vmaker->z.clazz == &vmaker_input_class)
        ti = trackInfoForChannel(vmaker_input_get_index(tree->vmaker), from);
    // A live track whose angle has no clip in the multicam shows nothing.
    if (ti && ti->track->isLive() && !writtenAngles.count(ti->track->channel())) ti = nullptr;
    if (!ti) {
        writeGap(e, f);
        return to;
    }
    const MediaTrackW &track = *ti->track;
    if (track.isLive()) {
        printx(&xout,
               "            <mc-clip ref=\"media1\" name=\"Multi Camera Clip\" offset=\"%v\" "
               "duration=\"%v\" "
               "start=\"%v\">\n",
               e, f - e, e);
        printx(&xout, "              <mc-source angleID=\"angle%d\" srcEnable=\"video\"/>\n",
               track.channel() + 1);
        // The multicam clip runs on project time.
        if (audioRefClipBelongsTo(e, f)) writeDetachedAudioRefClipToFile(0);
        printx(&xout, "            </mc-clip>\n");
        return to;
    }
    int64_t m = std::min(f, at(ti->start_gts)), o;
    if (e < m) {
        writeGap(e, m);
        e = m;
        o = 0;
    } else {
        o = m - e;
    }
    // The recording begins after the span.
    if (f <= e) return to;
    int64_t t = us(-o), v = us(f - e);
    int64_t in = xprj_add(track.startITS(), t), u = xprj_add(in, v);
    // Never past the end of the file's media, when its length is known.
    if (ti->duration > 0) u = std::min(u, xprj_sub(ti->duration, in));
    // Nothing of the file is left at the in-point.
    if (u <= 0) {
        writeGap(e, f);
        return to;
    }
    printx(&xout, "            <clip offset=\"%v\" duration=\"%v\">\n", e, f - e);
    if (track.hasVideo()) {
        printx(
            &xout,
            "              <video ref=\"%@\" duration=\"%lld/1000000s\" start=\"%lld/1000000s\">\n",
            ti->assetId.c_str(), u, in);
        // The sound plays the same media time at the same local time,
        // inside the picture's local range, which begins at the in-point.
        if (track.hasAudio())
            printx(&xout,
                   "                <audio lane=\"-1\" ref=\"%@\" offset=\"%lld/1000000s\" "
                   "duration=\"%lld/1000000s\" start=\"%lld/1000000s\"/>\n",
                   ti->assetId.c_str(), in, u, in);
        printx(&xout, "              </video>\n");
    } else {
        // A recorded sound without a picture: its audio alone.
        printx(&xout,
               "              <audio ref=\"%@\" duration=\"%lld/1000000s\" "
               "start=\"%lld/1000000s\"/>\n",
               ti->assetId.c_str(), u, in);
    }
    if (audioRefClipBelongsTo(e, f)) writeDetachedAudioRefClipToFile(us(e));
    printx(&xout, "            </clip>\n");
    return to;
}

void OldFCPXGenerator::Run::writeResources() {
    printx(&xout, "  <resources>\n");
    printx(&xout, "    <format id=\"format1\" name=\"%s\"/>\n", formatName.c_str());
    std::string mediaDir = MediaLibraryW::mediaDir();
    for (size_t p = 0; p < trackInfos.size(); p++) {
        const FCPXTrackInfo &ti = trackInfos[p];
        std::string src;
        if (ti.path) {
            src = _src(*ti.path);
        } else {
            // Where the track's movie would be, named after its angle.
            src = _src(mediaDir + "/Angle " + std::to_string(ti.track->channel() + 1) + " (Track " +
                       std::to_string(ti.trackIndex + 1) + ").mov");
        }
        printx(&xout,
               "    <asset id=\"%@\" name=\"%@\" hasAudio=\"%d\" hasVideo=\"%d\" src=\"%@\"/>\n",
               ti.assetId.c_str(), _xml(ti.name).c_str(), ti.track->hasAudio() ? 1 : 0,
               ti.track->hasVideo() ? 1 : 0, src.c_str());
    }
    writeMulticam();
    printx(&xout, "  </resources>\n");
}

void OldFCPXGenerator::Run::writeMulticam() {
    std::vector<fcpx_angle_clip> clips;
    for (const FCPXTrackInfo &ti : trackInfos) {
        const MediaTrackW &tr = *ti.track;
        if (!tr.isLive() || tr.channel() < 0) continue;
        int64_t t = at(ti.start_gts), u = at(ti.end_gts);
        // A camera whose clock ran slow spans more of the session than its
        // media lasts: the angle shows the media, never past its end.
        if (ti.duration > 0) u = std::min(u, xprj_add(t, frames(ti.duration)));
        clips.push_back({tr.channel(), t, u, tr.hasVideo(), tr.hasAudio(), ti.assetId});
    }
    writtenAngles = fcpx_write_multicam(
        &xout, clips, "          <gap name=\"Adjustment Gap\" offset=\"%v\" duration=\"%v\" />\n");
}

void OldFCPXGenerator::Run::writeLibrary() {
    printx(&xout, "  <library>\n");
    printx(&xout, "    <event name=\"%s Event\">\n", kStudioName);
    for (const FCPXTrackInfo &ti : trackInfos) {
        int64_t f = frames(ti.duration);
        bool video = ti.track->hasVideo(), audio = ti.track->hasAudio();
        // A file that could not be measured has no length to show.
        if (f <= 0 || (!video && !audio)) continue;
        std::string name = _xml(ti.name);
        printx(&xout, "      <clip name=\"%@\" duration=\"%v\">\n", name.c_str(), f);
        if (video) {
            printx(&xout, "        <video offset=\"0s\" ref=\"%@\" duration=\"%v\">\n",
                   ti.assetId.c_str(), f);
            if (audio)
                printx(&xout,
                       "          <audio lane=\"-1\" offset=\"0s\" ref=\"%@\" duration=\"%v\"/>\n",
                       ti.assetId.c_str(), f);
            printx(&xout, "        </video>\n");
        } else {
            printx(&xout, "          <audio ref=\"%@\" duration=\"%v\"/>\n", ti.assetId.c_str(), f);
        }
        printx(&xout, "      </clip>\n");
    }
    int64_t total = at(endGTS);
    if (total > 0) {
        printx(&xout, "      <mc-clip ref=\"media1\" name=\"Multi Camera Clip\" duration=\"%v\">\n",
               total);
        // The first angle that was written, in track order; none without one.
        for (const FCPXTrackInfo &ti : trackInfos) {
            if (ti.track->isLive() && writtenAngles.count(ti.track->channel())) {
                printx(&xout, "        <mc-source angleID=\"angle%d\" srcEnable=\"all\"/>\n",
                       ti.track->channel() + 1);
                break;
            }
        }
        printx(&xout, "      </mc-clip>\n");
    }
    printx(&xout, "      <project name=\"%s Project\">\n", kStudioName);
    printx(&xout, "        <sequence format=\"format1\">\n");
    printx(&xout, "          <spine>\n");
}

// The programme from the journal's switches: a span from each switch to the
// next shows the earlier switch's composition.
void OldFCPXGenerator::Run::writeSpine(MediaProjectW &project, xmlTextReader *reader) {
    vmaker_node_def *first = nullptr;
    jr_read_first_video(reader, &first);
    _tree previous(first);
    int64_t from = startGTS;
    vmaker_node_def *dest = nullptr, *tran = nullptr;
    int64_t refts = 0;
    while (jr_read_next_video_switch(reader, &dest, &tran, &refts) == 1) {
        _tree next(dest), transition(tran);
        int64_t gts = project.refts2gts(refts);
        from = std::max(from, writeClipToFile(from, gts, previous.get()));
        previous = std::move(next);
    }
    writeClipToFile(from, endGTS, previous.get());
}

void OldFCPXGenerator::Run::writeDocument(MediaProjectW &project, xmlTextReader *reader) {
    printx(&xout, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n");
    printx(&xout, "<!DOCTYPE fcpxml>\n\n");
    printx(&xout, "<fcpxml version=\"1.5\">\n");
    writeResources();
    writeLibrary();
    writeSpine(project, reader);
    printx(&xout, "          </spine>\n");
    printx(&xout, "        </sequence>\n");
    printx(&xout, "      </project>\n");
    printx(&xout, "    </event>\n");
    printx(&xout, "  </library>\n");
    printx(&xout, "</fcpxml>\n");
}

// --- the generator ---

OldFCPXGenerator::OldFCPXGenerator(MediaLibraryW &mediaLib)
    : _mediaLib(mediaLib), _run(std::make_unique<Run>()),
      _queue(pdispatch_queue_create("fcpx-generator")) {}

OldFCPXGenerator::~OldFCPXGenerator() {
    _run.reset();
    pdispatch_release(_queue);
}

std::shared_ptr<OldFCPXGenerator> OldFCPXGenerator::create(MediaLibraryW &mediaLib) {
    return std::shared_ptr<OldFCPXGenerator>(new OldFCPXGenerator(mediaLib));
}

void OldFCPXGenerator::setOutputVideoFrameRate(float rate) {
    _vfr.store(rate);
}
float OldFCPXGenerator::outputVideoFrameRate() const {
    return _vfr.load();
}
void OldFCPXGenerator::stop() {
    _cancel.store(true);
}

void OldFCPXGenerator::importInFCPX(const std::string &url) {
    // The result is not examined: without the editor nothing opens.
    (void)pworkspace_open_url_with_bundle_id(url.c_str(), kEditorBundleId);
}

std::string OldFCPXGenerator::outputPath() const {
    std::lock_guard<std::mutex> lock(_lock);
    return _outputPath;
}

struct OldFCPXGeneratorAccess {
    using Keep = std::shared_ptr<OldFCPXGenerator>;

    static void run(void *context) {
        std::unique_ptr<Keep> keep(static_cast<Keep *>(context));
        OldFCPXGenerator *g = keep->get();
        layOut(g);
        g->_finished.store(true);
        // The hand-off of this form of the export opens nothing.
        pdispatch_async_f(pdispatch_get_main_queue(), nullptr, _nothing);
    }

    static void fail(OldFCPXGenerator *g) { g->_state.store(OLD_FCPX_STATE_FAILED); }

    static void layOut(OldFCPXGenerator *g) {
        OldFCPXGenerator::Run &r = *g->_run;
        float rate = g->_vfr.load();
        const fcpx_rate *entry = fcpx_rate_of(rate);
        if (!entry || entry->frame.denom == 0) {
            pbase_log(PBASE_LOG_INFO, "fcpx", "no sequence format at %g frames a second", rate);
            return;
        }
        r.frameRatio = entry->frame;
        r.formatName = fcpx_format_name(kSequenceHeight, rate);
        cwu_media_vframe_to_us_init(&r.vfrConv, rate);

        MediaProjectW project;
        MediaProjectWError error;
        project.loadJournalFile(r.journalPath, &error);
        if (error.code != 0) {
            pbase_log(PBASE_LOG_WARNING, "fcpx", "cannot load journal %s", r.journalPath.c_str());
            return fail(g);
        }
        // Without a reference start the session has no time axis.
        r.startGTS = project.startGTS();
        if (r.startGTS == INT64_MIN) {
            CWU_ERR(CWU_ERR_BAD_FORMAT, "fcpx: journal without refstart: %s",
                    r.journalPath.c_str());
            return fail(g);
        }
        collectTracks(g, project);
        write(g, project);
    }

    static void collectTracks(OldFCPXGenerator *g, MediaProjectW &project) {
        OldFCPXGenerator::Run &r = *g->_run;
        const auto &tracks = project.tracks();
        r.trackInfos.clear();
        for (size_t i = 0; i < tracks.size(); i++) {
            FCPXTrackInfo ti;
            ti.track = tracks[i];
            ti.trackIndex = static_cast<int32_t>(i);
            r.trackInfos.push_back(std::move(ti));
        }
        // The library is main-queue state; the run's queue never runs on the
        // main thread, and nothing on the main thread waits for this queue.
        for (FCPXTrackInfo &ti : r.trackInfos) {
            std::optional<std::string> mid = ti.track->mid();
            if (!mid) continue;
            _lookup l{&g->_mediaLib, *mid, std::nullopt};
            pdispatch_sync_f(pdispatch_get_main_queue(), &l, _lookup_path);
            ti.path = std::move(l.path);
        }
        for (FCPXTrackInfo &ti : r.trackInfos) {
            if (!ti.path) continue;
            const char *ext = cwu_path_extension(ti.path->c_str());
            ti.duration = ext && cwu_strcasecmp(ext, "caf") == 0 ? _audio_duration(*ti.path)
                                                                 : _movie_duration(*ti.path);
        }
        int64_t stop = project.stopGTS();
        if (stop == INT64_MIN) {
            stop = r.startGTS;
            for (const FCPXTrackInfo &ti : r.trackInfos)
                stop = std::max(stop, project.mts2gts(xprj_add(ti.track->startMTS(), ti.duration),
                                                      ti.trackIndex));
        }
        r.endGTS = std::max(stop, r.startGTS);
        for (size_t i = 0; i < r.trackInfos.size(); i++) {
            FCPXTrackInfo &ti = r.trackInfos[i];
            int64_t mts = ti.track->startMTS();
            ti.start_gts = project.mts2gts(mts, ti.trackIndex);
            ti.end_gts = ti.duration > 0
                             ? project.mts2gts(xprj_add(mts, ti.duration), ti.trackIndex)
                             : ti.start_gts;
            if (ti.end_gts < ti.start_gts) ti.end_gts = ti.start_gts;
            // An earlier recorder of the channel gives way where this one begins.
            for (size_t j = 0; j < i; j++) {
                FCPXTrackInfo &earlier = r.trackInfos[j];
                if (earlier.track->channel() != ti.track->channel()) continue;
                if (earlier.start_gts <= ti.start_gts && earlier.end_gts > ti.start_gts)
                    earlier.end_gts = ti.start_gts;
            }
        }
        int32_t clips = 0;
        for (size_t p = 0; p < r.trackInfos.size(); p++) {
            FCPXTrackInfo &ti = r.trackInfos[p];
            const MediaTrackW &t = *ti.track;
            std::string numbers =
                std::to_string(t.channel() + 1) + " (Track " + std::to_string(p + 1) + ")";
            if (!t.hasVideo())
                ti.name = "Channel " + numbers;
            else if (t.isLive())
                ti.name = "Angle " + numbers;
            else
                ti.name = "Clip " + std::to_string(++clips);
            ti.assetId = "asset" + std::to_string(p);
        }
        std::stable_sort(r.trackInfos.begin(), r.trackInfos.end(),
                         [](const FCPXTrackInfo &a, const FCPXTrackInfo &b) {
                             return a.start_gts < b.start_gts;
                         });
    }

    static void write(OldFCPXGenerator *g, MediaProjectW &project) {
        OldFCPXGenerator::Run &r = *g->_run;
        std::string dir = MediaLibraryW::inProgressDir();
        if (dir.empty()) return fail(g);
        std::string path = dir + "/" + fcpx_journal_base_name(r.journalPath) + kOutputSuffix;
        // The spine reads the switches once more, on a reader of its own.
        _reader reader(jr_open_file(r.journalPath.c_str()));
        if (!reader) {
            CWU_ERR(CWU_ERR_IO, "fcpx: cannot read journal %s", r.journalPath.c_str());
            return fail(g);
        }
        int rc = fcpx_write_document(path, r.frameRatio, [&](xml_out *out) {
            r.xout = *out;
            r.writeDocument(project, reader.get());
            out->failed = r.xout.failed;
            r.xout.file = nullptr;
            return true;
        });
        if (rc < 0) return fail(g);
        std::lock_guard<std::mutex> lock(g->_lock);
        g->_outputPath = path;
    }
};

void OldFCPXGenerator::startWithJournal(const std::string &path) {
    CWU_ASSERT(!_started.exchange(true));
    _run->journalPath = path;
    auto *keep = new OldFCPXGeneratorAccess::Keep(shared_from_this());
    pdispatch_async_f(_queue, keep, OldFCPXGeneratorAccess::run);
}
