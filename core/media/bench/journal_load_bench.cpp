// Loading a long session journal into a media project, beside a bare pass
// of libxml2's text reader over the same file in the same run.
//
//   journal_load_bench [SWITCHES] [ROUNDS]     (defaults 10000 switches, 9 rounds)
//
// The synthetic journal is a 3-hour session with 8 camera angles: a switch
// about every second (cuts, crossfades, multiviews of four inputs with
// properties, a logo over a camera), the 8 audio inputs at every switch and
// a time reference for every angle every 10 seconds. Prints the median time
// of each and their ratio (load / bare pass).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <libxml/xmlreader.h>

#include "cwutil_libxml2.h"
#include "media_project.h"

static double _now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper of the two middle
// values; the vector must not be empty, which main ensures by refusing rounds below 1.
static double _median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static const int _angles = 8;
// The LL suffix makes the product 64-bit: 10,800,000,000 does not fit a 32-bit int.
static const int64_t _session_us = 3LL * 3600 * 1000000;

static void _input(std::string &out, const char *indent, int channel) {
    out += indent;
    out += "<flt name=\"input\" channel=\"" + std::to_string(channel) + "\"/>\n";
}

// Builds the whole text in memory, with the same result for the same count, so runs can be
// compared. Angles are numbered from 1 in mstart and m2ref, while input channels count from 0.
static std::string _journal(int switches) {
    std::string j = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvjrnl version=\"2.0\">\n";
    j += "\t<meta>\n\t\t<ctime format=\"unix\" value=\"1700000000\"/>\n\t\t<gid value=\"bench\"/>\n\t</meta>\n";
    const int64_t refstart = 1700000000LL * 1000000;
    j += "\t<refstart refts=\"" + std::to_string(refstart) + "\"/>\n";
    for (int a = 1; a <= _angles; a++)
        j += "\t<mstart angle=\"" + std::to_string(a) + "\" hostname=\"cam" + std::to_string(a) +
             ".local\" srcname=\"Camera " + std::to_string(a) + "\" mid=\"mid-" + std::to_string(a) +
             "\" mts=\"" + std::to_string(a * 1000) + "\" live=\"yes\" audio=\"yes\" video=\"yes\"" +
             (a == 1 ? " audioref=\"yes\"" : "") + "/>\n";
    j += "\t<first>\n\t\t<video>\n";
    _input(j, "\t\t\t", 0);
    j += "\t\t</video>\n\t</first>\n";
    // With 10000 switches a step is 1,080,000 us and the last switch falls exactly on refstop. For
    // counts that do not divide the session the last one comes slightly earlier.
    const int64_t step = _session_us / switches;
    const int64_t tref_every = 10000000;
    int64_t next_tref = 0;
    for (int s = 0; s < switches; s++) {
        int64_t t = (s + 1) * step;
        // Catches up with all time references due by this switch, so they stand before it in the
        // file. The first switch brings the one at 0; with the default step the one at 10 s comes
        // before the tenth switch, at 10.8 s. With few switches several are written in a row.
        while (next_tref <= t) {
            int64_t refts = refstart + next_tref;
            j += "\t<tref refts=\"" + std::to_string(refts) + "\">\n";
            for (int a = 1; a <= _angles; a++) {
                int64_t mts = a * 1000 + next_tref + next_tref / 20000; // 50 ppm fast
                // The difference is near 1.7e15 and does not fit the i32 format, so the casts keep
                // its low 32 bits and read them as signed. Going through unsigned types makes the
                // wrap explicit. Only the drift changes the value: it falls by 500 from one
                // reference to the next.
                j += "\t\t<m2ref angle=\"" + std::to_string(a) + "\" format=\"i32\" value=\"" +
                     std::to_string(int32_t(uint32_t(uint64_t(refts - mts)))) + "\"/>\n";
            }
            j += "\t</tref>\n";
            next_tref += tref_every;
        }
        j += "\t<switch refts=\"" + std::to_string(refstart + t) + "\">\n\t\t<video>\n\t\t\t<dest>\n";
        // As 8 is a multiple of 4, camera and switch kind are tied: cockpits start at channels 2
        // and 6, logos lie over 3 and 7.
        int cam = s % _angles;
        switch (s % 4) {
        case 0:
        case 1:
            _input(j, "\t\t\t\t", cam);
            break;
        case 2:
            j += "\t\t\t\t<flt name=\"cockpit\">\n\t\t\t\t\t<inputs>\n";
            // The channels wrap past the last angle: camera 6 gives 6, 7, 0 and 1.
            for (int i = 0; i < 4; i++)
                _input(j, "\t\t\t\t\t\t", (cam + i) % _angles);
            // A changed blob property: record {id 7, size 4, 0.5f}.
            j += "\t\t\t\t\t</inputs>\n\t\t\t\t\t<props>\n"
                 "\t\t\t\t\t\t<pblob>07000000040000000000003f</pblob>\n\t\t\t\t\t</props>\n\t\t\t\t</flt>\n";
            break;
        case 3:
            j += "\t\t\t\t<flt name=\"logo\">\n\t\t\t\t\t<inputs>\n";
            _input(j, "\t\t\t\t\t\t", cam);
            j += "\t\t\t\t\t</inputs>\n\t\t\t\t\t<props>\n\t\t\t\t\t\t<key>image</key>\n"
                 "\t\t\t\t\t\t<image src=\"mid:logo-" + std::to_string(s % 3) +
                 "\"/>\n\t\t\t\t\t</props>\n\t\t\t\t</flt>\n";
            break;
        }
        j += "\t\t\t</dest>\n";
        // Every third switch has a transition. As 3 and 4 share no factor, each of the four kinds
        // above occurs both with and without one.
        if (s % 3 == 0) j += "\t\t\t<tran>\n\t\t\t\t<flt name=\"crossfade\"/>\n\t\t\t</tran>\n";
        j += "\t\t</video>\n\t\t<audio>\n";
        // Every input is listed at every switch, but only the shown camera's is at full gain and
        // unmuted.
        for (int a = 0; a < _angles; a++)
            j += "\t\t\t<input channel=\"" + std::to_string(a) + "\" gain=\"" +
                 (a == cam ? "1" : "0.25") + "\" mute=\"" + (a == cam ? "false" : "true") + "\"/>\n";
        j += "\t\t</audio>\n\t</switch>\n";
    }
    j += "\t<refstop refts=\"" + std::to_string(refstart + _session_us) + "\"/>\n</qvjrnl>\n";
    return j;
}

