// Thread names, as debuggers and ps show them.
#pragma once

// Names the calling thread. The kernel keeps at most 15 bytes of a name and
// refuses a longer one, so a longer name is cut to its first 15 bytes; an
// empty name leaves the thread's name as it is.
void pbase_set_thread_name(const char *name);
