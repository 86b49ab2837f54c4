// Tracks over hand-made sources: opening, latched failures, not-yet
// answers, codec information; the edit-list start and the rotation of the
// file source; track classes chosen by the reader.
#include "qtf_frag.h"
#include "cwutil_err.h"
#include "qtf_reader_file.h"
#include "qtf_source_file.h"
#include "qtf_test_util.h"
#include "qtf_track.h"
#include "qtf_track_aac.h"
#include "qtf_track_avc.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qtf_test;

namespace {

// A source whose answers the test scripts: open answers, and per cursor the
// number of samples before it fails or ends.
struct fake_source {
    // The source must stay the first member, because the callbacks cast the qtf_source pointer
    // they get back to fake_source.
    qtf_source z;
    std::vector<int> open_answers; // consumed front first; 1 when empty
    std::vector<int> frags;        // samples per cursor
    // Index of the cursor to be made next; _fake_first sets it back to 0, which is how a walk
    // starts over.
    int next_frag = 0;
    // Indexes count from 0, so -1 matches no cursor and leaves the failure out.
    int fail_after = -1; // cursor index whose step fails
    int not_yet_at = -1; // cursor index answered 2 once
    cwu_obj_dealloc_fn base_dealloc = nullptr;
};

// One cursor of the fake source, with z first for the same cast; left counts the samples still to
// be given.
struct fake_frag {
    qtf_frag z;
    int left;
    bool fail;
};

int _fake_frag_next(qtf_frag *frag) {
    fake_frag *f = reinterpret_cast<fake_frag *>(frag);
    // The failure is tested before the remaining samples, so a cursor scripted to fail gives none,
    // whatever its count.
    if (f->fail) return CWU_ERR(CWU_ERR_BAD_FORMAT, "scripted step failure");
    if (f->left <= 0) return 0;
    f->left--;
    f->z.offset += 10;
    f->z.size = 10;
    f->z.duration = 1;
    return 1;
}

// Each call uses up one scripted answer. Only 1 marks the source as opened and fills in its
// timing; 2 and failures leave it as it was, so a later call can still succeed.
int _fake_open(qtf_source *s) {
    fake_source *me = reinterpret_cast<fake_source *>(s);
    int rc = 1;
    if (!me->open_answers.empty()) {
        rc = me->open_answers.front();
        me->open_answers.erase(me->open_answers.begin());
    }
    if (rc < 0) return CWU_ERR(rc, "scripted open failure");
    if (rc == 1) {
        s->opened = true;
        s->time_scale = 90000;
        // Start and rotation differ from zero, so a track that forgot to copy them would be
        // noticed.
        s->start_pts = {3003, 90000};
        s->rotation = 180;
    }
    return rc;
}

// Makes the cursor at next_frag and moves the index on. The index must lie within frags;
// _fake_first does not test this, so a source needs at least one entry.
int _fake_make(fake_source *me, qtf_frag **out) {
    fake_frag *f = static_cast<fake_frag *>(cwu_obj_alloc(sizeof(fake_frag), "fake frag"));
    qtf_frag_init(&f->z);
    // The step function is put in after qtf_frag_init, so that initialising cannot undo it.
    f->z.sample_next = _fake_frag_next;
    f->left = me->frags[me->next_frag];
    f->fail = me->next_frag == me->fail_after;
    me->next_frag++;
    *out = &f->z;
    return 1;
}

int _fake_first(qtf_source *s, qtf_frag **out) {
    fake_source *me = reinterpret_cast<fake_source *>(s);
    me->next_frag = 0;
    return _fake_make(me, out);
}

int _fake_next(qtf_source *s, qtf_frag **out) {
    fake_source *me = reinterpret_cast<fake_source *>(s);
    *out = nullptr;
    // The mark is cleared and next_frag left alone, so the caller gets 2 once and the very same
    // cursor on its next call.
    if (me->next_frag == me->not_yet_at) {
        me->not_yet_at = -1;
        return 2;
    }
    if (me->next_frag >= static_cast<int>(me->frags.size())) return 0;
    return _fake_make(me, out);
}

// The base function is copied out first because the destructor ends the life of the member holding
// it. The destructor frees the vectors, and the base function then disposes of the object itself.
void _fake_dealloc(void *obj) {
    fake_source *me = static_cast<fake_source *>(obj);
    cwu_obj_dealloc_fn base = me->base_dealloc;
    me->~fake_source();
    base(obj);
}

fake_source *fake_create(std::vector<int> frags) {
    void *mem = cwu_obj_alloc(sizeof(fake_source), "fake source");
    // The allocation is raw memory, so the vectors have to be constructed in place. This comes
    // before qtf_source_init because the empty parentheses also zero z, which would wipe what that
    // call sets.
    fake_source *me = new (mem) fake_source();
    qtf_source_init(&me->z);
    // The dealloc function set up so far is saved before it is replaced, since _fake_dealloc must
    // end by calling it.
    me->base_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _fake_dealloc;
    me->z.open = _fake_open;
    me->z.create_first_frag = _fake_first;
    me->z.create_next_frag = _fake_next;
    me->frags = std::move(frags);
    return me;
}

// Gives the source to the track and drops the creator's reference, so from here on the track keeps
// the source alive. Tests script the source before this call.
qtf_track *track_over(qtf_track *t, fake_source *s) {
    _qtf_track_set_source(t, &s->z);
    cwu_obj_release(s);
    return t;
}

// Counts the answers of 1; the first other answer, be it end, not yet or failure, goes to *last.
int count_samples(qtf_track *t, int *last) {
    int n = 0, rc;
    while ((rc = t->sample_next(t)) == 1)
        n++;
    *last = rc;
    return n;
}

} // namespace

