// Journals of a realistic size (hundreds of switches, written by the journal
// writer) while they are still being written and after a crash cut them:
// every switch whose end tag is in the file is read, by the journal reader's
// operations and by the media project the export loads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include "journal_support.h"
#include "journal_writer.h"
#include "kv_fixture.h"
#include "media_project.h"

using namespace journal_test;

namespace {

constexpr int kSwitches = 400;

struct ProjectHolder {
    mprj *p = mprj_create();
    ~ProjectHolder() { cwu_obj_release(p); }
};

// The trees a production switches between, made by the mixer's makers from
// a hand-written journal: two cameras, a two-camera composition with a
// transition, a logo over a camera with its image.
struct Trees {
    TempDir dir;
    ProjectHolder source;
    Trees() {
        std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvjrnl version=\"2.0\">\n"
            "<refstart refts=\"0\"/>\n<first><video><flt name=\"input\" channel=\"0\"/></video></first>\n"
            "<switch refts=\"1\"><video><dest><flt name=\"input\" channel=\"1\"/></dest></video></switch>\n"
            "<switch refts=\"2\"><video><dest><flt name=\"cockpit\"><inputs><flt name=\"input\" channel=\"0\"/>"
            "<flt name=\"input\" channel=\"1\"/></inputs></flt></dest><tran><flt name=\"crossfade\"><props>"
            "<pblob>00000000040000000000403f</pblob></props></flt></tran></video></switch>\n"
            "<switch refts=\"3\"><video><dest><flt name=\"logo\"><inputs><flt name=\"input\" channel=\"2\"/>"
            "</inputs><props><key>image</key><image src=\"mid:logo &amp; co\"/></props></flt></dest></video></switch>\n"
            "</qvjrnl>\n";
        std::string path = dir.write("source.qvjrnl", text);
        EXPECT_EQ(mprj_load_journal(source.p, path.c_str()), 0);
        EXPECT_EQ(source.p->video_count, 4);
    }
    const mprj_video_switch &pick(int i) const { return source.p->video_switches[i % 4]; }
};

jr_audio_input *one_input(int32_t channel) {
    jr_audio_input *in = new jr_audio_input{channel, 0.25f, channel % 2, nullptr};
    return in;
}

int64_t switch_refts(int i) { return 1000000 + int64_t(i) * 4000000; }

// Writes a session of `switches` switches with the writer, each with a tree
// and an audio list, a time reference before every tenth. The writer is
// left open when `close` is false: the file then holds what a reader sees
// while the session runs (the writer flushes after every switch).
jw *write_session(const std::string &path, const Trees &trees, int switches, bool close) {
    jw *w = jw_create();
    EXPECT_EQ(jw_open(w, path.c_str(), "G-session", 0), 0);
    for (int a = 1; a <= 4; a++)
        jw_write_live_mstart(w, a, "cam-host", "Camera", ("m" + std::to_string(a)).c_str(), 1000 * a,
                             true, true, a == 1);
    jr_audio_input *first_audio = one_input(0);
    jw_write_first(w, trees.pick(0).dest, first_audio);
    delete first_audio;
    for (int i = 0; i < switches; i++) {
        if (i % 10 == 0) {
            jw_begin_tref(w, switch_refts(i) - 1);
            for (int a = 1; a <= 4; a++)
                jw_write_m2ref(w, a, int32_t(switch_refts(i) - 1 - 1000 * a));
            jw_end_tref(w);
        }
        const mprj_video_switch &s = trees.pick(i + 1);
        jr_audio_input *audio = one_input(i % 4);
        jw_write_switch(w, switch_refts(i), s.dest, s.tran, audio);
        delete audio;
    }
    if (!close) return w;
    jw_close(w, switch_refts(switches));
    jw_destroy(w);
    return nullptr;
}

struct Counts {
    int video = 0;         // switches with a destination read by the video operations
    int audio = 0;         // switches with an input list read by the audio operations
    int both = 0;          // switches read by the one-pass operations
    int64_t last_refts = -1;
};

Counts read_with_journal_reader(const std::string &path) {
    Counts c;
    int64_t refts;
    {
        jr_unique_reader r(jr_open_file(path.c_str()));
        EXPECT_NE(r, nullptr);
        if (!r) return c;
        vmaker_node_def *tree = nullptr;
        EXPECT_EQ(jr_read_first_video(r.get(), &tree), 1);
        jr_tree_destroy(tree);
        vmaker_node_def *dest, *tran;
        while (jr_read_next_video_switch(r.get(), &dest, &tran, &refts) == 1) {
            c.video++;
            c.last_refts = refts;
            jr_tree_destroy(dest);
            jr_tree_destroy(tran);
        }
    }
    {
        jr_unique_reader r(jr_open_file(path.c_str()));
        jr_audio_input *list = nullptr;
        EXPECT_EQ(jr_read_first_audio(r.get(), &list), 1);
        jr_audio_input_free(list);
        while (jr_read_next_audio_switch(r.get(), &list, &refts) == 1) {
            c.audio++;
            jr_audio_input_free(list);
        }
    }
    {
        jr_unique_reader r(jr_open_file(path.c_str()));
        vmaker_node_def *dest, *tran;
        jr_audio_input *list;
        jr_read_first(r.get(), &dest, &list);
        jr_tree_destroy(dest);
        jr_audio_input_free(list);
        while (jr_read_next_switch(r.get(), &dest, &tran, &list, &refts) == 1) {
            c.both++;
            jr_tree_destroy(dest);
            jr_tree_destroy(tran);
            jr_audio_input_free(list);
        }
    }
    return c;
}

// Checks both readers against the number of complete switches; text is
// what the file holds.
void expect_switches(const std::string &path, const std::string &text, int want) {
    Counts c = read_with_journal_reader(path);
    EXPECT_EQ(c.video, want);
    EXPECT_EQ(c.audio, want);
    EXPECT_EQ(c.both, want);
    if (want > 0) {
        EXPECT_EQ(c.last_refts, switch_refts(want - 1));
    }

    ProjectHolder project;
    ASSERT_EQ(mprj_load_journal(project.p, path.c_str()), 0);
    mprj *p = project.p;
    EXPECT_EQ(p->tracks->count, 4);
    EXPECT_EQ(p->audio_ref, 0);
    EXPECT_EQ(p->video_count, want + 1) << "the first state and every complete switch";
    EXPECT_EQ(p->audio_count, want + 1);
    if (want > 0) {
        EXPECT_EQ(p->video_switches[want].refts, switch_refts(want - 1));
        EXPECT_EQ(p->last_switch, switch_refts(want - 1));
    }
    // Every complete time reference gave each track a point.
    const std::string tref_end = "\n</tref>\n";
    int trefs = 0;
    for (size_t at = text.find(tref_end); at != std::string::npos; at = text.find(tref_end, at + 1))
        trefs++;
    EXPECT_GT(trefs, 0);
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(mprj_get_track(p, t)->time_table->count, trefs);
}

// The offsets just after each top-level switch's end tag.
std::vector<size_t> switch_ends(const std::string &text) {
    std::vector<size_t> ends;
    const std::string tag = "\n</switch>\n";
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1))
        ends.push_back(at + tag.size());
    return ends;
}

} // namespace

