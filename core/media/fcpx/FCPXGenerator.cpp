/*
 * Exports a session journal as an FCPXML document and opens it in the editor. startWithJournal
 * queues runStep1, which loads the project and requests the asset URLs; runStep2 then probes the
 * assets, sorts the tracks and writes the file. Resources come before the library, because writing
 * them records which assets and angles exist, and the library and spine consult those records. Run
 * holds this working state, while the results and the stop request cross threads through atomics
 * and a lock.
 */
#include "FCPXGenerator.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "FCPXTransform.h"
#include "fcpx_format.h"
#include "fcpx_multicam.h"
#include "cwutil_err.h"
#include "cwutil_escape.h"
#include "cwutil_file.h"
#include "fcpx_xml_out.h"
#include "mlib_folder.h"
#include "pbase_log.h"
#include "pdispatch.h"
#include "pworkspace.h"
#include "xprj.h"

namespace {

const char *const kEditorBundleId = "com.apple.FinalCut";
const char *const kStudioName = "Kelvoran Studio";
const int32_t kSequenceWidth = 1920;
const int32_t kSequenceHeight = 1080;

// Lets unique_ptr own strings that C helpers allocate with malloc.
struct _free_deleter {
    void operator()(void *p) const { free(p); }
};
using _text = std::unique_ptr<char, _free_deleter>;

// What an element's opening left for its connected items.
struct ElementInside {
    // A null tells the caller to write neither connected items nor a closing tag.
    const char *closing; // null when nothing was written
    int32_t next_indent;
    // An item at session frame 120 on an element starting at 100 gets offset 20 when the origin is
    // 100, as for a plain video, but 120 on a camera, whose origin is 0.
    int64_t origin; // frames against which the connected items count
};

// An unchecked cast: the caller must have compared the element's clazz first, and T must begin
// with the element.
template <class T>
const T *_as(const xprj_element *e) {
    return reinterpret_cast<const T *>(e);
}

} // namespace

// The state of one run, touched on the generator's queue only.
struct FCPXGenerator::Run {
    std::string journalPath;
    cwu_media_vframe_to_us vfrConv{};
    cwu_ratio_i64 frameRatio{1, 30};
    const char *suffix = "30";
    int32_t width = kSequenceWidth;
    int32_t height = kSequenceHeight;
    xml_out xout{nullptr, {1, 30}, false};
    // Owned by the run: created in runStep1 and released by the destructor.
    xprj *project = nullptr;
    // Sound pieces already attached to an element, so that a piece spanning several is written
    // once.
    std::unordered_set<const void *> includedAudioChunks;
    // Index of the first logo not yet handled; it only moves forward along the spine.
    int32_t includedOverlays = 0;
    std::set<int32_t> writtenAngles; // channels whose mc-angle was written
    std::vector<bool> writtenAssets;  // by asset index
    std::vector<std::pair<int64_t, int64_t>> logoFrames; // start and end frames of the logos

    ~Run() {
        if (project) cwu_obj_release(project);
    }

    // Spans are made by converting both ends and subtracting, not by converting the length. An
    // element that ends where the next begins then shares its frame, and rounding opens no gap or
    // overlap.
    int64_t frames(int64_t us) const { return cwu_media_us_to_frames(&vfrConv, us); }
    int64_t us(int64_t frames) const { return cwu_media_frames_to_us(&vfrConv, frames); }
    xprj_track *track(int32_t i) const { return static_cast<xprj_track *>(project->tracks->items[i]); }
    xprj_asset *asset(int32_t i) const { return static_cast<xprj_asset *>(project->assets->items[i]); }

    static std::string assetId(const xprj_asset *a) { return "asset" + std::to_string(a->index); }
    // Also answers false for a null asset and before writeResources has sized the list.
    bool written(const xprj_asset *a) const {
        return a && a->index >= 0 && static_cast<size_t>(a->index) < writtenAssets.size() &&
               writtenAssets[a->index];
    }

