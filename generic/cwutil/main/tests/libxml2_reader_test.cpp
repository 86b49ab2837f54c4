/*
 * Runs the libxml2 reader wrappers over small documents and checks three things: the result code,
 * the text handed back and the node the reader is left on. Most tests hold the document in an
 * xml_doc, move to a start tag with seek and then call the wrapper, because the wrappers work from
 * the reader's current node. A result of 1 means a node was reached, 0 the end of the input and -1
 * a failure. The last tests cover documents with external DTDs or entity declarations.
 */
#include "cwutil_libxml2.h"
#include "text_oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A reader over a document held by the fixture, opened as the program opens
// every reader.
struct xml_doc {
    // Declared before reader so that it is initialised first, and kept as a member so that the
    // bytes handed to the open call outlive the reader.
    std::string text;
    // Null when the open call refuses the document, as the nested entity test expects.
    xmlTextReaderPtr reader;
    explicit xml_doc(std::string t) : text(std::move(t)) {
        reader = cwu_libxml2_open_memory(text.data(), text.size(), "test.xml");
    }
    // xmlFreeTextReader accepts null, so a refused document needs no check here.
    ~xml_doc() { xmlFreeTextReader(reader); }
    // Reads until the start tag of the named element.
    bool seek(const char *name) {
        // Reads forward from the current node, which is not itself looked at. The loop ends on 0
        // as well as on -1, so false does not tell the end of the document from a parse error.
        while (xmlTextReaderRead(reader) == 1) {
            // The type has to be compared too, because an end tag carries the same name as its
            // start tag.
            if (xmlTextReaderNodeType(reader) == CWU_XML_NODE_ELEMENT &&
                strcmp(reinterpret_cast<const char *>(xmlTextReaderConstName(reader)), name) == 0)
                return true;
        }
        return false;
    }
    int type() { return xmlTextReaderNodeType(reader); }
    std::string name() {
        // The name is null when the reader is on no node, and a std::string must not be built from
        // null.
        const xmlChar *n = xmlTextReaderConstName(reader);
        return n ? reinterpret_cast<const char *>(n) : "";
    }
};

// has_text keeps a null result apart from an empty one, which text alone would show alike.
struct text_result {
    int rc;
    bool has_text;
    std::string text;
};

text_result element_text(xml_doc &doc) {
    // Starts at a non-null dummy address, so has_text can be false only if the wrapper itself
    // stored null.
    char *t = reinterpret_cast<char *>(0x1);
    int rc = cwu_libxml2_read_element_text(doc.reader, &t);
    text_result r{rc, t != nullptr, t ? t : ""};
    // The caller owns the returned text. It has been copied into r by now, and free accepts null.
    free(t);
    return r;
}

} // namespace

TEST(XmlElementText, JoinsTextNodesAtAnyDepthAndEndsOnTheEndTag) {
    // In the first row the text nodes come in document order from depths 2, 3, 4 and back to 2. In
    // the second, &#233; arrives as the two UTF-8 bytes C3 A9.
    struct {
        const char *doc;
        const char *want;
    } cases[] = {
        {"<r><a>t1<b>t2<c>t3</c></b>t4</a><next/></r>", "t1t2t3t4"},
        {"<r><a>x &amp; y &lt;&#233;&gt;</a><next/></r>", "x & y <\xc3\xa9>"},
        // Only text nodes count: CDATA, whitespace-only nodes and comments do not.
        {"<r><a> <![CDATA[cd]]>x<!--c-->y<b>  </b>\n</a><next/></r>", "xy"},
        {"<r><a></a><next/></r>", ""},
    };
    for (auto &c : cases) {
        xml_doc doc(c.doc);
        ASSERT_TRUE(doc.seek("a")) << c.doc;
        text_result r = element_text(doc);
        EXPECT_EQ(r.rc, 1) << c.doc;
        EXPECT_EQ(r.text, c.want) << c.doc;
        EXPECT_EQ(doc.type(), CWU_XML_NODE_END_ELEMENT) << c.doc;
        EXPECT_EQ(doc.name(), "a") << c.doc;
        // The reader was left on the end tag of a, so a single read must reach its sibling.
        ASSERT_EQ(xmlTextReaderRead(doc.reader), 1);
        EXPECT_EQ(doc.name(), "next") << c.doc;
    }
}