// The counts 2, 0 and 3 add up to 5 only if the empty cursor in the middle is stepped over and not
// taken for the end of the track.
TEST(Track, WalksEveryCursorOfItsSourceAndCopiesItsTiming) {
    qtf_track *t = track_over(qtf_track_create(), fake_create({2, 0, 3}));
    int last;
    EXPECT_EQ(count_samples(t, &last), 5);
    EXPECT_EQ(last, 0);
    // The end is stable: another step after it answers 0 again.
    EXPECT_EQ(t->sample_next(t), 0);
    EXPECT_EQ(t->time_scale, 90000);
    EXPECT_EQ(t->start_pts.num, 3003);
    EXPECT_EQ(t->start_pts.den, 90000);
    EXPECT_EQ(t->rotation, 180);
    EXPECT_EQ(t->type, QTF_TRACK_GENERIC);
    // Closing starts over with the first cursor.
    EXPECT_EQ(t->close(t), 0);
    EXPECT_EQ(t->frag, nullptr);
    EXPECT_EQ(count_samples(t, &last), 5);
    cwu_obj_release(t);
}

// Cursor 0 gives its two samples and cursor 1 fails on its first step, so the count is 2 although
// three more samples were scripted.
TEST(Track, StepFailureIsLatched) {
    fake_source *s = fake_create({2, 3});
    s->fail_after = 1;
    qtf_track *t = track_over(qtf_track_create(), s);
    int last;
    EXPECT_EQ(count_samples(t, &last), 2);
    EXPECT_EQ(last, CWU_ERR_BAD_FORMAT);
    EXPECT_TRUE(trace_has("cannot move to next sample"));
    // Two further steps repeat the code with a different message, which shows that the track
    // answers from its stored error.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(t->sample_next(t), CWU_ERR_BAD_FORMAT);
        EXPECT_TRUE(trace_has("qtf track in error"));
    }
    cwu_obj_release(t);
}