    // Names an asset after the first track that uses it, so the result depends on the track order
    // and the sort must come first. Live tracks give names like "Angle 3 (Track 5)" for channel 2
    // at index 4. Recorded ones are counted separately: after one live and one recorded track, the
    // next recorded one is "Clip 2". An asset without a track falls back to its index.
    std::string assetName(const xprj_asset *a) const {
        int32_t recorded = 0;
        for (int32_t i = 0; i < project->tracks->count; i++) {
            xprj_track *t = track(i);
            if (!t->live) recorded++;
            if (t->asset != a) continue;
            if (!t->live) return "Clip " + std::to_string(recorded);
            return std::string(t->video ? "Angle " : "Channel ") + std::to_string(t->channel + 1) +
                   " (Track " + std::to_string(i + 1) + ")";
        }
        return "Asset " + std::to_string(a->index);
    }

    std::optional<FCPXTransform> transformOf(const xprj_element *e) const {
        const cwu_class *c = e->z.clazz;
        // These two are drawn as the black generator and have no picture of their own to fit.
        if (c == &xprj_solid_class || c == &xprj_multiview_class) return std::nullopt;
        const xprj_asset *a = xprj_element_asset(e);
        if (!a) return std::nullopt;
        FCPXTransform t({a->display_width, a->display_height},
                        {static_cast<double>(width), static_cast<double>(height)});
        if (c == &xprj_logo_class) {
            t.scaleToMatchHeightWithNoMargin();
            return t;
        }
        // The last branch takes whatever is left as an image, so a new element class needs its own
        // case before this cast.
        int32_t mode = c == &xprj_camera_class  ? _as<xprj_camera>(e)->reframing_mode
                       : c == &xprj_clip_class ? _as<xprj_clip>(e)->reframing_mode
                                               : _as<xprj_image>(e)->reframing_mode;
        if (mode == XPRJ_REFRAME_STRETCH)
            t.stretchToFill();
        else if (mode == XPRJ_REFRAME_FILL)
            t.scaleToFill();
        else if (mode == XPRJ_REFRAME_FIT)
            t.scaleToFit();
        return t;
    }

    // Places input i of n in a row of equal pictures, each 1/n of the frame's size and centred
    // vertically. x runs from -aspect to +aspect across the frame: at 16:9 with n = 4 the centres
    // are about -1.33, -0.44, 0.44 and 1.33, one picture width apart. n must not be 0.
    cwu_m3f64 stripTransform(int32_t i, int32_t n) const {
        float aspect = static_cast<float>(width) / static_cast<float>(height);
        double x = aspect * ((2.0 * i + 1) / n - 1);
        return {{1.0 / n, 0, 0, 0, 1.0 / n, 0, x, 0, 1}};
    }

    ElementInside openElement(const xprj_element *e, int32_t A, int64_t o, int32_t lane,
                              const cwu_m3f64 &m);
    std::vector<xprj_clip *> detachedAudioClips(int64_t C, int64_t D);
    int32_t detachedOverlays(int64_t C, int64_t D);
    void writeDocument(const std::string &journalName, const std::string &date);
    void writeResources();
    void writeMulticam();
    void writeLibrary(const std::string &journalName, const std::string &date);
    void writeSpine();
};

