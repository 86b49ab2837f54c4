// The container reader's part of the fuzz target, shared with the
// regression test: the input is opened as a movie file, first while it is
// being written (its first half, growing) and then whole; the metadata and
// XMP lookups run, and every track is opened and walked (bounded: a common
// sample size lets a tiny table describe two billion samples).
#pragma once

#include "cwutil_file.h"
#include "qtf_reader_file.h"
#include "qtf_track.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace qtf_fuzz {

inline void read_movie(const char *path, bool growing) {
    qtf_reader_file *r = qtf_reader_file_create();
    qtf_reader_file_set_growing(r, growing);
    if (qtf_reader_file_open(r, path) == 0) {
        qtf_reader_get_metadata(&r->z, "com.ambervox.media-id");
        qtf_reader_get_xmp(&r->z);
        for (int pass = 0; pass < 2; pass++) {
            qtf_track *t;
            for (int n = 0; n < 8 && r->z.track_get_next(&r->z, &t) == 1; n++) {
                for (int i = 0; i < (1 << 16) && t->sample_next(t) == 1; i++) {
                }
                t->close(t);
                t->sample_next(t);
                cwu_obj_release(t);
            }
            r->z.track_rewind(&r->z);
        }
        qtf_reader_file_close(r);
    }
    cwu_obj_release(r);
}

inline void run_reader(const uint8_t *data, size_t size) {
    char path[1024];
    if (cwu_get_temp_dir(path, sizeof path - 32) < 0) return;
    strcat(path, "/qtf_fuzz_XXXXXX");
    int fd = mkstemp(path);
    if (fd < 0) return;
    const size_t cut = size / 2;
    bool ok = write(fd, data, cut) == static_cast<ssize_t>(cut);
    if (ok) read_movie(path, true);
    ok = ok && write(fd, data + cut, size - cut) == static_cast<ssize_t>(size - cut);
    if (ok) read_movie(path, false);
    close(fd);
    unlink(path);
}

} // namespace qtf_fuzz
