// libFuzzer target of the journal reader: every input is a journal, read
// once by the four switch operations over memory and once loaded into a
// media project from a file (first pass, time references, image sources and
// the switch pass). The file is an anonymous one in memory, named by its
// descriptor, so that no run leaves a file behind. Warnings go to the
// standard output, which is closed.
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "journal_reader.h"
#include "media_project.h"

static int _fd = -1;
static std::string _path;

static void _read_ops(const char *bytes, size_t size) {
    xmlTextReaderPtr reader = jr_open_memory(bytes, size);
    if (!reader) return;
    vmaker_node_def *tree = nullptr;
    jr_read_first_video(reader, &tree);
    jr_tree_destroy(tree);
    vmaker_node_def *dest, *tran;
    int64_t refts;
    while (jr_read_next_video_switch(reader, &dest, &tran, &refts) == 1) {
        jr_tree_destroy(dest);
        jr_tree_destroy(tran);
    }
    xmlFreeTextReader(reader);
    reader = jr_open_memory(bytes, size);
    if (!reader) return;
    jr_audio_input *list = nullptr;
    jr_read_first_audio(reader, &list);
    jr_audio_input_free(list);
    while (jr_read_next_audio_switch(reader, &list, &refts) == 1)
        jr_audio_input_free(list);
    xmlFreeTextReader(reader);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!freopen("/dev/null", "w", stdout)) return 0;
    int fd = memfd_create("journal-fuzz", MFD_CLOEXEC);
    if (fd >= 0) {
        _fd = fd;
        _path = "/proc/self/fd/" + std::to_string(fd);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    _read_ops(reinterpret_cast<const char *>(data), size);
    if (_fd < 0) return 0;
    if (ftruncate(_fd, 0) != 0) return 0;
    size_t written = 0;
    while (written < size) {
        ssize_t n = pwrite(_fd, data + written, size - written, off_t(written));
        if (n <= 0) return 0;
        written += size_t(n);
    }
    mprj *p = mprj_create();
    if (mprj_load_journal(p, _path.c_str()) == 0) {
        // The conversions over whatever tables the input made.
        for (int32_t i = 0; i < p->tracks->count; i++) {
            mprj_gts2mts(p, i, p->refstart);
            mprj_mts2gts(p, i, p->refstop);
            mprj_get_speed_ratio(p, i);
        }
        mprj_refts2gts(p, p->last_switch);
    }
    cwu_obj_release(p);
    return 0;
}
