// Sample-table parsers (stsz, stco, co64, stsc, stts, ctts, stss, sdtp) and
// movie-fragment parsers (trex, tfhd, trun).
#include "qtf_scan.h"
#include "qtf_scan_util.h"

#include "cwutil_err.h"
#include "cwutil_file.h"

#include <cstring>

namespace {

constexpr int32_t FOURCC_STSZ = QTF_FOURCC('s', 't', 's', 'z');
constexpr int32_t FOURCC_STCO = QTF_FOURCC('s', 't', 'c', 'o');
constexpr int32_t FOURCC_CO64 = QTF_FOURCC('c', 'o', '6', '4');
constexpr int32_t FOURCC_STSC = QTF_FOURCC('s', 't', 's', 'c');
constexpr int32_t FOURCC_STTS = QTF_FOURCC('s', 't', 't', 's');
constexpr int32_t FOURCC_CTTS = QTF_FOURCC('c', 't', 't', 's');
constexpr int32_t FOURCC_STSS = QTF_FOURCC('s', 't', 's', 's');
constexpr int32_t FOURCC_SDTP = QTF_FOURCC('s', 'd', 't', 'p');
constexpr int32_t FOURCC_TREX = QTF_FOURCC('t', 'r', 'e', 'x');
constexpr int32_t FOURCC_TFHD = QTF_FOURCC('t', 'f', 'h', 'd');
constexpr int32_t FOURCC_TRUN = QTF_FOURCC('t', 'r', 'u', 'n');

} // namespace

// Checks an entry count (read as unsigned) against the bytes its atom holds
// after the header: a count the atom cannot hold is refused before any caller
// sizes an array by it.
static int _check_count(const qtf_atom *atom, uint32_t count, int64_t header, int64_t entry_size) {
    int64_t room = (atom->size - header) / entry_size;
    if (static_cast<int64_t>(count) > room) {
        char name[5];
        qtf_fourcc_to_str(atom->fourcc, name, true);
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "%s atom entry count %u exceeds its size %lld", name,
                       count, static_cast<long long>(atom->size));
    }
    return 0;
}

// Version/flags word and entry count of a table atom, checked against the
// atom's size.
static int _table_header(const qtf_atom *atom, int64_t entry_size, const char *ver_message,
                         const char *count_message, int32_t *count) {
    int32_t version_flags;
    int rc = qtf_read_i32(atom->file, &version_flags);
    if (rc < 0) return CWU_ERR_PASS(rc, "%s", ver_message);
    rc = qtf_read_i32(atom->file, count);
    if (rc < 0) return CWU_ERR_PASS(rc, "%s", count_message);
    rc = _check_count(atom, static_cast<uint32_t>(*count), 8, entry_size);
    if (rc < 0) return rc;
    return 0;
}

