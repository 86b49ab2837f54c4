// Journal writer: the exact texts of a session journal.
#include "journal_writer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cwutil_apl.h"
#include "cwutil_err.h"
#include "cwutil_escape.h"
#include "cwutil_holders.h"
#include "cwutil_locale.h"
#include "cwutil_obj.h"
#include "cwutil_str.h"
#include "vmaker.h"
#include "vmaker_def.h"
#include "vmaker_input.h"

enum {
    // The cap limits only the tabs: a deeper tree is still written in full, with its lines no
    // longer moving right.
    JW_MAX_INDENT = 128,    // tabs of the deepest indent written
    // The longest "%.9g" text of a finite float is of the form "-1.17549435e-38", 15 characters
    // and the end mark, so it fits.
    JW_NUMBER_SIZE = 32,    // a formatted gain
};

// The text escaped for an attribute value or character data: the XML
// specials by their entities, bytes of no valid UTF-8 sequence as U+FFFD,
// characters XML cannot hold left out; tab and line ends as character
// references, so that attribute value normalisation does not turn them into
// blanks. Null gives an empty text.
static std::string _escape(const char *text) {
    if (!text) return {};
    cwu_unique_text enc(cwu_xml_text_enc_a(text));
    if (!enc) CWU_FATAL(CWU_ERR_NO_SPACE, "cannot escape a journal text");
    std::string out;
    // This pass runs after the XML encoding: done before it, the ampersand of each reference would
    // itself be escaped. A tab between a and b comes out as "a&#9;b".
    for (const char *p = enc.get(); *p; p++) {
        if (*p == '\t') out += "&#9;";
        else if (*p == '\n') out += "&#10;";
        else if (*p == '\r') out += "&#13;";
        else out += *p;
    }
    return out;
}

static std::string _tabs(int32_t n) {
    // A negative count has to become 0 before the cast to size_t, which would turn it into a huge
    // length.
    if (n < 0) n = 0;
    return std::string(size_t(n > JW_MAX_INDENT ? JW_MAX_INDENT : n), '\t');
}

static const char *_yes_no(bool value) { return value ? "yes" : "no"; }

jw *jw_create(void) {
    jw *me = static_cast<jw *>(malloc(sizeof(jw)));
    if (!me) return nullptr;
    jw_init(me);
    return me;
}

// Expects raw memory: it overwrites the fields without closing a file or freeing ids, so a writer
// in use must not be passed here.
void jw_init(jw *me) {
    me->_file = nullptr;
    me->template_ids = nullptr;
    me->template_count = 0;
}

// Null is accepted, but an open journal has to go through jw_close first, which is what the
// assertion checks. The writer itself is freed too, so it has to come from jw_create or malloc.
void jw_destroy(jw *me) {
    if (!me) return;
    CWU_ASSERT(!me->_file);
    for (int32_t i = 0; i < me->template_count; i++)
        free(me->template_ids[i]);
    free(me->template_ids);
    free(me);
}

// Gives 0 with the header written, or an error with _file left as it was. After a failure on a
// fresh writer _file is still null, so the write calls return at once and callers need no check of
// their own. Mode "w" empties an existing file, and the handle is replaced here, so a previous
// journal must be closed before.
int jw_open(jw *me, const char *path, const char *gid, int64_t refts) {
    FILE *f = fopen(path, "w");
    if (!f) return CWU_ERR(cwu_err_from_errno(), "cannot create file '%s'", path);
    me->_file = f;
    fputs("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n", f);
    fputs("<qvjrnl version=\"2.0\">\n", f);
    fputs("<meta>\n", f);
    fprintf(f, "\t<ctime format=\"unix\" value=\"%lld\"/>\n", (long long)time(nullptr));
    fprintf(f, "\t<gid value=\"%s\"/>\n", _escape(gid).c_str());
    fputs("</meta>\n", f);
    fprintf(f, "<refstart refts=\"%lld\"/>\n", (long long)refts);
    return 0;
}

void jw_close(jw *me, int64_t refts) {
    if (!me->_file) return;
    fprintf(me->_file, "<refstop refts=\"%lld\"/>\n", (long long)refts);
    fputs("</qvjrnl>\n", me->_file);
    fclose(me->_file);
    // Clearing the handle turns a second close and later writes into no-ops, and lets jw_destroy
    // pass its assertion.
    me->_file = nullptr;
}

