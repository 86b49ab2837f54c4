// The program's resource folder and its localized strings.
//
// The resource folder is the value of KELVORAN_RESOURCE_DIR when that is set
// (tests point it at a folder of their own), else "../share/kelvoran" beside
// the folder of the running executable. Localized strings live in
// "<lang>.lproj/Localizable.strings" inside it, in the "key" = "value"; form
// (UTF-8, with /* */ and // comments).
#pragma once

#include <string>

// The resource folder, or empty when there is none.
std::string pbase_resource_dir(void);

// The path of a resource (a name relative to the resource folder that stays
// inside it: no absolute name, no ".." component); false when the folder has
// no such file.
bool pbase_resource_path(const char *name, std::string *out);

// The text of a key in the string table of the first preferred language that
// has one (the full language, then its two-letter code, then "en", then
// "Base"); the key itself when no table has it.
std::string pbase_localized_string(const char *key);
