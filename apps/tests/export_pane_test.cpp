/*
 * Checks the export pane from the tag table up to a document on disk. Where the calls alone
 * matter, a recording factory replaces the pane's generators: each one asked for adds a record,
 * into which a fake job writes. The window test and the failure test keep the pane's default
 * generator and judge it by the written file, the program opened and the status text. The library
 * learns of files asynchronously, so the tests wait for an entry before they export from it.
 */
#include "FCPXViewController.h"
#include "GroupDetailViewController.h"
#include "MediaWindowController.h"
#include "MediaItem.h"
#include "app_test_support.h"
#include "fcpxml_check.h"

#include <QComboBox>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

namespace {

// Records what the pane asks of its generators.
struct Recorder {
    struct Call {
        float fps = 0;
        std::string journal;
        int stops = 0;
    };
    // The job and the test share each record, so it stays at its address when the vector grows and
    // can be read after the job is gone.
    std::vector<std::shared_ptr<Call>> made;
};

class FakeJob : public FCPXExportJob {
  public:
    explicit FakeJob(std::shared_ptr<Recorder::Call> call) : _call(std::move(call)) {}
    void setOutputVideoFrameRate(float fps) override { _call->fps = fps; }
    void startWithJournal(const std::string &path) override { _call->journal = path; }
    void stop() override { ++_call->stops; }