// The open answers are used up in turn: 2 leaves the track unopened, the I/O error is reported
// once, and 1 opens it and gives the first sample. The source then answers 2 when asked for cursor
// 1, and the step after that gets its sample.
TEST(Track, NotYetAndOpenFailuresAreNotLatched) {
    fake_source *s = fake_create({1, 1});
    s->open_answers = {2, CWU_ERR_IO, 1};
    s->not_yet_at = 1;
    qtf_track *t = track_over(qtf_track_create(), s);
    EXPECT_EQ(t->sample_next(t), 2);
    EXPECT_FALSE(t->opened);
    EXPECT_EQ(t->sample_next(t), CWU_ERR_IO);
    EXPECT_TRUE(trace_has("track open error"));
    EXPECT_EQ(t->sample_next(t), 1);
    // The source is not ready with its next cursor: the exhausted one stays.
    EXPECT_EQ(t->sample_next(t), 2);
    EXPECT_NE(t->frag, nullptr);
    EXPECT_EQ(t->sample_next(t), 1);
    EXPECT_EQ(t->sample_next(t), 0);
    cwu_obj_release(t);
}

TEST(Track, CodecInformationFailuresFailTheOpen) {
    // An avcC of one SPS and one PPS: version 1, profile 100, level 13, 4-byte lengths.
    const std::string sps("\x67\x64\x00\x0d\xac", 5), pps("\x68\xef\x8f", 3);
    // The low two bits of ff are 3, for lengths of 3 + 1 = 4 bytes, and the low five bits of e1
    // count one SPS. Explicit string lengths are needed because a zero byte would end a C string.
    const std::string avcC =
        std::string("\x01\x64\x00\x0d\xff\xe1", 6) + be16(5) + sps + "\x01" + be16(3) + pps;
    // Here the count bits of e0 are 0, so the record announces no SPS.
    const std::string no_sps = std::string("\x01\x64\x00\x0d\xff\xe0", 6) + "\x00";
    // ES descriptor with a DecoderSpecificInfo of n bytes.
    auto esds = [](int n) {
        std::string dsi = std::string("\x05", 1) + static_cast<char>(n) + std::string(n, '\x11');
        // 13 is the two bytes 40 15 plus eleven zeros. With n = 2 the inner descriptor takes 4
        // bytes, this length is 17 and the outer one 3 + 19 = 22. With n = 40 the outer length is
        // 60, still below 128, so one length byte is enough throughout.
        std::string dc = std::string("\x04", 1) + static_cast<char>(13 + dsi.size()) + "\x40\x15" +
                         std::string(11, '\0') + dsi;
        return std::string("\x03", 1) + static_cast<char>(3 + dc.size()) +
               std::string("\0\0\0", 3) + dc;
    };
    struct {
        const char *what;
        bool avc;
        std::string config;
        // The answer expected from open, where 1 is success; a null message marks the cases that
        // succeed.
        int rc;
        const char *message;
    } cases[] = {
        {"avcC", true, avcC, 1, nullptr},
        {"no avcC", true, "", CWU_ERR_BAD_FORMAT, "bad avcC format"},
        {"avcC without SPS", true, no_sps, CWU_ERR_BAD_FORMAT, "bad avcC format"},
        {"ASC of 2 bytes", false, esds(2), 1, nullptr},
        {"ASC of 40 bytes", false, esds(40), CWU_ERR_BAD_FORMAT, "Audio Specific Config too big"},
        {"no esds", false, "", 1, nullptr},
    };
    for (const auto &c : cases) {
        fake_source *s = fake_create({1});
        _qtf_source_set_codec_config(&s->z, reinterpret_cast<const uint8_t *>(c.config.data()),
                                     static_cast<int32_t>(c.config.size()));
        s->z.sample_rate = 48000;
        s->z.nb_of_channels = 2;
        s->z.pic_width = 320;
        // Both classes embed the generic track as z, so one pointer type serves both kinds of
        // case.
        qtf_track *t = c.avc ? &qtf_track_avc_create()->z : &qtf_track_aac_create()->z;
        track_over(t, s);
        // The plain numbers pin the values of the track types, not just their names.
        EXPECT_EQ(t->type, c.avc ? 17 : 18);
        int rc = t->open(t);
        EXPECT_EQ(rc, c.rc) << c.what;
        if (c.message) {
            EXPECT_TRUE(trace_has(c.message)) << c.what << trace_text();
            EXPECT_TRUE(trace_has("track info collection error")) << c.what;
            EXPECT_FALSE(t->opened);
            // Open failures repeat on every step and are not latched.
            EXPECT_EQ(t->sample_next(t), c.rc);
            EXPECT_EQ(t->error, 0);
        } else if (c.avc) {
            qtf_track_avc *v = reinterpret_cast<qtf_track_avc *>(t);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(v->sps), v->sps_size), sps);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(v->pps), v->pps_size), pps);
            EXPECT_EQ(v->avcC.AVCProfileIndication, 100);
            EXPECT_EQ(v->avcC.nal_length_size, 4);
            EXPECT_EQ(v->pic_width, 320);
            EXPECT_EQ(v->pixel_aspect_ratio_num, 1);
        } else {
            qtf_track_aac *a = reinterpret_cast<qtf_track_aac *>(t);
            EXPECT_EQ(a->sample_rate, 48000);
            EXPECT_EQ(a->nb_of_channels, 2);
            // Sound without an esds still opens and just has no configuration bytes.
            EXPECT_EQ(a->asc_size, c.config.empty() ? 0 : 2);
        }
        cwu_obj_release(t);
    }
}

