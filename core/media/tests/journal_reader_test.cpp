// The journal reader's walk over `first` and the switches, on hand-written
// journals, with stand-in makers whose trees print as short texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

#include "journal_reader.h"
#include "journal_support.h"

using namespace journal_test;

namespace {

struct Read {
    // A tree prints as its name with its children in brackets, as in "gen(input#1)". An input adds
    // its channel after #, +p and +t mark props and a template, and "-" means no tree.
    std::string first_video;
    std::vector<std::string> video; // "refts:dest|tran"
    // Inputs print as channel/gain/mute with a space between them. A gain that was not given
    // prints as "-" and a mute that was not given as -1, so "0/0.5/0 1/-/-1" is one full input and
    // one with only a channel.
    std::string first_audio;
    std::vector<std::string> audio; // "refts:inputs"
    std::string output;             // what the reader printed
};

// Whether xmllint finds the journal text well-formed.
bool lint(const std::string &text) {
    TempDir dir;
    return xmllint_accepts(dir.write("j.qvjrnl", text));
}

// Reads a journal the way a media project does: one reader for the audio
// pass, one for the video pass.
Read read_journal(const std::string &text) {
    Read r;
    // Flushed before the capture begins, so that earlier output cannot end up in this journal's
    // text.
    fflush(stderr);
    testing::internal::CaptureStderr();
    {
        jr_unique_reader owner(jr_open_memory(text.data(), text.size()));
        xmlTextReaderPtr reader = owner.get();
        // Starts as null, so that a journal without a first tree is described as "-".
        vmaker_node_def *tree = nullptr;
        jr_read_first_video(reader, &tree);
        r.first_video = describe(tree);
        jr_tree_destroy(tree);
        vmaker_node_def *dest, *tran;
        int64_t refts;
        // Any result but 1 ends the pass, so the end of the journal and a cut in it both stop the
        // loop, and what was read before is kept.
        while (jr_read_next_video_switch(reader, &dest, &tran, &refts) == 1) {
            r.video.push_back(std::to_string(refts) + ":" + describe(dest) + "|" + describe(tran));
            jr_tree_destroy(dest);
            jr_tree_destroy(tran);
        }
    }
    {
        // A text reader only moves forward and the video pass has used up the first one, so the
        // audio pass starts again from the beginning.
        jr_unique_reader owner(jr_open_memory(text.data(), text.size()));
        xmlTextReaderPtr reader = owner.get();
        jr_audio_input *list = nullptr;
        jr_read_first_audio(reader, &list);
        r.first_audio = describe(list);
        jr_audio_input_free(list);
        int64_t refts;
        while (jr_read_next_audio_switch(reader, &list, &refts) == 1) {
            r.audio.push_back(std::to_string(refts) + ":" + describe(list));
            jr_audio_input_free(list);
        }
    }
    fflush(stderr);
    r.output = testing::internal::GetCapturedStderr();
    return r;
}

// Reads both parts in one pass, as the media project does.
Read read_both(const std::string &text) {
    Read r;
    fflush(stderr);
    testing::internal::CaptureStderr();
    jr_unique_reader owner(jr_open_memory(text.data(), text.size()));
    xmlTextReaderPtr reader = owner.get();
    vmaker_node_def *tree = nullptr;
    jr_audio_input *list = nullptr;
    // One walk through first fills both parts. Either may stay null, and is then described as "-".
    jr_read_first(reader, &tree, &list);
    r.first_video = describe(tree);
    r.first_audio = describe(list);
    jr_tree_destroy(tree);
    jr_audio_input_free(list);
    vmaker_node_def *dest, *tran;
    int64_t refts;
    while (jr_read_next_switch(reader, &dest, &tran, &list, &refts) == 1) {
        // A switch that is handed out has at least one part; one with neither must be passed over
        // inside the reader.
        EXPECT_TRUE(dest || list);
        // The parts go into separate lists, so a switch with both appears in each, just as the two
        // passes of read_journal would record it.
        if (dest) r.video.push_back(std::to_string(refts) + ":" + describe(dest) + "|" + describe(tran));
        if (list) r.audio.push_back(std::to_string(refts) + ":" + describe(list));
        // A transition must not come without a destination.
        EXPECT_TRUE(dest || !tran);
        jr_tree_destroy(dest);
        jr_tree_destroy(tran);
        jr_audio_input_free(list);
    }
    fflush(stderr);
    r.output = testing::internal::GetCapturedStderr();
    return r;
}

// Splits text at line ends and sorts the lines, so that outputs can be compared whatever order the
// warnings came in. Empty text gives no lines, and a last line without a line end is kept.
std::vector<std::string> sorted_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // When no line end is left, the length is far larger than the rest of the text, and substr
        // stops at its end.
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Leaves the root element open: the text that uses it must add the end tag, as journal() does.
const char *const kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvjrnl version=\"2.0\">\n";

// Every element of the format, as the writer lays it out.
const std::string kEveryElement = std::string(kHead) + R"(	<meta>
		<ctime format="unix" value="1700000000"/>
		<gid value="G1"/>
	</meta>
	<refstart refts="1000000"/>
	<mstart angle="1" hostname="cam &amp; co" srcname="Cam &quot;A&quot;" mid="m1" mts="500" live="yes" audio="yes" video="yes" audioref="yes"/>
	<mstart channel="2" hostname="h" mid="clip" its="10" mts="20" refts="1000000" live="no" audio="yes" video="no"/>
	<first>
		<video>
			<flt name="input" channel="0"/>
		</video>
		<audio>
			<input channel="0" gain="0.5" mute="false"/>
			<input channel="1"/>
		</audio>
	</first>
	<switch refts="2000000">
		<video>
			<dest>
				<flt name="cockpit">
					<inputs>
						<flt name="input" channel="0"/>
						<flt name="input" channel="1"/>
					</inputs>
					<template ref="t1"/>
					<props>
						<key>zoom</key>
						<float>0.5</float>
					</props>
				</flt>
			</dest>
			<tran>
				<flt name="crossfade">
					<props/>
				</flt>
			</tran>
		</video>
		<audio>
			<input channel="1" gain="0.25" mute="true"/>
		</audio>
	</switch>
	<tref refts="2500000">
		<m2ref angle="1" format="i32" value="2499500"/>
	</tref>
	<mark refts="2600000">
		<title>Goal</title>
		<comment>a &lt;b&gt;</comment>
		<span from="2500000" to="2700000"/>
	</mark>
	<switch refts="3000000">
		<video>
			<dest>
				<flt name="logo">
					<inputs>
						<flt name="input" channel="1"/>
					</inputs>
					<props>
						<image src="mid:logo1"/>
					</props>
				</flt>
			</dest>
		</video>
	</switch>
	<refstop refts="4000000"/>
</qvjrnl>
)";

