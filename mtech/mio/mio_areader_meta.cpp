// Metadata of movies and CAF files for the audio reader.
#include "mio_areader_meta.h"

#include "mio_qtf_hold.h"
#include "qtf_reader_file.h"
#include "qtf_scan.h"

#include "pmedia_caf_info.h"

#include "cwutil_err.h"
#include "cwutil_obj.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Turns file metadata into a map from key to text. For a movie, the container reader's item list
// supplies the UTF-8 values directly; if it also holds items of other types, a second pass walks
// the atoms for their bytes and formats them by type word. For a CAF file, a callback collects the
// entries into a map that reaches the caller only on success.
constexpr int32_t FOURCC_META = QTF_FOURCC('m', 'e', 't', 'a');
constexpr int32_t FOURCC_ILST = QTF_FOURCC('i', 'l', 's', 't');
constexpr int32_t FOURCC_DATA = QTF_FOURCC('d', 'a', 't', 'a');

// Well-known types of QuickTime metadata values.
enum : int32_t {
    TYPE_UTF8 = 1,
    TYPE_BE_SIGNED = 21, // 1, 2, 3, 4 or 8 bytes
    TYPE_BE_UNSIGNED = 22,
    TYPE_BE_FLOAT32 = 23,
    TYPE_BE_FLOAT64 = 24,
    TYPE_INT8 = 65,
    TYPE_INT16 = 66,
    TYPE_INT32 = 67,
    TYPE_INT64 = 74,
    TYPE_UINT8 = 75,
    TYPE_UINT16 = 76,
    TYPE_UINT32 = 77,
    TYPE_UINT64 = 78,
};

// Values longer than this are not metadata worth a text.
constexpr int32_t VALUE_MAX = 4096;