// The strings made by _escape live until the end of the whole fprintf statement, so their c_str
// pointers stay valid during the call. The audioref attribute appears only when true, unlike audio
// and video, which get "yes" or "no".
void jw_write_live_mstart(jw *me, int32_t angle, const char *hostname, const char *srcname,
                          const char *mid, int64_t mts, bool audio, bool video, bool audio_ref) {
    if (!me->_file) return;
    fprintf(me->_file,
            "<mstart angle=\"%d\" hostname=\"%s\" srcname=\"%s\" mid=\"%s\" mts=\"%lld\" live=\"yes\""
            " audio=\"%s\" video=\"%s\"%s/>\n",
            angle, _escape(hostname).c_str(), _escape(srcname).c_str(), _escape(mid).c_str(),
            (long long)mts, _yes_no(audio), _yes_no(video), audio_ref ? " audioref=\"yes\"" : "");
}

// File tracks are keyed by channel where live ones use angle. The host name is that of the machine
// running this code, and mts is written twice, as its and as mts.
void jw_write_file_mstart(jw *me, int32_t channel, const char *mid, int64_t mts, int64_t refts,
                          bool audio, bool video) {
    if (!me->_file) return;
    fprintf(me->_file,
            "<mstart channel=\"%d\" hostname=\"%s\" mid=\"%s\" its=\"%lld\" mts=\"%lld\" refts=\"%lld\""
            " live=\"no\" audio=\"%s\" video=\"%s\"/>\n",
            channel, _escape(cwu_apl_get_host_name()).c_str(), _escape(mid).c_str(), (long long)mts,
            (long long)mts, (long long)refts, _yes_no(audio), _yes_no(video));
}

// The audio element of a first state or a switch, when there is a list.
static void _write_audio(jw *me, const jr_audio_input *audio) {
    // Callers have already checked that the file is open; this helper does not.
    if (!audio) return;
    fputs("\t<audio>\n", me->_file);
    jw_write_audio_inputs(me->_file, audio);
    fputs("\t</audio>\n", me->_file);
}

void jw_write_first(jw *me, vmaker_node_def *video, const jr_audio_input *audio) {
    if (!me->_file) return;
    fputs("<first>\n", me->_file);
    if (video) {
        fputs("\t<video>\n", me->_file);
        jw_write_flt(me, 2, video);
        fputs("\t</video>\n", me->_file);
    }
    _write_audio(me, audio);
    fputs("</first>\n", me->_file);
}

// A transition is written only inside a destination's video element, so tran without dest is
// dropped. This agrees with the reader, which gives a transition only along with a destination.
void jw_write_switch(jw *me, int64_t refts, vmaker_node_def *dest, vmaker_node_def *tran,
                     const jr_audio_input *audio) {
    if (!me->_file) return;
    fprintf(me->_file, "<switch refts=\"%lld\">\n", (long long)refts);
    if (dest) {
        fputs("\t<video>\n", me->_file);
        fputs("\t\t<dest>\n", me->_file);
        jw_write_flt(me, 3, dest);
        fputs("\t\t</dest>\n", me->_file);
        if (tran) {
            fputs("\t\t<tran>\n", me->_file);
            jw_write_flt(me, 3, tran);
            fputs("\t\t</tran>\n", me->_file);
        }
        fputs("\t</video>\n", me->_file);
    }
    _write_audio(me, audio);
    fputs("</switch>\n", me->_file);
    // Pushes the finished switch out of the stdio buffer, since a reader of a journal still being
    // written gets only switches whose end tag is in the file.
    fflush(me->_file);
}

void jw_begin_tref(jw *me, int64_t refts) {
    if (!me->_file) return;
    fprintf(me->_file, "<tref refts=\"%lld\">\n", (long long)refts);
}

// Belongs between jw_begin_tref and jw_end_tref; nothing here checks that a tref is open.
void jw_write_m2ref(jw *me, int32_t angle, int32_t value) {
    if (!me->_file) return;
    fprintf(me->_file, "\t<m2ref angle=\"%d\" format=\"i32\" value=\"%d\"/>\n", angle, value);
}

void jw_end_tref(jw *me) {
    if (!me->_file) return;
    fputs("</tref>\n", me->_file);
}

