// libFuzzer target of the journal reader: every input is a journal, read
// once by the four switch operations over memory and once loaded into a
// media project from a file (first pass, time references, image sources and
// the switch pass). Warnings go to the standard output, which is closed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "journal_reader.h"
#include "media_project.h"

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
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/journal-fuzz-XXXXXX";
    int fd = mkstemp(templ.data());
    if (fd >= 0) {
        close(fd);
        _path = templ;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    _read_ops(reinterpret_cast<const char *>(data), size);
    if (_path.empty()) return 0;
    FILE *f = fopen(_path.c_str(), "wb");
    if (!f) return 0;
    size_t written = fwrite(data, 1, size, f);
    fclose(f);
    if (written != size) return 0;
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
