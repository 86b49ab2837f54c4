/*
 * Reads the environment on each call and otherwise uses the C library's P_tmpdir.
 */
#include "pbase_temp.h"

#include <cstdio>
#include <cstdlib>

std::string pbase_temp_dir(void) {
    const char *env = getenv("TMPDIR");
    if (env) return env;
    return P_tmpdir;
}
