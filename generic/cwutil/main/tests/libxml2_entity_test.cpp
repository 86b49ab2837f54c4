// Documents that declare entities are refused by every opener, before the
// reader expands anything; documents without declarations read as before.
#include "cwutil_err.h"
#include "cwutil_libxml2.h"
#include "kv_err_trace.h"
#include "text_oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A journal whose mstart mids reference one internal entity of 10,000
// characters `refs` times, a hundred references an element.
std::string entity_bomb(int refs) {
    // The entity's text is stored once, which keeps the document small however large its expansion
    // would be.
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<!DOCTYPE qvjrnl [\n<!ENTITY e \"" +
                      std::string(10000, 'x') + "\">\n]>\n<qvjrnl version=\"2.0\">\n";
    std::string mids;
    for (int i = 0; i < 100; i++)
        mids += "&e;";
    // With refs = 4000 this writes 40 elements of 100 references, which would expand to 40 million
    // characters. The division drops a remainder, so refs should be a multiple of 100.
    for (int i = 0; i < refs / 100; i++)
        doc += "<mstart mid=\"" + mids + "\"/>\n";
    return doc + "</qvjrnl>\n";
}

// Puts the byte order mark FF FE first and a zero byte after each character, so "r" becomes 72 00.
// This is right for ASCII input only. The result contains zero bytes, so it has to be passed on
// with its size.
std::string utf16le(const std::string &ascii) {
    std::string out = "\xff\xfe";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Gives the four ways to open a document one signature, so that the tests can run each case
// through them in a loop. The memory openers ignore path; the file openers write text there first,
// replacing the previous case's file.
struct opener {
    const char *name;
    xmlTextReaderPtr (*open)(const std::string &text, const std::string &path);
};

const opener kOpeners[] = {
    {"memory",
     [](const std::string &t, const std::string &) {
         return cwu_libxml2_open_memory(t.data(), t.size(), "doc.xml");
     }},
    {"growing memory",
     [](const std::string &t, const std::string &) {
         return cwu_libxml2_open_growing_memory(t.data(), t.size(), "doc.xml");
     }},
    {"file",
     [](const std::string &t, const std::string &p) {
         text_oracle::write_file(p, t);
         return cwu_libxml2_open_file(p.c_str());
     }},
    {"growing file",
     [](const std::string &t, const std::string &p) {
         text_oracle::write_file(p, t);
         return cwu_libxml2_open_growing_file(p.c_str());
     }},
};

} // namespace

TEST(XmlReaderSafety, DocumentsDeclaringEntitiesAreRefused) {
    // Each entity refers ten times to the one before it, starting from the three characters of l0.
    // Expanded, l9 would be 3 * 10^9 characters, from a document of well under a kilobyte.
    std::string laughs = "<!DOCTYPE r [\n<!ENTITY l0 \"lol\">\n";
    for (int i = 1; i <= 9; i++) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; j++)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">\n";
    }
    // Referenced in an attribute value and in element content, the two places where a reader would
    // expand it.
    laughs += "]>\n<r x=\"&l9;\">&l9;</r>";
    // The declaration alone is enough for a refusal: several of these documents never refer to
    // their entity.
    const struct {
        const char *label;
        std::string text;
    } cases[] = {
        // 22 KB and 400 KB: one entity, 4,000 and 130,000 references.
        {"entity referenced 4000 times", entity_bomb(4000)},
        {"entity referenced 130000 times", entity_bomb(130000)},
        {"nested entities", laughs},
        {"declared and never used", "<!DOCTYPE r [<!ENTITY e \"v\">]><r/>"},
        {"parameter entity", "<!DOCTYPE r [<!ENTITY % p \"<!ELEMENT r ANY>\">]><r/>"},
        {"external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>"},
        {"unparsed entity",
         "<!DOCTYPE r [<!NOTATION n SYSTEM \"x\"><!ENTITY e SYSTEM \"y\" NDATA n>]><r/>"},
        {"declaration after other declarations",
         "<!DOCTYPE r [<!ELEMENT r ANY><!ATTLIST r a CDATA #IMPLIED><!-- c --><!ENTITY e \"v\">]><r/>"},
        // Found by the parser, whatever the bytes look like.
        {"UTF-16 document",
         utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE r [<!ENTITY e \"v\">]><r a=\"&e;\"/>")},
    };
    // Keeps the sizes named in the table true if entity_bomb changes. The first document is small,
    // so its refusal can't be put down to its length.
    ASSERT_GT(cases[0].text.size(), 20000u);
    ASSERT_LT(cases[0].text.size(), 30000u);
    ASSERT_GT(cases[1].text.size(), 400000u);
    text_oracle::temp_dir dir;
    for (const auto &c : cases) {
        for (const opener &o : kOpeners) {
            SCOPED_TRACE(std::string(c.label) + ", " + o.name);
            xmlTextReaderPtr reader = o.open(c.text, dir.file("doc.xml"));
            EXPECT_EQ(reader, nullptr);
            // A reader that was opened after all has to be freed, and there is no refusal message
            // to look for then.
            if (reader) {
                xmlFreeTextReader(reader);
                continue;
            }
            // A null reader alone could come from any failure to open or parse, so the reason is
            // checked as well.
            EXPECT_NE(kv_err_trace_text().find("declares entities: refused"), std::string::npos)
                << kv_err_trace_text();
        }
    }
}

