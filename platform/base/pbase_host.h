// The host and the user: display name, preferred languages, new UUIDs and the
// machine's processor architecture name.
#pragma once

#include <string>
#include <vector>

// The host's display name: PRETTY_HOSTNAME of /etc/machine-info, else the
// network host name; empty when neither is there.
std::string pbase_host_display_name(void);
// The same with another machine-info file (for tests).
std::string pbase_host_display_name_from(const char *machine_info_path);

// The user's preferred languages in order: the LANGUAGE list, then the first
// of LC_ALL, LC_MESSAGES and LANG that is set, each without encoding or
// modifier ("fr_CH.UTF-8" gives "fr_CH"); "C" and "POSIX" are skipped, and a
// language already listed is not repeated.
std::vector<std::string> pbase_preferred_languages(void);

// A new random UUID in upper-case 8-4-4-4-12 hexadecimal form.
std::string pbase_create_uuid(void);

// The processor architecture name of the machine ("x86_64", "aarch64").
std::string pbase_machine_name(void);
