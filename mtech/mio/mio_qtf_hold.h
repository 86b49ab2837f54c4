// Holders of the container reader's objects for the media readers: a reader
// file that is closed and released, a track that is released.
#pragma once

#include "qtf_reader_file.h"
#include "qtf_track.h"

#include <memory>

struct _mio_qtf_reader_closer {
    void operator()(qtf_reader_file *r) const {
        qtf_reader_file_close(r);
        cwu_obj_release(r);
    }
};
struct _mio_qtf_track_releaser {
    void operator()(qtf_track *t) const { cwu_obj_release(t); }
};
using _mio_qtf_reader_ptr = std::unique_ptr<qtf_reader_file, _mio_qtf_reader_closer>;
using _mio_qtf_track_ptr = std::unique_ptr<qtf_track, _mio_qtf_track_releaser>;