// The start is the empty edit's length in movie time minus the media time of the edit after it. An
// empty edit of 600 at scale 600 and an offset of 3000 at 90000 give 1 - 1/30 = 29/30. A single
// edit starting at 1024 gives -1024/48000. Shapes of list that are not supported succeed with 0/0,
// which stands for no start.
TEST(FileSource, EditListStart) {
    struct {
        const char *what;
        // An entry holds duration, media time and rate, with 0x10000 for rate 1. A media time of
        // -1 marks an empty edit.
        std::vector<qtf_elst_entry> entries;
        // The movie's time scale, which measures durations, and the track's, which measures media
        // times.
        int32_t sm, st;
        int rc;
        // In the wide case 2^62/2 - 1/4 is (2^63 - 1)/4, whose numerator just fits. The too fine
        // case needs a denominator near 2^62, beyond 32 bits, and the too large one a numerator of
        // 10/7 times INT64_MAX.
        int64_t num;
        int32_t den;
    } cases[] = {
        {"one entry", {{1000, 1024, 0x10000}}, 600, 48000, 0, -1024, 48000},
        {"empty edit then start",
         {{600, -1, 0x10000}, {10000, 0, 0x10000}},
         600,
         90000,
         0,
         600,
         600},
        {"empty edit then offset",
         {{600, -1, 0x10000}, {10000, 3000, 0x10000}},
         600,
         90000,
         0,
         29,
         30},
        {"rate 2 in item 0", {{600, -1, 0x20000}, {10000, 0, 0x10000}}, 600, 90000, 0, 0, 0},
        {"rate 2 in item 1", {{600, -1, 0x10000}, {10000, 0, 0x20000}}, 600, 90000, 0, 0, 0},
        {"item 0 not empty", {{600, 5, 0x10000}, {10000, 0, 0x10000}}, 600, 90000, 0, 0, 0},
        {"negative media time", {{600, -1, 0x10000}}, 600, 90000, 0, 0, 0},
        {"three items", {{1, -1, 0x10000}, {1, 0, 0x10000}, {1, 0, 0x10000}}, 600, 90000, 0, 0, 0},
        {"no entries", {}, 600, 90000, 0, 0, 0},
        // 64-bit durations: the products pass 64 bits but the result fits.
        {"wide",
         {{INT64_C(0x4000000000000000), -1, 0x10000}, {1, 1, 0x10000}},
         2,
         4,
         0,
         INT64_MAX,
         4},
        // A start that does not fit the record is refused.
        {"too fine",
         {{1, -1, 0x10000}, {1, 1, 0x10000}},
         2147483646,
         2147483647,
         CWU_ERR_OVERFLOW,
         0,
         0},
        {"too large",
         {{INT64_MAX, -1, 0x10000}, {1, INT64_MIN + 1, 0x10000}},
         3,
         7,
         CWU_ERR_OVERFLOW,
         0,
         0},
        {"zero time scale",
         {{600, -1, 0x10000}, {1, 1, 0x10000}},
         600,
         0,
         CWU_ERR_BAD_FORMAT,
         0,
         0},
    };
    for (const auto &c : cases) {
        // The output starts at 77 so that a call which succeeds without writing it fails the
        // comparison, also where 0/0 is expected.
        qtf_pts pts{77, 77};
        int rc = _qtf_elst_start_pts(c.entries.data(), static_cast<int32_t>(c.entries.size()), c.sm,
                                     c.st, &pts);
        EXPECT_EQ(rc, c.rc) << c.what;
        if (rc == 0) {
            EXPECT_EQ(pts.num, c.num) << c.what;
            EXPECT_EQ(pts.den, c.den) << c.what;
        }
    }
}

