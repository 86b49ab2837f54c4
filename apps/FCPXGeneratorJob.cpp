// The export pane's generator: one FCPXGenerator of the export module.
#include "FCPXGenerator.h"
#include "FCPXViewController.h"

namespace {
class GeneratorJob : public FCPXExportJob {
  public:
    GeneratorJob() : _generator(FCPXGenerator::create()) {}
    void setOutputVideoFrameRate(float fps) override { _generator->setOutputVideoFrameRate(fps); }
    void startWithJournal(const std::string &path) override { _generator->startWithJournal(path); }
    void stop() override { _generator->stop(); }
    // Overridden because the base class answers a constant false, with which the pane's poll would
    // go on and no failure would be reported.
    bool finished() const override { return _generator->isFinished(); }
    std::string documentPath() const override { return _generator->outputPath(); }

  private:
    std::shared_ptr<FCPXGenerator> _generator;
};
} // namespace

FCPXGeneratorFactory FCPXDefaultGeneratorFactory() {
    // Each call makes a new job with a generator of its own, so no export reuses a stopped one.
    return [] { return std::make_shared<GeneratorJob>(); };
}
