// Parsers of the movie, track and media headers, the handler, edit list,
// composition shift, pixel aspect, the video and sound sample entries and the
// avcC and esds codec configurations.
#include "qtf_scan.h"
#include "qtf_scan_util.h"

#include "cwutil_err.h"

#include <cerrno>
#include <cstring>

namespace {

// Kinds the header parsers demand of the atom they are given. The sample entry and esds parsers
// have no constant here because they do not test the kind, so passing them the right atom is up to
// the caller.
constexpr int32_t FOURCC_MVHD = QTF_FOURCC('m', 'v', 'h', 'd');
constexpr int32_t FOURCC_TKHD = QTF_FOURCC('t', 'k', 'h', 'd');
constexpr int32_t FOURCC_MDHD = QTF_FOURCC('m', 'd', 'h', 'd');
constexpr int32_t FOURCC_HDLR = QTF_FOURCC('h', 'd', 'l', 'r');
constexpr int32_t FOURCC_ELST = QTF_FOURCC('e', 'l', 's', 't');
constexpr int32_t FOURCC_CSLG = QTF_FOURCC('c', 's', 'l', 'g');
constexpr int32_t FOURCC_PASP = QTF_FOURCC('p', 'a', 's', 'p');
constexpr int32_t FOURCC_AVCC = QTF_FOURCC('a', 'v', 'c', 'C');

// The three tags nest: a descriptor 3 holds a 4, which holds a 5. qtf_get_audio_specific_config
// walks down them in that order.
constexpr uint8_t TAG_ES_DESCRIPTOR = 3;
constexpr uint8_t TAG_DECODER_CONFIG = 4;
constexpr uint8_t TAG_DECODER_SPECIFIC_INFO = 5;

} // namespace

// Takes the top byte of the combined word, so 0x01000007 gives version 1. The shift is done
// unsigned; a signed one would turn a version of 0x80 or more negative and let it pass the
// callers' "version > 1" tests.
static int _version_of(int32_t version_flags) {
    return static_cast<int>(static_cast<uint32_t>(version_flags) >> 24);
}

// A 32-bit (widened without sign) or 64-bit time field.
static int _read_time(qtf_cur *f, bool wide, int64_t *out) {
    // The 64-bit form is read as signed, so a version 1 field can come out negative. The 32-bit
    // form cannot: 0xFFFFFFFF becomes 4294967295, not -1.
    if (wide) return _qtf_cur_i64(f, out);
    int32_t v;
    int rc = _qtf_cur_i32(f, &v);
    *out = static_cast<int64_t>(static_cast<uint32_t>(v));
    return rc;
}

