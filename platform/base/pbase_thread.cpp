/*
 * Copies up to 15 bytes into a terminated stack buffer, since pthread_setname_np fails on longer
 * names.
 */
#include "pbase_thread.h"

#include <cstring>
#include <pthread.h>

void pbase_set_thread_name(const char *name) {
    char short_name[16];
    size_t n = strnlen(name, sizeof short_name - 1);
    if (n == 0) return;
    memcpy(short_name, name, n);
    short_name[n] = 0;
    pthread_setname_np(pthread_self(), short_name);
}
