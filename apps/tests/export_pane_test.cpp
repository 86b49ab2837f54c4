#include "FCPXViewController.h"
#include "MediaItem.h"
#include "app_test_support.h"

#include <QComboBox>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Records what the pane asks of its generators.
struct Recorder {
    struct Call {
        float fps = 0;
        std::string journal;
        int stops = 0;
    };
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

FCPXGeneratorFactory recordingFactory(Recorder &recorder) {
    return [&recorder] {
        recorder.made.push_back(std::make_shared<Recorder::Call>());
        return std::make_shared<FakeJob>(recorder.made.back());
    };
}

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
    ASSERT_TRUE(apptest::waitFor([&] { return library.mediaWithMID("S3") != nullptr; }));
    Recorder recorder;
    FCPXViewController pane(library, recordingFactory(recorder));

    pane.transferAction(); // no group: nothing
    EXPECT_TRUE(recorder.made.empty());

    pane.setGroup(std::make_shared<MediaGroup>("S3"));
    ASSERT_TRUE(pane.selectItemWithTag(25));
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
    EXPECT_EQ(recorder.made[1]->stops, 1);
    EXPECT_EQ(pane.currentGenerator(), kept);
}