TEST(XmlElementText, AgreesWithXmllintStringValue) {
    // A missing xmllint fails the test instead of skipping it.
    ASSERT_TRUE(text_oracle::have_tool("xmllint"));
    text_oracle::temp_dir dir;
    // None of these has a CDATA section or a whitespace-only text node: the XPath string value
    // includes those, while the wrapper leaves them out.
    const char *docs[] = {
        "<r><a>one<i>two</i>three<i>f<b>ou</b>r</i></a></r>",
        "<r><a>caf\xc3\xa9 &#x2615; &quot;q&quot; &apos;s&apos;</a></r>",
        "<r><a>line1\nline2<br/>line3</a></r>",
        "<r><a>\t lead and trail \t</a></r>",
    };
    for (const char *text : docs) {
        text_oracle::write_file(dir.file("d.xml"), text);
        int status = 0;
        std::string want =
            text_oracle::run("xmllint --xpath 'string(/r/a)' '" + dir.file("d.xml") + "'", &status);
        ASSERT_EQ(status, 0) << text;
        // pop_back on an empty string is undefined, so this must stop the test first.
        ASSERT_FALSE(want.empty());
        want.pop_back(); // xmllint ends its output with a line feed
        xml_doc doc(text);
        ASSERT_TRUE(doc.seek("a"));
        text_result r = element_text(doc);
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.text, want) << text;
    }
}

// libxml2 reports no end tag node for an empty tag. Reading on in search of one would run into b,
// so the reader has to stay on a.
TEST(XmlElementText, EmptyTagGivesEmptyTextWithoutReading) {
    xml_doc doc("<r><a x='1'/><b/></r>");
    ASSERT_TRUE(doc.seek("a"));
    text_result r = element_text(doc);
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.has_text);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(doc.name(), "a");
    EXPECT_EQ(doc.type(), CWU_XML_NODE_ELEMENT);
}

// Running out of input is told apart from a failure: the result is 0, and the text gathered up to
// the cut is still handed over.
TEST(XmlElementText, CutDocumentGivesTheTextSoFarAndZero) {
    xml_doc doc("<r><a>t1<b>t2");
    ASSERT_TRUE(doc.seek("a"));
    text_result r = element_text(doc);
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(r.has_text);
    EXPECT_EQ(r.text, "t1t2");
}

TEST(XmlElementText, AnotherNodeAtTheElementDepthGivesMinusOneAndNoText) {
    // Called on an end tag, the next node at the same depth is a sibling.
    xml_doc doc("<r><a>x</a><b>y</b></r>");
    ASSERT_TRUE(doc.seek("a"));
    // The two reads step over the text x and onto the end tag of a.
    ASSERT_EQ(xmlTextReaderRead(doc.reader), 1);
    ASSERT_EQ(xmlTextReaderRead(doc.reader), 1);
    ASSERT_EQ(doc.type(), CWU_XML_NODE_END_ELEMENT);
    // The next node is the start tag of b, at depth 1 like the end tag of a. It is not an end tag,
    // so the call gives up and stores null.
    text_result r = element_text(doc);
    EXPECT_EQ(r.rc, -1);
    EXPECT_FALSE(r.has_text);
}

TEST(XmlElementText, MalformedDocumentGivesMinusOne) {
    xml_doc doc("<r><a>x<b>y</c></a></r>");
    text_result r{};
    // The parser may fail before or after the start tag of a is delivered.
    if (doc.seek("a"))
        r = element_text(doc);
    else
        r = {cwu_libxml2_read(doc.reader), false, ""};
    // Both branches must end in -1, unlike the cut document above, where the text call gives 0.
    EXPECT_EQ(r.rc, -1);
    EXPECT_FALSE(r.has_text);
}

