#include "cwutil_libxml2.h"
#include "cwutil_err.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <libxml/parserInternals.h>

namespace {

// A retry stops once the reader reports its error state; the bound only
// guards against a reader that never does.
constexpr int READ_TRIES = 4;

bool _is_end_of(xmlTextReaderPtr reader, int depth, const xmlChar *name) {
    return xmlTextReaderNodeType(reader) == CWU_XML_NODE_END_ELEMENT &&
           xmlTextReaderDepth(reader) == depth && xmlStrEqual(xmlTextReaderConstName(reader), name);
}

char *_dup_text(const char *text, size_t len) {
    char *s = static_cast<char *>(malloc(len + 1));
    if (!s) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
    memcpy(s, text, len);
    s[len] = 0;
    return s;
}

// Documents are read in pieces of this size.
constexpr size_t SOURCE_CHUNK = 64 * 1024;
// A growing document holds back what follows its last complete child of
// the root; a child larger than this is handed on as it comes. The bytes
// before the root are held until the root starts: more than this is refused.
constexpr size_t MAX_HELD = 16 * 1024 * 1024;

enum _serve_mode {
    _SERVE_ALL,   // every byte of the source
    _SERVE_HELD,  // the bytes up to the end of the last complete child of the root
    _SERVE_FINAL, // the bytes up to `limit`, then `tail`, then the end
};

// The bytes of one document on their way to a text reader. A SAX parser that
// builds nothing (the look-ahead) parses them up to the root's start tag
// and refuses entity declarations before the reader sees any; for a growing
// document a scan of the content then finds where each child of the root
// ends, and the reader gets the bytes up to the last complete one.
struct _source {
    int fd = -1;
    const char *mem = nullptr;
    size_t mem_size = 0;
    size_t mem_pos = 0;
    bool growing = false;
    bool source_done = false;
    bool source_failed = false;

    std::vector<char> held; // bytes from document offset `given` on, from index `head`
    size_t head = 0;
    uint64_t given = 0;
    uint64_t read_total = 0;
    _serve_mode mode = _SERVE_ALL;
    uint64_t limit = 0;
    std::string tail;
    size_t tail_given = 0;

    xmlParserCtxtPtr ahead = nullptr;
    bool root_started = false;
    bool root_closed = false;
    bool entities = false;
    bool encoded = false;
    uint64_t confirmed = 0; // just after the root's start tag or its last complete child
    std::string root_name;

    // The scan of a growing document's content after the root's start tag:
    // where it goes on, how far the current markup was searched for its
    // end, the names of the open elements (the root first).
    uint64_t scan_at = 0;
    uint64_t scan_searched = 0;
    std::vector<std::string> open_names;
    bool scan_failed = false;

