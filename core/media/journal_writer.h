// Journal writer: writes a session journal (".qvjrnl", the format the
// journal reader reads) while the session runs. The header on open, then the
// track starts, the first state, the switches, the time references and the
// marks as they happen, and the session's end on close.
//
// Every element is on a line of its own, nested levels indented with tabs.
// Every text that carries data (host and source names, mids, the group id,
// titles, comments, template ids) is written fully escaped and never cut, so
// that what is written reads back unchanged; numbers are written in the C
// locale whatever the process locale is.
//
// All writing operations do nothing while the writer is closed. Write
// errors are not reported: only the opening can fail.
#pragma once

#include <cstdint>
#include <cstdio>

#include "journal_reader.h"

struct vmaker_node_def;

struct jw {
    FILE *_file; // null while closed
    // Template ids already written: a maker whose template id is listed is
    // written with a `template` reference instead of its full template.
    // Nothing in the writer adds to the list.
    char **template_ids; // owned texts
    int32_t template_count;
};

// A span of a mark on the reference clock.
struct jw_span {
    int64_t from;
    int64_t to;
};

// A new closed writer, or null when memory is exhausted.
jw *jw_create(void);
// Resets a record to closed with an empty template list.
void jw_init(jw *me);
// Frees the writer and its template list; the writer must be closed.
void jw_destroy(jw *me);

// Creates or truncates the file and writes the header; 0, or the operating
// system's error code (recorded as "cannot create file '<path>'").
[[nodiscard]] int jw_open(jw *me, const char *path, const char *gid, int64_t refts);
// Writes the session's end and closes the file.
void jw_close(jw *me, int64_t refts);

// A live track (1-based angle).
void jw_write_live_mstart(jw *me, int32_t angle, const char *hostname, const char *srcname,
                          const char *mid, int64_t mts, bool audio, bool video, bool audio_ref);
// A recorded file played as a source (0-based channel), on this host; the
// one media time is written as both `its` and `mts`.
void jw_write_file_mstart(jw *me, int32_t channel, const char *mid, int64_t mts, int64_t refts,
                          bool audio, bool video);
// The state at the session start; either part may be null.
void jw_write_first(jw *me, vmaker_node_def *video, const jr_audio_input *audio);
// A programme change; a transition is only written with a destination. The
// file is flushed after the switch.
void jw_write_switch(jw *me, int64_t refts, vmaker_node_def *dest, vmaker_node_def *tran,
                     const jr_audio_input *audio);
// A time reference: begin, one m2ref per angle (value = refts - media
// time), end.
void jw_begin_tref(jw *me, int64_t refts);
void jw_write_m2ref(jw *me, int32_t angle, int32_t value);
void jw_end_tref(jw *me);
// A mark; title, comment and span may each be null.
void jw_write_mark(jw *me, int64_t refts, const char *title, const char *comment,
                   const jw_span *span);

// A filter tree at indent tabs (at most 128), and an audio input list.
void jw_write_flt(jw *me, int32_t indent, vmaker_node_def *tree);
void jw_write_audio_inputs(FILE *file, const jr_audio_input *list);