TEST(XmlReader, ReadRetriesOnceAfterAFailureAndThenStops) {
    // A document cut inside an element: libxml2 fails the read at the cut,
    // delivers the rest of what it parsed once, and then fails for good.
    xml_doc doc("<a>text");
    ASSERT_EQ(cwu_libxml2_read(doc.reader), 1);
    EXPECT_EQ(doc.name(), "a");
    int rc = 1;
    int reads = 0;
    // The limit of 100 ends the loop if the reads never stop succeeding; rc would then still be 1
    // and both checks below would fail.
    while (rc == 1 && reads < 100) {
        rc = cwu_libxml2_read(doc.reader);
        reads++;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_LT(reads, 10);
}

TEST(XmlReader, SkipElementLeavesTheReaderOnItsEndTag) {
    // The inner a at depth 3 has an end tag of the same name, so a skip that matched names alone
    // would stop there. The depth of 1 checked below belongs to the outer a.
    xml_doc doc("<r><a><b><a>deep</a><c/></b>t</a><next/></r>");
    ASSERT_TRUE(doc.seek("a"));
    EXPECT_EQ(cwu_libxml2_skip_element(doc.reader), 1);
    EXPECT_EQ(doc.type(), CWU_XML_NODE_END_ELEMENT);
    EXPECT_EQ(doc.name(), "a");
    EXPECT_EQ(xmlTextReaderDepth(doc.reader), 1);
    ASSERT_EQ(xmlTextReaderRead(doc.reader), 1);
    EXPECT_EQ(doc.name(), "next");

    // An empty element and an end tag are already skipped.
    EXPECT_EQ(cwu_libxml2_skip_element(doc.reader), 1);
    EXPECT_EQ(doc.name(), "next");
    // next is an empty element without an end tag node, so this read lands on the end tag of r.
    ASSERT_EQ(xmlTextReaderRead(doc.reader), 1);
    ASSERT_EQ(doc.type(), CWU_XML_NODE_END_ELEMENT);
    EXPECT_EQ(cwu_libxml2_skip_element(doc.reader), 1);
    EXPECT_EQ(doc.name(), "r");
}

TEST(XmlReader, SkipElementInACutDocumentGivesTheReadResult) {
    xml_doc doc("<r><a><b>x</b>");
    ASSERT_TRUE(doc.seek("a"));
    // Accepts 0 as well as -1, since either may be what the failing read returned.
    EXPECT_LT(cwu_libxml2_skip_element(doc.reader), 1);
}

TEST(XmlReader, SkipWhitespaceAndCommentsStopsOnTheNextNode) {
    xml_doc doc("<r>\n  <!-- one -->\n  <!-- two -->\n  <x/>text</r>");
    ASSERT_TRUE(doc.seek("r"));
    // Lands on the whitespace after the start tag. From there the skip passes five nodes, three of
    // whitespace and two comments, before it stops on x.
    ASSERT_EQ(xmlTextReaderRead(doc.reader), 1);
    EXPECT_EQ(cwu_libxml2_skip_whitespace_and_comments(doc.reader), 1);
    EXPECT_EQ(doc.name(), "x");
    // Already on another node: nothing is read.
    EXPECT_EQ(cwu_libxml2_skip_whitespace_and_comments(doc.reader), 1);
    EXPECT_EQ(doc.name(), "x");

    // Whitespace outside the root element is not reported as a node, so the comment directly
    // follows r. Nothing comes after it, and the skip passes on the 0 of the last read.
    xml_doc tail("<r/>\n<!-- after -->\n");
    ASSERT_TRUE(tail.seek("r"));
    ASSERT_EQ(xmlTextReaderRead(tail.reader), 1);
    ASSERT_EQ(tail.type(), CWU_XML_NODE_COMMENT);
    EXPECT_EQ(cwu_libxml2_skip_whitespace_and_comments(tail.reader), 0);
}

TEST(XmlReaderSafety, ExternalEntitiesAndDtdsAreNotLoaded) {
    text_oracle::temp_dir dir;
    text_oracle::write_file(dir.file("secret.txt"), "SECRET-CONTENT");
    // Loading this DTD would show in two places: a would gain an attribute x, and &g; would put
    // text between 1 and 3.
    text_oracle::write_file(dir.file("ext.dtd"),
                            "<!ATTLIST a x CDATA \"from-dtd\">\n<!ENTITY g \"from-dtd\">\n");
    // An external DTD is not loaded: neither its attribute defaults nor its
    // entities reach the reader.
    std::string doc_text = "<?xml version=\"1.0\"?>\n"
                           "<!DOCTYPE r SYSTEM \"" +
                           dir.file("ext.dtd") +
                           "\">\n"
                           "<r><a>1&g;3</a></r>\n";
    std::string path = dir.file("doc.xml");
    text_oracle::write_file(path, doc_text);
    xmlTextReaderPtr reader = cwu_libxml2_open_file(path.c_str());
    ASSERT_NE(reader, nullptr);
    // Gathers the values of the nodes this loop visits, to be searched for DTD text afterwards.
    std::string all;
    bool saw_a = false;
    int rc;
    while ((rc = xmlTextReaderRead(reader)) == 1) {
        const xmlChar *v = xmlTextReaderConstValue(reader);
        if (v) all += reinterpret_cast<const char *>(v);
        if (xmlTextReaderNodeType(reader) == CWU_XML_NODE_ELEMENT &&
            xmlStrEqual(xmlTextReaderConstName(reader), BAD_CAST "a")) {
            saw_a = true;
            xmlChar *x = xmlTextReaderGetAttribute(reader, BAD_CAST "x");
            EXPECT_EQ(x, nullptr) << "the external DTD was loaded";
            xmlFree(x);
            char *text = nullptr;
            // Moves the reader to the end tag of a, so the loop goes on behind the element. The
            // unresolved &g; adds nothing, which leaves 13.
            EXPECT_EQ(cwu_libxml2_read_element_text(reader, &text), 1);
            EXPECT_STREQ(text, "13");
            free(text);
        }
    }
    xmlFreeTextReader(reader);
    // Without this the checks inside the loop could pass by never having run.
    EXPECT_TRUE(saw_a);
    EXPECT_EQ(all.find("from-dtd"), std::string::npos);

    // External entities declared in the document itself: the document is
    // refused before anything of it is read.
    std::string with_entities = "<?xml version=\"1.0\"?>\n"
                                "<!DOCTYPE r SYSTEM \"" +
                                dir.file("ext.dtd") +
                                "\" [\n"
                                "  <!ENTITY f SYSTEM \"file://" +
                                dir.file("secret.txt") +
                                "\">\n"
                                "  <!ENTITY n SYSTEM \"http://127.0.0.1:9/x.txt\">\n"
                                "]>\n"
                                "<r><a>1&f;2&n;3</a></r>\n";
    text_oracle::write_file(path, with_entities);
    EXPECT_EQ(cwu_libxml2_open_file(path.c_str()), nullptr);
}

TEST(XmlReaderSafety, NestedEntityExpansionIsRefused) {
    std::string doc = "<!DOCTYPE r [\n<!ENTITY l0 \"lollollollollollollollollollol\">\n";
    // Each level refers ten times to the one below, so a single &l9; stands for 10^9 copies of l0.
    // The limit on total below is far under that.
    for (int i = 1; i <= 9; i++) {
        doc += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; j++)
            doc += "&l" + std::to_string(i - 1) + ";";
        doc += "\">\n";
    }
    doc += "]>\n<r x=\"&l9;\"><a>&l9;</a></r>";
    xml_doc d(doc);
    EXPECT_EQ(d.reader, nullptr) << "the document declares entities";
    size_t total = 0;
    int rc;
    int reads = 0;
    // The check above does not end the test, so for a refused document this read is made with a
    // null reader and has to return something other than 1.
    while ((rc = cwu_libxml2_read(d.reader)) == 1 && reads++ < 1000) {
        xmlChar *x = xmlTextReaderGetAttribute(d.reader, BAD_CAST "x");
        total += x ? strlen(reinterpret_cast<char *>(x)) : 0;
        xmlFree(x);
        const xmlChar *v = xmlTextReaderConstValue(d.reader);
        total += v ? strlen(reinterpret_cast<const char *>(v)) : 0;
    }
    EXPECT_LT(total, 1000000u);
}