    void free_ahead() {
        if (!ahead) return;
        // A parser without a tree still makes a document for the entities
        // it meets.
        if (ahead->myDoc) xmlFreeDoc(ahead->myDoc);
        xmlFreeParserCtxt(ahead);
        ahead = nullptr;
    }
    ~_source() {
        free_ahead();
        if (fd >= 0) close(fd);
    }
};

bool _ahead_stopped(const _source *s) {
    return !s->ahead || s->ahead->disableSAX || s->ahead->instate == XML_PARSER_EOF;
}

// The document offset the look-ahead stands on; only meaningful while its
// input is not converted from another encoding.
uint64_t _ahead_offset(_source *s) {
    xmlParserInputPtr in = s->ahead->input;
    if (!in || (in->buf && in->buf->encoder)) {
        s->encoded = true;
        return 0;
    }
    return uint64_t(in->consumed) + uint64_t(in->cur - in->base);
}

// The look-ahead stops at the root's start tag: entities can only be
// declared before it.
void _ahead_start(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *,
                  int, const xmlChar **, int, int, const xmlChar **) {
    _source *s = static_cast<_source *>(ctx);
    s->root_started = true;
    s->root_name = prefix ? std::string(reinterpret_cast<const char *>(prefix)) + ":" : "";
    s->root_name += reinterpret_cast<const char *>(localname);
    // The parser stands on the '>' or "/>" that closes the start tag.
    uint64_t at = _ahead_offset(s);
    size_t index = s->head + size_t(at - s->given);
    if (!s->encoded && index < s->held.size() && s->held[index] == '/') {
        s->root_closed = true;
        s->confirmed = at + 2;
    } else {
        s->confirmed = at + 1;
    }
    s->scan_at = s->scan_searched = s->confirmed;
    s->open_names.assign(1, s->root_name);
    xmlStopParser(s->ahead);
}

// None of the program's formats declares entities; expanding them is what
// makes a small document take minutes and gigabytes to read.
void _ahead_entity(void *ctx, const xmlChar *, int, const xmlChar *, const xmlChar *, xmlChar *) {
    _source *s = static_cast<_source *>(ctx);
    s->entities = true;
    xmlStopParser(s->ahead);
}

void _ahead_unparsed_entity(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *,
                            const xmlChar *) {
    _ahead_entity(ctx, nullptr, 0, nullptr, nullptr, nullptr);
}

void _ahead_error(void *, xmlErrorPtr) {}

bool _start_ahead(_source *s, const char *url) {
    xmlSAXHandler sax;
    memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = _ahead_start;
    sax.entityDecl = _ahead_entity;
    sax.unparsedEntityDecl = _ahead_unparsed_entity;
    sax.serror = _ahead_error;
    s->ahead = xmlCreatePushParserCtxt(&sax, s, nullptr, 0, url);
    if (!s->ahead) return false;
    xmlCtxtUseOptions(s->ahead, CWU_LIBXML2_OPTIONS);
    return true;
}

// Reads the next piece of the source into the held bytes and lets the
// look-ahead parse it; false when the source has nothing more.
bool _pump(_source *s) {
    if (s->source_done) return false;
    size_t old = s->held.size();
    ssize_t n;
    if (s->fd >= 0) {
        s->held.resize(old + SOURCE_CHUNK);
        do {
            n = read(s->fd, s->held.data() + old, SOURCE_CHUNK);
        } while (n < 0 && errno == EINTR);
        s->held.resize(old + (n > 0 ? size_t(n) : 0));
    } else {
        n = ssize_t(std::min(SOURCE_CHUNK, s->mem_size - s->mem_pos));
        s->held.insert(s->held.end(), s->mem + s->mem_pos, s->mem + s->mem_pos + n);
        s->mem_pos += size_t(n);
    }
    if (n <= 0) {
        s->source_done = true;
        s->source_failed = n < 0;
        return false;
    }
    s->read_total += uint64_t(n);
    if (!_ahead_stopped(s)) xmlParseChunk(s->ahead, s->held.data() + old, int(n), 0);
    return true;
}

// The held byte at a document offset, and the offset of a held byte.
const char *_held_at(const _source *s, uint64_t offset) {
    return s->held.data() + s->head + size_t(offset - s->given);
}
uint64_t _offset_of(const _source *s, const void *p) {
    return s->given + uint64_t(static_cast<const char *>(p) - (s->held.data() + s->head));
}

// Open elements deeper than the parser allows are not followed.
constexpr size_t MAX_SCAN_DEPTH = 512;

// Finds the end of markup starting at `from` (document offsets): the offset
// just after `term`, or 0 while it is not in the held bytes yet.
uint64_t _find_end(_source *s, uint64_t from, const char *term) {
    size_t tn = strlen(term);
    uint64_t end = s->given + (s->held.size() - s->head);
    uint64_t start = std::max(from, s->scan_searched > tn ? s->scan_searched - tn : 0);
    const void *hit = memmem(_held_at(s, start), size_t(end - start), term, tn);
    if (!hit) {
        s->scan_searched = end;
        return 0;
    }
    return _offset_of(s, hit) + tn;
}

// The end of a start tag at `from`: just after its '>', quoted values
// skipped; 0 while it is not in the held bytes yet.
uint64_t _find_tag_end(_source *s, uint64_t from) {
    uint64_t end = s->given + (s->held.size() - s->head);
    for (uint64_t i = from; i < end; i++) {
        char c = *_held_at(s, i);
        if (c == '>') return i + 1;
        if (c == '"' || c == '\'') {
            const void *q = memchr(_held_at(s, i + 1), c, size_t(end - i - 1));
            if (!q) return 0;
            i = _offset_of(s, q);
        }
    }
    return 0;
}

bool _is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Follows the content of a growing document through the held bytes, from
// markup to markup, and moves `confirmed` past every complete child of the
// root. It only has to tell where elements start and end: comments, CDATA
// sections, processing instructions and quoted attribute values are passed
// over whole, and an end tag must close the element open last. Anything
// else that is not well-formed is left for the reader to report.
void _scan(_source *s) {
    uint64_t end = s->given + (s->held.size() - s->head);
    while (!s->root_closed && !s->scan_failed && s->scan_at < end) {
        uint64_t at = s->scan_at;
        const char *m = _held_at(s, at);
        if (*m != '<') {
            const void *lt = memchr(m, '<', size_t(end - at));
            s->scan_at = lt ? _offset_of(s, lt) : end;
            s->scan_searched = s->scan_at;
            continue;
        }
        uint64_t avail = end - at;
        uint64_t next;
        if (avail < 2) return;
        if (m[1] == '!') {
            // Only comments and CDATA sections can follow the root's start.
            if (avail < 4) return;
            if (memcmp(m, "<!--", 4) == 0) {
                next = _find_end(s, at + 4, "-->");
            } else if (avail < 9) {
                if (memcmp(m, "<![CDATA[", size_t(avail)) == 0) return;
                s->scan_failed = true;
                return;
            } else if (memcmp(m, "<![CDATA[", 9) == 0) {
                next = _find_end(s, at + 9, "]]>");
            } else {
                s->scan_failed = true;
                return;
            }
        } else if (m[1] == '?') {
            next = _find_end(s, at + 2, "?>");
        } else if (m[1] == '/') {
            next = _find_end(s, at + 2, ">");
            if (!next) return;
            uint64_t name_end = at + 2;
            while (name_end < next - 1 && !_is_blank(m[name_end - at]))
                name_end++;
            std::string name(m + 2, size_t(name_end - at - 2));
            for (uint64_t i = name_end; i < next - 1; i++)
                if (!_is_blank(m[i - at])) s->scan_failed = true;
            if (s->scan_failed || name != s->open_names.back()) {
                s->scan_failed = true;
                return;
            }
            s->open_names.pop_back();
            if (s->open_names.size() <= 1) s->confirmed = next;
            if (s->open_names.empty()) s->root_closed = true;
        } else {
            next = _find_tag_end(s, at + 1);
            if (!next) return;
            uint64_t name_end = at + 1;
            while (name_end < next - 1 && !_is_blank(m[name_end - at]) && m[name_end - at] != '/')
                name_end++;
            if (name_end == at + 1 || s->open_names.size() >= MAX_SCAN_DEPTH) {
                s->scan_failed = true;
                return;
            }
            if (m[next - 2 - at] == '/') {
                if (s->open_names.size() == 1) s->confirmed = next;
            } else {
                s->open_names.emplace_back(m + 1, size_t(name_end - at - 1));
            }
        }
        if (!next) return;
        s->scan_at = s->scan_searched = next;
    }
}

void _serve_all(_source *s) {
    s->mode = _SERVE_ALL;
    s->free_ahead();
}

void _serve_final(_source *s, uint64_t limit, std::string tail) {
    s->mode = _SERVE_FINAL;
    s->limit = limit;
    s->tail = std::move(tail);
}

// What a growing document may hand on after the look-ahead's last step.
void _update_growing(_source *s) {
    if (s->encoded || !s->root_started) {
        // Offsets of a converted input are not byte offsets; before the
        // root there is nothing to end.
        _serve_all(s);
        return;
    }
    _scan(s);
    if (s->root_closed) {
        _serve_final(s, s->confirmed, ""); // nothing after the root matters
    } else if (s->scan_failed || s->source_done) {
        // Cut or broken: the document ends after its last complete child.
        if (!s->source_failed)
            _serve_final(s, s->confirmed, "</" + s->root_name + ">");
        else
            _serve_all(s);
    } else if (s->read_total - s->confirmed > MAX_HELD) {
        _serve_all(s);
    } else {
        s->mode = _SERVE_HELD;
        s->limit = s->confirmed;
    }
}

int _source_read(void *ctx, char *buf, int len) {
    _source *s = static_cast<_source *>(ctx);
    if (len <= 0) return 0;
    for (;;) {
        uint64_t end = s->given + (s->held.size() - s->head);
        if (s->mode != _SERVE_ALL) end = std::min(end, s->limit);
        if (end > s->given) {
            size_t n = size_t(std::min<uint64_t>(uint64_t(len), end - s->given));
            memcpy(buf, s->held.data() + s->head, n);
            s->head += n;
            s->given += n;
            if (s->head == s->held.size()) {
                s->held.clear();
                s->head = 0;
            } else if (s->head >= SOURCE_CHUNK && s->head * 2 >= s->held.size()) {
                s->held.erase(s->held.begin(), s->held.begin() + ptrdiff_t(s->head));
                s->head = 0;
            }
            return int(n);
        }
        if (s->mode == _SERVE_FINAL) {
            size_t n = std::min(size_t(len), s->tail.size() - s->tail_given);
            memcpy(buf, s->tail.data() + s->tail_given, n);
            s->tail_given += n;
            return int(n);
        }
        if (!_pump(s) && s->mode == _SERVE_ALL) return s->source_failed ? -1 : 0;
        if (s->mode == _SERVE_HELD) _update_growing(s);
    }
}

int _source_close(void *ctx) {
    delete static_cast<_source *>(ctx);
    return 0;
}

// Runs the look-ahead over the prolog and hands the source to a new text
// reader (which then owns it), or refuses the document.
xmlTextReaderPtr _open_source(_source *s, const char *url) {
    const char *name = url ? url : "XML document";
    if (!_start_ahead(s, url)) {
        delete s;
        CWU_ERR(CWU_ERR_SYSTEM, "cannot create a parser for %s", name);
        return nullptr;
    }
    while (!s->root_started && !_ahead_stopped(s) && s->read_total <= MAX_HELD && _pump(s)) {
    }
    if (!s->root_started && !_ahead_stopped(s) && s->read_total > MAX_HELD) {
        delete s;
        CWU_ERR(CWU_ERR_NOT_SUPPORTED, "%s: more than %zu bytes before the root element: refused",
                name, MAX_HELD);
        return nullptr;
    }
    if (s->entities) {
        delete s;
        CWU_ERR(CWU_ERR_NOT_SUPPORTED, "%s declares entities: refused", name);
        return nullptr;
    }
    if (s->growing)
        _update_growing(s);
    else
        _serve_all(s);
    xmlTextReaderPtr reader =
        xmlReaderForIO(_source_read, _source_close, s, url, nullptr, CWU_LIBXML2_OPTIONS);
    if (!reader) CWU_ERR(CWU_ERR_SYSTEM, "cannot create a reader for %s", name);
    return reader;
}

xmlTextReaderPtr _open_file(const char *path, bool growing) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        CWU_ERR(cwu_err_from_errno(), "cannot open '%s'", path);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A pipe or a device could hold the reading thread forever.
        close(fd);
        CWU_ERR(CWU_ERR_ILLEGAL_STATE, "'%s' is not a regular file", path);
        return nullptr;
    }
    _source *s = new _source;
    s->fd = fd;
    s->growing = growing;
    return _open_source(s, path);
}