// Writes an element's opening tag and inner content but leaves it open, so that the caller can
// nest connected items before writing the returned closing tag. A is the indent, o the frame that
// offsets count from, and m the placement within the frame. Multiviews call it again for their
// children.
ElementInside FCPXGenerator::Run::openElement(const xprj_element *e, int32_t A, int64_t o, int32_t lane,
                                              const cwu_m3f64 &m) {
    int64_t t = frames(e->start), u = frames(e->start + e->duration);
    // A span shorter than one frame has no place in the sequence.
    if (u <= t) return {nullptr, A + 1, t};
    std::optional<FCPXTransform> tr = transformOf(e);
    if (tr) tr->setTransform(m);
    auto adjustments = [&] {
        if (tr) tr->printFCPXMLAdjustments(&xout, A + 1);
    };
    const cwu_class *c = e->z.clazz;
    // A camera whose angle has no clip in the multicam (its track was
    // shorter than a frame, or hidden by the clip before it) shows black.
    if (c == &xprj_camera_class && !writtenAngles.count(_as<xprj_camera>(e)->channel)) c = &xprj_solid_class;
    // A recording whose media ends before the span has nothing to show.
    if (c == &xprj_clip_class) {
        // A negative in-point counts as 0. Media of 5 s with an in-point at 6 s leaves -1 s, so
        // black is shown; past this test the clip branch can rely on a positive rest.
        const xprj_clip *cl = _as<xprj_clip>(e);
        if (cl->asset->duration - std::max<int64_t>(cl->in_point, 0) <= 0) c = &xprj_solid_class;
    }
    // Must follow both substitutions above, which reach this branch by changing c.
    if (c == &xprj_solid_class) {
        printx(&xout, "%i<video lane=\"%d\" ref=\"black-asset\" offset=\"%v\" duration=\"%v\">\n", A, lane,
               t - o, u - t);
        return {"</video>", A + 1, t};
    }
    if (c == &xprj_image_class) {
        const xprj_asset *a = _as<xprj_image>(e)->asset;
        printx(&xout, "%i<video lane=\"%d\" ref=\"%@\" offset=\"%v\" duration=\"%v\">\n", A, lane,
               assetId(a).c_str(), t - o, u - t);
        adjustments();
        return {"</video>", A + 1, t};
    }
    if (c == &xprj_clip_class) {
        const xprj_clip *cl = _as<xprj_clip>(e);
        const xprj_asset *a = cl->asset;
        std::string id = assetId(a);
        // With 10 s of media and an in-point at 4 s, rest is 6 s. The outer clip is measured in
        // whole frames, but the in-point and the sound keep microseconds, so rounding does not
        // shift the media.
        int64_t in = cl->in_point < 0 ? 0 : cl->in_point;
        // The media from the in-point on: what the asset still holds there.
        int64_t rest = a->duration - in;
        printx(&xout, "%i<clip lane=\"%d\" offset=\"%v\" duration=\"%v\">\n", A, lane, t - o, u - t);
        if (a->has_video) {
            adjustments();
            // The picture's length is kept to at least one frame, since a short rest may round to
            // 0.
            printx(&xout, "%i  <video ref=\"%@\" duration=\"%v\" start=\"%lld/1000000s\">\n", A,
                   id.c_str(), std::max<int64_t>(frames(rest), 1), in);
            // The sound plays the same media time at the same local time,
            // inside the picture's local range, which begins at the in-point.
            if (a->has_audio)
                printx(&xout,
                       "%i    <audio lane=\"-1\" ref=\"%@\" offset=\"%lld/1000000s\" "
                       "duration=\"%lld/1000000s\" "
                       "start=\"%lld/1000000s\"/>\n",
                       A, id.c_str(), in, rest, in);
            printx(&xout, "%i  </video>\n", A);
        } else {
            // A recorded sound without a picture: its audio alone.
            printx(&xout,
                   "%i  <audio ref=\"%@\" duration=\"%lld/1000000s\" start=\"%lld/1000000s\"/>\n",
                   A, id.c_str(), rest, in);
        }
        return {"</clip>", A + 1, t};
    }
    if (c == &xprj_camera_class) {
        const xprj_camera *cam = _as<xprj_camera>(e);
        // The multicam runs on session time, so the clip starts inside it at the same frame t at
        // which it lies in the sequence. Its local time is thus session time, which is why the
        // returned origin is 0.
        printx(&xout,
               "%i<mc-clip lane=\"%d\" ref=\"media1\" name=\"Multi Camera Clip\" offset=\"%v\" "
               "duration=\"%v\" start=\"%v\">\n",
               A, lane, t - o, u - t, t);
        printx(&xout, "%i  <mc-source angleID=\"angle%d\" srcEnable=\"video\">\n", A, cam->channel + 1);
        adjustments();
        printx(&xout, "%i  </mc-source>\n", A);
        return {"</mc-clip>", A + 1, 0};
    }
    if (c == &xprj_multiview_class) {
        const cwu_obj_list *children = _as<xprj_multiview>(e)->children;
        int32_t n = children->count;
        printx(&xout, "%i<video lane=\"%d\" ref=\"black-asset\" offset=\"%v\" duration=\"%v\">\n", A, lane,
               t - o, u - t);
        for (int32_t i = 0; i < n; i++) {
            const xprj_element *child = static_cast<const xprj_element *>(children->items[i]);
            // Children count from the parent's start t and stack on lanes 1 to n. Nothing is
            // attached to a child, so it is closed at once.
            ElementInside in = openElement(child, A + 1, t, i + 1, stripTransform(i, n));
            if (in.closing) printx(&xout, "%i%s\n", A + 1, in.closing);
        }
        return {"</video>", A + 1, t};
    }
    CWU_ASSERT(false);
    return {nullptr, A + 1, t};
}

