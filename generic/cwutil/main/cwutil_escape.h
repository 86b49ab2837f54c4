// XML and HTML escaping for the program's XML writers and HTML pages.
#pragma once

// Copies text to out, replacing each character of `escape` that has an entity
// by it; stops before what would not fit with the terminator. Returns the
// number of input characters processed.
int cwu_xml_enc(const char *text, const char *escape, char *out, int size);
// The escaped text as a new heap text of exactly its size.
char *cwu_xml_enc_a(const char *text, const char *escape);
// "&#10;", "&#13;", "&quot;", "&amp;", "&apos;", "&lt;", "&gt;", or null.
const char *cwu_xml_entity_of(int c);
// The text with "&", "<", ">", double quote and apostrophe escaped for HTML
// ("&#39;" for the apostrophe), as a new heap text.
char *cwu_html_enc_a(const char *text);
// The UTF-8 text as XML character data or attribute value, as a new heap
// text: "&", "<", ">", double quote and apostrophe by their entities, each
// byte that starts no valid UTF-8 sequence as U+FFFD, and characters XML
// cannot hold (controls other than tab and line ends, U+FFFE, U+FFFF) left
// out.
char *cwu_xml_text_enc_a(const char *text);
