// The journal writer's exact texts, and its journals read back through the
// journal reader and the media project with the mixer's own makers: texts
// with XML specials and non-ASCII, deep filter trees, every element kind,
// well-formed for xmllint and the same numbers under a comma locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cwutil_apl.h"
#include "cwutil_escape.h"
#include "cwutil_holders.h"
#include "cwutil_libxml2.h"
#include "cwutil_sb.h"
#include "journal_support.h"
#include "journal_writer.h"
#include "media_project.h"
#include "vmaker.h"
#include "vmaker_def.h"
#include "vmaker_input.h"

using namespace journal_test;

namespace {

// Builds the string from the buffer's pointer and length, so a zero byte in the file would not cut
// the text short. A failed read is recorded as a test failure but does not stop the caller, which
// then goes on with whatever the buffer holds.
std::string read_text(const std::string &path) {
    cwu_sb *sb = cwu_sb_create();
    EXPECT_EQ(cwu_sb_append_content_of_file(sb, path.c_str()), 0) << path;
    std::string text(cwu_sb_c_ptr(sb), size_t(cwu_sb_len(sb)));
    cwu_sb_free(sb);
    return text;
}

// The creation time is the only part that changes from run to run.
std::string without_ctime(const std::string &text) {
    // Must match the writer's output byte for byte, up to and including the opening quote. If it
    // is not found the text comes back unchanged, and comparing two files then depends on the
    // clock.
    const std::string key = "<ctime format=\"unix\" value=\"";
    size_t at = text.find(key);
    if (at == std::string::npos) return text;
    size_t from = at + key.size();
    size_t to = text.find('"', from);
    if (to == std::string::npos) return text;
    // Only digits may be masked, so a malformed time still fails the test instead of vanishing
    // behind the T. An empty value passes this check.
    EXPECT_EQ(text.substr(from, to - from).find_first_not_of("0123456789"), std::string::npos);
    return text.substr(0, from) + "T" + text.substr(to);
}

// Owns one project for the length of a scope. Trees and tracks reached through p are borrowed and
// must not be used after the holder is gone. Do not copy a holder: both copies would release the
// same project.
struct ProjectHolder {
    mprj *p = mprj_create();
    ~ProjectHolder() { cwu_obj_release(p); }
};

// A tree as a short text: maker names, input indexes, children.
std::string shape(const vmaker_node_def *n) {
    // A missing tree gets a text of its own, so a switch without a transition only matches another
    // one without.
    if (!n) return "-";
    std::string s = n->vmaker->name;
    // Only input makers have an index to ask for. A cockpit over two inputs gives
    // "cockpit(input#0,input#1)". Properties do not show up here, so two trees of equal shape can
    // still differ in them.
    if (n->vmaker->kind == VMAKER_KIND_INPUT) s += "#" + std::to_string(vmaker_input_get_index(n->vmaker));
    if (n->child_count > 0) {
        s += "(";
        for (int32_t i = 0; i < n->child_count; i++)
            s += (i ? "," : "") + shape(n->children[i]);
        s += ")";
    }
    return s;
}

// Copies the records to the heap and links them in the given order; the next pointers in the
// records are ignored. tail holds the address of the pointer to fill next, first head and then
// each record's next, so an empty list needs no special case and gives null. The caller frees the
// result with free_inputs.
jr_audio_input *inputs(std::initializer_list<jr_audio_input> records) {
    jr_audio_input *head = nullptr, **tail = &head;
    for (const jr_audio_input &r : records) {
        *tail = new jr_audio_input(r);
        (*tail)->next = nullptr;
        tail = &(*tail)->next;
    }
    return head;
}
void free_inputs(jr_audio_input *list) {
    while (list) {
        // The next pointer has to be fetched before its record is deleted.
        jr_audio_input *next = list->next;
        delete list;
        list = next;
    }
}

// Unlike the header's describe, this prints gains with nine significant digits, which is enough to
// tell any two different floats apart, so equal texts mean equal gains. A null list gives an empty
// text.
std::string describe_inputs(const jr_audio_input *list) {
    std::string s;
    char gain[32];
    for (; list; list = list->next) {
        snprintf(gain, sizeof gain, "%.9g", double(list->gain));
        // NaN is spelled out by hand because printf may add a sign to it, and NaN could not be
        // compared with == either.
        s += std::to_string(list->channel) + "/" + (std::isnan(list->gain) ? "nan" : gain) + "/" +
             std::to_string(list->mute) + ";";
    }
    return s;
}

// Trees made by the mixer's makers from hand-written filter elements: the
// first state's tree, then per switch its destination and transition.
struct Trees {
    // Declared before the project, so it is destroyed after it: the folder outlives everything
    // loaded from it.
    TempDir dir;
    ProjectHolder source;
    explicit Trees(const std::vector<std::string> &switch_videos) {
        // The first state is fixed to input 0 and becomes video_switches[0]. The video given at
        // position i therefore ends up in video_switches[i + 1].
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvjrnl version=\"2.0\">\n"
                           "<refstart refts=\"0\"/>\n<first><video><flt name=\"input\" channel=\"0\"/>"
                           "</video></first>\n";
        // Switch times count up from 1, after the start at 0, so the switches are in order of
        // time.
        for (size_t i = 0; i < switch_videos.size(); i++)
            text += "<switch refts=\"" + std::to_string(i + 1) + "\"><video>" + switch_videos[i] +
                    "</video></switch>\n";
        text += "</qvjrnl>\n";
        std::string path = dir.write("source.qvjrnl", text);
        // Checks the hand-written elements first, so that a typing error in a test shows up here
        // and not just as a failed load. These are EXPECT checks because gtest's ASSERT macros
        // cannot be used in a constructor.
        EXPECT_TRUE(xmllint_accepts(path));
        EXPECT_EQ(mprj_load_journal(source.p, path.c_str()), 0);
        EXPECT_EQ(source.p->video_count, int32_t(switch_videos.size() + 1));
    }
};

// The texts one written session varies. They are plain and unescaped, and the same strings serve
// as the expected values after reading back. The label is never written; it names the case in
// failure messages and picks out the long one.
struct Session {
    const char *label;
    const char *gid;
    const char *hostname;
    const char *srcname;
    const char *mid_live;
    const char *mid_file;
    const char *title;
    const char *comment;
};

// Writes a whole session: both track kinds, the first state, the switches
// of the project's trees with audio, a time reference and a mark.
void write_session(const std::string &path, const Session &s, mprj *trees) {
    // A failed ASSERT leaves only this function, not the test that called it, so callers have to
    // check the file themselves.
    jw *w = jw_create();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(jw_open(w, path.c_str(), s.gid, 1000), 0);
    // Angles of live tracks count from 1 and channels of file tracks from 0: angle 2 here is read
    // back as channel 1, while channel 0 below stays 0. The three flags are audio, video and audio
    // reference.
    jw_write_live_mstart(w, 2, s.hostname, s.srcname, s.mid_live, 7000, true, false, true);
    jw_write_file_mstart(w, 0, s.mid_file, 5000, 9000, true, true);
    // NaN means no gain and -1 means no mute, and the writer leaves such an attribute out. The
    // first record lacks only the mute and the second only the gain, so each is tested missing on
    // its own.
    jr_audio_input *first_audio = inputs({{1, 0.5f, -1, nullptr}, {3, NAN, 1, nullptr}});
    jw_write_first(w, trees->video_switches[0].dest, first_audio);
    // Starts at 1 because entry 0 has just been written as the first state. Each gain is a
    // multiple of a float that needs nine digits, so a writer that rounds more coarsely is caught
    // when the values are compared.
    for (int32_t i = 1; i < trees->video_count; i++) {
        jr_audio_input *audio = inputs({{int32_t(i), 0.123456789f * float(i), 0, nullptr}});
        jw_write_switch(w, 2000 + i, trees->video_switches[i].dest, trees->video_switches[i].tran,
                        audio);
        free_inputs(audio);
    }
    free_inputs(first_audio);
    // The reference values belong between begin and end, which write the enclosing element. The
    // negative value checks that the sign survives.
    jw_begin_tref(w, 3000);
    jw_write_m2ref(w, 2, -4000);
    jw_end_tref(w);
    jw_span span = {100, 200};
    jw_write_mark(w, 3500, s.title, s.comment, &span);
    // Closing writes the stop time and the end tag of the root. Destroying the writer is a
    // separate step, needed even after a close.
    jw_close(w, 4000);
    jw_destroy(w);
}

// Attribute or text of the first element with that name, read with libxml2.
std::string first_value(const std::string &path, const char *element, const char *attribute) {
    xmlTextReaderPtr r = jr_open_file(path.c_str());
    std::string out = "<none>";
    while (r && xmlTextReaderRead(r) == 1) {
        if (xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT) continue;
        if (strcmp(reinterpret_cast<const char *>(xmlTextReaderConstName(r)), element) != 0) continue;
        // Both calls return a string that the caller has to free, so one xmlFree serves either
        // case.
        xmlChar *v = attribute ? xmlTextReaderGetAttribute(r, BAD_CAST attribute)
                               : xmlTextReaderReadString(r);
        out = v ? reinterpret_cast<const char *>(v) : "<null>";
        xmlFree(v);
        break;
    }
    if (r) xmlFreeTextReader(r);
    return out;
}

// Seventy gen filters nested in each other with input 4 at the bottom, which makes a tree of 71
// levels. In the file each filter takes two levels of elements, flt and inputs.
const std::string kDeep = [] {
    std::string t;
    for (int i = 0; i < 70; i++)
        t += "<flt name=\"gen\"><inputs>";
    t += "<flt name=\"input\" channel=\"4\"/>";
    for (int i = 0; i < 70; i++)
        t += "</inputs></flt>";
    return t;
}();

// Loads trees from hand-written elements, writes them with each session's texts, loads that
// journal into a second project and compares the two. With the fixed first state, the four videos
// below make five entries. Only the first has a transition, and the last is a filter without
// inputs.
TEST(JournalWriter, SessionsReadBackUnchanged) {
    // The logo's image source carries every XML special and non-ASCII text
    // through the mixer's property writer.
    Trees trees({
        "<dest><flt name=\"cockpit\"><inputs><flt name=\"input\" channel=\"0\"/>"
        "<flt name=\"input\" channel=\"1\"/></inputs></flt></dest>"
        "<tran><flt name=\"crossfade\"><props><pblob>00000000040000000000403f</pblob></props></flt></tran>",
        "<dest><flt name=\"logo\"><inputs><flt name=\"input\" channel=\"1\"/></inputs><props><key>image</key>"
        "<image src=\"mid:Show &amp; Tell &lt;1&gt; &quot;x&quot; Zürich\"/></props></flt></dest>",
        "<dest>" + kDeep + "</dest>",
        "<dest><flt name=\"gen\"/></dest>",
    });
    // The "long" row is only a base: its four null texts are filled in below, since they are built
    // at run time.
    const Session sessions[] = {
        {"plain", "g1", "cam-host", "Camera 1", "m1", "m2", "Intro", "ok"},
        {"specials", "g&<>\"'2", "host & <co> \"x\"", "src \"A&B\" <1>", "mid&<>\"", "file\"&<",
         "Title & <b>\"q\"</b>", "a < b && c > d \"e\""},
        {"non-ASCII", "gïd-日本", "Gäste-Rechner", "Kamera Süd — 東京", "mïd", "fïle",
         "Überschrift ✓", "Kommentar: naïve café 🎬"},
        {"line ends and tabs", "g\t3", "host\tname", "line1\nline2", "m\r1", "m 2", "T\tt",
         "multi\nline\ncomment"},
        {"long", "gid-long", nullptr, nullptr, "m", "f",
         nullptr, nullptr},
    };
    // Texts longer than any fixed buffer, with an entity and a multi-byte
    // character on every byte position around 256.
    std::string long_host;
    // Each turn adds 4 bytes, as é takes two in UTF-8, so the text is 360 bytes long. With both
    // specials written as entities it grows by at least 7 bytes a turn, to 990 or more.
    for (int i = 0; i < 90; i++)
        long_host += "&é<";
    Session long_session = sessions[4];
    // The session stores bare pointers, so long_host must not be changed from here on and must
    // live until the loop is done.
    long_session.hostname = long_host.c_str();
    long_session.srcname = long_host.c_str();
    long_session.title = long_host.c_str();
    long_session.comment = long_host.c_str();

    // Taken by value, so that the long case can be swapped in without touching the table.
    for (Session s : sessions) {
        if (std::string(s.label) == "long") s = long_session;
        SCOPED_TRACE(s.label);
        TempDir dir;
        std::string path = dir.path + "/out.qvjrnl";
        write_session(path, s, trees.source.p);
        // Checked before loading, so that malformed output is reported together with the full
        // text.
        ASSERT_TRUE(xmllint_accepts(path)) << read_text(path);

        ProjectHolder back;
        ASSERT_EQ(mprj_load_journal(back.p, path.c_str()), 0);
        mprj *p = back.p;
        EXPECT_EQ(p->refstart, 1000);
        EXPECT_EQ(p->refstop, 4000);
        ASSERT_EQ(p->tracks->count, 2);
        media_track *live = mprj_get_track(p, 0);
        EXPECT_STREQ(live->mid, s.mid_live);
        EXPECT_STREQ(live->hostname, s.hostname ? s.hostname : "");
        // Angle 2 in the file, counted from 0 in the project.
        EXPECT_EQ(live->channel, 1);
        EXPECT_TRUE(live->live);
        EXPECT_TRUE(live->audio);
        EXPECT_FALSE(live->video);
        EXPECT_TRUE(live->audio_ref);
        EXPECT_EQ(live->mts, 7000);
        media_track *file = mprj_get_track(p, 1);
        EXPECT_STREQ(file->mid, s.mid_file);
        // No host is passed for a file track; the writer fills in the name of this machine.
        EXPECT_STREQ(file->hostname, cwu_apl_get_host_name());
        EXPECT_EQ(file->channel, 0);
        EXPECT_FALSE(file->live);
        EXPECT_FALSE(file->audio_ref);
        // The one start value 5000 is written as both its and mts. The 9000 is the track's
        // reference time, which refts_given reports as present.
        EXPECT_EQ(file->its, 5000);
        EXPECT_EQ(file->mts, 5000);
        EXPECT_TRUE(file->refts_given);
        // The index of the live track, the only one written with the audio reference flag.
        EXPECT_EQ(p->audio_ref, 0);

        ASSERT_EQ(p->video_count, trees.source.p->video_count);
        for (int32_t i = 0; i < p->video_count; i++) {
            EXPECT_EQ(shape(p->video_switches[i].dest), shape(trees.source.p->video_switches[i].dest));
            EXPECT_EQ(shape(p->video_switches[i].tran), shape(trees.source.p->video_switches[i].tran));
            // The first state is written without a time, so there is none of its own to compare.
            if (i > 0) {
                EXPECT_EQ(p->video_switches[i].refts, 2000 + i);
            }
        }
        // Only the logo filter names an image. Its source must come back with the entities
        // resolved, after going through the property reader, the writer and the reader again.
        ASSERT_EQ(p->image_count, 1);
        EXPECT_STREQ(p->image_srcs[0], "mid:Show & Tell <1> \"x\" Zürich");
        // The session gives audio to the first state and to every switch, so both lists have the
        // same length.
        ASSERT_EQ(p->audio_count, p->video_count);
        EXPECT_EQ(describe_inputs(p->audio_switches[0].inputs), "1/0.5/-1;3/nan/1;");
        for (int32_t i = 1; i < p->audio_count; i++) {
            // Has to stay the same expression as in write_session, otherwise the rounding could
            // differ.
            jr_audio_input expect = {i, 0.123456789f * float(i), 0, nullptr};
            EXPECT_EQ(describe_inputs(p->audio_switches[i].inputs), describe_inputs(&expect));
        }

        // What the media project does not keep, straight from the document.
        EXPECT_EQ(first_value(path, "gid", "value"), s.gid);
        EXPECT_EQ(first_value(path, "mstart", "srcname"), s.srcname ? s.srcname : "");
        EXPECT_EQ(first_value(path, "title", nullptr), s.title ? s.title : "<none>");
        EXPECT_EQ(first_value(path, "comment", nullptr), s.comment ? s.comment : "<none>");
        EXPECT_EQ(first_value(path, "span", "to"), "200");
        EXPECT_EQ(first_value(path, "m2ref", "value"), "-4000");

        // The trees read back write the same text again: properties and
        // structure went through unchanged.
        std::string again = dir.path + "/again.qvjrnl";
        // Uses the trees of the project just read back, not the source ones. The session is the
        // same, so any difference between the files comes from the trees. This also covers the
        // properties, which shape leaves out.
        write_session(again, s, p);
        EXPECT_EQ(without_ctime(read_text(again)), without_ctime(read_text(path)));
    }
}

// Pins the layout down to tabs and line ends, so any change to the writer's output has to be
// repeated in the expected text. The calls cover the optional parts both present and absent.
TEST(JournalWriter, ExactText) {
    Trees trees({"<dest><flt name=\"cockpit\"><inputs><flt name=\"input\" channel=\"0\"/>"
                 "<flt name=\"input\" channel=\"1\"/></inputs></flt></dest>"
                 "<tran><flt name=\"crossfade\"><props><pblob>00000000040000000000403f</pblob></props>"
                 "</flt></tran>"});
    TempDir dir;
    std::string path = dir.path + "/j.qvjrnl";
    jw *w = jw_create();
    ASSERT_EQ(jw_open(w, path.c_str(), "G&1", 10), 0);
    jw_write_live_mstart(w, 2, "h<1>", "s\"1\"", "m&1", 7, true, false, true);
    jw_write_live_mstart(w, 1, "h", "s", "m", 8, false, true, false);
    jw_write_file_mstart(w, 3, "f1", 5000, 9000, false, true);
    // The first record writes both attributes, with mute 0 as "false"; the second has neither and
    // is written with its channel alone.
    jr_audio_input *first_audio = inputs({{0, 1.0f, 0, nullptr}, {2, NAN, -1, nullptr}});
    jw_write_first(w, trees.source.p->video_switches[0].dest, first_audio);
    jw_write_switch(w, 20, trees.source.p->video_switches[1].dest, trees.source.p->video_switches[1].tran,
                    nullptr);
    // A transition without a destination: neither tree is written.
    vmaker_node_def *tran = trees.source.p->video_switches[0].dest;
    // The tree is borrowed from the first state merely to have one that is not null. The expected
    // switch at 30 holds only the audio.
    jw_write_switch(w, 30, nullptr, tran, first_audio);
    // With nothing to write, the switch and the first state below still appear as an opening and a
    // closing tag.
    jw_write_switch(w, 40, nullptr, nullptr, nullptr);
    jw_write_first(w, nullptr, nullptr);
    jw_begin_tref(w, 50);
    // The largest value that the i32 format can hold.
    jw_write_m2ref(w, 1, 2147483647);
    jw_write_m2ref(w, 2, -5);
    jw_end_tref(w);
    jw_span span = {1, 2};
    jw_write_mark(w, 60, "T", "C&", &span);
    jw_write_mark(w, 70, nullptr, nullptr, nullptr);
    jw_close(w, 80);
    free_inputs(first_audio);
    // Closed: nothing more is written.
    jw_write_switch(w, 90, nullptr, nullptr, nullptr);
    jw_write_mark(w, 90, "x", nullptr, nullptr);
    jw_close(w, 90);
    jw_destroy(w);

    // T and HOST stand for the two values that depend on the run. without_ctime puts the T into
    // the real text, while HOST is replaced in the expected one further down.
    std::string expect = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n") +
        "<qvjrnl version=\"2.0\">\n"
        "<meta>\n"
        "\t<ctime format=\"unix\" value=\"T\"/>\n"
        "\t<gid value=\"G&amp;1\"/>\n"
        "</meta>\n"
        "<refstart refts=\"10\"/>\n"
        "<mstart angle=\"2\" hostname=\"h&lt;1&gt;\" srcname=\"s&quot;1&quot;\" mid=\"m&amp;1\" mts=\"7\" "
        "live=\"yes\" audio=\"yes\" video=\"no\" audioref=\"yes\"/>\n"
        "<mstart angle=\"1\" hostname=\"h\" srcname=\"s\" mid=\"m\" mts=\"8\" live=\"yes\" audio=\"no\" "
        "video=\"yes\"/>\n"
        "<mstart channel=\"3\" hostname=\"HOST\" mid=\"f1\" its=\"5000\" mts=\"5000\" refts=\"9000\" "
        "live=\"no\" audio=\"no\" video=\"yes\"/>\n"
        "<first>\n"
        "\t<video>\n"
        "\t\t<flt name=\"input\" channel=\"0\"/>\n"
        "\t</video>\n"
        "\t<audio>\n"
        "\t\t<input channel=\"0\" gain=\"1\" mute=\"false\"/>\n"
        "\t\t<input channel=\"2\"/>\n"
        "\t</audio>\n"
        "</first>\n"
        "<switch refts=\"20\">\n"
        "\t<video>\n"
        "\t\t<dest>\n"
        "\t\t\t<flt name=\"cockpit\">\n"
        "\t\t\t\t<inputs>\n"
        "\t\t\t\t\t<flt name=\"input\" channel=\"0\"/>\n"
        "\t\t\t\t\t<flt name=\"input\" channel=\"1\"/>\n"
        "\t\t\t\t</inputs>\n"
        "\t\t\t</flt>\n"
        "\t\t</dest>\n"
        "\t\t<tran>\n"
        "\t\t\t<flt name=\"crossfade\">\n"
        "\t\t\t\t<props>\n"
        "\t\t\t\t\t<pblob>00000000040000000000403f</pblob>\n"
        "\t\t\t\t</props>\n"
        "\t\t\t</flt>\n"
        "\t\t</tran>\n"
        "\t</video>\n"
        "</switch>\n"
        "<switch refts=\"30\">\n"
        "\t<audio>\n"
        "\t\t<input channel=\"0\" gain=\"1\" mute=\"false\"/>\n"
        "\t\t<input channel=\"2\"/>\n"
        "\t</audio>\n"
        "</switch>\n"
        "<switch refts=\"40\">\n"
        "</switch>\n"
        "<first>\n"
        "</first>\n"
        "<tref refts=\"50\">\n"
        "\t<m2ref angle=\"1\" format=\"i32\" value=\"2147483647\"/>\n"
        "\t<m2ref angle=\"2\" format=\"i32\" value=\"-5\"/>\n"
        "</tref>\n"
        "<mark refts=\"60\">\n"
        "\t<title>T</title>\n"
        "\t<comment>C&amp;</comment>\n"
        "\t<span from=\"1\" to=\"2\"/></mark>\n"
        "<mark refts=\"70\">\n"
        "</mark>\n"
        "<refstop refts=\"80\"/>\n"
        "</qvjrnl>\n";
    std::string got = without_ctime(read_text(path));
    // The file track's host is this machine's name, escaped.
    std::string this_host;
    {
        xmlTextReaderPtr r = jr_open_file(path.c_str());
        // Counts only mstart elements, because the name is compared before the increment. Two live
        // tracks come first, so the third is the file track.
        int n = 0;
        while (xmlTextReaderRead(r) == 1)
            if (xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT &&
                std::string(reinterpret_cast<const char *>(xmlTextReaderConstName(r))) == "mstart" && ++n == 3) {
                xmlChar *v = xmlTextReaderGetAttribute(r, BAD_CAST "hostname");
                this_host = reinterpret_cast<const char *>(v);
                xmlFree(v);
            }
        xmlFreeTextReader(r);
    }
    EXPECT_EQ(this_host, cwu_apl_get_host_name());
    // The expected text is escaped with the library's own function. The parsed value has been
    // compared with the plain name just above, so an escaping error cannot cancel itself out on
    // both sides.
    cwu_unique_text enc(cwu_xml_text_enc_a(cwu_apl_get_host_name()));
    // The search respects case and the attribute name is in lower case, so the first hit is the
    // placeholder.
    expect.replace(expect.find("HOST"), 4, enc.get());
    EXPECT_EQ(got, expect);
    EXPECT_TRUE(xmllint_accepts(path));
}

// Builds the tree by hand instead of loading it, to control the template id and the writer's list
// of known templates.
TEST(JournalWriter, EmptyMakerIsOneEmptyElementAndTemplatesAreReferenced) {
    TempDir dir;
    std::string path = dir.path + "/t.qvjrnl";
    vmaker *plain = vmaker_create_by_type("gen");
    ASSERT_NE(plain, nullptr);
    vmaker *templated = vmaker_create_by_type("gen");
    ASSERT_NE(templated, nullptr);
    templated->template_id = strdup("tpl & <1>");
    // Makes the maker report a template whatever its state. The lambda captures nothing, so it can
    // stand in for a plain function.
    templated->has_template = [](vmaker *) { return true; };
    vmaker_node_def *leaf = vmaker_node_def_create(0);
    leaf->vmaker = plain;
    leaf->owns = true;
    vmaker_node_def *top = vmaker_node_def_create(1);
    top->vmaker = templated;
    top->owns = true;
    // From here the leaf hangs below top, so only top is destroyed at the end.
    top->children[0] = leaf;

    jw *w = jw_create();
    w->template_ids = static_cast<char **>(malloc(sizeof(char *)));
    // A second copy with the same text as the maker's id. The pointers differ, so the reference
    // has to come from comparing the text.
    w->template_ids[0] = strdup("tpl & <1>");
    w->template_count = 1;
    ASSERT_EQ(jw_open(w, path.c_str(), "g", 0), 0);
    jw_write_first(w, top, nullptr);
    jw_close(w, 1);
    jw_destroy(w);
    vmaker_node_def_destroy(top);

    std::string text = read_text(path);
    // Looks only for the first state, so the creation time need not be masked. The filter without
    // content closes itself, and the template is a reference after the inputs, with its id
    // escaped.
    EXPECT_NE(text.find("<first>\n"
                        "\t<video>\n"
                        "\t\t<flt name=\"gen\">\n"
                        "\t\t\t<inputs>\n"
                        "\t\t\t\t<flt name=\"gen\"/>\n"
                        "\t\t\t</inputs>\n"
                        "\t\t\t<template ref=\"tpl &amp; &lt;1&gt;\"/>\n"
                        "\t\t</flt>\n"
                        "\t</video>\n"
                        "</first>\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(xmllint_accepts(path));
}

TEST(JournalWriter, OpenFailureIsReported) {
    TempDir dir;
    jw *w = jw_create();
    // The folder "missing" is never made, so the file cannot be created.
    std::string path = dir.path + "/missing/j.qvjrnl";
    int rc = jw_open(w, path.c_str(), "g", 0);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(w->_file, nullptr);
    // Closed: every operation does nothing.
    jw_write_mark(w, 1, "t", "c", nullptr);
    jw_close(w, 2);
    // A writer has to be destroyed even when it could not be opened.
    jw_destroy(w);
}

TEST(JournalWriter, CommaLocaleWritesTheSameNumbers) {
    Trees trees({"<dest><flt name=\"cockpit\"><inputs><flt name=\"input\" channel=\"0\"/></inputs></flt></dest>"
                 "<tran><flt name=\"crossfade\"><props><pblob>00000000040000000000403f</pblob></props></flt></tran>"});
    const Session s = {"comma", "g", "h", "s", "m", "f", "t", "c"};
    TempDir dir;
    std::string c_path = dir.path + "/c.qvjrnl";
    // Written before the locale changes, as the text to compare with.
    write_session(c_path, s, trees.source.p);

    bool comma = enter_comma_locale(dir);
    std::string comma_path = dir.path + "/comma.qvjrnl";
    if (comma) write_session(comma_path, s, trees.source.p);
    // The locale belongs to the whole process, so it is put back before any check. GTEST_SKIP
    // returns from the test, and after it the call would never be reached.
    leave_comma_locale();
    if (!comma) GTEST_SKIP() << "no comma-decimal locale could be made";
    std::string c_text = without_ctime(read_text(c_path));
    // The float nearest to 0.123456789 prints with nine digits as 0.123456791. Finding it shows
    // that the reference text itself has a decimal point, so two files that both used a comma
    // cannot pass.
    EXPECT_NE(c_text.find("gain=\"0.123456791\""), std::string::npos) << c_text;
    EXPECT_EQ(without_ctime(read_text(comma_path)), c_text);
}

} // namespace