// Collects the live tracks' sound pieces that overlap C to D and were not handed out before. A
// piece from 4 s to 12 s goes to an element covering 0 to 5 s and is not repeated for the next
// one.
std::vector<xprj_clip *> FCPXGenerator::Run::detachedAudioClips(int64_t C, int64_t D) {
    std::vector<xprj_clip *> out;
    if (C >= D) return out;
    for (int32_t i = 0; i < project->tracks->count; i++) {
        xprj_track *t = track(i);
        if (!t->live) continue;
        for (int32_t k = 0; k < t->audio_pieces->count; k++) {
            xprj_clip *p = static_cast<xprj_clip *>(t->audio_pieces->items[k]);
            // The insert must stay last: it marks the piece as used, which may happen only once
            // the overlap is certain. Spans that merely touch do not overlap.
            if (p->z.start < D && C < p->z.start + p->z.duration && includedAudioChunks.insert(p).second)
                out.push_back(p);
        }
    }
    return out;
}

// Gives the highest index of a logo that shares a frame with the span, or -1. The caller also
// writes the unhandled logos below that index, whether or not they overlap this element.
int32_t FCPXGenerator::Run::detachedOverlays(int64_t C, int64_t D) {
    if (C >= D || project->logos->count == 0) return -1;
    // The logos' frames, once per document rather than once per element.
    if (logoFrames.size() != static_cast<size_t>(project->logos->count)) {
        // The cache is refilled only when the count differs, so the logos must not change once
        // writing has begun.
        logoFrames.clear();
        for (int32_t k = 0; k < project->logos->count; k++) {
            const xprj_logo *l = static_cast<const xprj_logo *>(project->logos->items[k]);
            logoFrames.push_back({frames(l->z.start), frames(l->z.start + l->z.duration)});
        }
    }
    const int64_t c = frames(C), d = frames(D);
    for (int32_t k = project->logos->count - 1; k >= 0; k--)
        if (logoFrames[k].first < d && c < logoFrames[k].second) return k;
    return -1;
}

void FCPXGenerator::Run::writeResources() {
    printx(&xout, "  <resources>\n");
    printx(&xout,
           "    <effect id=\"black-asset\" name=\"Black\" "
           "uid=\".../Generators.localized/Solids.localized/Custom.localized/Custom.motn\"/>\n");
    printx(&xout, "    <format id=\"format1\" name=\"FFVideoFormat%dp%s\"/>\n", height, suffix);
    for (int32_t i = 0; i < project->assets->count; i++) {
        const xprj_asset *a = asset(i);
        if (!a->has_video) continue;
        double ph = 1, pv = 1;
        // An unknown size keeps the ratio at 1:1 and avoids a division by zero.
        if (a->width > 0 && a->height > 0) {
            ph = a->natural_width / a->width;
            pv = a->natural_height / a->height;
        }
        if (ph != 1 || pv != 1) {
            // Scaling both by the same factor leaves the pixel aspect ratio unchanged.
            ph *= 1000;
            pv *= 1000;
        }
        std::string fid = "asset-format" + std::to_string(a->index);
        printx(&xout, "    <format id=\"%@\" width=\"%d\" height=\"%d\" paspH=\"%g\" paspV=\"%g\"/>\n",
               fid.c_str(), a->width, a->height, ph, pv);
    }
    // Flags are set by list position but read through a->index, so an asset's index must equal its
    // position.
    writtenAssets.assign(project->assets->count, false);
    for (int32_t i = 0; i < project->assets->count; i++) {
        const xprj_asset *a = asset(i);
        if (!a->has_video && !a->has_audio) continue;
        _text url(url_holder_resolved_url(a->holder));
        // An asset without a URL keeps its false flag, so the library gets no clip for it and the
        // multicam uses neither its picture nor its sound.
        if (!url) continue;
        // File URLs may hold "&" and other characters of XML's own.
        _text src(cwu_xml_text_enc_a(url.get()));
        std::string id = assetId(a), name = assetName(a);
        if (a->has_video) {
            std::string fid = "asset-format" + std::to_string(a->index);
            printx(&xout,
                   "    <asset id=\"%@\" name=\"%@\" hasAudio=\"%d\" hasVideo=\"%d\" duration=\"%lld/1000000s\" "
                   "src=\"%s\" format=\"%@\"/>\n",
                   id.c_str(), name.c_str(), a->has_audio ? 1 : 0, 1, a->duration, src.get(), fid.c_str());
        } else {
            printx(&xout,
                   "    <asset id=\"%@\" name=\"%@\" hasAudio=\"%d\" hasVideo=\"%d\" duration=\"%lld/1000000s\" "
                   "src=\"%s\"/>\n",
                   id.c_str(), name.c_str(), 1, 0, a->duration, src.get());
        }
        writtenAssets[i] = true;
    }
    // Has to come after the asset loop, as it reads the flags set there.
    writeMulticam();
    printx(&xout, "  </resources>\n");
}

