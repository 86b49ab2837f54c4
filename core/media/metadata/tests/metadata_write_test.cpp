/*
 * Checks how a media_metadata record becomes key/value entries on a writer, and how a file written
 * with them reads back. The first two tests run the same record twice: once on a writer that is
 * never started, where only the entries are compared, and once through write_audio_file into a
 * temporary folder, where the matching reader must return the fields. The last test gives an
 * almost empty record to both kinds of writer.
 */
#include "media_metadata.h"
#include "mio_mwriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kv_library_fixture.h"

namespace {

using fixture::TempDir;

// Owns the writer for one scope, so it is released even when a failed ASSERT returns early.
struct Writer {
    mio_mwriter *w;
    explicit Writer(const std::string &path) : w(mio_mwriter_create(path.c_str())) {}
    ~Writer() { cwu_obj_release(w); }
};

// The caller owns the record and hands it to media_metadata_destroy, hence the strdup copies
// instead of literals.
media_metadata *sample_record() {
    media_metadata *r = media_metadata_create();
    r->camera_name = strdup("Cam A");
    r->mid = strdup("m7");
    r->gid = strdup("g1");
    r->type = MEDIA_TYPE_SOURCE_AUDIO;
    r->channel = 2;
    return r;
}

// Writes a short audio file with the record's metadata through the writer
// the extension picks.
void write_audio_file(const std::string &path, const media_metadata *record) {
    Writer writer(path);
    mio_mwriter *w = writer.w;
    media_metadata_write_keys(record, w);
    w->set_audio_enabled(w, true);
    // A failed ASSERT leaves only this helper and not the calling test; the destructor of writer
    // still releases w.
    ASSERT_TRUE(w->start(w));
    mflow_pcm_pushable *sink = w->new_audio_pushable(w);
    mflow_atime_ref ref;
    mflow_atime_ref_init(&ref, 0, 44100);
    mflow_pcm_def def = {false};
    sink->begin(sink, &def, &ref, 0);
    mflow_pcm_seg seg;
    mflow_pcm_seg_clear(&seg);
    seg.slen = 1024;
    seg.buf[0] = mflow_pcm_buf_create(1024);
    sink->push(sink, 0, &seg);
    mflow_pcm_seg_release(&seg);
    sink->end(sink);
    cwu_obj_release(sink);
    // The sink is ended and released before the writer closes, and the file is read back only
    // after this call has returned.
    w->close_sync(w);
}

void expect_entries(const mio_mwriter *w,
                    const std::vector<std::pair<const char *, const char *>> &want) {
    // Stops before the loop can index past the writer's entries, and also catches entries that
    // nobody asked for.
    ASSERT_EQ(int(want.size()), w->metadata.count);
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_STREQ(want[i].first, w->metadata.entries[i].key);
        EXPECT_STREQ(want[i].second, w->metadata.entries[i].value);
    }
}

// The type is a parameter because the movie test changes it to live; the camera name is not
// compared here.
void expect_record(const media_metadata *back, int32_t type) {
    ASSERT_NE(nullptr, back);
    EXPECT_STREQ("m7", back->mid);
    EXPECT_STREQ("g1", back->gid);
    EXPECT_EQ(type, back->type);
    EXPECT_EQ(2, back->channel);
}

TEST(MediaMetadataWrite, CafWriterTakesTheDisplayNamesAndTheReaderFindsThem) {
    media_metadata *record = sample_record();
    Writer writer("/x/a.caf");
    media_metadata_write_keys(record, writer.w);
    expect_entries(writer.w, {{"AmberVox Camera Name", "Cam A"},
                              {"AmberVox Media ID", "m7"},
                              {"AmberVox Group ID", "g1"},
                              {"AmberVox Media Type", "source"},
                              {"AmberVox Channel", "2"}});
    TempDir dir;
    write_audio_file(dir / "a.caf", record);
    media_metadata *back = read_caf_metadata((dir / "a.caf").c_str());
    expect_record(back, MEDIA_TYPE_SOURCE_AUDIO);
    media_metadata_destroy(back);
    media_metadata_destroy(record);
}

TEST(MediaMetadataWrite, MovieWriterTakesTheKeysAndTheLibraryReaderFindsThem) {
    media_metadata *record = sample_record();
    record->type = MEDIA_TYPE_LIVE;
    Writer writer("/x/a.mov");
    media_metadata_write_keys(record, writer.w);
    // The order counts too, as entries are compared by index. The record sets channel 2 and no
    // angle, yet an angle of "3" is expected beside it; the CAF list has no such entry.
    expect_entries(writer.w, {{"com.apple.quicktime.software", "AmberVox"},
                              {"com.apple.quicktime.camera.identifier", "Cam A"},
                              {"com.ambervox.media-id", "m7"},
                              {"com.ambervox.group-id", "g1"},
                              {"com.ambervox.media-type", "live"},
                              {"com.ambervox.channel", "2"},
                              {"com.ambervox.angle", "3"}});
    TempDir dir;
    write_audio_file(dir / "a.mov", record);
    media_metadata *back = _read_movie_metadata((dir / "a.mov").c_str());
    expect_record(back, MEDIA_TYPE_LIVE);
    media_metadata_destroy(back);
    media_metadata_destroy(record);
}

TEST(MediaMetadataWrite, UnsetFieldsAreLeftOut) {
    media_metadata *record = media_metadata_create();
    record->type = MEDIA_TYPE_AUDIO; // no text for it
    Writer caf("/x/a.caf"), movie("/x/a.mov");
    media_metadata_write_keys(record, caf.w);
    media_metadata_write_keys(record, movie.w);
    // A fresh record yields nothing for CAF, while a movie still gets the software entry, which
    // depends on no field set here.
    EXPECT_EQ(0, caf.w->metadata.count);
    ASSERT_EQ(1, movie.w->metadata.count);
    EXPECT_STREQ("com.apple.quicktime.software", movie.w->metadata.entries[0].key);
    media_metadata_destroy(record);
}

} // namespace
