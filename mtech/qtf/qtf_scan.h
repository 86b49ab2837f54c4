// The lowest layer of the QuickTime/MP4 container reader: big-endian integer
// readers over a stdio stream, the atom walker, and the single-atom parsers of
// the sample tables, movie fragments, headers and sample descriptions.
//
// Nothing here loads a whole file: every operation reads at absolute
// positions (pread, through the atom's window when it has one) and only what
// it needs, so cursors over one file never disturb each other and the
// stream's own position is left alone. Operations on one FILE must not run at
// the same time from several threads. Every size, count and offset read from the file is
// checked against the atom that holds it before it is used.
//
// Results: 0 (or a positive count) on success, a negative error code recorded
// in the error trace on failure.
#pragma once

#include <cstdint>
#include <cstdio>

struct qtf_window;

// Four-cc values are the four ASCII bytes read as one big-endian word.
#define QTF_FOURCC(a, b, c, d)                                                                     \
    ((int32_t)(((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) |                   \
               ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d)))

// Cursor over one atom; a plain value, copied freely, that owns neither the
// FILE nor the window. The root has fourcc -1, offset 0 and the file length
// as size; the null atom (every field 0) says that there is no atom.
struct qtf_atom {
    FILE *file;
    int32_t fourcc;
    int32_t parent_fourcc;
    int64_t offset;       // absolute position of the data, just after the header
    int64_t size;         // data length, header excluded
    int64_t child_offset; // absolute position of the next child header to read
    // The reader's read buffer over the file, handed down to children; null
    // reads with one pread per read.
    qtf_window *window;
};

// Big-endian readers at the stream's current position. A short read sets the
// value to 0 and fails with -1033 "unexpected end of qt file" at the end of the
// stream, else with the errno error.
[[nodiscard]] int qtf_read_i8(FILE *f, uint8_t *out);
[[nodiscard]] int qtf_read_i16(FILE *f, int16_t *out);
[[nodiscard]] int qtf_read_i32(FILE *f, int32_t *out);
[[nodiscard]] int qtf_read_i64(FILE *f, int64_t *out);

// The root cursor of an open file, its size from the descriptor; the stream's
// position is not touched.
[[nodiscard]] int qtf_get_root_atom(FILE *f, qtf_atom *root);
// The root cursor of a file of a known size, read through a window (which
// must outlive every atom of the walk).
void qtf_get_root_atom_in(FILE *f, qtf_window *window, int64_t size, qtf_atom *root);
// Refreshes the root's size from the current file length (one fstat), so that
// atoms appended since by a writer become visible, and drops what the window
// holds. The walk position is kept.
[[nodiscard]] int qtf_adjust_root_atom(qtf_atom *root);
// The next child of parent: 1 with the child, 0 when there is none (child is
// the null atom). At the top level an atom that is not complete yet (size 0,
// running past the end of the file, or a header cut short) ends the walk with
// 0 and parent's cursor stays on it, so a later walk after
// qtf_adjust_root_atom finds it once complete.
[[nodiscard]] int qtf_get_next_atom(qtf_atom *parent, qtf_atom *child);
// Puts child_offset on the atom's first child (after the fixed fields of
// avc1, mp4a, keys and stsd).
[[nodiscard]] int qtf_rewind(qtf_atom *atom);
// Searches parent's remaining children for a four-cc: 1 found, 0 not found
// (out is the null atom). Successive finds on one parent see successive
// children; qtf_rewind starts over.
[[nodiscard]] int qtf_find_atom_by_fourcc(qtf_atom *parent, int32_t fourcc, qtf_atom *out);
bool qtf_atom_is_null(const qtf_atom *atom);
bool qtf_atom_is_root(const qtf_atom *atom);
// The data size; 64 bits, since an mdat may pass 2 GiB.
int64_t qtf_get_atom_size(const qtf_atom *atom);
// Copies min(size, capacity) bytes of the atom's data and returns the atom's
// whole size, so a caller can tell that its buffer was too small. Atoms of
// 2 GiB or more are refused.
[[nodiscard]] int32_t qtf_get_atom_data(const qtf_atom *atom, void *buf, int32_t capacity);
// Writes the four characters of a four-cc into buf (5 bytes), or into a
// buffer of the calling thread when buf is null, with a terminating zero when
// terminate is set.
char *qtf_fourcc_to_str(int32_t fourcc, char *buf, bool terminate);