// Wraps the body in the head and the root's end tag. The cut journals below take that end tag off
// again.
std::string journal(const std::string &body) { return kHead + body + "</qvjrnl>\n"; }

// Makes a switch with a destination only, so its expected text ends in "|-" and it adds nothing to
// the audio list.
std::string video_switch(int refts, const std::string &flt) {
    return "<switch refts=\"" + std::to_string(refts) + "\"><video><dest>" + flt +
           "</dest></video></switch>\n";
}

// This is the input filter of a video tree, not the input element of an audio list.
std::string input(int channel) {
    return "<flt name=\"input\" channel=\"" + std::to_string(channel) + "\"/>";
}

// One journal with what both ways of reading must give. The output is compared exactly for the two
// passes, video warnings before audio warnings, and as sorted lines for the single pass. An empty
// output means that the reader must stay silent.
struct Case {
    const char *name;
    std::string text;
    // What xmllint must say about the text. It is false for the journals that are cut, which still
    // have to give their complete switches.
    bool well_formed;
    std::string first_video;
    std::vector<std::string> video;
    std::string first_audio;
    std::vector<std::string> audio;
    std::string output;
};

std::vector<Case> cases() {
    std::vector<Case> c;
    // The meta, mstart, tref and mark elements around the switches must be passed over without a
    // warning. The switch at 3000000 has no audio, so only the one at 2000000 is in the audio
    // list.
    c.push_back({"every element", kEveryElement, true, "input#0",
                 {"2000000:cockpit+p+t(input#0,input#1)|crossfade+p", "3000000:logo+p(input#1)|-"},
                 "0/0.5/0 1/-/-1",
                 {"2000000:1/0.25/1"},
                 ""});
    // A session that starts on black: the first switch is not swallowed.
    c.push_back({"first without a video tree",
                 journal("<first><video/><audio><input channel=\"0\"/></audio></first>\n" +
                         video_switch(10, input(1)) + video_switch(20, input(2))),
                 true, "-", {"10:input#1|-", "20:input#2|-"}, "0/-/-1", {}, ""});
    // The search for first must not use up the switch at 10 when there is no first to find.
    c.push_back({"no first",
                 journal(video_switch(10, input(1)) +
                         "<switch refts=\"20\"><audio><input channel=\"4\" gain=\"2\"/></audio></switch>\n"),
                 true, "-", {"10:input#1|-"}, "-", {"20:4/2/-1"}, ""});
    // A session without live audio at the start keeps the first audio switch.
    c.push_back({"first without an audio list",
                 journal("<first><video>" + input(0) + "</video><audio></audio></first>\n" +
                         "<switch refts=\"10\"><audio><input channel=\"3\" mute=\"yes\"/></audio></switch>\n" +
                         "<switch refts=\"20\"><audio><input channel=\"5\" mute=\"off\"/></audio></switch>\n"),
                 true, "input#0", {}, "-", {"10:3/-/1", "20:5/-/0"}, ""});
    // Without a time neither part of the switch can be placed, so its audio is dropped along with
    // its video, and the reader goes on to the switch at 30.
    c.push_back({"switch without refts is passed over",
                 journal(video_switch(10, input(1)) +
                         "<switch><video><dest>" + input(2) + "</dest></video>"
                         "<audio><input channel=\"2\"/></audio></switch>\n" +
                         video_switch(30, input(3))),
                 true, "-", {"10:input#1|-", "30:input#3|-"}, "-", {}, ""});
    // A transition needs a destination to lead to, so the switch at 10 is not reported at all.
    c.push_back({"switch with only a transition is passed over",
                 journal("<switch refts=\"10\"><video><tran><flt name=\"wipe\"/></tran></video></switch>\n" +
                         video_switch(20, input(2))),
                 true, "-", {"20:input#2|-"}, "-", {}, ""});
    // A dest is accepted outside a video element, and it is joined with the transition found
    // inside one. The empty switch at 5 has nothing to report.
    c.push_back({"empty switch and dest directly in the switch",
                 journal("<switch refts=\"5\"/>\n<switch refts=\"10\"><dest>" + input(1) +
                         "</dest><video><tran><flt name=\"cut\"/></tran></video></switch>\n"),
                 true, "-", {"10:input#1|cut"}, "-", {}, ""});
    // Each part ends with the first `first` that has one.
    c.push_back({"two first elements",
                 journal("<first><video>" + input(0) + "</video></first>\n<first><video>" + input(5) +
                         "</video><audio><input channel=\"2\"/></audio></first>\n" + video_switch(10, input(1))),
                 true, "input#0", {"10:input#1|-"}, "2/-/-1", {}, ""});
    // The first tree wins and the second is only warned about. The warning is expected once, since
    // the audio pass does not look at filters.
    c.push_back({"second flt in first",
                 journal("<first><video>" + input(0) + input(1) + "</video></first>\n" +
                         video_switch(10, input(2))),
                 true, "input#0", {"10:input#2|-"}, "-", {},
                 "journal_reader: WARNING: two <flt> in <first>\n"});
    // The input that made no tree does not count as the first one, so channel 2 is taken and there
    // is no warning about two filters.
    c.push_back({"input without channel gives no tree",
                 journal("<first><video><flt name=\"input\"/><flt name=\"input\" channel=\"2\"/></video></first>\n"),
                 true, "input#2", {}, "-", {}, ""});
    // The children of an element without a maker are not taken for
    // children of its parent.
    c.push_back({"unknown maker and unexpected element",
                 journal(video_switch(10, "<flt name=\"gen\"><bogus/><inputs><flt name=\"unknown\"><inputs>" +
                                              input(7) + "</inputs></flt>" + input(1) +
                                              "</inputs></flt>")),
                 true, "-", {"10:gen(input#1)|-"}, "-", {},
                 "journal_reader: unexpected element <bogus>\n"});
    // Only the element whose props or template fail is dropped. At 10 that is one child, and gen
    // keeps the other; at 20 it is the destination itself, so the whole switch goes.
    c.push_back({"failing props drop their element",
                 journal(video_switch(10, "<flt name=\"gen\"><inputs><flt name=\"input\" channel=\"1\">"
                                          "<props fail=\"yes\"/></flt>" +
                                              input(2) + "</inputs></flt>") +
                         video_switch(20, "<flt name=\"gen\"><template fail=\"yes\"/></flt>") +
                         video_switch(30, input(3))),
                 true, "-", {"10:gen(input#2)|-", "30:input#3|-"}, "-", {}, ""});
    // The input in the middle is left out and its neighbours stay in order. Its gain of 0.7 must
    // not pass to either of them.
    c.push_back({"audio inputs without channel are ignored",
                 journal("<switch refts=\"10\"><audio><input channel=\"1\" gain=\"0.5\"/>"
                         "<input gain=\"0.7\"/><input channel=\"3\" mute=\"yes\"/></audio></switch>\n"),
                 true, "-", {}, "-", {"10:1/0.5/-1 3/-/1"}, ""});
    // In first and in a switch alike, the first list is kept and the second only gives a warning;
    // the lists are not joined.
    c.push_back({"second audio of first and of a switch",
                 journal("<first><audio><input channel=\"1\"/></audio><audio><input channel=\"2\"/></audio></first>\n"
                         "<switch refts=\"10\"><audio><input channel=\"3\"/></audio>"
                         "<audio><input channel=\"4\"/></audio></switch>\n"),
                 true, "-", {}, "1/-/-1", {"10:3/-/-1"},
                 "journal_reader: WARNING: two <audio> in <first>\n"
                 "journal_reader: WARNING: two <audio> in <switch>\n"});
    // Neither the version number nor the absent XML declaration changes how the journal is read.
    c.push_back({"a later version is read alike",
                 "<qvjrnl version=\"3.0\"><first><video>" + input(4) + "</video></first></qvjrnl>", true,
                 "input#4", {}, "-", {}, ""});
    // A journal still being written: the second switch is cut inside its
    // filter tree, the third never came. What was complete is read.
    std::string cut = journal("<first><video>" + input(0) + "</video><audio><input channel=\"0\"/></audio></first>\n" +
                              video_switch(10, input(1)) +
                              "<switch refts=\"20\"><audio><input channel=\"9\"/></audio><video><dest><flt name=\"gen\"><inputs>" +
                              input(2));
    // Takes off the end tag that journal() added, then appends a start tag that breaks off inside
    // an attribute value.
    cut = cut.substr(0, cut.size() - std::string("</qvjrnl>\n").size()) + "<flt name=\"inp";
    // The audio list of the switch at 20 is complete, yet it is not expected: a switch counts only
    // once its own end has been read.
    c.push_back({"cut inside a filter tree", cut, false, "input#0", {"10:input#1|-"}, "0/-/-1", {}, ""});
    std::string cut_audio = journal("<first><audio><input channel=\"0\"/><input chan");
    // The 10 characters taken off are "</qvjrnl>" and its line end, so the text stops inside the
    // second input. The first input was complete, but its list was not, so no list is given.
    c.push_back({"cut inside the first audio list", cut_audio.substr(0, cut_audio.size() - 10), false, "-",
                 {}, "-", {}, ""});
    return c;
}

