/*
 * Lays the clips of each channel end to end on that channel's angle, filling holes with gaps. The
 * outer loop takes the channels in order and the inner one scans the whole list for each, so clips
 * must arrive sorted by start within their channel. An angle is opened only by its first usable
 * clip, which keeps empty angles out of the document and the returned set.
 */
#include "fcpx_multicam.h"

std::set<int32_t> fcpx_write_multicam(xml_out *out, const std::vector<fcpx_angle_clip> &clips,
                                      const char *gap_line) {
    std::set<int32_t> channels, written;
    for (const fcpx_angle_clip &c : clips)
        channels.insert(c.channel);
    printx(out, "    <media id=\"media1\" name=\"Multi Camera Clip\">\n");
    printx(out, "      <multicam format=\"format1\">\n");
    for (int32_t a : channels) {
        int64_t p = 0;
        bool opened = false;
        for (const fcpx_angle_clip &k : clips) {
            if (k.channel != a) continue;
            int64_t t = k.t, u = k.u;
            // Nothing to show, or wholly inside the previous clip of the angle.
            if (u <= t || u <= p) continue;
            if (!k.video && !k.audio) continue;
            if (!opened) {
                printx(out, "        <mc-angle name=\"Angle %d\" angleID=\"angle%d\">\n", a + 1,
                       a + 1);
                opened = true;
            }
            // Frames cut from the clip's head because the angle is already filled up to p. With p
            // = 100 and a clip of 80..150, c is 20: offset 100, duration 50, start 20.
            int64_t c = 0;
            if (t > p)
                printx(out, gap_line, p, t - p);
            else
                c = p - t;
            const char *id = k.asset_id.c_str();
            printx(out, "          <clip offset=\"%v\" duration=\"%v\" start=\"%v\">\n", t + c,
                   u - t - c, c);
            if (k.video) {
                // The inner length stays the uncut u - t (70 in that example), since start counts
                // from the recording's first frame.
                printx(out, "            <video ref=\"%@\" duration=\"%v\">\n", id, u - t);
                if (k.audio)
                    printx(out, "              <audio lane=\"-1\" ref=\"%@\" duration=\"%v\"/>\n",
                           id, u - t);
                printx(out, "            </video>\n");
            } else {
                printx(out, "            <audio ref=\"%@\" duration=\"%v\"/>\n", id, u - t);
            }
            printx(out, "          </clip>\n");
            p = u;
        }
        if (opened) {
            printx(out, "        </mc-angle>\n");
            written.insert(a);
        }
    }
    printx(out, "      </multicam>\n");
    printx(out, "    </media>\n");
    printx(out, "    <effect id=\"fx-crossfade\" name=\"Cross Dissolve\" "
                "uid=\"FxPlug:4731E73A-8DAC-4113-9A30-AE85B1761265\"/>\n");
    return written;
}