// ---------------------------------------------------------------------------
// Sample tables and movie fragments.
//
// Table readers: called with a capacity of 0 or less they return the entry
// count only; with an array and a positive capacity they fill min(count,
// capacity) entries and return the count. A count larger than the atom can
// hold is refused with -1033.

struct qtf_stsc_entry {
    int32_t first_chunk; // 1-based
    int32_t samples_per_chunk;
    int32_t sample_description_index;
};

struct qtf_stts_entry {
    int32_t sample_count;
    int32_t sample_delta;
};

struct qtf_ctts_entry {
    int32_t sample_count;
    int32_t sample_offset; // signed
};

struct qtf_trex_params {
    int32_t version_flags;
    int32_t track_id;
    int32_t default_sample_description_index;
    int32_t default_sample_duration;
    int32_t default_sample_size;
    int32_t default_sample_flags;
};

struct qtf_tfhd_params {
    int32_t flags; // the whole version/flags word
    int32_t track_id;
    int64_t base_data_offset;
    int32_t sample_description_index;
    int32_t default_sample_duration;
    int32_t default_sample_size;
    int32_t default_sample_flags;
};

// The header of a track run and the layout of its per-sample table.
struct qtf_trun_params {
    int32_t flags;
    int32_t sample_count;
    int32_t data_offset;        // with flag 0x000001, else 0
    int32_t first_sample_flags; // with flag 0x000004, else 0
    int64_t table_offset;       // absolute position of the per-sample table
    int32_t words_per_sample;   // set bits among flag bits 8 to 15
    int32_t duration_index;     // word index in an entry, or -1
    int32_t size_index;
    int32_t flags_index;
    int32_t composition_offset_index;
};

enum {
    QTF_TFHD_BASE_DATA_OFFSET = 0x000001,
    QTF_TFHD_SAMPLE_DESCRIPTION_INDEX = 0x000002,
    QTF_TFHD_DEFAULT_SAMPLE_DURATION = 0x000008,
    QTF_TFHD_DEFAULT_SAMPLE_SIZE = 0x000010,
    QTF_TFHD_DEFAULT_SAMPLE_FLAGS = 0x000020,
    QTF_TRUN_DATA_OFFSET = 0x000001,
    QTF_TRUN_FIRST_SAMPLE_FLAGS = 0x000004,
    QTF_TRUN_SAMPLE_DURATION = 0x000100,
    QTF_TRUN_SAMPLE_SIZE = 0x000200,
    QTF_TRUN_SAMPLE_FLAGS = 0x000400,
    QTF_TRUN_SAMPLE_COMPOSITION_OFFSET = 0x000800,
    // sample_is_non_sync_sample in the sample flags.
    QTF_SAMPLE_FLAG_NON_SYNC = 0x00010000,
};

// Sample sizes: with a common size and common_size given, stores it there and
// returns the count without touching sizes; with a common size and no
// common_size, fills sizes with it; otherwise reads the sizes (common_size,
// if given, receives 0).
[[nodiscard]] int32_t qtf_get_stsz_array(const qtf_atom *stsz, int32_t *common_size, int32_t *sizes,
                           int32_t capacity);