TEST(JournalReader, HandWrittenJournals) {
    TempDir dir;
    int n = 0;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        // The file is there for xmllint alone, since both reads below take the text from memory.
        // The number gives each case a file of its own.
        std::string path = dir.write("case" + std::to_string(n++) + ".qvjrnl", c.text);
        EXPECT_EQ(xmllint_accepts(path), c.well_formed);
        FakeMakersScope makers;
        Read r = read_journal(c.text);
        EXPECT_EQ(r.first_video, c.first_video);
        EXPECT_EQ(r.video, c.video);
        EXPECT_EQ(r.first_audio, c.first_audio);
        EXPECT_EQ(r.audio, c.audio);
        EXPECT_EQ(r.output, c.output);
        // One pass over both parts gives the same switches and warnings.
        Read both = read_both(c.text);
        EXPECT_EQ(both.first_video, c.first_video);
        EXPECT_EQ(both.video, c.video);
        EXPECT_EQ(both.first_audio, c.first_audio);
        EXPECT_EQ(both.audio, c.audio);
        // The single pass meets video and audio in the order of the journal, while the two passes
        // print all video warnings first, so the lines are sorted before they are compared.
        EXPECT_EQ(sorted_lines(both.output), sorted_lines(c.output));
    }
}

TEST(JournalReader, FirstOperationStopsOnTheFirstSwitch) {
    FakeMakersScope makers;
    std::string text = journal("<first><video/></first>\n" + video_switch(10, input(1)));
    EXPECT_TRUE(lint(text));
    jr_unique_reader owner(jr_open_memory(text.data(), text.size()));
    xmlTextReaderPtr reader = owner.get();
    vmaker_node_def *tree = nullptr;
    // An empty video element gives 0 and a null tree, which is a normal result and not an error.
    EXPECT_EQ(jr_read_first_video(reader, &tree), 0);
    EXPECT_EQ(tree, nullptr);
    // The reader is left on the start tag of the switch. The next operation must therefore look at
    // the current node before it moves on, or the switch at 10 would be lost.
    EXPECT_EQ(xmlTextReaderNodeType(reader), XML_READER_TYPE_ELEMENT);
    EXPECT_STREQ(reinterpret_cast<const char *>(xmlTextReaderConstName(reader)), "switch");
    vmaker_node_def *dest, *tran;
    int64_t refts = 0;
    ASSERT_EQ(jr_read_next_video_switch(reader, &dest, &tran, &refts), 1);
    EXPECT_EQ(refts, 10);
    EXPECT_EQ(describe(dest), "input#1");
    jr_tree_destroy(dest);
    jr_tree_destroy(tran);
    // The call after the last switch gives 0 and must clear both pointers, which until then still
    // hold the trees destroyed above.
    EXPECT_EQ(jr_read_next_video_switch(reader, &dest, &tran, &refts), 0);
    EXPECT_EQ(dest, nullptr);
    EXPECT_EQ(tran, nullptr);
}

