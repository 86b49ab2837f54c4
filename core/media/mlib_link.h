// Link files: a small XML file in the media folder ("#" + encoded mid +
// ".qvlink") that gives a mid to a URL outside the library (another mid, a
// file, a "phid:" resource), so that the export and the URL resolvers treat it
// like a medium. The library reads them back as entries of MEDIA_TYPE_LINK.
//
// The file is these lines, each ended by a line feed:
//   <?xml version="1.0" encoding="UTF-8" ?>
//   <qvlink>
//   \t<mid value="MID"/>
//   \t<target url="URL"/>
//   \t<origin hostname="HOST"/>
//   </qvlink>
// Every value is written whole, with each XML special character (& < > " '
// and the tab, line feed and carriage return, which attribute values would
// otherwise turn into spaces) written as an entity, so that it reads back
// unchanged. A value that XML cannot carry (invalid UTF-8, a control
// character) makes no link.
//
// Link creation changes the library: it runs on the library queue.
#pragma once

#include "mlib.h"

#include <string>

// The mid of a link to the URL (a new heap text), creating the link when no
// link with exactly this target exists yet. A new link's mid is a new UUID
// text, or for a "phid:" URL the percent-decoded rest when that is shorter
// than 256 bytes and can name a link file. Null when the link cannot be
// written: then no entry was added. A null URL is fatal.
char *mlib_create_link(_mlib *me, const char *url);

// The mid a "phid:" URL names, or an empty text when its rest cannot be a
// link's mid (too long, empty, no XML text, or a file name over the limit):
// such a link takes a UUID like a long one.
std::string _mlib_link_phid_mid(const char *url);

// Writes the link file of the mid under the file library's lock and adds its
// entry (MEDIA_TYPE_LINK, the mid, the URL as given), replacing an entry of that path.
// 0, or an error when the values cannot be written as XML (CWU_ERR_ILLEGAL_ARGUMENT for an empty
// URL or mid, a control character or invalid UTF-8), the file name would be
// longer than MLIB_NAME_MAX (CWU_ERR_OVERFLOW) or the file cannot be written; on an
// error no entry is added and no partial file is left. A null URL or mid is
// fatal.
[[nodiscard]] int mlib_create_link_with_mid(_mlib *me, const char *url, const char *mid);

// The link file text for the values, or an error as above (the file's host
// name is the given one).
[[nodiscard]] int mlib_link_text(const char *mid, const char *url, const char *host_name,
                                 char **out_text);