// Chunk offsets of stco (32-bit unsigned, widened) or co64.
[[nodiscard]] int32_t qtf_get_stco_array(const qtf_atom *stco, int64_t *offsets, int32_t capacity);
[[nodiscard]] int32_t qtf_get_stsc_array(const qtf_atom *stsc, qtf_stsc_entry *entries, int32_t capacity);
[[nodiscard]] int32_t qtf_get_stts_array(const qtf_atom *stts, qtf_stts_entry *entries, int32_t capacity);
[[nodiscard]] int32_t qtf_get_ctts_array(const qtf_atom *ctts, qtf_ctts_entry *entries, int32_t capacity);
// Sync sample numbers (1-based).
[[nodiscard]] int32_t qtf_get_stss_array(const qtf_atom *stss, int32_t *numbers, int32_t capacity);
// Sample dependency bytes: the atom holds size - 4 entries; count 0 or less
// returns that number, a larger count than it is -1033, otherwise exactly
// count bytes are read.
[[nodiscard]] int32_t qtf_get_sdtp_array(const qtf_atom *sdtp, int32_t count, uint8_t *flags);
[[nodiscard]] int qtf_get_trex_params(const qtf_atom *trex, qtf_trex_params *out);
[[nodiscard]] int qtf_get_tfhd_params(const qtf_atom *tfhd, qtf_tfhd_params *out);
// Reads the run header; the stream is left at table_offset. The per-sample
// table (sample_count x words_per_sample words) is checked to lie inside the
// atom.
[[nodiscard]] int qtf_get_trun_params(const qtf_atom *trun, qtf_trun_params *out);

// ---------------------------------------------------------------------------
// Headers and sample descriptions.

struct qtf_mvhd_params {
    int32_t version_flags;
    int64_t creation_time;
    int64_t modification_time;
    int32_t time_scale;
    int64_t duration;
    int32_t preferred_rate;   // 16.16 fixed, as read
    int32_t preferred_volume; // 8.8 fixed, unsigned 16-bit value
    int32_t matrix[9];        // as read
    int32_t predefined[6];
    int32_t next_track_id;
};

struct qtf_tkhd_params {
    int32_t version_flags;
    int64_t creation_time;
    int64_t modification_time;
    int32_t track_id;
    int64_t duration;
    int32_t layer;
    int32_t alternate_group;
    float volume;
    float matrix[9]; // a, b, c, d, tx, ty as 16.16; u, v, w as 2.30
    float width;
    float height;
};

// Times and duration are 64-bit: version 1 stores them so.
struct qtf_mdhd_params {
    int32_t version_flags;
    int64_t creation_time;
    int64_t modification_time;
    int32_t time_scale;
    int64_t duration;
    int16_t language;
    int16_t quality;
};

struct qtf_hdlr_params {
    int32_t version_flags;
    int32_t component_type;
    int32_t component_subtype;
    int32_t component_manufacturer;
    int32_t component_flags;
    int32_t component_flags_mask;
};

struct qtf_elst_entry {
    int64_t segment_duration;
    int64_t media_time; // -1 for an empty edit
    int32_t media_rate; // 16.16; 0x10000 is rate 1
};

struct qtf_cslg_params {
    int32_t version_flags;
    int32_t composition_to_dts_shift;
    int32_t least_decode_to_display_delta;
    int32_t greatest_decode_to_display_delta;
    int32_t composition_start_time;
    int32_t composition_end_time;
};

struct qtf_video_sample_description {
    int32_t data_reference_index;
    int32_t version; // 16-bit version and 16-bit revision level
    int32_t vendor;
    int32_t temporal_quality;
    int32_t spatial_quality;
    int16_t width;
    int16_t height;
    int32_t horizontal_resolution; // 16.16
    int32_t vertical_resolution;   // 16.16
    int32_t data_size;
    int32_t frame_count;
    uint8_t compressor_name[32]; // a length byte and the text, as stored
    int16_t depth;
    int16_t color_table_id;
};

struct qtf_sound_sample_description {
    int32_t data_reference_index;
    int16_t version;
    int16_t revision;
    int32_t vendor;
    int16_t channel_count;
    int16_t sample_size;
    int16_t compression_id;
    int16_t packet_size;
    float sample_rate;
    int32_t samples_per_packet; // version 1 only, else 0
    int32_t bytes_per_packet;
    int32_t bytes_per_frame;
    int32_t bytes_per_sample;
    int64_t extension_offset; // where the entry's child atoms begin (version 1), else -1
};