// Only the pure quarter turns give an angle. Mirrored, scaled and all-zero matrices are expected
// to give 0.
TEST(FileSource, RotationFromTheMatrix) {
    struct {
        float a, b, c, d;
        int32_t rotation;
    } cases[] = {
        {1, 0, 0, 1, 0}, {0, 1, -1, 0, 90},  {-1, 0, 0, -1, 180}, {0, -1, 1, 0, 270},
        {0, 1, 1, 0, 0}, {0.5f, 0, 0, 1, 0}, {-1, 0, 0, 1, 0},    {0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // The matrix is stored by rows of three, so c and d go to places 3 and 4.
        float m[9] = {c.a, c.b, 0, c.c, c.d, 0, 0, 0, 1};
        EXPECT_EQ(_qtf_matrix_rotation(m), c.rotation) << c.a << " " << c.b << " " << c.c;
    }
}

namespace {

// A version 0 movie header with time scale 600, no duration, rate 1 and full volume; the zero runs
// fill the reserved fields and the matrix.
std::string mvhd_atom() {
    return full_atom("mvhd", 0,
                     be32(0) + be32(0) + be32(600) + be32(0) + be32(0x10000) + be16(0x100) +
                         std::string(10, '\0') + std::string(36, '\0') + std::string(24, '\0') +
                         be32(1));
}

// A track with nothing but its handler: enough for the reader to choose a class, too little to
// open. Four characters are copied, so the subtype must have at least that many.
std::string trak_with_handler(const char *subtype) {
    return atom("trak", atom("mdia", full_atom("hdlr", 0,
                                               std::string("mhlr") + std::string(subtype, 4) +
                                                   be32(0) + be32(0) + be32(0) + "\0")));
}

// Writes the bytes to a new file and answers its path, or an empty string on failure. mkstemp puts
// the real name into tmpl, and the caller removes the file.
std::string temp_file(const std::string &bytes) {
    char tmpl[] = "/tmp/qtf_trk_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return "";
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok ? tmpl : "";
}

} // namespace

namespace {

// Bytes this process has read from files so far ("rchar" of /proc/self/io).
long long bytes_read() {
    // rchar counts what read calls return, also when it comes from the page cache, so the figure
    // does not depend on the disk. -1 means it could not be had.
    FILE *f = fopen("/proc/self/io", "r");
    if (!f) return -1;
    char line[128];
    long long n = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "rchar: %lld", &n) == 1) break;
    fclose(f);
    return n;
}

} // namespace