// The counterpart to the refusals: predefined entities and character references need no
// declaration and still resolve, so &#233; arrives as the UTF-8 bytes C3 A9. The text <!ENTITY
// inside a comment or a CDATA section is not a declaration and must not cause a refusal.
TEST(XmlReaderSafety, DocumentsWithoutEntityDeclarationsStillRead) {
    const struct {
        const char *label;
        std::string text;
        const char *attribute; // the root's attribute a
    } cases[] = {
        {"no DOCTYPE", "<r a=\"x &amp; &lt;y&gt; &#233;\"><c/></r>", "x & <y> \xc3\xa9"},
        {"DOCTYPE without subset", "<!DOCTYPE r SYSTEM \"none.dtd\"><r a=\"v\"/>", "v"},
        {"subset without entities",
         "<!DOCTYPE r [<!ELEMENT r ANY><!ATTLIST r b CDATA #IMPLIED><!-- <!ENTITY e 'v'> -->]>"
         "<r a=\"v\"/>",
         "v"},
        {"declaration text in a comment and CDATA",
         "<!-- <!DOCTYPE r [<!ENTITY e \"v\">]> --><r a=\"v\"><![CDATA[<!ENTITY e \"v\">]]></r>", "v"},
        {"XMP packet",
         "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/' "
         "a='v'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>"
         "<?xpacket end='w'?>",
         "v"},
        {"UTF-16 document", utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r a=\"v\"/>"), "v"},
    };
    text_oracle::temp_dir dir;
    for (const auto &c : cases) {
        for (const opener &o : kOpeners) {
            SCOPED_TRACE(std::string(c.label) + ", " + o.name);
            xmlTextReaderPtr reader = o.open(c.text, dir.file("doc.xml"));
            ASSERT_NE(reader, nullptr);
            // Stays if the root element is never reached, whereas "<null>" below means that the
            // root was read but has no attribute a. A failure thus shows which of the two
            // happened.
            std::string value = "<none>";
            int rc;
            // 1 means that a node was read. The loop goes on to the end of the document even after
            // the root was seen, so that the check for 0 below also covers errors further on.
            while ((rc = cwu_libxml2_read(reader)) == 1) {
                // The root is the only element at depth 0; comments and processing instructions
                // beside it share that depth, hence the check of the node type.
                if (xmlTextReaderNodeType(reader) != CWU_XML_NODE_ELEMENT ||
                    xmlTextReaderDepth(reader) != 0)
                    continue;
                // libxml2 returns a copy that the caller frees, so the value is taken over into a
                // std::string before xmlFree.
                xmlChar *a = xmlTextReaderGetAttribute(reader, BAD_CAST "a");
                value = a ? reinterpret_cast<const char *>(a) : "<null>";
                xmlFree(a);
            }
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(value, c.attribute);
            xmlFreeTextReader(reader);
        }
    }
}
