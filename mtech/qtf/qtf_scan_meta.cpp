// The QuickTime metadata decoder: the mdta handler, the keys table and the
// values of ilst.
#include "qtf_scan.h"
#include "qtf_scan_util.h"

#include "cwutil_err.h"
#include "cwutil_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t FOURCC_META = QTF_FOURCC('m', 'e', 't', 'a');
constexpr int32_t FOURCC_HDLR = QTF_FOURCC('h', 'd', 'l', 'r');
constexpr int32_t FOURCC_MDTA = QTF_FOURCC('m', 'd', 't', 'a');
constexpr int32_t FOURCC_KEYS = QTF_FOURCC('k', 'e', 'y', 's');
constexpr int32_t FOURCC_ILST = QTF_FOURCC('i', 'l', 's', 't');
constexpr int32_t FOURCC_DATA = QTF_FOURCC('d', 'a', 't', 'a');

// Each key entry takes at least its 8-byte atom header.
constexpr int64_t KEY_ENTRY_MIN = 8;

} // namespace

void qtf_free_meta_item(qtf_meta_item *item) {
    free(item->key);
    if (item->type == 1) free(item->value);
    item->key = nullptr;
    item->type = 0;
    item->value = nullptr;
}

// A new zero-terminated copy of n bytes at pos; *out stays null on failure.
static int _read_text(FILE *f, int64_t pos, int64_t n, char **out, const char *seek_message,
                      const char *read_message) {
    *out = nullptr;
    int rc = cwu_fseek(f, pos, SEEK_SET);
    if (rc < 0) return CWU_ERR_PASS(rc, "%s", seek_message);
    char *text = static_cast<char *>(calloc(static_cast<size_t>(n) + 1, 1));
    if (!text) return CWU_ERR(cwu_err_from_errno(), "%s", read_message);
    if (n > 0 && fread(text, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
        int code = ferror(f) ? (errno ? cwu_err_from_errno() : CWU_ERR_IO) : CWU_ERR_BAD_FORMAT;
        free(text);
        return CWU_ERR(code, "%s", read_message);
    }
    *out = text;
    return 0;
}

// The keys of slots 0 .. n-1 from the mdta children of keys. 1 when all were
// found, 0 when the children ran out first.
static int _read_keys(qtf_atom keys, qtf_meta_item *items, int32_t n) {
    for (int32_t e = 0; e < n; e++) {
        qtf_atom key;
        int rc = qtf_find_atom_by_fourcc(&keys, FOURCC_MDTA, &key);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot get keys child atom");
        if (rc == 0) return 0;
        rc = _read_text(key.file, key.offset, key.size, &items[e].key,
                        "cannot move to keys mdta atom", "cannot read keys mdta atom");
        if (rc < 0) return rc;
        items[e].type = 0;
        items[e].value = nullptr;
    }
    return 1;
}

// The values of ilst into the slots. 1 at the end of ilst, 0 when an entry
// without a sub-atom ends the decoding.
static int _read_values(qtf_atom ilst, qtf_meta_item *items, int32_t capacity) {
    for (;;) {
        qtf_atom entry;
        int rc = qtf_get_next_atom(&ilst, &entry);
        if (rc < 0) return CWU_ERR_PASS(rc, "error getting next meta value atom");
        if (rc == 0) return 1;
        // The entry's four-cc, read as an integer, is the 1-based key index.
        const int32_t index = entry.fourcc;
        if (index < 1 || index > capacity) continue;
        qtf_meta_item *item = &items[index - 1];
        if (item->type != 0) continue;
        qtf_atom data;
        rc = qtf_get_next_atom(&entry, &data);
        if (rc < 0) return CWU_ERR_PASS(rc, "error getting data atom");
        if (rc == 0) return 0;
        if (data.fourcc != FOURCC_DATA)
            return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "bad atom 0x%08x in meta value",
                           static_cast<unsigned>(data.fourcc));
        // A data atom too short for its type and locale words carries no
        // value; the item keeps its key only.
        if (data.size < 8) continue;
        rc = cwu_fseek(data.file, data.offset, SEEK_SET);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot move to data atom");
        int32_t type, locale;
        if ((rc = qtf_read_i32(data.file, &type)) < 0)
            return CWU_ERR_PASS(rc, "cannot get data atom type");
        if ((rc = qtf_read_i32(data.file, &locale)) < 0)
            return CWU_ERR_PASS(rc, "cannot get data atom locale");
        if (type == 1) {
            char *value;
            rc = _read_text(data.file, data.offset + 8, data.size - 8, &value,
                            "cannot move to data atom", "cannot read data atom value");
            if (rc < 0) return rc;
            item->value = value;
        }
        item->type = type;
    }
}

int32_t qtf_get_meta_array(const qtf_atom *meta_atom, qtf_meta_item *items, int32_t capacity) {
    int rc = _qtf_check_kind(meta_atom, FOURCC_META, "operation allowed on a meta atom only");
    if (rc < 0) return rc;
    qtf_atom meta = *meta_atom;
    // Apple's layout: the children start right at the body.
    meta.child_offset = meta.offset;

    qtf_atom hdlr;
    rc = qtf_find_atom_by_fourcc(&meta, FOURCC_HDLR, &hdlr);
    if (rc < 0) return CWU_ERR_PASS(rc, "error searching for hdlr atom");
    if (rc == 0 || hdlr.size < 12) return 0;
    rc = cwu_fseek(hdlr.file, hdlr.offset + 8, SEEK_SET);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot move inside meta hdlr atom");
    int32_t handler;
    if ((rc = qtf_read_i32(hdlr.file, &handler)) < 0)
        return CWU_ERR_PASS(rc, "cannot get meta hdlr mdta");
    if (handler != FOURCC_MDTA) return 0;

    qtf_atom keys, ilst;
    rc = qtf_find_atom_by_fourcc(&meta, FOURCC_KEYS, &keys);
    if (rc < 0) return CWU_ERR_PASS(rc, "error searching for keys atom");
    if (rc == 0) return 0;
    rc = qtf_find_atom_by_fourcc(&meta, FOURCC_ILST, &ilst);
    if (rc < 0) return CWU_ERR_PASS(rc, "error searching for ilst atom");
    if (rc == 0) return 0;

    if ((rc = _qtf_check_fits(&keys, 8)) < 0) return rc;
    rc = cwu_fseek(keys.file, keys.offset, SEEK_SET);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot move to keys atom");
    int32_t version_flags, count;
    if ((rc = qtf_read_i32(keys.file, &version_flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get keys atom ver");
    if ((rc = qtf_read_i32(keys.file, &count)) < 0)
        return CWU_ERR_PASS(rc, "cannot get keys atom entry count");
    // The count sizes the caller's item array: it must fit the keys atom.
    const int64_t room = (keys.size - 8) / KEY_ENTRY_MIN;
    if (count < 0 || count > room)
        return CWU_ERR(CWU_ERR_BAD_FORMAT, "keys atom entry count %u too big for its size %lld",
                       static_cast<uint32_t>(count), static_cast<long long>(keys.size));
    if (capacity <= 0 || !items) return count;

    const int32_t n = capacity < count ? capacity : count;
    rc = _read_keys(keys, items, n);
    if (rc <= 0) return rc;
    rc = _read_values(ilst, items, n);
    if (rc <= 0) return rc;
    return count;
}