void FCPXGenerator::Run::writeMulticam() {
    std::vector<fcpx_angle_clip> clips;
    for (int32_t i = 0; i < project->tracks->count; i++) {
        const xprj_track *tr = track(i);
        if (!tr->live || tr->channel < 0) continue;
        bool video = tr->video && tr->asset->has_video && written(tr->asset);
        bool audio = tr->audio && tr->asset->has_audio && written(tr->asset);
        int64_t t = frames(tr->start), u = frames(tr->start + tr->duration);
        // A camera whose clock ran slow spans more of the session than its
        // media lasts: the angle shows the media, never past its end.
        if (tr->asset->duration > 0) u = std::min(u, t + frames(tr->asset->duration));
        clips.push_back({tr->channel, t, u, video, audio, assetId(tr->asset)});
    }
    // The returned channels decide later which cameras become mc-clips and which are shown as
    // black.
    writtenAngles = fcpx_write_multicam(
        &xout, clips, "          <gap name=\"Adjustment Gap\" offset=\"%v\" duration=\"%v\"/>\n");
}

void FCPXGenerator::Run::writeLibrary(const std::string &journalName, const std::string &date) {
    printx(&xout, "  <library>\n");
    // The journal's name is free text and may hold characters that XML reserves.
    _text name(cwu_xml_text_enc_a(journalName.c_str()));
    printx(&xout, "    <event name=\"%s - %s - %s\">\n", kStudioName, name.get(), date.c_str());
    for (int32_t i = 0; i < project->assets->count; i++) {
        const xprj_asset *a = asset(i);
        if (!written(a)) continue;
        int64_t f = frames(a->duration);
        // A still image has no length of its own to show in the browser.
        if (f <= 0) continue;
        std::string id = assetId(a), nm = assetName(a);
        printx(&xout, "      <clip name=\"%@\" duration=\"%v\">\n", nm.c_str(), f);
        if (a->has_video) {
            printx(&xout, "        <video offset=\"0s\" ref=\"%@\" duration=\"%v\">\n", id.c_str(), f);
            if (a->has_audio)
                printx(&xout, "          <audio lane=\"-1\" offset=\"0s\" ref=\"%@\" duration=\"%v\"/>\n",
                       id.c_str(), f);
            printx(&xout, "        </video>\n");
        } else {
            printx(&xout, "          <audio ref=\"%@\" duration=\"%v\"/>\n", id.c_str(), f);
        }
        printx(&xout, "      </clip>\n");
    }
    int64_t total = frames(project->duration);
    if (total > 0) {
        printx(&xout, "      <mc-clip ref=\"media1\" name=\"Multi Camera Clip\" duration=\"%v\">\n", total);
        // The first angle that was written, in track order; none without one.
        for (int32_t i = 0; i < project->tracks->count; i++) {
            const xprj_track *t = track(i);
            if (t->live && writtenAngles.count(t->channel)) {
                printx(&xout, "        <mc-source angleID=\"angle%d\" srcEnable=\"all\"/>\n", t->channel + 1);
                break;
            }
        }
        printx(&xout, "      </mc-clip>\n");
    }
    printx(&xout, "      <project name=\"%s Project\">\n", kStudioName);
    printx(&xout, "        <sequence format=\"format1\">\n");
    printx(&xout, "          <spine>\n");
    writeSpine();
    printx(&xout, "          </spine>\n");
    printx(&xout, "        </sequence>\n");
    printx(&xout, "      </project>\n");
    printx(&xout, "    </event>\n");
    printx(&xout, "  </library>\n");
}

