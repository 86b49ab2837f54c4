// The container reader over a movie file: QuickTime or MP4, possibly
// fragmented, possibly still growing. Tracks are the trak atoms of moov, in
// order; the metadata is moov's meta and udta XMP and a top-level XMP uuid.
#include "qtf_reader_file.h"

#include "qtf_frag_index.h"
#include "qtf_source_file.h"

#include "cwutil_err.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serves tracks and metadata from one movie file by walking its atoms. Opening finds moov, mvhd
// and mvex and fills the reader's three slots; after that each track request continues the search
// for trak in moov, while the metadata read walks the whole file on its own cursor. All of it
// shares one FILE and the fragment index built over it, so the slots work between open and close.
// Atom structs carry their own search position, which is why several are copied before a search.
constexpr int32_t FOURCC_MOOV = QTF_FOURCC('m', 'o', 'o', 'v');
constexpr int32_t FOURCC_MVHD = QTF_FOURCC('m', 'v', 'h', 'd');
constexpr int32_t FOURCC_MVEX = QTF_FOURCC('m', 'v', 'e', 'x');
constexpr int32_t FOURCC_META = QTF_FOURCC('m', 'e', 't', 'a');
constexpr int32_t FOURCC_UDTA = QTF_FOURCC('u', 'd', 't', 'a');
constexpr int32_t FOURCC_XMP_ = QTF_FOURCC('X', 'M', 'P', '_');
constexpr int32_t FOURCC_UUID = QTF_FOURCC('u', 'u', 'i', 'd');
constexpr int32_t FOURCC_TRAK = QTF_FOURCC('t', 'r', 'a', 'k');
constexpr int32_t FOURCC_MDIA = QTF_FOURCC('m', 'd', 'i', 'a');
constexpr int32_t FOURCC_HDLR = QTF_FOURCC('h', 'd', 'l', 'r');
constexpr int32_t FOURCC_SOUN = QTF_FOURCC('s', 'o', 'u', 'n');
constexpr int32_t FOURCC_VIDE = QTF_FOURCC('v', 'i', 'd', 'e');

// The identifier of an XMP packet in a top-level uuid atom.
constexpr unsigned char XMP_UUID[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                        0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};

// Packets are kept as one text; like atom copies, 2 GiB or more is refused.
constexpr int64_t XMP_MAX = (int64_t(1) << 31) - 1;

} // namespace

// A new zero-terminated text of n bytes at pos.
static int _read_packet(const qtf_atom *atom, int64_t pos, int64_t n, char **out) {
    *out = nullptr;
    // Checked before the allocation, so the largest request is 2147483647 bytes plus the
    // terminator.
    if (n > XMP_MAX)
        return CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "xmp packet too big (%lld bytes)",
                       static_cast<long long>(n));
    char *text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
    if (!text) return CWU_ERR(cwu_err_from_errno(), "cannot alloc xmp packet");
    // An empty packet skips the read and becomes an empty text, which a lookup can tell from null,
    // the answer when there is no packet.
    int rc = n > 0 ? qtf_read_at(atom->file, atom->window, pos, text, static_cast<size_t>(n),
                                 atom->offset + atom->size) : 0;
    if (rc < 0) {
        free(text);
        return CWU_ERR_PASS(rc, "cannot read xmp body");
    }
    text[n] = 0;
    *out = text;
    return 0;
}

static int _read_moov_meta(qtf_reader_file *me, const qtf_atom *meta) {
    // With a null array the call just counts, so that the item array can be sized before the
    // second call fills it.
    int32_t count = qtf_get_meta_array(meta, nullptr, 0);
    if (count < 0) return CWU_ERR_PASS(count, "error decoding meta atom");
    // A later meta replaces the items of an earlier one.
    _qtf_reader_reset_items(&me->z, count);
    // On failure the count still covers every slot; those the decode did not reach are zeroed by
    // the reset above.
    int32_t rc = count > 0 ? qtf_get_meta_array(meta, me->z.items, count) : 0;
    // Whatever was decoded before a failure stays visible to the lookups.
    me->z.item_count = count;
    if (rc < 0) return CWU_ERR_PASS(rc, "error decoding meta atom");
    return 0;
}

static int _read_udta(qtf_reader_file *me, qtf_atom udta) {
    // udta came in by value, so this walk moves a private cursor.
    for (;;) {
        qtf_atom child;
        int rc = qtf_get_next_atom(&udta, &child);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot get udta child atom");
        if (rc == 0) return 0;
        if (child.fourcc != FOURCC_XMP_) continue;
        char *packet;
        rc = _read_packet(&child, child.offset, child.size, &packet);
        if (rc < 0) return rc;
        // Replaces a packet found earlier, in another udta or in a uuid atom: the last one in file
        // order wins.
        _qtf_reader_set_xmp(&me->z, packet);
    }
}

