// Link files: a small XML file in the media folder ("#" + encoded mid +
// ".qvlink") that gives a mid to a URL outside the library (another mid, a
// file, a "phid:" resource), so that the export and the URL resolvers treat it
// like a medium. The library reads them back as entries of type 14.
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

// The mid of a link to the URL (a new heap text), creating the link when no
// link with exactly this target exists yet. A new link's mid is a new UUID
// text, or for a "phid:" URL the percent-decoded rest when that is shorter
// than 256 bytes and can name a link file. Null when the link cannot be
// written: then no entry was added. A null URL is fatal.
char *mlib_create_link(_mlib *me, const char *url);

// Writes the link file of the mid under the file library's lock and adds its
// entry (type 14, the mid, the URL as given), replacing an entry of that path.
// 0, or an error when the values cannot be written as XML (-1030 for an empty
// URL or mid, a control character or invalid UTF-8), the file name would be
// longer than MLIB_NAME_MAX (-1037) or the file cannot be written; on an
// error no entry is added and no partial file is left. A null URL or mid is
// fatal.
[[nodiscard]] int mlib_create_link_with_mid(_mlib *me, const char *url, const char *mid);

// The link file text for the values, or an error as above (the file's host
// name is the given one).
[[nodiscard]] int mlib_link_text(const char *mid, const char *url, const char *host_name,
                                 char **out_text);