void jw_write_mark(jw *me, int64_t refts, const char *title, const char *comment,
                   const jw_span *span) {
    if (!me->_file) return;
    fprintf(me->_file, "<mark refts=\"%lld\">\n", (long long)refts);
    // Null leaves the element out, while an empty title still writes an empty element.
    if (title) fprintf(me->_file, "\t<title>%s</title>\n", _escape(title).c_str());
    if (comment) fprintf(me->_file, "\t<comment>%s</comment>\n", _escape(comment).c_str());
    // The span line has no line end of its own: readers of the format expect
    // these exact bytes.
    if (span)
        fprintf(me->_file, "\t<span from=\"%lld\" to=\"%lld\"/>", (long long)span->from,
                (long long)span->to);
    fputs("</mark>\n", me->_file);
}

// The gain in the C locale: "%g" where that reads back as the same float,
// else with the nine digits that always do.
static void _format_gain(float gain, char *out, size_t size) {
    cwu_snprintf_c(out, size, "%g", double(gain));
    // For 0.1f, "%g" gives "0.1", which reads back equal and is kept. For 1.0f/3 it gives
    // "0.333333", a different float, so "0.333333343" is written instead.
    if (strtof_l(out, nullptr, cwu_c_locale()) != gain) cwu_snprintf_c(out, size, "%.9g", double(gain));
}

void jw_write_audio_inputs(FILE *file, const jr_audio_input *list) {
    if (!file) return;
    for (const jr_audio_input *in = list; in; in = in->next) {
        std::string line = "\t\t<input channel=\"" + std::to_string(in->channel) + "\"";
        // NaN stands for a gain that was not given; leaving the attribute out lets the reader
        // produce NaN again.
        if (!std::isnan(in->gain)) {
            char num[JW_NUMBER_SIZE];
            _format_gain(in->gain, num, sizeof num);
            line += std::string(" gain=\"") + num + "\"";
        }
        if (in->mute != -1) line += in->mute ? " mute=\"true\"" : " mute=\"false\"";
        line += "/>\n";
        fputs(line.c_str(), file);
    }
}

static bool _template_is_listed(const jw *me, const char *id) {
    if (!id) return false;
    for (int32_t i = 0; i < me->template_count; i++)
        if (me->template_ids[i] && strcmp(me->template_ids[i], id) == 0) return true;
    return false;
}

// Writes a node and, by recursion, its children in order, without changing the tree.
void jw_write_flt(jw *me, int32_t indent, vmaker_node_def *tree) {
    if (!me->_file || !tree) return;
    FILE *f = me->_file;
    vmaker *m = tree->vmaker;
    std::string tabs = _tabs(indent);
    fprintf(f, "%s<flt name=\"%s\"", tabs.c_str(), _escape(m->name).c_str());
    if (m->kind == VMAKER_KIND_INPUT) fprintf(f, " channel=\"%d\"", vmaker_input_get_index(m));
    // Both maker callbacks are optional, and a missing one counts as no.
    bool modified = m->is_modified && m->is_modified(m);
    bool has_template = m->has_template && m->has_template(m);
    if (tree->child_count <= 0 && !has_template && !modified) {
        fputs("/>\n", f);
        return;
    }
    fputs(">\n", f);
    std::string inner = _tabs(indent + 1);
    if (tree->child_count > 0) {
        fprintf(f, "%s<inputs>\n", inner.c_str());
        // The children sit two levels deeper because inputs takes the level between: with indent
        // 2, flt has two tabs, inputs three and each child four.
        for (int32_t i = 0; i < tree->child_count; i++)
            jw_write_flt(me, indent + 2, tree->children[i]);
        fprintf(f, "%s</inputs>\n", inner.c_str());
    }
    if (has_template) {
        // A template id already in template_ids is written as a reference; otherwise the maker
        // writes the template itself, if it can. The lookup adds nothing to the list.
        if (_template_is_listed(me, m->template_id))
            fprintf(f, "%s<template ref=\"%s\"/>\n", inner.c_str(), _escape(m->template_id).c_str());
        else if (m->write_template)
            m->write_template(m, f, inner.c_str());
    }
    if (modified && m->xml_write_props) m->xml_write_props(m, f, inner.c_str());
    fprintf(f, "%s</flt>\n", tabs.c_str());
}
