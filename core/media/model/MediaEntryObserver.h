// A library observer that hears only entries coming and going: the models
// fold entries into assets themselves and ignore the library's group and
// rename messages.
#pragma once

#include "MediaLibraryW.h"

class MediaEntryObserver : public MediaLibraryDelegateW {
  public:
    void mlibAddGroup(const _mlib_media *) override {}
    void mlibRemoveGroup(const _mlib_media *) override {}
    void mlibRenameGroup(const _mlib_media *, const _mlib_media *) override {}
    void mlibRenameMedia(const _mlib_media *) override {}
};