// Reads the fields strictly in file order through one cursor, so a read that is added, dropped or
// moved shifts all that follow. The output is cleared first and filled as reading goes on; after
// an error it may hold only part of the header.
int qtf_get_mvhd_params(const qtf_atom *mvhd, qtf_mvhd_params *out) {
    memset(out, 0, sizeof *out);
    int rc = _qtf_check_kind(mvhd, FOURCC_MVHD, "operation allowed on a mvhd atom only");
    if (rc < 0) return rc;
    // The size needed depends on the version, so four bytes are checked first to read the version,
    // then the whole layout is checked below.
    if ((rc = _qtf_check_fits(mvhd, 4)) < 0) return rc;
    qtf_cur cur = _qtf_cur_at(mvhd, mvhd->offset), *f = &cur;
    if ((rc = _qtf_cur_i32(f, &out->version_flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get mvhd atom ver");
    const int version = _version_of(out->version_flags);
    if (version > 1) return CWU_ERR(CWU_ERR_BAD_FORMAT, "unsupported mvhd version %d", version);
    const bool wide = version == 1;
    // Version 1 widens three fields by four bytes each, hence 12 more than version 0. For version
    // 0 the sum is 4 for the version, 16 for times and scale, and 80 for the rest, which makes
    // 100.
    if ((rc = _qtf_check_fits(mvhd, wide ? 112 : 100)) < 0) return rc;
    if ((rc = _read_time(f, wide, &out->creation_time)) < 0)
        return CWU_ERR_PASS(rc, "cannot get mvhd creation time");
    if ((rc = _read_time(f, wide, &out->modification_time)) < 0)
        return CWU_ERR_PASS(rc, "cannot get mvhd modification time");
    if ((rc = _qtf_cur_i32(f, &out->time_scale)) < 0)
        return CWU_ERR_PASS(rc, "cannot get mvhd time scale");
    if ((rc = _read_time(f, wide, &out->duration)) < 0)
        return CWU_ERR_PASS(rc, "cannot get mvhd duration");
    if ((rc = _qtf_cur_i32(f, &out->preferred_rate)) < 0)
        return CWU_ERR_PASS(rc, "cannot get mvhd preferred rate");
    // The volume is the upper half of this word and the lower half is dropped. It stays a raw 8.8
    // value, so full volume, 0x0100, is returned as 256, whereas the track header parser converts
    // its volume to a float.
    int32_t word;
    if ((rc = _qtf_cur_i32(f, &word)) < 0) return rc;
    out->preferred_volume = static_cast<int32_t>(static_cast<uint32_t>(word) >> 16);
    // The two reserved words are read only to move the cursor up to the matrix.
    if ((rc = _qtf_cur_i32(f, &word)) < 0)
        return CWU_ERR_PASS(rc, "cannot skip mvhd reserved data 1");
    if ((rc = _qtf_cur_i32(f, &word)) < 0)
        return CWU_ERR_PASS(rc, "cannot skip mvhd reserved data 2");
    // The matrix elements are kept as the stored fixed-point integers, unlike those of the track
    // header, which are scaled to floats.
    for (int i = 0; i < 9; i++) {
        if ((rc = _qtf_cur_i32(f, &out->matrix[i])) < 0)
            return CWU_ERR_PASS(rc, "cannot get mvhd matrix element %d", i);
    }
    for (int i = 0; i < 6; i++) {
        if ((rc = _qtf_cur_i32(f, &out->predefined[i])) < 0)
            return CWU_ERR_PASS(rc, "cannot get mvhd predefined element %d", i);
    }
    if ((rc = _qtf_cur_i32(f, &out->next_track_id)) < 0)
        return CWU_ERR_PASS(rc, "cannot get mvhd next track id");
    // Every movie time is divided by the time scale.
    if (out->time_scale <= 0)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "bad movie time scale %d", out->time_scale);
    return 0;
}

// Same two-stage size check as for the movie header, but the fixed-point fields are converted to
// floats here, so callers get volume, matrix and dimensions in plain units.
int qtf_get_tkhd_params(const qtf_atom *tkhd, qtf_tkhd_params *out) {
    memset(out, 0, sizeof *out);
    int rc = _qtf_check_kind(tkhd, FOURCC_TKHD, "operation allowed on a tkhd atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(tkhd, 4)) < 0) return rc;
    qtf_cur cur = _qtf_cur_at(tkhd, tkhd->offset), *f = &cur;
    if ((rc = _qtf_cur_i32(f, &out->version_flags)) < 0) return CWU_ERR_PASS(rc, "tkhd read error");
    const int version = _version_of(out->version_flags);
    if (version > 1) return CWU_ERR(CWU_ERR_BAD_FORMAT, "unsupported tkhd version %d", version);
    const bool wide = version == 1;
    // Version 1 needs 96 bytes and version 0 needs 84, the difference being two times and the
    // duration at four extra bytes each. This check also covers the reserved words that are later
    // stepped over without a read.
    if ((rc = _qtf_check_fits(tkhd, wide ? 96 : 84)) < 0) return rc;
    int32_t word;
    // The chain stops at the first failed read, and its order is the file's order. The word after
    // the track id is reserved: it is read into a scratch variable so that the duration is taken
    // from the right place.
    if ((rc = _read_time(f, wide, &out->creation_time)) < 0 ||
        (rc = _read_time(f, wide, &out->modification_time)) < 0 ||
        (rc = _qtf_cur_i32(f, &out->track_id)) < 0 || (rc = _qtf_cur_i32(f, &word)) < 0 ||
        (rc = _read_time(f, wide, &out->duration)) < 0)
        return CWU_ERR_PASS(rc, "tkhd read error");
    // Two reserved words; the fits check above keeps the position inside the atom.
    f->pos += 8;
    // One word carries two signed 16-bit values, the layer above and the alternate group below.
    // The narrowing keeps the sign, so 0xFFFF0000 gives layer -1 and group 0.
    if ((rc = _qtf_cur_i32(f, &word)) < 0) return CWU_ERR_PASS(rc, "tkhd read error");
    out->layer = static_cast<int16_t>(static_cast<uint32_t>(word) >> 16);
    out->alternate_group = static_cast<int16_t>(word & 0xffff);
    if ((rc = _qtf_cur_i32(f, &word)) < 0) return CWU_ERR_PASS(rc, "tkhd read error");
    // Signed 8.8 fixed point: 0x0100 becomes 1.0 and 0x0080 becomes 0.5.
    out->volume =
        static_cast<float>(static_cast<int16_t>(static_cast<uint32_t>(word) >> 16)) / 256.0f;
    for (int i = 0; i < 9; i++) {
        if ((rc = _qtf_cur_i32(f, &word)) < 0) return CWU_ERR_PASS(rc, "tkhd read error");
        // a, b, c, d, tx, ty are 16.16 fixed; u, v, w are 2.30 fixed.
        const double scale = (i % 3 == 2) ? 1.0 / 1073741824.0 : 1.0 / 65536.0;
        // The product is formed in double and narrowed once. An identity matrix stores 0x00010000
        // for a and d and 0x40000000 for w, and all three come out as 1.0.
        out->matrix[i] = static_cast<float>(word * scale);
    }
    if ((rc = _qtf_cur_i32(f, &word)) < 0) return CWU_ERR_PASS(rc, "tkhd read error");
    // Width and height are 16.16 fixed point, so 0x07800000 gives 1920.0.
    out->width = static_cast<float>(word / 65536.0);
    if ((rc = _qtf_cur_i32(f, &word)) < 0) return CWU_ERR_PASS(rc, "tkhd read error");
    out->height = static_cast<float>(word / 65536.0);
    return 0;
}

// Follows the same steps as the movie header parser. Language and quality are returned as raw
// 16-bit values, without decoding.
int qtf_get_mdhd_params(const qtf_atom *mdhd, qtf_mdhd_params *out) {
    memset(out, 0, sizeof *out);
    int rc = _qtf_check_kind(mdhd, FOURCC_MDHD, "operation allowed on a mdhd atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(mdhd, 4)) < 0) return rc;
    qtf_cur cur = _qtf_cur_at(mdhd, mdhd->offset), *f = &cur;
    if ((rc = _qtf_cur_i32(f, &out->version_flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get mdhd atom ver");
    // Version 1 has 64-bit times and duration.
    const int version = _version_of(out->version_flags);
    if (version > 1) return CWU_ERR(CWU_ERR_BAD_FORMAT, "unsupported mdhd version %d", version);
    const bool wide = version == 1;
    // Four bytes of version, the times, scale and duration, then two 16-bit fields: 4 + 16 + 4 =
    // 24 for version 0, and 4 + 28 + 4 = 36 for version 1.
    if ((rc = _qtf_check_fits(mdhd, wide ? 36 : 24)) < 0) return rc;
    if ((rc = _read_time(f, wide, &out->creation_time)) < 0)
        return CWU_ERR_PASS(rc, "cannot get mdhd creation time");
    if ((rc = _read_time(f, wide, &out->modification_time)) < 0)
        return CWU_ERR_PASS(rc, "cannot get mdhd modification time");
    if ((rc = _qtf_cur_i32(f, &out->time_scale)) < 0)
        return CWU_ERR_PASS(rc, "cannot get mdhd time scale");
    if ((rc = _read_time(f, wide, &out->duration)) < 0)
        return CWU_ERR_PASS(rc, "cannot get mdhd duration");
    if ((rc = _qtf_cur_i16(f, &out->language)) < 0)
        return CWU_ERR_PASS(rc, "cannot get mdhd language");
    if ((rc = _qtf_cur_i16(f, &out->quality)) < 0)
        return CWU_ERR_PASS(rc, "cannot get mdhd quality");
    // Sample times are divided by the media time scale everywhere.
    if (out->time_scale <= 0)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "bad media time scale %d", out->time_scale);
    return 0;
}

// Reads the six fixed words, 24 bytes in all, and leaves whatever follows them in the atom unread.
// The version is returned but not tested.
int qtf_get_hdlr_params(const qtf_atom *hdlr, qtf_hdlr_params *out) {
    memset(out, 0, sizeof *out);
    int rc = _qtf_check_kind(hdlr, FOURCC_HDLR, "operation allowed on a hdlr atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(hdlr, 24)) < 0) return rc;
    qtf_cur cur = _qtf_cur_at(hdlr, hdlr->offset), *f = &cur;
    if ((rc = _qtf_cur_i32(f, &out->version_flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get hdlr atom ver");
    if ((rc = _qtf_cur_i32(f, &out->component_type)) < 0)
        return CWU_ERR_PASS(rc, "cannot get hdlr atom comp_type");
    if ((rc = _qtf_cur_i32(f, &out->component_subtype)) < 0)
        return CWU_ERR_PASS(rc, "cannot get hdlr atom comp_subtype");
    if ((rc = _qtf_cur_i32(f, &out->component_manufacturer)) < 0)
        return CWU_ERR_PASS(rc, "cannot get hdlr atom comp_manufacturer");
    if ((rc = _qtf_cur_i32(f, &out->component_flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get hdlr atom comp_flags");
    if ((rc = _qtf_cur_i32(f, &out->component_flags_mask)) < 0)
        return CWU_ERR_PASS(rc, "cannot get hdlr atom comp_flags_mask");
    return 0;
}

// Returns the number of entries in the atom, not the number written, so a caller can pass a
// capacity of 0 to learn the count and then call again with a large enough array. Negative results
// are errors.
int32_t qtf_get_elst_array(const qtf_atom *elst, qtf_elst_entry *entries, int32_t capacity) {
    int rc = _qtf_check_kind(elst, FOURCC_ELST, "operation allowed on a elst atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(elst, 8)) < 0) return rc;
    qtf_cur cur = _qtf_cur_at(elst, elst->offset), *f = &cur;
    int32_t version_flags, count;
    if ((rc = _qtf_cur_i32(f, &version_flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get elst atom ver");
    if ((rc = _qtf_cur_i32(f, &count)) < 0)
        return CWU_ERR_PASS(rc, "cannot get elst atom entry count");
    const int version = _version_of(version_flags);
    // An entry is a duration, a media time and a 32-bit rate: 8 + 8 + 4 bytes in version 1,
    // otherwise 4 + 4 + 4.
    const int64_t entry_size = version == 1 ? 20 : 12;
    // Compared as unsigned, so a count with its top bit set is a huge number here and not a small
    // negative one. The eight bytes taken off are the version and the count: a version 0 atom of
    // 44 bytes has room for 36 / 12 = 3 entries. Dividing the size avoids multiplying the count
    // read from the file.
    if (static_cast<int64_t>(static_cast<uint32_t>(count)) > (elst->size - 8) / entry_size)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "elst atom entry count %u exceeds its size %lld",
                       static_cast<uint32_t>(count), static_cast<long long>(elst->size));
    // A count query ends here, before the version test, so an unsupported version is reported only
    // when entries are asked for.
    if (capacity <= 0 || count <= 0 || !entries) return count;
    if (version > 1) return CWU_ERR(CWU_ERR_BAD_FORMAT, "unsupported elst version %d", version);
    int32_t n = count < capacity ? count : capacity;
    for (int32_t i = 0; i < n; i++) {
        qtf_elst_entry *e = &entries[i];
        if (version == 1) {
            if ((rc = _qtf_cur_i64(f, &e->segment_duration)) < 0 ||
                (rc = _qtf_cur_i64(f, &e->media_time)) < 0)
                return CWU_ERR_PASS(rc, "cannot get data from elst atom");
        } else {
            // The two fields widen differently: a duration is unsigned, but the media time has to
            // keep its sign for empty edits to be recognised.
            int32_t duration, media_time;
            if ((rc = _qtf_cur_i32(f, &duration)) < 0 || (rc = _qtf_cur_i32(f, &media_time)) < 0)
                return CWU_ERR_PASS(rc, "cannot get data from elst atom");
            e->segment_duration = static_cast<int64_t>(static_cast<uint32_t>(duration));
            e->media_time = media_time; // sign-extended: -1 is an empty edit
        }
        if ((rc = _qtf_cur_i32(f, &e->media_rate)) < 0)
            return CWU_ERR_PASS(rc, "cannot get data from elst atom");
    }
    // With five entries and a capacity of two, entries 0 and 1 are filled and 5 is returned.
    // Callers must limit their loops to their own capacity.
    return count;
}

// Both versions end up in the same 32-bit output fields; 64-bit values that do not fit are refused
// instead of being cut.
int qtf_get_cslg_params(const qtf_atom *cslg, qtf_cslg_params *out) {
    memset(out, 0, sizeof *out);
    int rc = _qtf_check_kind(cslg, FOURCC_CSLG, "operation allowed on a cslg atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(cslg, 4)) < 0) return rc;
    qtf_cur cur = _qtf_cur_at(cslg, cslg->offset), *f = &cur;
    if ((rc = _qtf_cur_i32(f, &out->version_flags)) < 0) return CWU_ERR_PASS(rc, "cslg read error");
    // Version 1 stores the five fields in 64 bits.
    const int version = _version_of(out->version_flags);
    if (version > 1) return CWU_ERR(CWU_ERR_BAD_FORMAT, "unsupported cslg version %d", version);
    const bool wide = version == 1;
    // Five fields after the version word: 4 + 5 * 8 = 44 bytes, or 4 + 5 * 4 = 24.
    if ((rc = _qtf_check_fits(cslg, wide ? 44 : 24)) < 0) return rc;
    // The order of this table is the order of the fields in the atom, since the loop reads them
    // one after another.
    int32_t *fields[] = {&out->composition_to_dts_shift, &out->least_decode_to_display_delta,
                         &out->greatest_decode_to_display_delta, &out->composition_start_time,
                         &out->composition_end_time};
    for (int32_t *field : fields) {
        if (!wide) {
            if ((rc = _qtf_cur_i32(f, field)) < 0) return CWU_ERR_PASS(rc, "cslg read error");
            continue;
        }
        int64_t v;
        if ((rc = _qtf_cur_i64(f, &v)) < 0) return CWU_ERR_PASS(rc, "cslg read error");
        // The test must come before the narrowing: 2147483648 would not survive the cast to 32
        // bits, while 2147483647 and -2147483648 are still accepted.
        if (v < INT32_MIN || v > INT32_MAX)
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "cslg value %lld out of range",
                           static_cast<long long>(v));
        *field = static_cast<int32_t>(v);
    }
    return 0;
}

// The two spacings are returned as stored, without a range check, so a caller that divides by one
// must test it for zero first. If a check before the first read fails, the outputs are left as
// they were.
int qtf_get_pasp_pixel_aspect_ratio(const qtf_atom *pasp, int32_t *h_spacing, int32_t *v_spacing) {
    int rc = _qtf_check_kind(pasp, FOURCC_PASP, "operation allowed on a pasp atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(pasp, 8)) < 0) return rc;
    qtf_cur cur = _qtf_cur_at(pasp, pasp->offset);
    if ((rc = _qtf_cur_i32(&cur, h_spacing)) < 0)
        return CWU_ERR_PASS(rc, "cannot get hSpacing on pasp atom");
    if ((rc = _qtf_cur_i32(&cur, v_spacing)) < 0)
        return CWU_ERR_PASS(rc, "cannot get vSpacong on pasp atom");
    return 0;
}

// Reads a 16-bit field as unsigned into a wider integer, so 0xFFFF gives 65535 and not -1.
static int _read_u16(qtf_cur *f, int32_t *out) {
    int16_t v;
    int rc = _qtf_cur_i16(f, &v);
    *out = static_cast<uint16_t>(v);
    return rc;
}

// No kind is checked because a sample entry's type names its codec and so varies. The caller must
// already know that the entry belongs to a video track.
int qtf_get_video_sample_description(const qtf_atom *entry, qtf_video_sample_description *out) {
    memset(out, 0, sizeof *out);
    // Six reserved bytes and 72 bytes of visual sample entry fields.
    int rc = _qtf_check_fits(entry, 78);
    if (rc < 0) return rc;
    qtf_cur cur = _qtf_cur_at(entry, entry->offset + 6), *f = &cur;
    if ((rc = _read_u16(f, &out->data_reference_index)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description reference index");
    if ((rc = _qtf_cur_i32(f, &out->version)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description version");
    if ((rc = _qtf_cur_i32(f, &out->vendor)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description vendor");
    if ((rc = _qtf_cur_i32(f, &out->temporal_quality)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description temporal_quality");
    if ((rc = _qtf_cur_i32(f, &out->spatial_quality)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description spatial_quality");
    if ((rc = _qtf_cur_i16(f, &out->width)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description width");
    if ((rc = _qtf_cur_i16(f, &out->height)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description height");
    if ((rc = _qtf_cur_i32(f, &out->horizontal_resolution)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description horizontal_resolution");
    if ((rc = _qtf_cur_i32(f, &out->vertical_resolution)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description vertical_resolution");
    if ((rc = _qtf_cur_i32(f, &out->data_size)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description data_size");
    if ((rc = _read_u16(f, &out->frame_count)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description frame_count");
    // The fields before this one take 46 of the 78 bytes and two 16-bit fields follow, which
    // leaves 32 for the name. The array's size sets how far the cursor moves, so changing it would
    // misplace the depth. The bytes are copied raw, with no terminator added.
    if ((rc = _qtf_cur_read(f, out->compressor_name, sizeof out->compressor_name)) < 0)
        return CWU_ERR_PASS(rc, "cannot read compressor name");
    if ((rc = _qtf_cur_i16(f, &out->depth)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description depth");
    if ((rc = _qtf_cur_i16(f, &out->color_table_id)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description color_table_id");
    return 0;
}

// Reads the common 28 bytes for each version, then 16 more for version 1 only. Other versions
// succeed with the packet fields left at zero.
int qtf_get_sound_sample_description(const qtf_atom *entry, qtf_sound_sample_description *out) {
    memset(out, 0, sizeof *out);
    // Stays -1 unless the version 1 fields are read completely, so a caller can tell that no
    // extension position is known.
    out->extension_offset = -1;
    // Six reserved bytes and 22 bytes of sound sample entry fields.
    int rc = _qtf_check_fits(entry, 28);
    if (rc < 0) return rc;
    qtf_cur cur = _qtf_cur_at(entry, entry->offset + 6), *f = &cur;
    if ((rc = _read_u16(f, &out->data_reference_index)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description reference index");
    if ((rc = _qtf_cur_i16(f, &out->version)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description version");
    if ((rc = _qtf_cur_i16(f, &out->revision)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description revision");
    if ((rc = _qtf_cur_i32(f, &out->vendor)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description vendor");
    if ((rc = _qtf_cur_i16(f, &out->channel_count)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description channel count");
    if ((rc = _qtf_cur_i16(f, &out->sample_size)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description sample size");
    if ((rc = _qtf_cur_i16(f, &out->compression_id)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description compression id");
    if ((rc = _qtf_cur_i16(f, &out->packet_size)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description packet size");
    int32_t rate;
    if ((rc = _qtf_cur_i32(f, &rate)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sample description sample rate");
    // The rate is unsigned 16.16 fixed point. 48000 Hz is stored as 0xBB800000, which would be
    // negative if taken as signed.
    out->sample_rate = static_cast<float>(static_cast<uint32_t>(rate) / 65536.0);
    if (out->version != 1) return 0;
    if ((rc = _qtf_check_fits(entry, 44)) < 0) return rc;
    if ((rc = _qtf_cur_i32(f, &out->samples_per_packet)) < 0)
        return CWU_ERR_PASS(rc, "cannot get samples_per_packet");
    if ((rc = _qtf_cur_i32(f, &out->bytes_per_packet)) < 0)
        return CWU_ERR_PASS(rc, "cannot get bytes_per_packet");
    if ((rc = _qtf_cur_i32(f, &out->bytes_per_frame)) < 0)
        return CWU_ERR_PASS(rc, "cannot get bytes_per_frame");
    if ((rc = _qtf_cur_i32(f, &out->bytes_per_sample)) < 0)
        return CWU_ERR_PASS(rc, "cannot get bytes_per_sample");
    // An absolute position, not one relative to the entry: it is the first byte after the 28
    // common bytes and the four version 1 words.
    out->extension_offset = entry->offset + 44;
    return 0;
}

// Skips one length-prefixed parameter set at the stream's position, checking
// that it lies inside the avcC atom.
static int _skip_par_set(qtf_cur *f, const qtf_atom *avcC, const char *size_message) {
    int16_t len16;
    int rc = _qtf_cur_i16(f, &len16);
    if (rc < 0) return CWU_ERR_PASS(rc, "%s", size_message);
    // The length is unsigned; taken as signed, a set of 32768 bytes or more would move the cursor
    // backwards.
    const int64_t len = static_cast<uint16_t>(len16);
    const int64_t pos = f->pos;
    // Tested before the cursor moves, against what is left in the atom after the length field. A
    // set of 25 bytes with 20 left is refused; one that ends exactly at the atom's end is
    // accepted.
    if (pos < 0 || len > _qtf_bytes_left(avcC, pos))
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "avcC parameter set runs past the atom");
    f->pos += len;
    return 0;
}

// Returns the configuration bytes and the two set counts, and steps over each parameter set to
// prove that the lists fit. The sets themselves are fetched with qtf_get_avcC_seq_par_set and
// qtf_get_avcC_pic_par_set.
int qtf_get_avcC_params(const qtf_atom *avcC, qtf_avcC_params *out) {
    memset(out, 0, sizeof *out);
    int rc = _qtf_check_kind(avcC, FOURCC_AVCC, "operation allowed on a avcC atom only");
    if (rc < 0) return rc;
    // Six bytes reach from the version to the SPS count. What follows varies in length and is
    // checked during the walk.
    if ((rc = _qtf_check_fits(avcC, 6)) < 0) return rc;
    qtf_cur cur = _qtf_cur_at(avcC, avcC->offset), *f = &cur;
    if ((rc = _qtf_cur_i8(f, &out->version)) < 0)
        return CWU_ERR_PASS(rc, "cannot read avcC atom version");
    if (out->version != 1)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "unsupported avcC atom version %d", out->version);
    if ((rc = _qtf_cur_i8(f, &out->profile)) < 0)
        return CWU_ERR_PASS(rc, "cannot read avcC atom profile");
    if ((rc = _qtf_cur_i8(f, &out->constraint_flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot read avcC atom constraint_set_flags");
    // Only the upper six bits hold constraint flags, so the two low bits are cleared.
    out->constraint_flags &= 0xFC;
    if ((rc = _qtf_cur_i8(f, &out->level)) < 0)
        return CWU_ERR_PASS(rc, "cannot read avcC atom level");
    uint8_t byte;
    if ((rc = _qtf_cur_i8(f, &byte)) < 0)
        return CWU_ERR_PASS(rc, "cannot read avcC atom size_of_nal_unit_len");
    // The low two bits hold the length size minus one: 0xFF gives (3) + 1 = 4 bytes.
    out->nal_length_size = (byte & 3) + 1;
    if ((rc = _qtf_cur_i8(f, &byte)) < 0)
        return CWU_ERR_PASS(rc, "cannot read avcC atom num_of_seq_par_sets");
    // The count is in the low five bits, so 0xE1 means one set and there can be at most 31.
    out->sps_count = byte & 0x1F;
    // The PPS count has no fixed position: it comes right after the last SPS, so the SPS list has
    // to be walked to find it.
    for (int32_t i = 0; i < out->sps_count; i++) {
        if ((rc = _skip_par_set(f, avcC, "cannot read sequence parameter set size")) < 0)
            return rc;
    }
    // The six-byte check did not cover this byte, and the last SPS may end exactly at the end of
    // the atom.
    if (_qtf_bytes_left(avcC, f->pos) < 1)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "avcC atom ends before its picture parameter sets");
    if ((rc = _qtf_cur_i8(f, &byte)) < 0)
        return CWU_ERR_PASS(rc, "cannot read avcC atom num_of_pic_par_sets");
    // Unlike the SPS count, this one uses the full byte.
    out->pps_count = byte;
    for (int32_t i = 0; i < out->pps_count; i++) {
        if ((rc = _skip_par_set(f, avcC, "cannot read picture parameter set size")) < 0)
            return rc;
    }
    return 0;
}

// Copies parameter set `index` of the SPS list (pps false) or the PPS list.
static int32_t _copy_par_set(const qtf_atom *avcC, bool pps, int32_t index, void *buf,
                             int32_t capacity) {
    int rc = _qtf_check_kind(avcC, FOURCC_AVCC, "operation allowed on a avcC atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(avcC, 6)) < 0) return rc;
    qtf_cur cur = _qtf_cur_at(avcC, avcC->offset), *f = &cur;
    uint8_t version;
    if ((rc = _qtf_cur_i8(f, &version)) < 0)
        return CWU_ERR_PASS(rc, "cannot read avcC atom version");
    if (version != 1)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "unsupported avcC atom version %d", version);
    // Steps over profile, constraint flags, level and the NAL length size to the SPS count at byte
    // 5. The six-byte check above covers it.
    f->pos += 4;
    uint8_t byte;
    if ((rc = _qtf_cur_i8(f, &byte)) < 0)
        return CWU_ERR_PASS(rc, "cannot read avcC atom num_of_par_sets");
    int32_t count = byte & 0x1F;
    // For a PPS, the whole SPS list is skipped first and the count is then replaced by the PPS
    // count, so the index test below applies to the chosen list.
    if (pps) {
        for (int32_t i = 0; i < count; i++) {
            if ((rc = _skip_par_set(f, avcC, "cannot read parameter set size")) < 0)
                return rc;
        }
        if (_qtf_bytes_left(avcC, f->pos) < 1)
            return CWU_ERR(CWU_ERR_BAD_FORMAT, "avcC atom ends before its picture parameter sets");
        if ((rc = _qtf_cur_i8(f, &byte)) < 0)
            return CWU_ERR_PASS(rc, "cannot read avcC atom num_of_par_sets");
        count = byte;
    }
    if (index < 0 || index >= count)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad parameter set index %d", index);
    // The sets are stored back to back with their own lengths, so reaching one means skipping
    // those before it.
    for (int32_t i = 0; i < index; i++) {
        if ((rc = _skip_par_set(f, avcC, "cannot read parameter set size")) < 0)
            return rc;
    }
    int16_t len16;
    if ((rc = _qtf_cur_i16(f, &len16)) < 0)
        return CWU_ERR_PASS(rc, "cannot read parameter set size");
    const int64_t len = static_cast<uint16_t>(len16);
    if (len > _qtf_bytes_left(avcC, f->pos))
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "avcC parameter set runs past the atom");
    // Copies the smaller of the set's length and the capacity. A zero or negative capacity gives
    // 0, and then the buffer is not touched.
    const size_t n = static_cast<size_t>(len < capacity ? len : (capacity > 0 ? capacity : 0));
    if (n > 0 && (rc = _qtf_cur_read(f, buf, n)) < 0)
        return CWU_ERR_PASS(rc, "cannot read parameter set");
    // This is the number of bytes copied, not the set's full length: a set of 25 bytes with a
    // capacity of 10 returns 10. A result equal to the capacity may therefore be a truncated set,
    // and a capacity of 0 cannot be used to ask for the size.
    return static_cast<int32_t>(n);
}

// The bytes returned do not include the 16-bit length stored in front of the set; the same holds
// for the PPS variant.
int32_t qtf_get_avcC_seq_par_set(const qtf_atom *avcC, int32_t index, void *buf, int32_t capacity) {
    return _copy_par_set(avcC, false, index, buf, capacity);
}

int32_t qtf_get_avcC_pic_par_set(const qtf_atom *avcC, int32_t index, void *buf, int32_t capacity) {
    return _copy_par_set(avcC, true, index, buf, capacity);
}

// Position just past the descriptor's payload, which is the limit for its children.
static int64_t _descriptor_end(const qtf_mp4_descriptor *d) {
    return d->start + d->header_length + d->payload_length;
}

// Builds a stand-alone parent descriptor, with no header and tag 0, that spans all of the atom
// after its four version bytes. This lets the top-level descriptors be listed by the same call as
// nested ones. For an atom at 1000 of size 54, it starts at 1004 and ends at 1054.
int qtf_get_esds_root_mp4_descriptor(const qtf_atom *esds, qtf_mp4_descriptor *out) {
    memset(out, 0, sizeof *out);
    if (esds->size <= 4)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "atom esds has a bad size of %d",
                       static_cast<int>(esds->size - 4));
    // The payload length is a 32-bit field, so larger atoms are refused before the cast.
    if (esds->size - 4 > INT32_MAX)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "atom esds has a bad size of %lld",
                       static_cast<long long>(esds->size - 4));
    out->file = esds->file;
    out->window = esds->window;
    out->start = out->child_offset = esds->offset + 4;
    out->header_length = 0;
    out->payload_length = static_cast<int32_t>(esds->size - 4);
    return 0;
}

// Works as an iterator: the position is kept in the parent's child_offset, which each successful
// call moves to the next sibling. Returns the child's tag, 0 when the parent is used up, or a
// negative error. To go down a level, pass the child as the next parent.
int qtf_get_esds_next_mp4_descriptor(qtf_mp4_descriptor *parent, qtf_mp4_descriptor *out) {
    memset(out, 0, sizeof *out);
    const int64_t end = _descriptor_end(parent);
    if (parent->child_offset == end) return 0;
    // A cursor moved past its descriptor's end by the fields skipped before
    // its sub-descriptors.
    if (parent->child_offset > end)
        return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "inconsistent mp4 descriptor length");
    qtf_cur cur = {parent->file, parent->window, parent->child_offset, end}, *f = &cur;
    int rc;
    uint8_t tag;
    if ((rc = _qtf_cur_i8(f, &tag)) < 0) return CWU_ERR_PASS(rc, "cannot read mp4 descriptor tag");
    int32_t length = 0;
    int bytes = 0;
    // Each byte adds seven bits and its high bit says that another follows: 0x81 0x05 gives (1 <<
    // 7) | 5 = 133. Four bytes at most are taken, so the length stays within 28 bits and cannot
    // overflow.
    for (;;) {
        uint8_t b;
        if ((rc = _qtf_cur_i8(f, &b)) < 0)
            return CWU_ERR_PASS(rc, "cannot read mp4 descriptor length (%d)", bytes);
        length = (length << 7) | (b & 0x7F);
        bytes++;
        if (!(b & 0x80) || bytes == 4) break;
    }
    if (length == 0) return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "inconsistent mp4 descriptor length");
    out->file = parent->file;
    out->window = parent->window;
    out->tag = tag;
    out->start = parent->child_offset;
    out->header_length = 1 + bytes;
    out->payload_length = length;
    // Points at the first payload byte. If the descriptor has fields of its own before its
    // sub-descriptors, the caller must move this past them before listing children.
    out->child_offset = out->start + out->header_length;
    // A child at 1004 with a two-byte header and length 34 moves the parent to 1040. If the child
    // overruns the parent, the position stays beyond the end, so another call on that parent fails
    // as well.
    parent->child_offset += out->header_length + static_cast<int64_t>(length);
    if (parent->child_offset > end)
        return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "inconsistent mp4 descriptor length");
    return tag;
}

// Returns the full length of the config even if the capacity is smaller, so a capacity of 0 asks
// for the size. Returns 0 when no descriptor chain leads to a config, and a negative value on
// error.
int32_t qtf_get_audio_specific_config(const qtf_atom *esds, void *buf, int32_t capacity) {
    qtf_mp4_descriptor root, es, dcd, dsi;
    int rc = qtf_get_esds_root_mp4_descriptor(esds, &root);
    if (rc < 0) return rc;
    // The starting position is of no importance, as it is set before each read below.
    qtf_cur cur = _qtf_cur_at(esds, 0), *f = &cur;
    for (;;) {
        rc = qtf_get_esds_next_mp4_descriptor(&root, &es);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot get mp4 descriptor");
        if (rc == 0) return 0;
        // Moving on is enough here and in the later tests, because the root was already advanced
        // past this descriptor.
        if (es.tag != TAG_ES_DESCRIPTOR) continue;
        // ES_ID, then the flags that say which optional fields follow.
        f->pos = es.child_offset + 2;
        uint8_t flags;
        if ((rc = _qtf_cur_i8(f, &flags)) < 0)
            return CWU_ERR_PASS(rc, "cannot read mp4 es desc flags");
        // Starts after the two ID bytes and the flags byte. The optional fields must be taken in
        // this order, since the place of the URL length depends on the field before it. With only
        // the URL flag set and a URL of 10 bytes, the children begin at 3 + 1 + 10 = 14.
        int64_t pos = es.child_offset + 3;
        if (flags & 0x80) pos += 2; // dependsOn_ES_ID
        if (flags & 0x40) {
            f->pos = pos;
            uint8_t url_len;
            if ((rc = _qtf_cur_i8(f, &url_len)) < 0)
                return CWU_ERR_PASS(rc, "cannot read mp4 es desc url len");
            pos += 1 + url_len;
        }
        if (flags & 0x20) pos += 2; // OCR_ES_Id
        // If the skipped fields run past the descriptor, the next call sees the position beyond
        // the end and returns an error.
        es.child_offset = pos;
        rc = qtf_get_esds_next_mp4_descriptor(&es, &dcd);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot get mp4 sub-descriptor");
        // Only the first sub-descriptor is looked at. Another tag, or 0 for none, gives up this ES
        // descriptor and goes on to the next one at the top level.
        if (rc != TAG_DECODER_CONFIG) continue;
        // Object type, stream type, buffer size and the two bit rates.
        dcd.child_offset += 13;
        rc = qtf_get_esds_next_mp4_descriptor(&dcd, &dsi);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot get mp4 sub-sub-descriptor");
        if (rc != TAG_DECODER_SPECIFIC_INFO) continue;
        // The bytes to copy are limited by the capacity, and a negative capacity counts as 0.
        // Nothing is then read and the buffer is not used.
        const size_t want = static_cast<size_t>(
            dsi.payload_length < capacity ? dsi.payload_length : (capacity > 0 ? capacity : 0));
        const int64_t got = want > 0 ? qtf_read_some_at(esds->file, esds->window,
                                                        dsi.child_offset, buf, want)
                                     : 0;
        if (got < 0) return CWU_ERR_PASS(static_cast<int>(got), "cannot read mp4 audio specific config descriptor");
        // A short read is not returned as an error: the caller gets the number of bytes that did
        // arrive, which is less than was requested.
        if (static_cast<size_t>(got) < want) {
            (void)CWU_ERR(CWU_ERR_BAD_FORMAT, "unexpected end of file");
            return static_cast<int32_t>(got);
        }
        // With a config of 5 bytes and a capacity of 2, two bytes are copied and 5 is returned, so
        // a result above the capacity means truncation.
        return dsi.payload_length;
    }
}