xmlTextReaderPtr _open_memory(const char *bytes, size_t size, const char *url, bool growing) {
    if (size > INT32_MAX || (!bytes && size > 0)) {
        CWU_ERR(CWU_ERR_ILLEGAL_ARGUMENT, "no XML document of %zu bytes", size);
        return nullptr;
    }
    _source *s = new _source;
    s->mem = bytes ? bytes : "";
    s->mem_size = size;
    s->growing = growing;
    return _open_source(s, url);
}

} // namespace

xmlTextReaderPtr cwu_libxml2_open_file(const char *path) { return _open_file(path, false); }

xmlTextReaderPtr cwu_libxml2_open_growing_file(const char *path) { return _open_file(path, true); }

xmlTextReaderPtr cwu_libxml2_open_memory(const char *bytes, size_t size, const char *url) {
    return _open_memory(bytes, size, url, false);
}

xmlTextReaderPtr cwu_libxml2_open_growing_memory(const char *bytes, size_t size, const char *url) {
    return _open_memory(bytes, size, url, true);
}

int cwu_libxml2_read(xmlTextReaderPtr reader) {
    int rc = -1;
    for (int i = 0; i < READ_TRIES; i++) {
        int state = xmlTextReaderReadState(reader);
        rc = xmlTextReaderRead(reader);
        if (rc != -1 || state == XML_TEXTREADER_MODE_ERROR) break;
    }
    return rc;
}

