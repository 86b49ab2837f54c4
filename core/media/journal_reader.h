// Journal reader: the programme switches of a session journal (".qvjrnl").
//
// A journal records one production session:
//
//   <qvjrnl version="2.0">
//     <meta><ctime format="unix" value=".."/><gid value=".."/></meta>
//     <refstart refts=".."/>
//     <mstart angle|channel=".." hostname=".." mid=".." mts=".." .../>   one per track
//     <first><video><flt ../></video><audio><input ../>..</audio></first>
//     <switch refts=".."><video><dest><flt ../></dest><tran><flt ../></tran></video>
//                        <audio><input channel=".." gain=".." mute=".."/>..</audio></switch>
//     <tref refts=".."><m2ref angle|channel=".." format="i32" value=".."/></tref>
//     <mark refts=".."><title/><comment/><span from=".." to=".."/></mark>
//     <refstop refts=".."/>
//   </qvjrnl>
//
// A filter tree element `flt` names a maker of the mixer ("input" with a
// `channel`, "image", "logo", "shape-composition" or a registered filter
// type) and holds, in any order, `inputs` (the child trees), `template` and
// `props` (read by the maker itself).
//
// The four operations read forward on one text reader. A media project opens
// a reader per pass, reads the state of `first` with a "first" operation and
// then calls the matching "next" operation until it returns 0. A "first"
// operation that finds no state in `first` stops on the start tag of the
// first top-level `switch` without consuming it, and the "next" operations
// begin with a `switch` start tag they are left on, so that the first switch
// is never lost.
//
// Journals arrive by upload and from devices still writing them: a document
// cut in the middle gives what was complete before the cut (a switch whose
// end was not reached is not returned), channel numbers are kept as values
// and never size anything, and nesting is bounded by the parser's depth
// limit. Warnings go to the log, one line each.
#pragma once

#include <cstdint>
#include <memory>
#include <libxml/xmlreader.h>

struct vmaker;
struct vmaker_node_def;

// One live audio input from a `first` or `switch` audio list.
struct jr_audio_input {
    int32_t channel;
    float gain;   // NaN when not given
    int32_t mute; // -1 when not given, else 0 or 1
    jr_audio_input *next;
};

// Frees a list of records (null allowed).
void jr_audio_input_free(jr_audio_input *list);

// 1 with the filter tree of `first` in *out_tree, else 0 and no tree.
int jr_read_first_video(xmlTextReaderPtr reader, vmaker_node_def **out_tree);
// 1 with the next switch that has a destination tree: its tree, its
// transition tree or null, and its refts; else 0 and no trees. A switch
// without a destination is passed over (its transition is destroyed), and
// so is a switch without `refts`.
int jr_read_next_video_switch(xmlTextReaderPtr reader, vmaker_node_def **out_dest,
                              vmaker_node_def **out_tran, int64_t *out_refts);
// 1 with the non-empty audio input list of `first`, else 0 and no list.
int jr_read_first_audio(xmlTextReaderPtr reader, jr_audio_input **out_list);
// 1 with the next switch that has a non-empty input list, else 0 and no list.
int jr_read_next_audio_switch(xmlTextReaderPtr reader, jr_audio_input **out_list,
                              int64_t *out_refts);

// Both parts at once, for a reader that wants the video and the audio
// switches in one pass; a null out pointer leaves that part unread. The
// results are those of the single-part operations: jr_read_first gives 1
// when it gives a tree or a list; jr_read_next_switch gives 1 with the next
// switch that has a destination tree or a non-empty list (the other out
// value may then be null; a transition only comes with a destination).
int jr_read_first(xmlTextReaderPtr reader, vmaker_node_def **out_tree, jr_audio_input **out_list);
int jr_read_next_switch(xmlTextReaderPtr reader, vmaker_node_def **out_dest,
                        vmaker_node_def **out_tran, jr_audio_input **out_list, int64_t *out_refts);

// The maker operations the filter trees are built with: by default those of
// the mixer.
struct jr_makers {
    // A maker for a type name; null for "input" and unknown names.
    vmaker *(*create_by_type)(const char *name);
    // The input maker of an input index (0 or more).
    vmaker *(*input_create)(int32_t index);
    // The maker's template and props readers, on the element's start tag: 1
    // when the element was read.
    int (*read_template)(vmaker *maker, xmlTextReaderPtr reader);
    int (*read_props)(vmaker *maker, xmlTextReaderPtr reader);
    // Drops the creation reference of a maker that made no node.
    void (*release)(vmaker *maker);
    // A node owning the maker's reference with the children in order, or
    // null (then the caller still owns the maker and the children).
    vmaker_node_def *(*node_create)(vmaker *maker, vmaker_node_def *const *children,
                                    int32_t count);
    void (*node_destroy)(vmaker_node_def *node);
};

// The operations in use (never null).
const jr_makers *jr_get_makers(void);
// Replaces them (null restores the mixer's); returns the previous ones.
// Set before any journal is read: readers on other threads do not lock.
const jr_makers *jr_set_makers(const jr_makers *makers);
// Destroys a tree (null allowed) with the operations in use.
void jr_tree_destroy(vmaker_node_def *tree);

// Attribute readers shared by the journal loaders, in the C locale: whether
// the attribute is present, and its value in *out (left alone when absent).
bool jr_attr_i64(xmlTextReaderPtr reader, const char *name, int64_t *out);
bool jr_attr_i32(xmlTextReaderPtr reader, const char *name, int32_t *out);
bool jr_attr_bool(xmlTextReaderPtr reader, const char *name, bool *out);
// The attribute as a new heap text (free it), or null when absent.
char *jr_attr_dup(xmlTextReaderPtr reader, const char *name);
// Whether the attribute is present with exactly this value.
bool jr_attr_is(xmlTextReaderPtr reader, const char *name, const char *value);

// xmlTextReaderRead for journals: 1 a node, 0 the end, -1 an error. Once the
// parser has failed (a cut document) it keeps answering -1, instead of the
// end tags that libxml2 makes up for the elements left open.
int jr_read(xmlTextReaderPtr reader);
// A reader over a journal file or journal bytes (not copied), with the
// parser's own error messages kept off the terminal; null when it cannot be
// opened or declares entities. A journal still being written, or cut by a
// crash, reads as if it ended after its last complete top-level element:
// every switch whose end tag is in the file is read.
xmlTextReaderPtr jr_open_file(const char *path);
xmlTextReaderPtr jr_open_memory(const char *bytes, size_t size);

struct jr_reader_closer {
    void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};
// The owner of a reader from jr_open_file or jr_open_memory.
using jr_unique_reader = std::unique_ptr<xmlTextReader, jr_reader_closer>;