// The floor: every node of the file through a text reader, looking at each
// node's type, depth and name as any reader must.
static long _bare_pass(const char *path) {
    xmlTextReaderPtr reader = cwu_libxml2_open_file(path);
    if (!reader) return -1;
    long n = 0;
    // The sum only puts the three values to use; main looks at nothing but its sign, where -1
    // means that the file could not be opened.
    while (xmlTextReaderRead(reader) == 1)
        n += xmlTextReaderNodeType(reader) + xmlTextReaderDepth(reader) +
             (xmlTextReaderConstName(reader) != nullptr);
    xmlFreeTextReader(reader);
    return n;
}

int main(int argc, char **argv) {
    int switches = argc > 1 ? atoi(argv[1]) : 10000;
    int rounds = argc > 2 ? atoi(argv[2]) : 9;
    if (switches <= 0 || rounds <= 0) {
        fprintf(stderr, "usage: %s [SWITCHES] [ROUNDS]\n", argv[0]);
        return 2;
    }
    const char *tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/journal-bench-XXXXXX";
    // mkstemp writes the chosen name into its argument, so it needs a writable buffer with a
    // terminating null.
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) {
        perror("mkstemp");
        return 1;
    }
    // Built and written once, before any clock is read, so generation is in neither time.
    std::string text = _journal(switches);
    if (write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        perror("write");
        return 1;
    }
    close(fd);
    path = name.data();

    std::vector<double> load_ms, bare_ms;
    int video = 0, audio = 0, tracks = 0;
    for (int r = 0; r < rounds; r++) {
        double t0 = _now_ms();
        if (_bare_pass(path.c_str()) < 0) {
            fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        double t1 = _now_ms();
        // A new project each round, so that no load adds to the content of the one before. Its
        // creation counts as load time; its release comes after t2 and does not.
        mprj *p = mprj_create();
        if (mprj_load_journal(p, path.c_str()) < 0) {
            fprintf(stderr, "cannot load %s\n", path.c_str());
            return 1;
        }
        double t2 = _now_ms();
        // The counts must be read before the release below. They describe the last round, which
        // loads the same file as the others.
        video = p->video_count;
        audio = p->audio_count;
        tracks = p->tracks->count;
        cwu_obj_release(p);
        bare_ms.push_back(t1 - t0);
        load_ms.push_back(t2 - t1);
    }
    unlink(path.c_str());
    double load = _median(load_ms);
    double bare = _median(bare_ms);
    printf("journal: %zu bytes, %d tracks, %d video and %d audio switches\n", text.size(), tracks,
           video, audio);
    printf("bare text-reader pass: %.2f ms\n", bare);
    printf("media project load:    %.2f ms\n", load);
    printf("ratio (load / bare):   %.2f\n", load / bare);
    return 0;
}