TEST(JournalReader, DeepNestingEndsWithoutATree) {
    // Far deeper than the parser's depth limit: the reader stops with what
    // it has and nothing leaks; the shallow switch before it is kept.
    FakeMakersScope makers;
    std::string deep;
    // Each round opens two elements, so 400 rounds nest 800 deep.
    for (int i = 0; i < 400; i++)
        deep += "<flt name=\"gen\"><inputs>";
    deep += input(0);
    for (int i = 0; i < 400; i++)
        deep += "</inputs></flt>";
    std::string text = journal(video_switch(5, input(1)) + video_switch(10, deep));
    EXPECT_FALSE(lint(text)); // xmllint stops at the same depth limit
    Read r = read_journal(text);
    // The switch at 10 is missing altogether: no half-built tree is handed out for it.
    EXPECT_EQ(r.video, std::vector<std::string>{"5:input#1|-"});
}

TEST(JournalReader, ModeratelyDeepTreeIsRead) {
    FakeMakersScope makers;
    std::string tree;
    std::string expect;
    // The journal text and the expected description grow side by side. The 60 rounds make 120
    // nested elements, which must stay within the depth limit that stops the test above.
    for (int i = 0; i < 60; i++) {
        tree += "<flt name=\"gen\"><inputs>";
        expect += "gen(";
    }
    tree += input(0);
    expect += "input#0";
    for (int i = 0; i < 60; i++) {
        tree += "</inputs></flt>";
        expect += ")";
    }
    std::string text = journal(video_switch(10, tree));
    EXPECT_TRUE(lint(text));
    Read r = read_journal(text);
    EXPECT_EQ(r.video, std::vector<std::string>{"10:" + expect + "|-"});
}

