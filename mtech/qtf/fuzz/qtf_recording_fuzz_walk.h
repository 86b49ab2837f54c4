// The recording directory walk of the fuzz target, shared with the
// regression test: the input is cut at each line "--8<--" into info.json,
// metadata.json, the seg-index of the track folder "t" and the segment movie
// "t/a.mov"; the directory is opened, its metadata looked up, every track
// opened and walked, and the consumed segments purged.
#pragma once

#include "cwutil_file.h"
#include "qtf_reader_file.h"
#include "qtf_source.h"
#include "qtf_track.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qtf_fuzz {

inline void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

inline void run_recording(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size), parts[4];
    const std::string cut = "\n--8<--\n";
    for (int i = 0; i < 4; i++) {
        size_t at = i < 3 ? in.find(cut) : std::string::npos;
        parts[i] = in.substr(0, at);
        in = at == std::string::npos ? std::string() : in.substr(at + cut.size());
    }
    char tmpl[1024];
    if (cwu_get_temp_dir(tmpl, sizeof tmpl - 32) < 0) return;
    strcat(tmpl, "/qtf_recfuzz_XXXXXX");
    if (!mkdtemp(tmpl)) return;
    const std::string dir = tmpl;
    mkdir((dir + "/t").c_str(), 0700);
    write_file(dir + "/info.json", parts[0]);
    if (!parts[1].empty()) write_file(dir + "/metadata.json", parts[1]);
    write_file(dir + "/t/seg-index", parts[2]);
    write_file(dir + "/t/a.mov", parts[3]);
    qtf_reader_file *r = qtf_reader_file_create();
    if (qtf_reader_file_open(r, dir.c_str()) == 0) {
        qtf_reader_get_metadata(&r->z, "com.ambervox.media-id");
        qtf_track *t;
        for (int n = 0; n < 4 && r->z.track_get_next(&r->z, &t) == 1; n++) {
            for (int i = 0; i < (1 << 14) && t->sample_next(t) == 1; i++) {
            }
            if (t->source->purge_sample_data)
                t->source->purge_sample_data(t->source, INT64_MIN, INT64_MAX);
            cwu_obj_release(t);
        }
    }
    cwu_obj_release(r);
    unlink((dir + "/t/a.mov").c_str());
    unlink((dir + "/t/seg-index").c_str());
    unlink((dir + "/metadata.json").c_str());
    unlink((dir + "/info.json").c_str());
    rmdir((dir + "/t").c_str());
    rmdir(dir.c_str());
}

} // namespace qtf_fuzz