// Big-endian bytes to a number, so 01 02 gives 258. n may be at most 8, beyond which the first
// bytes would be shifted out.
uint64_t _be(const unsigned char *p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

// to_chars ignores the locale and writes the shortest text that reads back to the same value, so
// 64 bytes are ample and its error code needs no check.
template <typename T> std::string _number(T value) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// A space goes before every fourth byte except the first; an empty value gives "<>".
std::string _hex(const unsigned char *bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "<";
    for (size_t i = 0; i < size; i++) {
        if (i && i % 4 == 0) s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s + ">";
}

// The fixed width of an integer type, or 0 for the variable-width ones.
size_t _int_width(int32_t type) {
    switch (type) {
    case TYPE_INT8:
    case TYPE_UINT8:
        return 1;
    case TYPE_INT16:
    case TYPE_UINT16:
        return 2;
    case TYPE_INT32:
    case TYPE_UINT32:
        return 4;
    case TYPE_INT64:
    case TYPE_UINT64:
        return 8;
    default:
        return 0;
    }
}

bool _is_signed(int32_t type) {
    return type == TYPE_BE_SIGNED || type == TYPE_INT8 || type == TYPE_INT16 ||
           type == TYPE_INT32 || type == TYPE_INT64;
}

// Reads the raw values of the items that are not text from the movie's
// metadata atom (the last moov/meta, the one the container reader keeps).
void _read_raw_values(qtf_reader_file *r, mio_metadata_dict *dict) {
    // The walk runs on a copy of the atom, so the rewind and the steps do not move the reader's
    // own moov.
    qtf_atom moov = r->moov, child, meta{};
    if (qtf_rewind(&moov) < 0) return;
    while (qtf_get_next_atom(&moov, &child) == 1)
        if (child.fourcc == FOURCC_META) meta = child;
    if (qtf_atom_is_null(&meta)) return;
    meta.child_offset = meta.offset; // no version word in this layout
    qtf_atom ilst, entry, data;
    if (qtf_find_atom_by_fourcc(&meta, FOURCC_ILST, &ilst) != 1) return;
    // One flag per item: the first entry with a given index counts and later ones are skipped,
    // even if that first entry gave no text.
    std::vector<bool> done(static_cast<size_t>(r->z.item_count), false);
    while (qtf_get_next_atom(&ilst, &entry) == 1) {
        // In this list the entry's type word is no character code but a 1-based index into the
        // items, so 1 means items[0]. The range check below must come before it is used as a
        // subscript.
        const int32_t index = entry.fourcc;
        if (index < 1 || index > r->z.item_count || done[static_cast<size_t>(index - 1)]) continue;
        const qtf_meta_item *item = &r->z.items[index - 1];
        done[static_cast<size_t>(index - 1)] = true;
        // Texts were already taken from the item list by the caller, so only typed, non-text items
        // go on.
        if (!item->key || item->type == 0 || item->type == TYPE_UTF8) continue;
        if (qtf_get_next_atom(&entry, &data) != 1 || data.fourcc != FOURCC_DATA) continue;
        // Eight header bytes precede the value in a data atom, hence the extra room here and the
        // offset of 8 when the value is formatted.
        unsigned char buf[8 + VALUE_MAX];
        const int32_t size = qtf_get_atom_data(&data, buf, sizeof buf);
        if (size < 8 || size > static_cast<int32_t>(sizeof buf)) continue;
        (*dict)[item->key] = _mio_metadata_value_text(item->type, buf + 8, size_t(size) - 8);
    }
}

} // namespace

std::string _mio_metadata_value_text(int32_t type, const unsigned char *bytes, size_t size) {
    if (type == TYPE_UTF8) return std::string(reinterpret_cast<const char *>(bytes), size);
    const size_t width = _int_width(type);
    const bool variable = type == TYPE_BE_SIGNED || type == TYPE_BE_UNSIGNED;
    // A fixed-width type must have exactly its own size, and a variable one 1, 2, 3, 4 or 8 bytes.
    // A mismatch, such as two bytes under TYPE_INT32, falls through to the hexadecimal form.
    if ((width && size == width) ||
        (variable && size >= 1 && size <= 8 && size != 5 && size != 6 && size != 7)) {
        const uint64_t raw = _be(bytes, size);
        if (_is_signed(type)) {
            // Sign extension: the value is moved to the top of the 64 bits and shifted back
            // arithmetically. For ff fe, raw is 65534, shift is 48 and the result is -2; an
            // unsigned type would give 65534.
            const int shift = 64 - int(size) * 8;
            const int64_t v =
                shift ? static_cast<int64_t>(raw << shift) >> shift : static_cast<int64_t>(raw);
            return _number(v);
        }
        return _number(raw);
    }
    if (type == TYPE_BE_FLOAT32 && size == 4) {
        const uint32_t raw = static_cast<uint32_t>(_be(bytes, 4));
        float f;
        // Copies the bit pattern instead of converting the integer: 3f c0 00 00 becomes 1.5.
        memcpy(&f, &raw, sizeof f);
        return _number(f);
    }
    if (type == TYPE_BE_FLOAT64 && size == 8) {
        const uint64_t raw = _be(bytes, 8);
        double d;
        memcpy(&d, &raw, sizeof d);
        return _number(d);
    }
    return _hex(bytes, size);
}

mio_metadata_dict _mio_read_movie_metadata(const char *path) {
    mio_metadata_dict dict;
    _mio_qtf_reader_ptr r(qtf_reader_file_create());
    if (qtf_reader_file_open(r.get(), path) < 0) return dict;
    qtf_reader_get_metadata(&r->z, nullptr); // reads the items once
    bool raw = false;
    for (int32_t i = 0; i < r->z.item_count; i++) {
        const qtf_meta_item *item = &r->z.items[i];
        if (!item->key) continue;
        if (item->type == TYPE_UTF8 && item->value)
            dict.emplace(item->key, item->value);
        else if (item->type != 0)
            raw = true;
    }
    // Runs after the texts and assigns rather than emplaces, so where a key occurs in both forms
    // the raw value replaces the text.
    if (raw && r->mode == 0) _read_raw_values(r.get(), &dict);
    return dict;
}

static void _add_entry(void *context, const char *key, const char *value) {
    (*static_cast<mio_metadata_dict *>(context))[key] = value;
}

int _mio_read_caf_metadata(const char *path, mio_metadata_dict *out) {
    // Entries collect in a local map, so a failure halfway through drops them and leaves `out` as
    // it was.
    mio_metadata_dict dict;
    char message[256] = "";
    int rc = pmedia_caf_read_info(path, _add_entry, &dict, message, sizeof message);
    if (rc < 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "cannot read the info of %s: %s", path, message);
    *out = std::move(dict);
    return 0;
}