TEST(JournalReader, GainIsReadWithAPointUnderACommaLocale) {
    TempDir dir;
    bool comma = enter_comma_locale(dir);
    // Declared outside the block so that the result can be compared after the locale has been put
    // back.
    Read r;
    if (comma) {
        FakeMakersScope makers;
        std::string text = journal("<switch refts=\"1\"><audio><input channel=\"2\" gain=\"0.75\"/></audio></switch>");
        EXPECT_TRUE(lint(text));
        r = read_journal(text);
    }
    // Called whether or not the locale could be made, and before the skip leaves the test, so that
    // later tests do not run under it.
    leave_comma_locale();
    if (!comma) GTEST_SKIP() << "no comma-decimal locale could be made";
    // A conversion that followed the locale would expect a comma, stop at the point and give 0
    // instead of 0.75.
    EXPECT_EQ(r.audio, std::vector<std::string>{"1:2/0.75/-1"});
}

TEST(JournalReader, HugeChannelNumbersAreOnlyValues) {
    FakeMakersScope makers;
    // 2147483647 is the largest signed 32-bit number. It and the negative channel must come back
    // unchanged, so the reader may not check them against a range or use them as an index or a
    // size.
    std::string text = journal(
        "<switch refts=\"1\"><audio><input channel=\"2147483647\"/><input channel=\"-5\"/></audio>"
        "<video><dest><flt name=\"input\" channel=\"2000000000\"/></dest></video></switch>");
    EXPECT_TRUE(lint(text));
    Read r = read_journal(text);
    EXPECT_EQ(r.audio, std::vector<std::string>{"1:2147483647/-/-1 -5/-/-1"});
    EXPECT_EQ(r.video, std::vector<std::string>{"1:input#2000000000|-"});
}

} // namespace
