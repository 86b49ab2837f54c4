// libFuzzer target of the export's timeline over a loaded journal. The first
// four bytes of an input stand for the probe (asset i takes byte i % 4: bit 0
// a picture, bit 1 sound, the rest its length in quarter seconds); the rest
// is the journal, loaded into a project from a temporary file. The timeline
// is built and sorted, every element tree, overlay chain, logo and audio
// piece walked, then the timeline cropped and shifted by amounts taken from
// the same bytes. Warnings go to the standard output, which is closed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "xprj.h"

static std::string _path;

// Adds up what an element tree shows, so that every node is visited.
static uint64_t _walk(const xprj_element *e, int depth) {
    if (!e || depth > 64) return 0;
    uint64_t sum = static_cast<uint64_t>(e->start ^ e->duration);
    if (xprj_asset *a = xprj_element_asset(e)) sum += a->index;
    if (e->z.clazz == &xprj_multiview_class) {
        const cwu_obj_list *children = reinterpret_cast<const xprj_multiview *>(e)->children;
        for (int32_t i = 0; i < children->count; i++)
            sum += _walk(static_cast<const xprj_element *>(children->items[i]), depth + 1);
    }
    for (const xprj_element *o = e->next_overlay; o; o = o->next_overlay)
        sum += _walk(o, depth + 1);
    return sum;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!freopen("/dev/null", "w", stdout)) return 0;
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/xprj-fuzz-XXXXXX";
    int fd = mkstemp(templ.data());
    if (fd >= 0) {
        close(fd);
        _path = templ;
        static std::string removed = _path;
        atexit([] { unlink(removed.c_str()); });
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || _path.empty()) return 0;
    FILE *f = fopen(_path.c_str(), "wb");
    if (!f) return 0;
    size_t written = fwrite(data + 4, 1, size - 4, f);
    fclose(f);
    if (written != size - 4) return 0;
    xprj *p = xprj_create();
    if (xprj_load_journal(p, _path.c_str()) == 0) {
        for (int32_t i = 0; i < p->assets->count; i++) {
            xprj_asset *a = static_cast<xprj_asset *>(p->assets->items[i]);
            uint8_t b = data[i % 4];
            a->has_video = b & 1;
            a->has_audio = b & 2;
            a->duration = static_cast<int64_t>(b >> 2) * 250000;
            a->width = a->height = 64;
            a->natural_width = a->natural_height = a->display_width = a->display_height = 64;
        }
        xprj_process_asset_metadata(p);
        xprj_sort_tracks(p);
        volatile uint64_t sum = static_cast<uint64_t>(p->start ^ p->duration);
        for (int32_t i = 0; i < p->elements->count; i++)
            sum = sum + _walk(static_cast<const xprj_element *>(p->elements->items[i]), 0);
        for (int32_t i = 0; i < p->logos->count; i++)
            sum = sum + _walk(static_cast<const xprj_element *>(p->logos->items[i]), 0);
        for (int32_t i = 0; i < p->tracks->count; i++) {
            const xprj_track *t = static_cast<const xprj_track *>(p->tracks->items[i]);
            sum = sum + static_cast<uint64_t>(t->start ^ t->duration ^ t->in_point);
            for (int32_t k = 0; k < t->audio_pieces->count; k++)
                sum = sum + _walk(static_cast<const xprj_element *>(t->audio_pieces->items[k]), 0);
        }
        int64_t from = static_cast<int64_t>(data[0]) * 100000,
                length = static_cast<int64_t>(data[1]) * 100000;
        xprj_crop(p, from, length);
        xprj_shift(p, static_cast<int64_t>(data[2]) * 100000 - 12800000);
    }
    cwu_obj_release(p);
    return 0;
}