struct qtf_avcC_params {
    uint8_t version;
    uint8_t profile;
    uint8_t constraint_flags;
    uint8_t level;
    int32_t nal_length_size;
    int32_t sps_count;
    int32_t pps_count;
};

// Cursor over the ISO/IEC 14496-1 descriptors inside an esds atom. Its end is
// start + header_length + payload_length.
struct qtf_mp4_descriptor {
    FILE *file;
    qtf_window *window;
    int64_t start;
    int64_t child_offset;
    int32_t header_length;
    int32_t payload_length;
    uint8_t tag;
};

// Movie header: versions 0 and 1; a time scale of 0 or less is refused.
[[nodiscard]] int qtf_get_mvhd_params(const qtf_atom *mvhd, qtf_mvhd_params *out);
[[nodiscard]] int qtf_get_tkhd_params(const qtf_atom *tkhd, qtf_tkhd_params *out);
// Media header: versions 0 and 1; a time scale of 0 or less is refused.
[[nodiscard]] int qtf_get_mdhd_params(const qtf_atom *mdhd, qtf_mdhd_params *out);
[[nodiscard]] int qtf_get_hdlr_params(const qtf_atom *hdlr, qtf_hdlr_params *out);
// Edit list, count-or-fill like the table readers.
[[nodiscard]] int32_t qtf_get_elst_array(const qtf_atom *elst, qtf_elst_entry *entries, int32_t capacity);
// Versions 0 and 1 (64-bit fields, which must fit in 32 bits).
[[nodiscard]] int qtf_get_cslg_params(const qtf_atom *cslg, qtf_cslg_params *out);
[[nodiscard]] int qtf_get_pasp_pixel_aspect_ratio(const qtf_atom *pasp, int32_t *h_spacing, int32_t *v_spacing);
// Sample entries of any four-cc.
[[nodiscard]] int qtf_get_video_sample_description(const qtf_atom *entry, qtf_video_sample_description *out);
[[nodiscard]] int qtf_get_sound_sample_description(const qtf_atom *entry, qtf_sound_sample_description *out);
[[nodiscard]] int qtf_get_avcC_params(const qtf_atom *avcC, qtf_avcC_params *out);
// Copy parameter set `index`: the bytes copied (at most capacity).
[[nodiscard]] int32_t qtf_get_avcC_seq_par_set(const qtf_atom *avcC, int32_t index, void *buf, int32_t capacity);
[[nodiscard]] int32_t qtf_get_avcC_pic_par_set(const qtf_atom *avcC, int32_t index, void *buf, int32_t capacity);
[[nodiscard]] int qtf_get_esds_root_mp4_descriptor(const qtf_atom *esds, qtf_mp4_descriptor *out);
// The next sub-descriptor of parent: its tag (1 to 255), 0 at parent's end.
[[nodiscard]] int qtf_get_esds_next_mp4_descriptor(qtf_mp4_descriptor *parent, qtf_mp4_descriptor *out);
// Copies the AudioSpecificConfig: its whole length, 0 if there is none.
[[nodiscard]] int32_t qtf_get_audio_specific_config(const qtf_atom *esds, void *buf, int32_t capacity);

// ---------------------------------------------------------------------------
// QuickTime metadata (moov/meta with an mdta handler, keys and ilst).

// One metadata item: the key as stored in the keys atom, the type word of its
// data atom (1 is UTF-8 text; 0 while no value was found) and, for text only,
// the value. Slots start empty (every field 0).
struct qtf_meta_item {
    char *key;
    int32_t type;
    char *value;
};

// Decodes a meta atom in Apple's layout (children right at the body, no
// version word). With capacity 0 or less, returns the key count only (the
// sizing call); otherwise fills the keys of min(capacity, count) slots and
// their values (the first value of a key wins) and returns the count. 0 when
// the atom holds no mdta metadata. A key count larger than the keys atom can
// hold is refused with -1033 before anything is allocated.
[[nodiscard]] int32_t qtf_get_meta_array(const qtf_atom *meta, qtf_meta_item *items, int32_t capacity);
// Frees the item's texts and clears the slot.
void qtf_free_meta_item(qtf_meta_item *item);
