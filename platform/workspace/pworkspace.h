// The desktop's workspace: opening a file with the application that a bundle
// identifier names. On the Linux desktop an application is named by its
// desktop entry, whose identifier is by convention the same reverse-DNS name:
// "com.apple.FinalCut" is looked up as "com.apple.FinalCut.desktop" in the
// applications folders of XDG_DATA_HOME and XDG_DATA_DIRS.
#pragma once

// Starts the application of the bundle identifier with the URL and returns
// without waiting for it. True when an application was started; false (and
// nothing happens) when there is no such application or it cannot start.
bool pworkspace_open_url_with_bundle_id(const char *url, const char *bundle_id);
