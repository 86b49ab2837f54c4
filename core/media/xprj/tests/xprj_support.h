// Shared by the project tests: a temporary folder, journals written from a
// body, and texts that describe a project's tracks, elements, logos and audio
// pieces so that a case compares as a few short lines.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "journal_support.h"
#include "xprj.h"

namespace xprj_test {

using journal_test::TempDir;

inline std::string journal(const std::string &body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvjrnl version=\"2.0\">\n" + body + "</qvjrnl>\n";
}

// Seconds as microseconds, in journal attributes.
inline std::string us(double seconds) { return std::to_string(std::llround(seconds * 1e6)); }

// Journal lines: a live track from a reference time, an input maker, the
// first composition, video and audio switches, an image and a logo maker.
inline std::string live(int angle, const std::string &mid, double at, const std::string &extra = "") {
    // Angles count from 1 and channels from 0: the timeline cases expect angle 1 on channel 0. The
    // extra text is pasted behind the last attribute, so it needs a leading space, as in "
    // audioref=\"yes\"".
    return "<mstart angle=\"" + std::to_string(angle) + "\" mid=\"" + mid + "\" refts=\"" + us(at) +
           "\" mts=\"0\"" + extra + "/>\n";
}
inline std::string input(int channel) {
    return "<flt name=\"input\" channel=\"" + std::to_string(channel) + "\"/>";
}
// An empty audio text leaves the whole audio element out rather than writing an empty one, so a
// case can have a composition that says nothing about sound.
inline std::string first(const std::string &video, const std::string &audio = "") {
    return "<first><video>" + video + "</video>" + (audio.empty() ? "" : "<audio>" + audio + "</audio>") +
           "</first>\n";
}
inline std::string vswitch(double at, const std::string &dest) {
    return "<switch refts=\"" + us(at) + "\"><video><dest>" + dest + "</dest></video></switch>\n";
}
// Takes ready-made input elements with their mute or gain, not the flt element that input() builds
// for the picture.
inline std::string aswitch(double at, const std::string &inputs) {
    return "<switch refts=\"" + us(at) + "\"><audio>" + inputs + "</audio></switch>\n";
}
inline std::string image(const std::string &mid) {
    return "<flt name=\"image\"><props><key>image</key><image src=\"mid:" + mid + "\"/></props></flt>";
}
// At x 0.5, y -0.25, height 0.2.
inline std::string logo(const std::string &mid, const std::string &child) {
    // The child is the composition the logo lies over. The fixed numbers show up in the expected
    // texts as logo(pic,0.5,-0.25,0.2).
    return "<flt name=\"logo\"><inputs>" + child +
           "</inputs><props><key>x</key><real>0.5</real><key>y</key><real>-0.25</real>"
           "<key>height</key><real>0.2</real><key>image</key><image src=\"mid:" +
           mid + "\"/></props></flt>";
}
// With the reference start at 0, the seconds given to live() and the switches are also the seconds
// of the finished timeline.
inline const std::string kStart = "<refstart refts=\"0\"/>\n";

// Times in seconds, trailing zeros dropped: 2500000 gives "2.5".
inline std::string sec(int64_t t) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.6f", t / 1e6);
    std::string s = buf;
    // The loop stops at the decimal point, so zeros of the whole part stay: 10000000 goes from
    // "10.000000" to "10." and then "10", and 0 becomes "0".
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// Gives a borrowed pointer, or null for a mid the project has no asset for.
inline xprj_asset *find_asset(xprj *p, const std::string &mid) {
    for (int32_t i = 0; i < p->assets->count; i++) {
        xprj_asset *a = static_cast<xprj_asset *>(p->assets->items[i]);
        if (mid == a->mid) return a;
    }
    return nullptr;
}

// Writes a kind, its details and a span of start and duration, not start and end:
// camera(a,ch0,in2)[6+8] covers 6 to 14 s. The class pointer decides which record e really is, so
// each cast must stay behind its comparison.
inline std::string describe_element(const xprj_element *e) {
    std::string span = "[" + sec(e->start) + "+" + sec(e->duration) + "]";
    const cwu_class *c = e->z.clazz;
    std::string out;
    if (c == &xprj_solid_class) {
        out = "solid" + span;
    } else if (c == &xprj_camera_class) {
        auto *k = reinterpret_cast<const xprj_camera *>(e);
        out = "camera(" + std::string(k->asset->mid) + ",ch" + std::to_string(k->channel) + ",in" +
              sec(k->in_point) + ")" + span;
    } else if (c == &xprj_clip_class) {
        auto *k = reinterpret_cast<const xprj_clip *>(e);
        out = "clip(" + std::string(k->asset->mid) + ",in" + sec(k->in_point) + ")" + span;
    } else if (c == &xprj_image_class) {
        out = "image(" + std::string(reinterpret_cast<const xprj_image *>(e)->asset->mid) + ")" + span;
    } else if (c == &xprj_logo_class) {
        auto *k = reinterpret_cast<const xprj_logo *>(e);
        char buf[96];
        snprintf(buf, sizeof buf, ",%g,%g,%g)", k->x, k->y, k->height);
        out = "logo(" + std::string(k->asset->mid) + buf + span;
    } else if (c == &xprj_multiview_class) {
        auto *k = reinterpret_cast<const xprj_multiview *>(e);
        // Children carry their own spans on the project's time scale, so they are described in
        // full: both children of a multiview at 3 s print [3+7] themselves.
        out = "multiview(";
        for (int32_t i = 0; i < k->children->count; i++)
            out += (i ? "," : "") + describe_element(static_cast<xprj_element *>(k->children->items[i]));
        out += ")" + span;
    } else {
        // A kind not listed here prints "?" so that the comparison fails instead of reading the
        // record as a wrong type.
        out = "?";
    }
    for (const xprj_element *o = e->next_overlay; o; o = o->next_overlay)
        out += " +" + describe_element(o);
    return out;
}

inline std::string describe_elements(xprj *p) {
    std::string out;
    for (int32_t i = 0; i < p->elements->count; i++)
        out += (i ? "; " : "") + describe_element(static_cast<xprj_element *>(p->elements->items[i]));
    return out;
}

// No logos give an empty text, which is what the cases without a logo expect.
inline std::string describe_logos(xprj *p) {
    std::string out;
    for (int32_t i = 0; i < p->logos->count; i++)
        out += (i ? "; " : "") + describe_element(static_cast<xprj_element *>(p->logos->items[i]));
    return out;
}

// "mid ch start+duration in" per track, in the current order.
inline std::string describe_tracks(xprj *p) {
    std::string out;
    for (int32_t i = 0; i < p->tracks->count; i++) {
        auto *t = static_cast<xprj_track *>(p->tracks->items[i]);
        out += (i ? "; " : "") + std::string(t->asset->mid) + " ch" + std::to_string(t->channel) + " " +
               sec(t->start) + "+" + sec(t->duration) + " in" + sec(t->in_point);
    }
    return out;
}

// "mid start+duration in" per audio piece of every track.
inline std::string describe_pieces(xprj *p) {
    std::string out;
    for (int32_t i = 0; i < p->tracks->count; i++) {
        auto *t = static_cast<xprj_track *>(p->tracks->items[i]);
        for (int32_t k = 0; k < t->audio_pieces->count; k++) {
            auto *c = static_cast<xprj_clip *>(t->audio_pieces->items[k]);
            // The separator depends on the text so far, not on an index: the first tracks may have
            // no pieces, and then the first piece printed belongs to a later track.
            out += (out.empty() ? "" : "; ") + std::string(c->asset->mid) + " " + sec(c->z.start) + "+" +
                   sec(c->z.duration) + " in" + sec(c->in_point);
        }
    }
    return out;
}

} // namespace xprj_test