static int _read_uuid(qtf_reader_file *me, const qtf_atom *uuid) {
    // Too short to hold the 16-byte identifier. A size of 16 passes and gives an empty packet; a
    // size of 100 gives 84 bytes of text.
    if (uuid->size <= 15) return 0;
    unsigned char id[16];
    int rc = qtf_read_at(uuid->file, uuid->window, uuid->offset, id, sizeof id,
                         uuid->offset + uuid->size);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot read uuid atom id");
    // Other uuid atoms are legal and are skipped without an error.
    if (memcmp(id, XMP_UUID, sizeof id) != 0) return 0;
    char *packet;
    rc = _read_packet(uuid, uuid->offset + 16, uuid->size - 16, &packet);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot read uuid atom body");
    _qtf_reader_set_xmp(&me->z, packet);
    return 0;
}

static int _mode0_read_metadata(qtf_reader *reader) {
    // The cast relies on z being the first member of qtf_reader_file, and on this slot being
    // installed by _qtf_reader_movie_open_fd on such readers.
    qtf_reader_file *me = reinterpret_cast<qtf_reader_file *>(reader);
    // A first lookup after close ends here and finds nothing. Items read while the file was open
    // stay available after close.
    if (!me->file) return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "qt file not open");
    // A copy of the root, so that the reader's own cursors stay where they are.
    qtf_atom root = me->root;
    int rc = qtf_rewind(&root);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot rewind root atom");
    // The walk goes on past moov to the end of the file, since a uuid atom may stand on either
    // side of it.
    for (;;) {
        qtf_atom top;
        rc = qtf_get_next_atom(&root, &top);
        if (rc < 0) return CWU_ERR_PASS(rc, "cannot get root child atom");
        if (rc == 0) return 0;
        if (top.fourcc == FOURCC_UUID) {
            if ((rc = _read_uuid(me, &top)) < 0) return rc;
        } else if (top.fourcc == FOURCC_MOOV) {
            for (;;) {
                qtf_atom child;
                rc = qtf_get_next_atom(&top, &child);
                if (rc < 0) return CWU_ERR_PASS(rc, "cannot get moov child atom");
                if (rc == 0) break;
                if (child.fourcc == FOURCC_META)
                    rc = _read_moov_meta(me, &child);
                else if (child.fourcc == FOURCC_UDTA)
                    rc = _read_udta(me, child);
                // For a child that is neither meta nor udta, rc is still the positive result of
                // qtf_get_next_atom, so the walk continues. An error ends the whole read, and
                // atoms further on are not looked at.
                if (rc < 0) return rc;
            }
        }
    }
}

static int _mode0_track_rewind(qtf_reader *reader) {
    qtf_reader_file *me = reinterpret_cast<qtf_reader_file *>(reader);
    // Puts the track search back to the first child of moov; tracks already handed out are not
    // touched.
    int rc = qtf_rewind(&me->moov);
    if (rc < 0) return CWU_ERR_PASS(rc, "cannot rewind moov atom");
    return 0;
}

static int _mode0_track_get_next(qtf_reader *reader, qtf_track **out) {
    qtf_reader_file *me = reinterpret_cast<qtf_reader_file *>(reader);
    *out = nullptr;
    if (!me->file) return CWU_ERR(CWU_ERR_ILLEGAL_STATE, "qt file not open");
    qtf_atom trak, mdia, hdlr;
    // Searches on me->moov itself, not on a copy: its cursor remembers where the last trak was
    // found, so each call yields the next one.
    int rc = qtf_find_atom_by_fourcc(&me->moov, FOURCC_TRAK, &trak);
    if (rc < 0) return CWU_ERR_PASS(rc, "error searching for trak atom");
    if (rc == 0) return 0;
    // The search for mdia moves the cursor of the atom it is given. The copy takes that, and trak
    // goes to the source below unmoved.
    qtf_atom t = trak;
    rc = qtf_find_atom_by_fourcc(&t, FOURCC_MDIA, &mdia);
    if (rc < 0) return CWU_ERR_PASS(rc, "error searching for mdia atom");
    if (rc == 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "mdia atom not found");
    rc = qtf_find_atom_by_fourcc(&mdia, FOURCC_HDLR, &hdlr);
    if (rc < 0) return CWU_ERR_PASS(rc, "error searching for hdlr atom");
    if (rc == 0) return CWU_ERR(CWU_ERR_BAD_FORMAT, "hdlr atom not found");
    qtf_hdlr_params params;
    if ((rc = qtf_get_hdlr_params(&hdlr, &params)) < 0)
        return CWU_ERR_PASS(rc, "error getting hdlr params");

    // The source must be complete before _qtf_reader_attach, which opens the track at once and
    // gives up the reference held here.
    qtf_source_file *source = qtf_source_file_create();
    qtf_source_file_set_growing(source, me->growing);
    qtf_source_file_set_trak(source, &me->root, &me->mvhd, &trak);
    qtf_source_file_set_index(source, me->index);
    // After a failed mvex search the source gets no moov and has to search on its own. A null
    // mvex, in contrast, says the search was done and found none.
    if (me->mvex_found >= 0)
        qtf_source_file_set_moov(source, &me->moov, me->mvex_found == 1 ? &me->mvex : nullptr);
    // The handler subtype alone picks the class, not the codec. Any subtype other than 'vide' or
    // 'soun' gets the plain track.
    qtf_track *track = _qtf_reader_new_track(params.component_subtype == FOURCC_VIDE,
                                  params.component_subtype == FOURCC_SOUN);
    *out = _qtf_reader_attach(track, &source->z);
    return 1;
}