int cwu_libxml2_read_element_text(xmlTextReaderPtr reader, char **out_text) {
    *out_text = nullptr;
    int empty = xmlTextReaderIsEmptyElement(reader);
    if (empty < 0) return -1;
    if (empty) {
        *out_text = _dup_text("", 0);
        return 1;
    }
    xmlChar *name = xmlStrdup(xmlTextReaderConstName(reader));
    int depth = xmlTextReaderDepth(reader);
    if (!name || depth < 0) {
        xmlFree(name);
        return -1;
    }
    char *text = nullptr;
    size_t len = 0;
    size_t cap = 0;
    int rc;
    while ((rc = cwu_libxml2_read(reader)) == 1) {
        int type = xmlTextReaderNodeType(reader);
        int d = xmlTextReaderDepth(reader);
        if (type == CWU_XML_NODE_TEXT) {
            const char *value = reinterpret_cast<const char *>(xmlTextReaderConstValue(reader));
            size_t n = value ? strlen(value) : 0;
            if (len + n + 1 > cap) {
                size_t want = cap ? cap : 64;
                while (want < len + n + 1)
                    want *= 2;
                char *grown = static_cast<char *>(realloc(text, want));
                if (!grown) CWU_FATAL(CWU_ERR_SYSTEM, "out of memory");
                text = grown;
                cap = want;
            }
            memcpy(text + len, value, n);
            len += n;
            continue;
        }
        if (d <= depth) {
            if (_is_end_of(reader, depth, name)) break;
            rc = -1; // a node at or above the element that is not its end
            break;
        }
    }
    xmlFree(name);
    if (rc == 1 && xmlTextReaderReadState(reader) == XML_TEXTREADER_MODE_ERROR) {
        // The end tag came after the parser failed: libxml2 closes the open
        // elements of a cut document, so the document really ended here.
        rc = 0;
    }
    if (rc == 1 || rc == 0) {
        *out_text = text ? text : _dup_text("", 0);
        if (text) text[len] = 0;
        return rc;
    }
    free(text);
    return -1;
}

int cwu_libxml2_skip_whitespace_and_comments(xmlTextReaderPtr reader) {
    for (;;) {
        int type = xmlTextReaderNodeType(reader);
        // Without a DTD libxml2 reports indentation as significant whitespace.
        if (type != CWU_XML_NODE_WHITESPACE && type != CWU_XML_NODE_SIGNIFICANT_WHITESPACE &&
            type != CWU_XML_NODE_COMMENT)
            return 1;
        int rc = xmlTextReaderRead(reader);
        if (rc != 1) return rc;
    }
}

int cwu_libxml2_skip_element(xmlTextReaderPtr reader) {
    if (xmlTextReaderNodeType(reader) == CWU_XML_NODE_END_ELEMENT) return 1;
    int empty = xmlTextReaderIsEmptyElement(reader);
    if (empty < 0) return empty;
    if (empty) return 1;
    int depth = xmlTextReaderDepth(reader);
    int rc;
    while ((rc = xmlTextReaderRead(reader)) == 1) {
        if (xmlTextReaderNodeType(reader) == CWU_XML_NODE_END_ELEMENT &&
            xmlTextReaderDepth(reader) == depth)
            return 1;
    }
    return rc;
}