TEST(MovieTracks, OpeningEveryTrackOfAManyTrackMovieReadsEachTrackOnly) {
    // Every track's open used to search the whole movie atom for mvex again:
    // a movie of many tracks took time and reads quadratic in their number.
    const int n = 2000;
    const std::string tkhd = full_atom("tkhd", 0, std::string(80, '\0'));
    const std::string mdhd =
        full_atom("mdhd", 0, be32(0) + be32(0) + be32(600) + be32(0) + be16(0) + be16(0));
    const std::string hdlr = full_atom("hdlr", 0,
                                       std::string("mhlr") + "vide" + be32(0) + be32(0) + be32(0) +
                                           std::string(1, '\0'));
    std::string traks;
    // Each trak takes roughly 170 bytes, so the movie atom is about 340,000 bytes long. Reading
    // all of it for each track would go far beyond the 64 KiB average allowed below.
    for (int i = 0; i < n; i++)
        traks += atom("trak", tkhd + atom("mdia", mdhd + hdlr));
    std::string path = temp_file(atom("moov", mvhd_atom() + traks));
    ASSERT_FALSE(path.empty());
    qtf_reader_file *r = qtf_reader_file_create();
    ASSERT_EQ(qtf_reader_file_open(r, path.c_str()), 0);
    // Taken after the reader has opened the file, so that only the work on the tracks is measured.
    const long long before = bytes_read();
    ASSERT_GE(before, 0);
    qtf_track *t;
    int count = 0;
    while (r->z.track_get_next(&r->z, &t) == 1) {
        // No minf: the open fails after the movie-level search.
        EXPECT_FALSE(t->opened);
        cwu_obj_release(t);
        count++;
    }
    // Any answer but 1 ends the loop, so the count shows that it did not stop early on a failure.
    EXPECT_EQ(count, n);
    // This shows that opens got as far as the missing minf. Low read figures would mean little if
    // they had failed sooner.
    EXPECT_TRUE(trace_has("minf"));
    EXPECT_LT((bytes_read() - before) / n, 64 * 1024);
    qtf_reader_file_close(r);
    cwu_obj_release(r);
    unlink(path.c_str());
}

// The movie holds a sound track, the header, a video track, a text track and one without a
// handler. The sound track lies before the header, so it appears only after the rewind.
TEST(MovieTracks, ClassesByHandlerAndTheSearchAfterTheMovieHeader) {
    std::string path =
        temp_file(atom("moov", trak_with_handler("soun") + mvhd_atom() + trak_with_handler("vide") +
                                   trak_with_handler("text") + atom("trak", atom("mdia", ""))));
    ASSERT_FALSE(path.empty());
    qtf_reader_file *r = qtf_reader_file_create();
    ASSERT_EQ(qtf_reader_file_open(r, path.c_str()), 0);
    std::vector<int32_t> types;
    qtf_track *t;
    int rc;
    // Without a rewind the search starts after mvhd.
    while ((rc = r->z.track_get_next(&r->z, &t)) == 1) {
        types.push_back(t->type);
        // The tracks cannot open (no tkhd): still handed out, unopened.
        EXPECT_FALSE(t->opened);
        // The step tries to open the track again and reports the failure itself, as handing the
        // track out did not.
        EXPECT_EQ(t->sample_next(t), CWU_ERR_BAD_FORMAT);
        EXPECT_TRUE(trace_has("track open error"));
        cwu_obj_release(t);
    }
    // The last trak has no hdlr, so no class can be chosen and the reader fails instead of
    // answering 0.
    EXPECT_EQ(rc, CWU_ERR_BAD_FORMAT);
    EXPECT_TRUE(trace_has("hdlr atom not found"));
    // Video gives class 17, and the text handler falls back to the generic 0; sound is absent from
    // the list.
    EXPECT_EQ(types, (std::vector<int32_t>{17, 0}));
    ASSERT_EQ(r->z.track_rewind(&r->z), 0);
    ASSERT_EQ(r->z.track_get_next(&r->z, &t), 1);
    EXPECT_EQ(t->type, 18);
    cwu_obj_release(t);
    qtf_reader_file_close(r);
    cwu_obj_release(r);
    unlink(path.c_str());
}