int _qtf_reader_movie_open_fd(qtf_reader_file *me, int fd, const struct stat *st) {
    me->z.track_rewind = _mode0_track_rewind;
    me->z.track_get_next = _mode0_track_get_next;
    me->z.read_metadata = _mode0_read_metadata;
    me->mode = 0;
    // The descriptor belongs to this function from the start, so each early return closes it. Once
    // fdopen succeeds the FILE owns it and fd must not be closed directly.
    if (!S_ISREG(st->st_mode)) {
        close(fd);
        return CWU_ERR(cwu_err_from_errno_value(EINVAL), "cannot open file %s", me->path);
    }
    me->file = fdopen(fd, "rb");
    if (!me->file) {
        // close may overwrite errno, so the cause is kept first.
        const int saved = errno;
        close(fd);
        return CWU_ERR(cwu_err_from_errno_value(saved), "cannot open file %s", me->path);
    }
    // The size from the open's own status: a file that is not growing keeps
    // it; the sources of a growing one measure it again as they go.
    me->index = qtf_frag_index_create(me->file, st->st_size);
    me->root = me->index->root;
    // Searching a copy leaves the cursor in me->root alone; that atom is later handed to the
    // sources.
    qtf_atom root = me->root;
    int rc = qtf_find_atom_by_fourcc(&root, FOURCC_MOOV, &me->moov);
    if (rc < 0)
        rc = CWU_ERR_PASS(rc, "error searching for moov atom");
    else if (rc == 0)
        rc = CWU_ERR(CWU_ERR_BAD_FORMAT, "moov atom not found");
    if (rc >= 0) {
        qtf_atom mvhd;
        // This moves the cursor of me->moov, so the first track search starts behind mvhd unless
        // track_rewind is called before it.
        rc = qtf_find_atom_by_fourcc(&me->moov, FOURCC_MVHD, &mvhd);
        if (rc < 0)
            rc = CWU_ERR_PASS(rc, "cannot get mvhd atom of file %s", me->path);
        else if (rc == 0)
            rc = CWU_ERR(CWU_ERR_BAD_FORMAT, "mvhd atom not present in file %s", me->path);
        else if ((rc = qtf_get_mvhd_params(&mvhd, &me->mvhd)) < 0)
            rc = CWU_ERR_PASS(rc, "cannot get mvhd params of file %s", me->path);
    }
    // Closing releases the index along with the FILE, so the reader is unopened again when the
    // error is returned.
    if (rc < 0) {
        qtf_reader_file_close(me);
        return rc;
    }
    // The fragments follow the movie atom.
    qtf_frag_index_set_scan_start(me->index, me->moov.offset + me->moov.size);
    // Once for the movie rather than once per track.
    qtf_atom moov = me->moov;
    // The copy is rewound because the mvhd search has moved the cursor, and it is a copy so that
    // the track search keeps its place. A failure here does not fail the open: the negative code
    // stays in mvex_found, where _mode0_track_get_next checks it.
    me->mvex_found = qtf_rewind(&moov);
    if (me->mvex_found >= 0)
        me->mvex_found = qtf_find_atom_by_fourcc(&moov, FOURCC_MVEX, &me->mvex);
    return 0;
}

int qtf_reader_file_open_movie(qtf_reader_file *reader, const char *path) {
    // Stored before the open, since the error messages of _qtf_reader_movie_open_fd take the path
    // from the reader.
    _qtf_reader_file_set_path(reader, path);
    // Without blocking: a pipe or a device in a recording directory must not
    // stall the reader's queue in open.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return CWU_ERR(cwu_err_from_errno(), "cannot open file %s", path);
    struct stat st;
    // Asking the descriptor rather than the path ties type and size to the very file that was
    // opened, even if the path is renamed meanwhile.
    if (fstat(fd, &st) != 0) {
        const int saved = errno;
        close(fd);
        return CWU_ERR(cwu_err_from_errno_value(saved), "cannot open file %s", path);
    }
    // Hands over fd on success and failure alike, so it is not closed here.
    return _qtf_reader_movie_open_fd(reader, fd, &st);
}
