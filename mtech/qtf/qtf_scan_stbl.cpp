// Sample-table parsers (stsz, stco, co64, stsc, stts, ctts, stss, sdtp) and
// movie-fragment parsers (trex, tfhd, trun).
#include "qtf_scan.h"
#include "qtf_scan_util.h"

#include "qtf_window.h"
#include "cwutil_err.h"
#include <cstdlib>
#include <sys/stat.h>
#include <cstring>

namespace {

// Turns already located sample-table and movie-fragment atoms into plain arrays and structs. The
// getters check the atom's four-cc, check that its data holds the fixed fields, put a cursor at
// the start of that data and read forward, so the order of the reads is the layout of the atom.
// The counted tables return their full entry count and copy no more than the caller's capacity,
// which lets a caller ask with capacity 0, size an array and call again. A negative result is an
// error code. Nothing is kept between calls, but the trun getter also positions the stream when
// the atom has no window.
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
    // The division rounds down, so trailing bytes too few for a whole entry add no room. With a
    // header of 8 and 8-byte entries, an atom of 30 bytes has room for (30 - 8) / 8 = 2, and a
    // count of 3 is refused.
    int64_t room = (atom->size - header) / entry_size;
    // The comparison is made in 64 bits, so a count word of 0xFFFFFFFF is 4294967295 here and not
    // -1, which would pass as smaller than the room.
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
static int _table_header(qtf_cur *cur, const qtf_atom *atom, int64_t entry_size,
                         const char *ver_message, const char *count_message, int32_t *count) {
    // Read only to move the cursor over its four bytes; the value is dropped. On success the
    // cursor stands on the first entry, where the callers go on reading.
    int32_t version_flags;
    int rc = _qtf_cur_i32(cur, &version_flags);
    if (rc < 0) return CWU_ERR_PASS(rc, "%s", ver_message);
    rc = _qtf_cur_i32(cur, count);
    if (rc < 0) return CWU_ERR_PASS(rc, "%s", count_message);
    rc = _check_count(atom, static_cast<uint32_t>(*count), 8, entry_size);
    if (rc < 0) return rc;
    return 0;
}

// A non-zero common size means that every sample has that size and no table follows. A caller
// passing common_size then gets the size there and sizes stays untouched; one passing null gets
// the size repeated in sizes instead. The result is the atom's full count even when capacity is
// smaller, so only the first min(count, capacity) elements may be used.
int32_t qtf_get_stsz_array(const qtf_atom *stsz, int32_t *common_size, int32_t *sizes,
                           int32_t capacity) {
    int rc = _qtf_check_kind(stsz, FOURCC_STSZ, "operation allowed on a stsz atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(stsz, 12)) < 0) return rc;
    qtf_cur cur = _qtf_cur_at(stsz, stsz->offset);
    int32_t version_flags, common, count;
    if ((rc = _qtf_cur_i32(&cur, &version_flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get stsz atom ver");
    if ((rc = _qtf_cur_i32(&cur, &common)) < 0)
        return CWU_ERR_PASS(rc, "cannot get stsz atom common_sample_size");
    if ((rc = _qtf_cur_i32(&cur, &count)) < 0)
        return CWU_ERR_PASS(rc, "cannot get stsz atom nb_of_entries");
    // Only a per-sample table ties the count to the atom's size: 12 header bytes, then 4 per
    // sample, so 52 bytes hold at most 10 sizes. With a common size the atom can be 12 bytes long
    // whatever the count, so the one test left is that the count is not negative, since a negative
    // result would read as an error code.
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
    // Zero tells the caller that the sizes differ and must be taken from the array. It is set
    // before the capacity test, so a call that only asks for the count learns it too.
    if (common_size) *common_size = 0;
    if (capacity <= 0 || !sizes) return count;
    int32_t n = count < capacity ? count : capacity;
    if (common != 0) {
        for (int32_t i = 0; i < n; i++)
            sizes[i] = common;
    } else if (n > 0 && (rc = _qtf_cur_words(&cur, sizes, size_t(n))) < 0) {
        return CWU_ERR_PASS(rc, "cannot get data from stsz atom");
    }
    return count;
}

// Serves both offset widths and gives 64-bit offsets for either, so callers need not know which
// atom the file has. The four-cc picks the entry size, 8 bytes for co64 and 4 for stco, for the
// count check and the read alike.
int32_t qtf_get_stco_array(const qtf_atom *stco, int64_t *offsets, int32_t capacity) {
    const bool is64 = stco->fourcc == FOURCC_CO64;
    if (stco->fourcc != FOURCC_STCO && !is64)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "operation allowed on a stco or co64 atom only");
    char name[5];
    qtf_fourcc_to_str(stco->fourcc, name, true);
    int rc = _qtf_check_fits(stco, 8);
    if (rc < 0) return rc;
    qtf_cur cur = _qtf_cur_at(stco, stco->offset);
    int32_t version_flags, count;
    if ((rc = _qtf_cur_i32(&cur, &version_flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get %s atom ver", name);
    if ((rc = _qtf_cur_i32(&cur, &count)) < 0)
        return CWU_ERR_PASS(rc, "cannot get %s atom nb_of_entries", name);
    if ((rc = _check_count(stco, static_cast<uint32_t>(count), 8, is64 ? 8 : 4)) < 0) return rc;
    if (capacity <= 0 || !offsets) return count;
    int32_t n = count < capacity ? count : capacity;
    if (n <= 0) return count;
    if (is64) {
        // The 64-bit words land in the array as they are, then are swapped in place.
        if ((rc = _qtf_cur_read(&cur, offsets, size_t(n) * sizeof(int64_t))) < 0)
            return CWU_ERR_PASS(rc, "cannot get data from co64 atom");
        for (int32_t i = 0; i < n; i++)
            offsets[i] =
                static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(offsets[i])));
        return count;
    }
    // The 32-bit words are read into the upper half of the array and widened
    // from the front, which never overwrites a word not yet widened.
    uint8_t *bytes = reinterpret_cast<uint8_t *>(offsets);
    // With n = 3 the array is 24 bytes and the words land in bytes 12 to 23. Entry 0 is written to
    // bytes 0-7, entry 1 to 8-15 after its word at 16-19 was read, and entry 2 to 16-23. Going
    // from the back would destroy words still to be read.
    uint8_t *words = bytes + size_t(n) * 4;
    if ((rc = _qtf_cur_read(&cur, words, size_t(n) * 4)) < 0)
        return CWU_ERR_PASS(rc, "cannot get data from stco atom");
    for (int32_t i = 0; i < n; i++) {
        uint32_t w;
        // The word is copied out before the store because the last entry's eight bytes cover its
        // own source word.
        memcpy(&w, words + size_t(i) * 4, 4);
        // The swapped word is unsigned, so widening fills with zeros: 0x80000000 becomes
        // 2147483648, not a negative offset.
        const int64_t v = static_cast<int64_t>(__builtin_bswap32(w));
        memcpy(bytes + size_t(i) * 8, &v, 8);
    }
    return count;
}

// Reads `words` 32-bit fields per entry for the stsc, stts and ctts tables.
static int32_t _read_table(const qtf_atom *atom, int32_t fourcc, const char *kind, int words,
                           int32_t *entries, int32_t capacity) {
    // The messages are built from kind because the three tables differ in nothing but their name,
    // four-cc and words per entry. The longest of them fits in 64 bytes with the four-letter names
    // passed here.
    char message[64];
    snprintf(message, sizeof message, "operation allowed on a %s atom only", kind);
    int rc = _qtf_check_kind(atom, fourcc, message);
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(atom, 8)) < 0) return rc;
    qtf_cur cur = _qtf_cur_at(atom, atom->offset);
    char ver_message[64], count_message[64];
    snprintf(ver_message, sizeof ver_message, "cannot get %s atom ver", kind);
    snprintf(count_message, sizeof count_message, "cannot get %s atom nb_of_entries", kind);
    int32_t count;
    // The entry size is given in bytes, so three words make 12: an stsc atom of 32 bytes has room
    // for (32 - 8) / 12 = 2 entries.
    if ((rc = _table_header(&cur, atom, 4 * words, ver_message, count_message, &count)) < 0)
        return rc;
    if (capacity <= 0 || !entries) return count;
    int32_t n = count < capacity ? count : capacity;
    // The capacity counts entries while the read counts words, hence the product. It is formed in
    // size_t so that a large n does not overflow 32 bits.
    if (n > 0 && (rc = _qtf_cur_words(&cur, entries, size_t(n) * size_t(words))) < 0)
        return CWU_ERR_PASS(rc, "cannot get %s table", kind);
    return count;
}

int32_t qtf_get_stsc_array(const qtf_atom *stsc, qtf_stsc_entry *entries, int32_t capacity) {
    // The table is read straight over the structs as one run of words. This holds only while the
    // struct is exactly its words with no padding; an added field would shift every later entry,
    // so the build stops instead.
    static_assert(sizeof(qtf_stsc_entry) == 3 * sizeof(int32_t));
    return _read_table(stsc, FOURCC_STSC, "stsc", 3, reinterpret_cast<int32_t *>(entries),
                       capacity);
}

int32_t qtf_get_stts_array(const qtf_atom *stts, qtf_stts_entry *entries, int32_t capacity) {
    static_assert(sizeof(qtf_stts_entry) == 2 * sizeof(int32_t));
    return _read_table(stts, FOURCC_STTS, "stts", 2, reinterpret_cast<int32_t *>(entries),
                       capacity);
}

// The header's version word is not consulted, so the entries of every version pass through the
// same int32_t words.
int32_t qtf_get_ctts_array(const qtf_atom *ctts, qtf_ctts_entry *entries, int32_t capacity) {
    static_assert(sizeof(qtf_ctts_entry) == 2 * sizeof(int32_t));
    return _read_table(ctts, FOURCC_CTTS, "ctts", 2, reinterpret_cast<int32_t *>(entries),
                       capacity);
}

// Entries are single words, so an atom of 20 bytes has room for (20 - 8) / 4 = 3 numbers. They are
// handed over as stored: neither their order nor their range is checked here.
int32_t qtf_get_stss_array(const qtf_atom *stss, int32_t *numbers, int32_t capacity) {
    int rc = _qtf_check_kind(stss, FOURCC_STSS, "operation allowed on a stss atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(stss, 8)) < 0) return rc;
    qtf_cur cur = _qtf_cur_at(stss, stss->offset);
    int32_t count;
    if ((rc = _table_header(&cur, stss, 4, "cannot get stss atom ver",
                            "cannot get stss atom nb_of_entries", &count)) < 0)
        return rc;
    if (capacity <= 0 || !numbers) return count;
    int32_t n = count < capacity ? count : capacity;
    if (n > 0 && (rc = _qtf_cur_words(&cur, numbers, size_t(n))) < 0)
        return CWU_ERR_PASS(rc, "cannot get stss table");
    return count;
}

// This table stores no count of its own, so the caller brings the sample count. With count 0 or
// less nothing is read and the result is the number of flags the atom holds. Otherwise flags must
// have room for count bytes, and the result is count.
int32_t qtf_get_sdtp_array(const qtf_atom *sdtp, int32_t count, uint8_t *flags) {
    int rc = _qtf_check_kind(sdtp, FOURCC_SDTP, "operation allowed on a sdtp atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(sdtp, 4)) < 0) return rc;
    // One byte per sample follows the four-byte version word: an atom of 104 bytes holds 100
    // flags, so a count of 60 reads the first 60 and a count of 101 is refused.
    const int64_t held = sdtp->size - 4;
    if (held > INT32_MAX) return CWU_ERR(CWU_ERR_BAD_FORMAT, "sdtp atom too big");
    if (count > held)
        return CWU_ERR(CWU_ERR_BAD_FORMAT,
                       "sample_count exceedes the number of sample the atom can store");
    if (count <= 0) return static_cast<int32_t>(held);
    qtf_cur cur = _qtf_cur_at(sdtp, sdtp->offset);
    int32_t version_flags;
    if ((rc = _qtf_cur_i32(&cur, &version_flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get sdtp atom ver");
    if ((rc = _qtf_cur_read(&cur, flags, size_t(count))) < 0)
        return CWU_ERR_PASS(rc, "cannot get sdtp table");
    return count;
}

// The struct is cleared before any check and filled only after all six words were read, so after
// an error it holds zeros and never a half-read atom.
int qtf_get_trex_params(const qtf_atom *trex, qtf_trex_params *out) {
    memset(out, 0, sizeof *out);
    int rc = _qtf_check_kind(trex, FOURCC_TREX, "operation allowed on a trex atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(trex, 24)) < 0) return rc;
    qtf_cur cur = _qtf_cur_at(trex, trex->offset);
    int32_t words[6];
    if ((rc = _qtf_cur_words(&cur, words, 6)) < 0) return CWU_ERR_PASS(rc, "trex read error");
    out->version_flags = words[0];
    out->track_id = words[1];
    out->default_sample_description_index = words[2];
    out->default_sample_duration = words[3];
    out->default_sample_size = words[4];
    out->default_sample_flags = words[5];
    return 0;
}

// Optional fields the flags do not announce stay 0 from the clearing. A stored 0 looks the same,
// so a caller must test the flags to tell them apart. After a failed read the struct may be partly
// filled.
int qtf_get_tfhd_params(const qtf_atom *tfhd, qtf_tfhd_params *out) {
    memset(out, 0, sizeof *out);
    int rc = _qtf_check_kind(tfhd, FOURCC_TFHD, "operation allowed on a tfhd atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(tfhd, 8)) < 0) return rc;
    qtf_cur cur = _qtf_cur_at(tfhd, tfhd->offset), *c = &cur;
    if ((rc = _qtf_cur_i32(c, &out->flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get tfhd atom ver");
    if ((rc = _qtf_cur_i32(c, &out->track_id)) < 0)
        return CWU_ERR_PASS(rc, "cannot get tfhd atom track_id");
    const int32_t f = out->flags;
    // The length is worked out from the flags before any optional field is read. Base data offset
    // plus default duration needs 8 + 8 + 4 = 20 bytes; an atom of 16 is refused here rather than
    // read past its end.
    int64_t needed = 8 + (f & QTF_TFHD_BASE_DATA_OFFSET ? 8 : 0) +
                     (f & QTF_TFHD_SAMPLE_DESCRIPTION_INDEX ? 4 : 0) +
                     (f & QTF_TFHD_DEFAULT_SAMPLE_DURATION ? 4 : 0) +
                     (f & QTF_TFHD_DEFAULT_SAMPLE_SIZE ? 4 : 0) +
                     (f & QTF_TFHD_DEFAULT_SAMPLE_FLAGS ? 4 : 0);
    if ((rc = _qtf_check_fits(tfhd, needed)) < 0) return rc;
    // The optional fields are packed with no gaps, and each read moves the cursor on. The tests
    // must therefore stay in this order: swapping two of them would read one field's bytes as the
    // other's.
    if ((f & QTF_TFHD_BASE_DATA_OFFSET) &&
        (rc = _qtf_cur_i64(c, &out->base_data_offset)) < 0)
        return CWU_ERR_PASS(rc, "base_data_offset read error");
    if ((f & QTF_TFHD_SAMPLE_DESCRIPTION_INDEX) &&
        (rc = _qtf_cur_i32(c, &out->sample_description_index)) < 0)
        return CWU_ERR_PASS(rc, "sample_description_index read error");
    if ((f & QTF_TFHD_DEFAULT_SAMPLE_DURATION) &&
        (rc = _qtf_cur_i32(c, &out->default_sample_duration)) < 0)
        return CWU_ERR_PASS(rc, "default_sample_duration read error");
    if ((f & QTF_TFHD_DEFAULT_SAMPLE_SIZE) &&
        (rc = _qtf_cur_i32(c, &out->default_sample_size)) < 0)
        return CWU_ERR_PASS(rc, "default_sample_size read error");
    if ((f & QTF_TFHD_DEFAULT_SAMPLE_FLAGS) &&
        (rc = _qtf_cur_i32(c, &out->default_sample_flags)) < 0)
        return CWU_ERR_PASS(rc, "default_sample_flags read error");
    return 0;
}

// Decodes the run's header and describes its sample table without reading it: where it starts, how
// many words each sample takes and at which word each field lies. A caller finds a field of sample
// i at table_offset + 4 * (i * words_per_sample + index).
int qtf_get_trun_params(const qtf_atom *trun, qtf_trun_params *out) {
    memset(out, 0, sizeof *out);
    int rc = _qtf_check_kind(trun, FOURCC_TRUN, "operation allowed on a trun atom only");
    if (rc < 0) return rc;
    if ((rc = _qtf_check_fits(trun, 8)) < 0) return rc;
    qtf_cur cur = _qtf_cur_at(trun, trun->offset), *c = &cur;
    if ((rc = _qtf_cur_i32(c, &out->flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get trun atom ver");
    if ((rc = _qtf_cur_i32(c, &out->sample_count)) < 0)
        return CWU_ERR_PASS(rc, "cannot get trun atom sample_count");
    const int32_t f = out->flags;
    // Starts just after the flags and count words and moves on by 4 for each optional header word
    // below, in step with the cursor. With both present the table starts at offset + 16.
    out->table_offset = trun->offset + 8;
    if ((rc = _qtf_check_fits(trun, 8 + (f & QTF_TRUN_DATA_OFFSET ? 4 : 0) +
                                        (f & QTF_TRUN_FIRST_SAMPLE_FLAGS ? 4 : 0))) < 0)
        return rc;
    if (f & QTF_TRUN_DATA_OFFSET) {
        if ((rc = _qtf_cur_i32(c, &out->data_offset)) < 0)
            return CWU_ERR_PASS(rc, "cannot get trun atom data_offset");
        out->table_offset += 4;
    }
    if (f & QTF_TRUN_FIRST_SAMPLE_FLAGS) {
        if ((rc = _qtf_cur_i32(c, &out->first_sample_flags)) < 0)
            return CWU_ERR_PASS(rc, "cannot get trun atom first_sample_flags");
        out->table_offset += 4;
    }
    // Each present field's index counts the present fields before it; bits 12
    // to 15 name no field but still widen every entry.
    out->duration_index = out->size_index = out->flags_index = out->composition_offset_index = -1;
    // The order must match flag bits 8 to 11, since the loop uses the bit number as the index.
    // Flags 0xA00 set bits 9 and 11: size gets index 0, composition offset index 1, the other two
    // stay -1, and an entry is 2 words.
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
    // Callers without a window read the table from the stream where it
    // starts; the reader's own cursors read it by position.
    if (!trun->window) fseeko(trun->file, off_t(out->table_offset), SEEK_SET);
    if (out->sample_count > 0) {
        // Widened before multiplying: 600 million samples of 8 words take 19.2 billion bytes,
        // which does not fit 32 bits. Bytes left over after the table are accepted.
        int64_t table_bytes = static_cast<int64_t>(out->sample_count) * words * 4;
        if (table_bytes > _qtf_bytes_left(trun, out->table_offset))
            return CWU_ERR(CWU_ERR_BAD_FORMAT,
                           "trun sample table of %d samples bigger than its atom (size=%lld)",
                           out->sample_count, static_cast<long long>(trun->size));
    }
    if (out->sample_count > 0 && words == 0) {
        // No table bounds the count, yet every sample takes at least one
        // byte of the file: a run claiming more samples than the file has
        // bytes describes no movie, and its samples must not be walked.
        struct stat st;
        // The window's descriptor comes first, then the stream's. With neither, or when fstat
        // fails, there is no file size to compare with and the count is accepted.
        const int fd = trun->window ? trun->window->fd : trun->file ? fileno(trun->file) : -1;
        if (fd >= 0 && fstat(fd, &st) == 0 && out->sample_count > st.st_size)
            return CWU_ERR(CWU_ERR_BAD_FORMAT,
                           "trun of %d samples without a sample table exceeds the %lld bytes "
                           "of its file",
                           out->sample_count, static_cast<long long>(st.st_size));
    }
    return 0;
}
