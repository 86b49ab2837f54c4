// The export pane's generator. The export module is not part of this build
// yet: until it is, the factory makes no generator and an export does nothing.
#include "FCPXViewController.h"

FCPXGeneratorFactory FCPXDefaultGeneratorFactory() {
    return [] { return std::shared_ptr<FCPXExportJob>(); };
}
