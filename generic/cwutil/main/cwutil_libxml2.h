// Helpers shared by every XML reader of the program. Each reader pulls nodes
// from a libxml2 text reader, without building a tree:
//
// - a reading function is called on the start tag of the element it
//   understands and returns 1 when it has consumed that element up to its end
//   tag, 0 when the document ended and a negative value on error; callers pass
//   0 and negative values up;
// - it loops on xmlTextReaderRead while the result is 1 and classifies each
//   node by depth, node type and name (compared exactly);
// - a child element it does not know, or a second occurrence of one that may
//   occur once, is skipped whole with cwu_libxml2_skip_element;
// - text content is read with cwu_libxml2_read_element_text, attributes with
//   xmlTextReaderGetAttribute;
// - the end tag of its own element ends the function with 1.
//
// Documents come from outside (uploads into the media folder), so readers are
// opened with the openers below: no network access, no entity substitution,
// no DTD loading, and a document that declares entities is refused (none of
// the program's formats needs them, and expanding them lets a few kilobytes
// take minutes and gigabytes to read).
#pragma once

#include <cstddef>
#include <libxml/xmlreader.h>

// Node types of the text reader that the readers compare with.
enum {
    CWU_XML_NODE_ELEMENT = XML_READER_TYPE_ELEMENT,                               // 1
    CWU_XML_NODE_TEXT = XML_READER_TYPE_TEXT,                                     // 3
    CWU_XML_NODE_COMMENT = XML_READER_TYPE_COMMENT,                               // 8
    CWU_XML_NODE_WHITESPACE = XML_READER_TYPE_WHITESPACE,                         // 13
    CWU_XML_NODE_SIGNIFICANT_WHITESPACE = XML_READER_TYPE_SIGNIFICANT_WHITESPACE, // 14
    CWU_XML_NODE_END_ELEMENT = XML_READER_TYPE_END_ELEMENT,                       // 15
};

// The parser options of every reader: network access refused; entities,
// external subsets and DTDs are neither substituted nor loaded.
enum { CWU_LIBXML2_OPTIONS = XML_PARSE_NONET };

// A reader over a regular file, or null when it cannot be opened or the
// document declares entities (recorded in the error trace).
xmlTextReaderPtr cwu_libxml2_open_file(const char *path);
// A reader over bytes in memory (not copied: they must outlive the reader),
// or null as above. url names the document in messages (may be null).
xmlTextReaderPtr cwu_libxml2_open_memory(const char *bytes, size_t size, const char *url);

// The same for a document that may still be being written, or was cut by a
// crash: it reads as if it ended right after the last child of its root
// whose end is in the file, so that every such child is read in full and
// the read after it answers 0; so does a document whose end tags stop
// matching its start tags (other faults the reader reports where they are).
// Anything after the root's end tag is not read. A document cut inside its
// root's start tag, or in another encoding than UTF-8, reads as it stands;
// so does the rest once a single child of the root passes 16 MiB.
xmlTextReaderPtr cwu_libxml2_open_growing_file(const char *path);
xmlTextReaderPtr cwu_libxml2_open_growing_memory(const char *bytes, size_t size, const char *url);

// xmlTextReaderRead (1 a node, 0 end of document, -1 error); a failed read is
// tried again while the reader was not already in its error state before it.
[[nodiscard]] int cwu_libxml2_read(xmlTextReaderPtr reader);

// On an element's start tag: the text of its text nodes at any depth, joined,
// as a new heap text in *out_text. 1 with the reader on the element's end tag;
// 0 with the text gathered so far when the document ended inside the element;
// -1 and no text on error.
[[nodiscard]] int cwu_libxml2_read_element_text(xmlTextReaderPtr reader, char **out_text);

// Reads past whitespace and comment nodes: 1 on another node, else the read
// result (0 or -1). Whitespace is both kinds the reader reports: without a DTD
// indentation arrives as significant whitespace (14), not whitespace (13).
[[nodiscard]] int cwu_libxml2_skip_whitespace_and_comments(xmlTextReaderPtr reader);

// Skips the element the reader stands on with its whole subtree, leaving the
// reader on its end tag: 1, or the read result that stopped it.
[[nodiscard]] int cwu_libxml2_skip_element(xmlTextReaderPtr reader);
