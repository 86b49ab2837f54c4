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
static int _read_text(const qtf_atom *atom, int64_t pos, int64_t n, char **out,
                      const char *read_message) {
    *out = nullptr;
    char *text = static_cast<char *>(calloc(static_cast<size_t>(n) + 1, 1));
    if (!text) return CWU_ERR(cwu_err_from_errno(), "%s", read_message);
    int rc = n > 0 ? qtf_read_at(atom->file, atom->window, pos, text, static_cast<size_t>(n),
                                 atom->offset + atom->size) : 0;
    if (rc < 0) {
        free(text);
        return CWU_ERR_PASS(rc, "%s", read_message);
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
        rc = _read_text(&key, key.offset, key.size, &items[e].key, "cannot read keys mdta atom");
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
        qtf_cur cur = _qtf_cur_at(&data, data.offset);
        int32_t type, locale;
        if ((rc = _qtf_cur_i32(&cur, &type)) < 0)
            return CWU_ERR_PASS(rc, "cannot get data atom type");
        if ((rc = _qtf_cur_i32(&cur, &locale)) < 0)
            return CWU_ERR_PASS(rc, "cannot get data atom locale");
        if (type == 1) {
            char *value;
            rc = _read_text(&data, data.offset + 8, data.size - 8, &value,
                            "cannot read data atom value");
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
    qtf_cur hcur = _qtf_cur_at(&hdlr, hdlr.offset + 8);
    int32_t handler;
    if ((rc = _qtf_cur_i32(&hcur, &handler)) < 0)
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
    qtf_cur kcur = _qtf_cur_at(&keys, keys.offset);
    int32_t version_flags, count;
    if ((rc = _qtf_cur_i32(&kcur, &version_flags)) < 0)
        return CWU_ERR_PASS(rc, "cannot get keys atom ver");
    if ((rc = _qtf_cur_i32(&kcur, &count)) < 0)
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
