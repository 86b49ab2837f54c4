// The container reader's entry point: opens a movie file (mode 0: QuickTime
// or MP4, possibly fragmented, possibly still growing) or a recording
// directory (mode 1: "info.json" with the tracks, an optional
// "metadata.json", and per track a folder of segment movies with a
// "seg-index" and a "rec-lock"), hands out its tracks and answers metadata
// lookups (qtf_reader_get_metadata, qtf_reader_get_xmp).
//
// Use: create; open; the track_get_next slot while it answers 1 (each track
// is the caller's reference); lookups; close; release. One reader and its
// tracks are used from one thread at a time: they share one FILE, its read
// window and its fragment index.
//
// The movie files (qtf_reader_movie.cpp) and the recording directories
// (qtf_reader_rec.cpp) each fill the operation slots of the reader at open;
// qtf_reader_file_open picks one by what the path names.
#pragma once

#include "qtf_reader.h"
#include "qtf_scan.h"

struct qtf_frag_index;
struct qtf_source;
struct qtf_track;

#include <cstdint>
#include <cstdio>

// Codec kinds of the tracks of a recording directory's "info.json".
enum {
    QTF_REC_CODEC_UNKNOWN = 0,
    QTF_REC_CODEC_AVC = 1,
    QTF_REC_CODEC_AAC = 2,
};

struct qtf_rec_track {
    int32_t codec;
    int32_t reserved;
    char *name; // the track's folder inside the recording directory
};

struct stat;

struct qtf_reader_file {
    qtf_reader z;
    cwu_obj_dealloc_fn super_dealloc;
    int32_t mode; // 0 movie file, 1 recording directory
    char *path;
    FILE *file; // mode 0, while open
    qtf_atom root;
    qtf_atom moov; // child_offset: where the next track search starts
    qtf_mvhd_params mvhd;
    // moov's mvex, searched once at open: 1 found, 0 none, or the search's
    // error (then every track searches on its own).
    int32_t mvex_found;
    qtf_atom mvex;
    bool growing;
    // Movie files, while open: the read window over the file and the moofs
    // found so far, shared with the tracks' sources (one reference).
    qtf_frag_index *index;
    qtf_rec_track *rec_tracks;
    int32_t rec_track_count;
    int32_t rec_track_max;
    int32_t next_rec_track;
};

extern const cwu_class qtf_reader_file_class;

void qtf_reader_file_init(qtf_reader_file *reader);
qtf_reader_file *qtf_reader_file_create(void);
// Whether the movie is still being written; meant to be set before open
// (switching it on while a file is open is a fatal assertion). Returns the
// previous value.
bool qtf_reader_file_set_growing(qtf_reader_file *reader, bool growing);
// Opens a movie file, or a recording directory when the path names a
// folder. 0, or an error (the reader stays unopened).
[[nodiscard]] int qtf_reader_file_open(qtf_reader_file *reader, const char *path);
// The same for a path its caller has already opened for reading as fd: the
// reader reads the movie through it and takes it over (it is closed with the
// reader, or at once when the open fails or the path is a folder).
[[nodiscard]] int qtf_reader_file_open_fd(qtf_reader_file *reader, const char *path, int fd);
// Opens the path as a movie file only (a segment of a recording directory).
[[nodiscard]] int qtf_reader_file_open_movie(qtf_reader_file *reader, const char *path);
void qtf_reader_file_close(qtf_reader_file *reader);
bool qtf_reader_file_is_open(const qtf_reader_file *reader);

// Largest size of "info.json" and "metadata.json".
constexpr int64_t QTF_REC_JSON_MAX = 1000000;
// Paths inside a recording directory must fit this many bytes, terminator
// included; longer ones are refused rather than cut.
constexpr int QTF_PATH_MAX = 1024;
// Builds dir + separator + name into buf (QTF_PATH_MAX bytes): 0, or -1030
// when it does not fit.
[[nodiscard]] int _qtf_join_path(char *buf, const char *dir, const char *name);
// Opens a regular file for binary reading, never blocking on a pipe or a
// device: the stream, or null with errno set (EINVAL for a file that is not
// regular).
FILE *_qtf_open_regular(const char *path);
// True when name can be one file or folder name inside a directory: not
// empty, not "." or "..", no separator.
bool _qtf_is_plain_name(const char *name);

// For the variants: stores a copy of the path as the reader's.
void _qtf_reader_file_set_path(qtf_reader_file *reader, const char *path);
// Frees the tracks listed by a recording directory's "info.json".
void _qtf_reader_file_free_rec_tracks(qtf_reader_file *reader);
// The movie file variant over fd, an open descriptor of the path (taken
// over, closed on failure) with its status: 0, or an error.
[[nodiscard]] int _qtf_reader_movie_open_fd(qtf_reader_file *reader, int fd,
                                            const struct stat *st);
// The recording directory variant over the reader's path: 0, or an error.
[[nodiscard]] int _qtf_reader_rec_open(qtf_reader_file *reader);
// A new track of the class for a handler subtype or recording codec kind.
qtf_track *_qtf_reader_new_track(bool avc, bool aac);
// Attaches the source (taking over the caller's reference) and opens the
// track once; the open's result is not passed on: a track that cannot open
// yet is still handed out, and its first sample step repeats the open and
// reports.
qtf_track *_qtf_reader_attach(qtf_track *track, qtf_source *source);
