// The multicam clip of the resources, shared by the FCPXML generators: each
// recorder of a live channel becomes a clip of its channel's angle, with a
// gap before it where the angle shows nothing.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fcpx_xml_out.h"

struct fcpx_angle_clip {
    int32_t channel; // the angle is channel + 1
    int64_t t;       // first frame in the multicam
    int64_t u;       // end frame
    bool video;      // what the recording shows
    bool audio;
    std::string asset_id;
};

// Writes the multicam media "media1" in format "format1" with one mc-angle
// a channel, in ascending channel order, holding the
// clips of that channel in their order; a clip that is empty, has neither
// picture nor sound, or lies wholly inside the clip before it is left out,
// and one that overlaps it begins where the earlier one ends. The gap line
// is a printx format with the gap's offset and duration (%v, %v). Only the
// channels that occur are visited, so a large channel number costs nothing.
// The cross dissolve effect the documents close their resources with
// follows it. Returns the channels whose angle was written.
std::set<int32_t> fcpx_write_multicam(xml_out *out, const std::vector<fcpx_angle_clip> &clips,
                                      const char *gap_line);
