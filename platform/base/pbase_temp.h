// The user's temporary folder: the TMPDIR environment variable as it is set
// (it may be empty or malformed; the caller checks it), else "/tmp".
#pragma once

#include <string>

std::string pbase_temp_dir(void);