void FCPXGenerator::Run::writeSpine() {
    // First lane for logos, above every multiview's children: with at most four children, on lanes
    // 1 to 4, logo k goes to lane 5 + k. Without multiviews it is lane 1 + k.
    int32_t b = 1;
    for (int32_t i = 0; i < project->elements->count; i++) {
        const xprj_element *e = static_cast<const xprj_element *>(project->elements->items[i]);
        if (e->z.clazz == &xprj_multiview_class)
            b = std::max(b, 1 + _as<xprj_multiview>(e)->children->count);
    }
    // The sequence ends with its last element, on a frame.
    int64_t sequenceEnd = 0;
    for (int32_t i = 0; i < project->elements->count; i++) {
        const xprj_element *e = static_cast<const xprj_element *>(project->elements->items[i]);
        sequenceEnd = std::max(sequenceEnd, us(frames(e->start + e->duration)));
    }
    for (int32_t i = 0; i < project->elements->count; i++) {
        const xprj_element *e = static_cast<const xprj_element *>(project->elements->items[i]);
        // Spine elements sit on lane 0 and count from the start of the session.
        ElementInside in = openElement(e, 6, 0, 0, cwu_m3f64_identity());
        if (!in.closing) continue;
        int64_t t = frames(e->start), u = frames(e->start + e->duration);
        // Taken back from whole frames, so that sounds and logos are matched against the span
        // actually written rather than the journal's exact times.
        int64_t C = us(t), D = us(u);
        int64_t originUs = us(in.origin);
        for (xprj_clip *p : detachedAudioClips(C, D)) {
            std::string id = assetId(p->asset);
            // A piece ends with the sequence, and its sound takes what the
            // asset holds from the piece's in-point on.
            int64_t length = std::min(p->z.duration, sequenceEnd - p->z.start);
            int64_t rest = p->asset->duration - p->in_point;
            if (length <= 0 || rest <= 0) continue;
            printx(&xout,
                   "              <clip lane=\"-1\" offset=\"%lld/1000000s\" "
                   "duration=\"%lld/1000000s\">\n",
                   p->z.start - originUs, length);
            printx(&xout,
                   "                <audio ref=\"%@\" offset=\"0s\" duration=\"%lld/1000000s\" "
                   "start=\"%lld/1000000s\"/>\n",
                   id.c_str(), rest, p->in_point);
            printx(&xout, "              </clip>\n");
        }
        int32_t j = detachedOverlays(C, D);
        // Each logo is attached to one element and keeps its full length there, even if it
        // outlasts that element.
        for (int32_t k = includedOverlays; k <= j; k++) {
            const xprj_logo *l = static_cast<const xprj_logo *>(project->logos->items[k]);
            std::optional<FCPXTransform> tr = transformOf(&l->z);
            double h = l->height;
            // Logo positions are scaled from the frame's width to units of its height: x = 0.5
            // becomes about 0.89 at 16:9.
            double x = l->x * (static_cast<double>(kSequenceWidth) / kSequenceHeight);
            if (tr) tr->setTransform({{h, 0, 0, 0, h, 0, x, l->y, 1}});
            int64_t ls = frames(l->z.start), le = frames(l->z.start + l->z.duration);
            if (le <= ls) continue;
            printx(&xout, "              <video lane=\"%d\" ref=\"%@\" offset=\"%v\" duration=\"%v\">\n", b + k,
                   assetId(l->asset).c_str(), ls - in.origin, le - ls);
            if (tr) tr->printFCPXMLAdjustments(&xout, 8);
            printx(&xout, "              </video>\n");
        }
        // Also passes logos skipped for being shorter than a frame. When j is -1 the index stays
        // as it is.
        if (j >= includedOverlays) includedOverlays = j + 1;
        // The closing tag comes last because the sounds and logos above must be nested inside the
        // element.
        printx(&xout, "            %s\n", in.closing);
    }
}