TEST(JournalStillBeingWritten, EverySwitchFlushedByTheWriterIsRead) {
    Trees trees;
    TempDir dir;
    for (int n : {1, 26, 27, 28, 137, kSwitches}) {
        SCOPED_TRACE(std::to_string(n) + " switches written so far");
        std::string path = dir.path + "/open.qvjrnl";
        jw *w = write_session(path, trees, n, false);
        // What a reader sees now ends right after the last switch.
        std::string text = kv_read_text(path);
        ASSERT_GE(text.size(), 10u);
        EXPECT_EQ(text.substr(text.size() - 10), "</switch>\n");
        EXPECT_FALSE(xmllint_accepts(path));
        expect_switches(path, text, n);
        jw_close(w, switch_refts(n));
        jw_destroy(w);
        // Closed: the same switches, from a well-formed journal.
        EXPECT_TRUE(xmllint_accepts(path));
        expect_switches(path, kv_read_text(path), n);
    }
}

TEST(JournalStillBeingWritten, JournalCutByACrashKeepsEveryCompleteSwitch) {
    Trees trees;
    TempDir dir;
    std::string whole_path = dir.path + "/whole.qvjrnl";
    write_session(whole_path, trees, kSwitches, true);
    std::string whole = kv_read_text(whole_path);
    ASSERT_GT(whole.size(), 100000u);
    std::vector<size_t> ends = switch_ends(whole);
    ASSERT_EQ(ends.size(), size_t(kSwitches));

    struct Cut {
        std::string label;
        size_t at;
        int switches;
    };
    std::vector<Cut> cuts;
    // Right after a switch's end, for 30 switches in a row and near the end.
    for (int k = 20; k < 50; k++)
        cuts.push_back({"after switch " + std::to_string(k + 1), ends[size_t(k)], k + 1});
    cuts.push_back({"after the last switch", ends.back(), kSwitches});
    for (int k : {5, 99, 250, 398}) {
        size_t from = ends[size_t(k)], to = ends[size_t(k) + 1];
        std::string next = whole.substr(from, to - from);
        cuts.push_back({"in the middle of switch " + std::to_string(k + 2), from + next.size() / 2, k + 1});
        cuts.push_back({"inside the start tag of switch " + std::to_string(k + 2),
                        from + next.find("<switch refts=") + 10, k + 1});
        cuts.push_back({"inside an attribute value of switch " + std::to_string(k + 2),
                        from + next.find("channel=\"") + 10, k + 1});
        cuts.push_back({"inside the end tag of switch " + std::to_string(k + 2), to - 4, k + 1});
    }
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.label);
        std::string text = whole.substr(0, c.at);
        expect_switches(dir.write("cut.qvjrnl", text), text, c.switches);
    }
}