int32_t qtf_get_stsz_array(const qtf_atom *stsz, int32_t *common_size, int32_t *sizes,
                           int32_t capacity) {
    int rc = _qtf_check_kind(stsz, FOURCC_STSZ, "operation allowed on a stsz atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(stsz, 12)) < 0) return rc;
    rc = cwu_fseek(stsz->file, stsz->offset, SEEK_SET);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot move to stsz atom");
    int32_t version_flags, common, count;
    if ((rc = qtf_read_i32(stsz->file, &version_flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get stsz atom ver");
    if ((rc = qtf_read_i32(stsz->file, &common)) < 0)
        return CWU_ERR_PASS(rc, "cannot get stsz atom common_sample_size");
    if ((rc = qtf_read_i32(stsz->file, &count)) < 0)
        return CWU_ERR_PASS(rc, "cannot get stsz atom nb_of_entries");
    if (common == 0) {
        if ((rc = _check_count(stsz, static_cast<uint32_t>(count), 12, 4)) < 0) return rc;
    } else if (count < 0) {
        // No table in the file: the count is bounded by nothing but its type.
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "stsz atom sample count %u out of range",
                       static_cast<uint32_t>(count));
    }
    if (common != 0 && common_size) {
        *common_size = common;
        return count;
    }
    if (common_size) *common_size = 0;
    if (capacity <= 0 || !sizes) return count;
    int32_t n = count < capacity ? count : capacity;
    for (int32_t i = 0; i < n; i++) {
        if (common != 0) {
            sizes[i] = common;
        } else if ((rc = qtf_read_i32(stsz->file, &sizes[i])) < 0) {
            return CWU_ERR_PASS(rc, "cannot get data from stsz atom");
        }
    }
    return count;
}

int32_t qtf_get_stco_array(const qtf_atom *stco, int64_t *offsets, int32_t capacity) {
    const bool is64 = stco->fourcc == FOURCC_CO64;
    if (stco->fourcc != FOURCC_STCO && !is64)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "operation allowed on a stco or co64 atom only");
    char name[5];
    qtf_fourcc_to_str(stco->fourcc, name, true);
    int rc = _qtf_check_fits(stco, 8);
    if (rc < 0) return rc;
    rc = cwu_fseek(stco->file, stco->offset, SEEK_SET);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot move to %s atom", name);
    int32_t version_flags, count;
    if ((rc = qtf_read_i32(stco->file, &version_flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get %s atom ver", name);
    if ((rc = qtf_read_i32(stco->file, &count)) < 0)
        return CWU_ERR_PASS(rc, "cannot get %s atom nb_of_entries", name);
    if ((rc = _check_count(stco, static_cast<uint32_t>(count), 8, is64 ? 8 : 4)) < 0) return rc;
    if (capacity <= 0 || !offsets) return count;
    int32_t n = count < capacity ? count : capacity;
    for (int32_t i = 0; i < n; i++) {
        if (is64) {
            if ((rc = qtf_read_i64(stco->file, &offsets[i])) < 0)
                return CWU_ERR_PASS(rc, "cannot get data from co64 atom");
        } else {
            int32_t v;
            if ((rc = qtf_read_i32(stco->file, &v)) < 0)
                return CWU_ERR_PASS(rc, "cannot get data from stco atom");
            offsets[i] = static_cast<int64_t>(static_cast<uint32_t>(v));
        }
    }
    return count;
}

// Reads `words` 32-bit fields per entry for the stsc, stts and ctts tables.
static int32_t _read_table(const qtf_atom *atom, int32_t fourcc, const char *kind, int words,
                           int32_t *entries, int32_t capacity) {
    char message[64];
    snprintf(message, sizeof message, "operation allowed on a %s atom only", kind);
    int rc = _qtf_check_kind(atom, fourcc, message);
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(atom, 8)) < 0) return rc;
    rc = cwu_fseek(atom->file, atom->offset, SEEK_SET);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot move to %s atom", kind);
    char ver_message[64], count_message[64];
    snprintf(ver_message, sizeof ver_message, "cannot get %s atom ver", kind);
    snprintf(count_message, sizeof count_message, "cannot get %s atom nb_of_entries", kind);
    int32_t count;
    if ((rc = _table_header(atom, 4 * words, ver_message, count_message, &count)) < 0) return rc;
    if (capacity <= 0 || !entries) return count;
    int32_t n = count < capacity ? count : capacity;
    for (int32_t i = 0; i < n; i++) {
        for (int w = 0; w < words; w++) {
            if ((rc = qtf_read_i32(atom->file, &entries[i * words + w])) < 0)
                return CWU_ERR_PASS(rc, "cannot get %s table item %d.%d", kind, i, w);
        }
    }
    return count;
}

int32_t qtf_get_stsc_array(const qtf_atom *stsc, qtf_stsc_entry *entries, int32_t capacity) {
    static_assert(sizeof(qtf_stsc_entry) == 3 * sizeof(int32_t));
    return _read_table(stsc, FOURCC_STSC, "stsc", 3, reinterpret_cast<int32_t *>(entries),
                       capacity);
}

int32_t qtf_get_stts_array(const qtf_atom *stts, qtf_stts_entry *entries, int32_t capacity) {
    static_assert(sizeof(qtf_stts_entry) == 2 * sizeof(int32_t));
    return _read_table(stts, FOURCC_STTS, "stts", 2, reinterpret_cast<int32_t *>(entries),
                       capacity);
}

int32_t qtf_get_ctts_array(const qtf_atom *ctts, qtf_ctts_entry *entries, int32_t capacity) {
    static_assert(sizeof(qtf_ctts_entry) == 2 * sizeof(int32_t));
    return _read_table(ctts, FOURCC_CTTS, "ctts", 2, reinterpret_cast<int32_t *>(entries),
                       capacity);
}

int32_t qtf_get_stss_array(const qtf_atom *stss, int32_t *numbers, int32_t capacity) {
    int rc = _qtf_check_kind(stss, FOURCC_STSS, "operation allowed on a stss atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(stss, 8)) < 0) return rc;
    rc = cwu_fseek(stss->file, stss->offset, SEEK_SET);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot move to stss atom");
    int32_t count;
    if ((rc = _table_header(stss, 4, "cannot get stss atom ver",
                            "cannot get stss atom nb_of_entries", &count)) < 0)
        return rc;
    if (capacity <= 0 || !numbers) return count;
    int32_t n = count < capacity ? count : capacity;
    for (int32_t i = 0; i < n; i++) {
        if ((rc = qtf_read_i32(stss->file, &numbers[i])) < 0)
            return CWU_ERR_PASS(rc, "cannot get stss table item %d", i);
    }
    return count;
}

int32_t qtf_get_sdtp_array(const qtf_atom *sdtp, int32_t count, uint8_t *flags) {
    int rc = _qtf_check_kind(sdtp, FOURCC_SDTP, "operation allowed on a sdtp atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(sdtp, 4)) < 0) return rc;
    const int64_t held = sdtp->size - 4;
    if (held > INT32_MAX) return CWU_ERR(CWU_ERR_BAD_FORMAT, "sdtp atom too big");
    if (count > held)
        return CWU_ERR(CWU_ERR_BAD_FORMAT,
                       "sample_count exceedes the number of sample the atom can store");
    if (count <= 0) return static_cast<int32_t>(held);
    rc = cwu_fseek(sdtp->file, sdtp->offset, SEEK_SET);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot move to sdtp atom");
    int32_t version_flags;
    if ((rc = qtf_read_i32(sdtp->file, &version_flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sdtp atom ver");
    for (int32_t i = 0; i < count; i++) {
        if ((rc = qtf_read_i8(sdtp->file, &flags[i])) < 0)
            return CWU_ERR_PASS(rc, "cannot get sdtp table item %d", i);
    }
    return count;
}

int qtf_get_trex_params(const qtf_atom *trex, qtf_trex_params *out) {
    memset(out, 0, sizeof *out);
    int rc = _qtf_check_kind(trex, FOURCC_TREX, "operation allowed on a trex atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(trex, 24)) < 0) return rc;
    rc = cwu_fseek(trex->file, trex->offset, SEEK_SET);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot move to trex atom");
    int32_t *fields[] = {&out->version_flags,
                         &out->track_id,
                         &out->default_sample_description_index,
                         &out->default_sample_duration,
                         &out->default_sample_size,
                         &out->default_sample_flags};
    for (int32_t *field : fields) {
        if ((rc = qtf_read_i32(trex->file, field)) < 0) return CWU_ERR_PASS(rc, "trex read error");
    }
    return 0;
}

int qtf_get_tfhd_params(const qtf_atom *tfhd, qtf_tfhd_params *out) {
    memset(out, 0, sizeof *out);
    int rc = _qtf_check_kind(tfhd, FOURCC_TFHD, "operation allowed on a tfhd atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(tfhd, 8)) < 0) return rc;
    rc = cwu_fseek(tfhd->file, tfhd->offset, SEEK_SET);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot move to tfhd atom");
    if ((rc = qtf_read_i32(tfhd->file, &out->flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get tfhd atom ver");
    if ((rc = qtf_read_i32(tfhd->file, &out->track_id)) < 0)
        return CWU_ERR_PASS(rc, "cannot get tfhd atom track_id");
    const int32_t f = out->flags;
    int64_t needed = 8 + (f & QTF_TFHD_BASE_DATA_OFFSET ? 8 : 0) +
                     (f & QTF_TFHD_SAMPLE_DESCRIPTION_INDEX ? 4 : 0) +
                     (f & QTF_TFHD_DEFAULT_SAMPLE_DURATION ? 4 : 0) +
                     (f & QTF_TFHD_DEFAULT_SAMPLE_SIZE ? 4 : 0) +
                     (f & QTF_TFHD_DEFAULT_SAMPLE_FLAGS ? 4 : 0);
    if ((rc = _qtf_check_fits(tfhd, needed)) < 0) return rc;
    if ((f & QTF_TFHD_BASE_DATA_OFFSET) &&
        (rc = qtf_read_i64(tfhd->file, &out->base_data_offset)) < 0)
        return CWU_ERR_PASS(rc, "base_data_offset read error");
    if ((f & QTF_TFHD_SAMPLE_DESCRIPTION_INDEX) &&
        (rc = qtf_read_i32(tfhd->file, &out->sample_description_index)) < 0)
        return CWU_ERR_PASS(rc, "sample_description_index read error");
    if ((f & QTF_TFHD_DEFAULT_SAMPLE_DURATION) &&
        (rc = qtf_read_i32(tfhd->file, &out->default_sample_duration)) < 0)
        return CWU_ERR_PASS(rc, "default_sample_duration read error");
    if ((f & QTF_TFHD_DEFAULT_SAMPLE_SIZE) &&
        (rc = qtf_read_i32(tfhd->file, &out->default_sample_size)) < 0)
        return CWU_ERR_PASS(rc, "default_sample_size read error");
    if ((f & QTF_TFHD_DEFAULT_SAMPLE_FLAGS) &&
        (rc = qtf_read_i32(tfhd->file, &out->default_sample_flags)) < 0)
        return CWU_ERR_PASS(rc, "default_sample_flags read error");
    return 0;
}

int qtf_get_trun_params(const qtf_atom *trun, qtf_trun_params *out) {
    memset(out, 0, sizeof *out);
    int rc = _qtf_check_kind(trun, FOURCC_TRUN, "operation allowed on a trun atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(trun, 8)) < 0) return rc;
    rc = cwu_fseek(trun->file, trun->offset, SEEK_SET);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot move to trun atom");
    if ((rc = qtf_read_i32(trun->file, &out->flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get trun atom ver");
    if ((rc = qtf_read_i32(trun->file, &out->sample_count)) < 0)
        return CWU_ERR_PASS(rc, "cannot get trun atom sample_count");
    const int32_t f = out->flags;
    out->table_offset = trun->offset + 8;
    if ((rc = _qtf_check_fits(trun, 8 + (f & QTF_TRUN_DATA_OFFSET ? 4 : 0) +
                                        (f & QTF_TRUN_FIRST_SAMPLE_FLAGS ? 4 : 0))) < 0)
        return rc;
    if (f & QTF_TRUN_DATA_OFFSET) {
        if ((rc = qtf_read_i32(trun->file, &out->data_offset)) < 0)
            return CWU_ERR_PASS(rc, "cannot get trun atom data_offset");
        out->table_offset += 4;
    }
    if (f & QTF_TRUN_FIRST_SAMPLE_FLAGS) {
        if ((rc = qtf_read_i32(trun->file, &out->first_sample_flags)) < 0)
            return CWU_ERR_PASS(rc, "cannot get trun atom first_sample_flags");
        out->table_offset += 4;
    }
    // Each present field's index counts the present fields before it; bits 12
    // to 15 name no field but still widen every entry.
    out->duration_index = out->size_index = out->flags_index = out->composition_offset_index = -1;
    int32_t *indexes[] = {&out->duration_index, &out->size_index, &out->flags_index,
                          &out->composition_offset_index};
    int words = 0;
    for (int bit = 0; bit < 8; bit++) {
        if (f & (0x100 << bit)) {
            if (bit < 4) *indexes[bit] = words;
            words++;
        }
    }
    out->words_per_sample = words;
    if (out->sample_count > 0) {
        int64_t table_bytes = static_cast<int64_t>(out->sample_count) * words * 4;
        if (table_bytes > _qtf_bytes_left(trun, out->table_offset))
            return CWU_ERR(CWU_ERR_BAD_FORMAT,
                           "trun sample table of %d samples bigger than its atom (size=%lld)",
                           out->sample_count, static_cast<long long>(trun->size));
    }
    return 0;
}