void FCPXGenerator::Run::writeDocument(const std::string &journalName, const std::string &date) {
    printx(&xout, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n");
    printx(&xout, "<!DOCTYPE fcpxml>\n\n");
    printx(&xout, "<fcpxml version=\"1.5\">\n");
    writeResources();
    writeLibrary(journalName, date);
    printx(&xout, "</fcpxml>\n");
}

// --- the generator ---

FCPXGenerator::FCPXGenerator() : _run(std::make_unique<Run>()), _queue(pdispatch_queue_create("fcpx-generator")) {}

FCPXGenerator::~FCPXGenerator() {
    _run.reset();
    pdispatch_release(_queue);
}

// startWithJournal calls shared_from_this, which needs an object already owned by a shared_ptr.
std::shared_ptr<FCPXGenerator> FCPXGenerator::create() {
    return std::shared_ptr<FCPXGenerator>(new FCPXGenerator());
}

// Read when the queued run begins; a later change does not affect that run.
void FCPXGenerator::setOutputVideoFrameRate(float rate) { _vfr.store(rate); }
float FCPXGenerator::outputVideoFrameRate() const { return _vfr.load(); }
// Only raises a flag, which runStep2 checks before and after writing. A stop during the write lets
// the document be completed, but its path is not published and it is not opened.
void FCPXGenerator::stop() { _cancel.store(true); }
bool FCPXGenerator::isFinished() const { return _finished.load(); }

std::string FCPXGenerator::outputPath() const {
    std::lock_guard<std::mutex> lock(_lock);
    return _outputPath;
}

// Finds the first track of the channel that ends after the time. Its start is not tested: with
// tracks at 0 to 10 s and 20 to 30 s, a time of 15 s gives the second.
const xprj_track *FCPXGenerator::trackForChannel(int32_t channel, int64_t time) const {
    const xprj *p = _run->project;
    if (!p) return nullptr;
    for (int32_t i = 0; i < p->tracks->count; i++) {
        const xprj_track *t = _run->track(i);
        if (t->channel == channel && t->start + t->duration > time) return t;
    }
    return nullptr;
}

void FCPXGenerator::writeDetachedAudioRefClipToFile(xml_out *out) const {
    const Run &r = *_run;
    if (!r.project) return;
    const xprj_track *ref = nullptr;
    for (int32_t i = 0; i < r.project->tracks->count && !ref; i++)
        if (r.track(i)->audio_ref) ref = r.track(i);
    if (!ref || !ref->asset->has_audio || !r.written(ref->asset)) return;
    int64_t s = ref->start, d = ref->duration;
    // The sound is cut at the end of the project; a track wholly outside it writes nothing.
    int64_t end = std::min(s + d, r.project->duration);
    if (d <= 0 || end <= 0 || s >= end) return;
    // A track that began before the session is entered partway: with s = -2 s and d = 10 s in a
    // longer project, the clip has offset 0, duration 8 s and start 2 s.
    if (s >= 0)
        printx(out,
               "              <clip lane=\"-1\" offset=\"%lld/1000000s\" "
               "duration=\"%lld/1000000s\">\n",
               s, end - s);
    else
        printx(out,
               "              <clip lane=\"-1\" offset=\"0s\" duration=\"%lld/1000000s\" "
               "start=\"%lld/1000000s\">\n",
               end, -s);
    printx(out, "                <audio ref=\"%@\" duration=\"%lld/1000000s\"/>\n",
           Run::assetId(ref->asset).c_str(), d);
    printx(out, "              </clip>\n");
}

// The run's steps, with the generator kept alive by the task that runs them.
struct FCPXGeneratorAccess {
    using Keep = std::shared_ptr<FCPXGenerator>;

    static void runStep1(void *context) {
        // Takes over the heap-held shared_ptr, so each early return gives up the task's hold on
        // the generator.
        std::unique_ptr<Keep> keep(static_cast<Keep *>(context));
        FCPXGenerator *g = keep->get();
        FCPXGenerator::Run &r = *g->_run;
        const fcpx_rate *rate = fcpx_rate_of(g->_vfr.load());
        if (!rate || rate->frame.denom == 0) {
            pbase_log(PBASE_LOG_INFO, "fcpx", "no sequence format at %g frames a second", g->_vfr.load());
            return finish(g);
        }
        r.frameRatio = rate->frame;
        r.suffix = rate->suffix;
        cwu_media_vframe_to_us_init(&r.vfrConv, rate->rate);
        CWU_ASSERT(!r.project);
        r.project = xprj_create();
        if (xprj_load_journal(r.project, r.journalPath.c_str()) < 0) {
            pbase_log(PBASE_LOG_WARNING, "fcpx", "cannot load journal %s", r.journalPath.c_str());
            return finish(g);
        }
        // Without a reference start the session has no time axis to lay the
        // tracks on.
        if (r.project->media_project->refstart == INT64_MIN) {
            CWU_ERR(CWU_ERR_BAD_FORMAT, "fcpx: journal without refstart: %s", r.journalPath.c_str());
            pbase_log(PBASE_LOG_WARNING, "fcpx", "journal without refstart: %s", r.journalPath.c_str());
            return finish(g);
        }
        // Ownership of keep passes on to runStep2 here, so g must not be used after this call.
        xprj_resolve_asset_urls(r.project, url_resolver_get_default(), g->_queue, keep.release(), runStep2);
    }

    static void runStep2(void *context) {
        std::unique_ptr<Keep> keep(static_cast<Keep *>(context));
        FCPXGenerator *g = keep->get();
        FCPXGenerator::Run &r = *g->_run;
        // Probing needs the URLs resolved in the step before, and the sort must precede write,
        // whose asset names and angle choice follow the track order.
        xprj_probe_assets(r.project);
        xprj_process_asset_metadata(r.project);
        xprj_sort_tracks(r.project);
        if (g->_cancel.load()) return finish(g);
        std::string path = write(g);
        if (path.empty() || g->_cancel.load()) return finish(g);
        {
            std::lock_guard<std::mutex> lock(g->_lock);
            g->_outputPath = path;
        }
        // The string is handed to importInFCPX, which frees it, so the import does not need the
        // generator to stay alive.
        char *url = cwu_apl_path_to_file_url(path.c_str());
        if (url) pdispatch_async_f(pdispatch_get_main_queue(), url, importInFCPX);
        // Set after the path is stored, so a caller that sees isFinished can read outputPath.
        // Failed and stopped runs finish too, with the path left unset.
        finish(g);
    }

    // Writes the document into a temporary file beside its place and renames
    // it into place once it is complete, so that two exports of one journal
    // never mix their bytes and a failed write leaves no document behind.
    // The document's path, or empty.
    static std::string write(FCPXGenerator *g) {
        FCPXGenerator::Run &r = *g->_run;
        std::string journalName = fcpx_journal_base_name(r.journalPath);
        char dir[PATH_MAX];
        if (mlib_in_progress_dir(dir, sizeof dir) < 0) return std::string();
        std::string path = std::string(dir) + "/" + journalName + ".fcpxml";
        r.width = kSequenceWidth;
        r.height = kSequenceHeight;
        int rc = fcpx_write_document(path, r.frameRatio, [&](xml_out *out) {
            // The run prints through its own copy of the writer, so the failed flag has to be
            // carried back for the caller to notice a write error. The file pointer is cleared
            // because it belongs to the caller and must not be used after this callback.
            r.xout = *out;
            r.writeDocument(journalName, date());
            out->failed = r.xout.failed;
            r.xout.file = nullptr;
            return true;
        });
        return rc < 0 ? std::string() : path;
    }

    static std::string date() {
        time_t now = time(nullptr);
        struct tm tm;
        char buf[64];
        if (!localtime_r(&now, &tm) || !strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm)) return "";
        return buf;
    }

    static void importInFCPX(void *context) {
        _text url(static_cast<char *>(context));
        (void)pworkspace_open_url_with_bundle_id(url.get(), kEditorBundleId);
    }

    static void finish(FCPXGenerator *g) { g->_finished.store(true); }
};

void FCPXGenerator::startWithJournal(const std::string &path) {
    CWU_ASSERT(!_started.exchange(true));
    _run->journalPath = path;
    // The heap copy keeps the generator alive until the task runs, even if the caller drops its
    // own pointer. The journal path is stored before queuing, so runStep1 finds it set.
    auto *keep = new FCPXGeneratorAccess::Keep(shared_from_this());
    pdispatch_async_f(_queue, keep, FCPXGeneratorAccess::runStep1);
}