  private:
    std::shared_ptr<Recorder::Call> _call;
};

// The factory keeps a reference, so the recorder must outlive the pane that holds it. The record
// is appended before the job is built, which makes made.back() the job's own.
FCPXGeneratorFactory recordingFactory(Recorder &recorder) {
    return [&recorder] {
        recorder.made.push_back(std::make_shared<Recorder::Call>());
        return std::make_shared<FakeJob>(recorder.made.back());
    };
}

// Compares the bytes, not closeness: 24000/1001 is about 23.976024, and a tolerance could let the
// rounded 23.976 pass for it.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

TEST(FCPXPane, TagsGiveExactRates) {
    const std::pair<int, float> cases[] = {
        {24, 24.0f}, {25, 25.0f}, {30, 30.0f}, {2398, 24000.0f / 1001.0f}, {2997, 30000.0f / 1001.0f}};
    for (const auto &[tag, rate] : cases) {
        ASSERT_TRUE(FCPXFrameRateForTag(tag).has_value()) << tag;
        EXPECT_TRUE(sameBits(*FCPXFrameRateForTag(tag), rate)) << tag;
    }
    EXPECT_FALSE(sameBits(*FCPXFrameRateForTag(2398), 23.976f));
    // An unlisted tag gives an empty optional, not the nearest rate: 23 sits beside 24, and 2400
    // beside 2398.
    for (int tag : {0, -1, 23, 2400, 60}) {
        EXPECT_FALSE(FCPXFrameRateForTag(tag).has_value()) << tag;
    }
}

TEST(FCPXPane, LoadsWithThirtyAndAnEmptyEffectMap) {
    apptest::app();
    apptest::MediaFolder folder;
    MediaLibraryW library(false);
    FCPXViewController pane(library);
    EXPECT_EQ(pane.selectedTag(), 30);
    EXPECT_EQ(pane.fpsPopUpMenu()->count(), 5);
    EXPECT_EQ(pane.table()->model()->rowCount(), 0);
    EXPECT_EQ(FxMapItem().fxAmbervox(), "?");
    EXPECT_EQ(FxMapItem().fxFCPX(), "?");
}

// The export at 25 fps starts a generator on the group's journal; a second
// one stops the first; a group whose journal the library lacks exports
// nothing and keeps the previous generator.
TEST(FCPXPane, ExportStartsTheGeneratorOnTheJournal) {
    apptest::app();
    apptest::MediaFolder folder;
    folder.journal("S3.qvjrnl", "S3");
    MediaLibraryW library(true);
    // The export finds the journal through the library, so a click before this entry exists would
    // start no generator.
    ASSERT_TRUE(apptest::waitFor([&] { return library.mediaWithMID("S3") != nullptr; }));
    Recorder recorder;
    FCPXViewController pane(library, recordingFactory(recorder));

    pane.transferAction(); // no group: nothing
    EXPECT_TRUE(recorder.made.empty());

    pane.setGroup(std::make_shared<MediaGroup>("S3"));
    ASSERT_TRUE(pane.selectItemWithTag(25));
    // Clicking proves that the button is wired to the action, which later steps call directly. The
    // handler runs before click() returns, so no wait is needed.
    pane.findChild<QPushButton *>(QStringLiteral("transfer"))->click();
    ASSERT_EQ(recorder.made.size(), 1u);
    EXPECT_TRUE(sameBits(recorder.made[0]->fps, 25.0f));
    EXPECT_EQ(recorder.made[0]->journal, folder.path("S3.qvjrnl"));

    ASSERT_TRUE(pane.selectItemWithTag(2398));
    pane.transferAction();
    ASSERT_EQ(recorder.made.size(), 2u);
    EXPECT_EQ(recorder.made[0]->stops, 1);
    EXPECT_TRUE(sameBits(recorder.made[1]->fps, 24000.0f / 1001.0f));
    EXPECT_EQ(recorder.made[1]->journal, recorder.made[0]->journal);

    const auto kept = pane.currentGenerator();
    pane.setGroup(std::make_shared<MediaGroup>("no-such-session"));
    pane.transferAction();
    EXPECT_EQ(recorder.made.size(), 2u);
    // The refused export made no generator, yet the previous one has counted a stop by now.
    // Keeping it means that the pane still holds the object, not that its export goes on.
    EXPECT_EQ(recorder.made[1]->stops, 1);
    EXPECT_EQ(pane.currentGenerator(), kept);
}

// End to end in the window: the session's group selected, 25 fps chosen, the
// export writes the FCPXML document into the "In progress" folder and hands
// it to the editor's desktop entry.
TEST(FCPXPane, ExportInTheWindowWritesTheDocumentAndCallsTheEditor) {
    apptest::app();
    apptest::MediaFolder folder;
    // The editor: a desktop entry whose program writes down what it opens.
    const std::string data = folder.root + "/data";
    const std::string opened = folder.root + "/opened.txt";
    const std::string editor = folder.root + "/editor.sh";
    QDir().mkpath(QString::fromStdString(data + "/applications"));
    // The script writes a side file and renames it, so the awaited file appears with its line
    // complete. Written directly, it would exist while still empty, and the test could read no
    // URL.
    std::ofstream(editor) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > " << fixture::quote(opened)
                          << ".tmp && mv " << fixture::quote(opened) << ".tmp "
                          << fixture::quote(opened) << "\n";
    ASSERT_EQ(chmod(editor.c_str(), 0700), 0);
    std::ofstream(data + "/applications/com.apple.FinalCut.desktop")
        << "[Desktop Entry]\nType=Application\nName=Editor\nExec=" << editor << " %u\n";
    // Both variables point at the test's folder, so that an editor installed on the machine is not
    // found instead. They must be set before the export starts.
    apptest::ScopedEnv data_home("XDG_DATA_HOME", data), data_dirs("XDG_DATA_DIRS", data);

    ASSERT_TRUE(fixture::make(folder.path("#cam.mov"), "movie", {"seconds=2"}));
    folder.journal("S5.qvjrnl", "S5",
                   "<refstart refts=\"0\"/><mstart angle=\"1\" mid=\"cam\" mts=\"0\" live=\"yes\"/>"
                   "<refstop refts=\"2000000\"/>");
    MediaLibraryW library(true);
    MediaWindowController window(library);
    window.show();
    MediaListViewController *list = window.listVC();
    ASSERT_TRUE(apptest::waitFor([&] {
        for (const auto &row : list->itemList()) {
            if (row->name == "S5.qvjrnl") return true;
        }
        return false;
    }));
    for (size_t i = 0; i < list->itemList().size(); ++i) {
        // The position in itemList serves as the table row, as both have the same order. Selecting
        // the row is what hands the group to the detail pane.
        if (list->itemList()[i]->name == "S5.qvjrnl") list->table()->selectRow(static_cast<int>(i));
    }
    FCPXViewController *pane = window.detailVC()->fcpx();
    ASSERT_NE(pane->group(), nullptr);
    ASSERT_TRUE(pane->selectItemWithTag(25));
    apptest::screenshot(&window, "export_selected_group");
    pane->findChild<QPushButton *>(QStringLiteral("transfer"))->click();
    ASSERT_NE(pane->currentGenerator(), nullptr);

    ASSERT_TRUE(apptest::waitFor([&] { return access(opened.c_str(), F_OK) == 0; }, 60000));
    std::ifstream in(opened);
    std::string url;
    std::getline(in, url);
    const std::string document = MediaLibraryW::inProgressDir() + "/S5.fcpxml";
    // The desktop entry's %u receives the document as a path or a file URL.
    const std::string encoded =
        fixture::run("python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' " +
                     fixture::quote(document));
    // The space in the folder's name tells the forms apart: "In progress" stays as it is in a path
    // and becomes "In%20progress" in the URL.
    EXPECT_TRUE(url == document || url == "file://" + encoded) << url;
    // A document written: the pane says nothing.
    ASSERT_TRUE(apptest::waitFor([&] { return pane->currentGenerator()->finished(); }));
    // Runs what is still queued after the generator has finished, so that a late message would be
    // in the status text before it is read.
    QApplication::processEvents();
    EXPECT_EQ(pane->statusText().toStdString(), "");
    int status = -1;
    const std::string lint =
        fixture::run("xmllint --noout " + fixture::quote(document) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << lint;
    if (fcpx_test::have_dtd()) {
        EXPECT_EQ(fcpx_test::dtd_errors(document), "");
    }
    const std::string text = fixture::run("cat " + fixture::quote(document));
    EXPECT_NE(text.find("<fcpxml version=\"1.5\">"), std::string::npos) << text;
    EXPECT_NE(text.find("p25"), std::string::npos) << text;
    // The session runs from 0 to 2000000 microseconds, which is 2 s; at 25 fps that makes 2 x 25 =
    // 50 frames, hence 50/25s.
    EXPECT_NE(text.find("duration=\"50/25s\""), std::string::npos) << text;
    // A bare # would begin a URL's fragment and cut off the file name, so it must appear as %23.
    EXPECT_NE(text.find("src=\"file://" + folder.dir + "/%23cam.mov\""), std::string::npos) << text;
    EXPECT_TRUE(apptest::releaseGroup(window.detailVC()));
}

// An export that writes nothing says why in the pane: a session without
// journal at once, a journal gone or no session, and an "In progress" folder
// that cannot be written once the export has ended. A new selection clears
// what it said.
TEST(FCPXPane, ExportThatWritesNothingSaysWhy) {
    apptest::app();
    apptest::MediaFolder folder;
    // With both marks S1 and S3 are readable sessions, so their cases fail for the missing file
    // and the folder alone. S2 gets the default body, which lacks the marks.
    const std::string good_body = "<refstart refts=\"0\"/><refstop refts=\"1000000\"/>";
    struct Case {
        const char *what;
        const char *gid;
        std::function<void()> before; // after the library has read the folder
        const char *says;
    };
    const std::string in_progress = folder.dir + "/In progress";
    // The folder case stays last, because it leaves a plain file where the documents would go.
    const Case cases[] = {
        {"no journal", "S0", [] {}, "Not exported: the session S0 has no journal in the media folder."},
        {"journal gone", "S1", [&] { std::remove(folder.path("S1.qvjrnl").c_str()); },
         "Not exported: the journal S1.qvjrnl cannot be read (No such file or directory)."},
        {"no session", "S2", [] {},
         "Not exported: the journal S2.qvjrnl cannot be read as a session"},
        {"folder", "S3",
         [&] {
             // A plain file in the folder's place stops every user, while removed write permission
             // would not stop root.
             fixture::run("rm -rf " + fixture::quote(in_progress));
             std::ofstream(in_progress) << "not a folder";
         },
         "\" is not a folder this user can write into."},
    };
    folder.journal("S1.qvjrnl", "S1", good_body);
    folder.journal("S2.qvjrnl", "S2");
    folder.journal("S3.qvjrnl", "S3", good_body);
    MediaLibraryW library(false);
    library.rescan();
    // The second case deletes a journal the library must already know; otherwise it would be
    // reported as a session without journal, like the first case.
    ASSERT_TRUE(apptest::waitFor([&] {
        return library.mediaWithMID("S1") && library.mediaWithMID("S2") && library.mediaWithMID("S3");
    }));
    FCPXViewController pane(library);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        pane.setGroup(std::make_shared<MediaGroup>(c.gid));
        EXPECT_EQ(pane.statusText().toStdString(), "");
        pane.findChild<QPushButton *>(QStringLiteral("transfer"))->click();
        EXPECT_TRUE(apptest::waitFor(
            [&] { return pane.statusText().toStdString().find(c.says) != std::string::npos; }))
            << pane.statusText().toStdString();
        EXPECT_NE(access((in_progress + "/" + c.gid + ".fcpxml").c_str(), F_OK), 0);
    }
    pane.setGroup(nullptr);
    EXPECT_EQ(pane.statusText().toStdString(), "");
    std::remove(in_progress.c_str());
}
