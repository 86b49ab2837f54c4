// Documents still being written, or cut by a crash, opened with the growing
// openers: every child of the root whose end is in the bytes is read in
// full, and the read after the last of them ends the document.
#include "cwutil_libxml2.h"
#include "text_oracle.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A document and, per child of its root, the offset just after its end.
struct doc_with_ends {
    std::string text;
    std::vector<size_t> ends;
    size_t root_open = 0; // just after the root's start tag
    size_t root_end = 0;  // just after the root's end tag
};

// Children of every kind that can end in a way a byte scan would misjudge:
// '>' and quotes inside attribute values, tags inside comments, CDATA and
// processing instructions, empty elements, nested and prefixed elements,
// blanks in end tags, CR LF line ends.
doc_with_ends make_doc(int children) {
    doc_with_ends d;
    d.text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- </r> -->\n<r version=\"2.0\">";
    d.root_open = d.text.size();
    for (int i = 0; i < children; i++) {
        std::string n = std::to_string(i);
        switch (i % 5) {
        case 0:
            d.text += "\n<e n=\"" + n + "\" a=\"x>y/>\"/>";
            break;
        case 1:
            d.text += "\n<s n=\"" + n + "\">\n\t<v><d><f name=\"in&amp;put\" channel=\"" + n +
                      "\"/></d></v>\n\t<t>" + n + "</t>\n</s>";
            break;
        case 2:
            d.text += "\r\n<s n=\"" + n + "\"><!-- </s> --><t><![CDATA[</s></r>]]>" + n +
                      "</t></s>";
            break;
        case 3:
            d.text += "\n<s n=\"" + n + "\" ><t>" + n + "</t></s >";
            break;
        default:
            d.text += "\n<p:s xmlns:p='urn:x' n=\"" + n + "\" q='a\"b>c/>'><?pi <x> ?>"
                      "<!-- <s> <e/> --><t>" + n + " &gt; &amp; ]]</t></p:s>";
            break;
        }
        d.ends.push_back(d.text.size());
    }
    d.text += "\n</r>";
    d.root_end = d.text.size();
    d.text += "\n";
    return d;
}

struct read_result {
    int children = 0; // children of the root whose end was read, in order
    bool in_order = true;
    int rc = 1;       // the read that ended the loop
};

// Reads the whole document, counting the children of the root whose end
// was reached; each must carry the next number.
read_result read_all(xmlTextReaderPtr reader) {
    read_result r;
    if (!reader) {
        r.rc = -2;
        return r;
    }
    while ((r.rc = cwu_libxml2_read(reader)) == 1) {
        if (xmlTextReaderDepth(reader) != 1) continue;
        int type = xmlTextReaderNodeType(reader);
        bool ends = type == CWU_XML_NODE_END_ELEMENT ||
                    (type == CWU_XML_NODE_ELEMENT && xmlTextReaderIsEmptyElement(reader) == 1);
        if (type == CWU_XML_NODE_ELEMENT) {
            xmlChar *n = xmlTextReaderGetAttribute(reader, BAD_CAST "n");
            if (!n || std::to_string(r.children) != reinterpret_cast<const char *>(n))
                r.in_order = false;
            xmlFree(n);
        }
        if (ends) r.children++;
    }
    xmlFreeTextReader(reader);
    return r;
}

int complete_before(const doc_with_ends &d, size_t cut) {
    int n = 0;
    for (size_t e : d.ends)
        if (e <= cut) n++;
    return n;
}

} // namespace

TEST(XmlGrowingDocument, EveryCutReadsEveryChildWhoseEndIsInTheBytes) {
    doc_with_ends d = make_doc(12);
    for (size_t cut = 0; cut <= d.text.size(); cut++) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + ": ..." +
                     d.text.substr(cut > 30 ? cut - 30 : 0, cut > 30 ? 30 : cut));
        read_result r = read_all(cwu_libxml2_open_growing_memory(d.text.data(), cut, "cut.xml"));
        if (cut < d.root_open) {
            // Before the root's start tag is complete the document reads as
            // it stands: no element, and no made-up end.
            EXPECT_EQ(r.children, 0);
            EXPECT_LT(r.rc, 1);
            continue;
        }
        EXPECT_EQ(r.children, complete_before(d, cut));
        EXPECT_TRUE(r.in_order);
        EXPECT_EQ(r.rc, 0) << "the document ends after its last complete child";
    }
}

TEST(XmlGrowingDocument, LargeDocumentsCutAtChildEndsInsideChildrenAndInsideTags) {
    // Over 200 KB: the cuts fall on both sides of the pieces the document is
    // read and parsed in.
    doc_with_ends d = make_doc(5000);
    ASSERT_GT(d.text.size(), 200000u);
    ASSERT_TRUE(text_oracle::have_tool("xmllint"));
    text_oracle::temp_dir dir;
    std::string whole = dir.file("whole.xml");
    text_oracle::write_file(whole, d.text);
    EXPECT_EQ(text_oracle::run("xmllint --noout --nonet '" + whole + "' 2>&1 && echo ok"), "ok\n");

    std::vector<size_t> cuts;
    for (size_t i = 1000; i < 1040; i++)
        cuts.push_back(d.ends[i]); // right after a child's end, 40 in a row
    for (size_t i : {7u, 600u, 1201u, 3100u, 4994u}) {
        cuts.push_back(d.ends[i] - 3);                      // inside the end tag
        cuts.push_back(d.ends[i] + 5);                      // inside the next start tag
        cuts.push_back((d.ends[i] + d.ends[i + 1]) / 2);    // in the middle of the next child
        cuts.push_back(d.text.find("a=\"x>", d.ends[i]) + 4); // inside an attribute value
    }
    cuts.push_back(d.root_end - 1);
    cuts.push_back(d.ends.back());
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        int want = complete_before(d, cut);
        read_result mem = read_all(cwu_libxml2_open_growing_memory(d.text.data(), cut, "cut.xml"));
        EXPECT_EQ(mem.children, want);
        EXPECT_EQ(mem.rc, 0);
        std::string path = dir.file("cut.xml");
        text_oracle::write_file(path, d.text.substr(0, cut));
        read_result file = read_all(cwu_libxml2_open_growing_file(path.c_str()));
        EXPECT_EQ(file.children, want);
        EXPECT_TRUE(file.in_order);
        EXPECT_EQ(file.rc, 0);
    }

    // Whole, and whole followed by something that is no XML: every child,
    // and nothing after the root's end is read.
    for (const std::string &tail : {std::string(), std::string("<garbage")}) {
        std::string path = dir.file("tail.xml");
        text_oracle::write_file(path, d.text + tail);
        read_result r = read_all(cwu_libxml2_open_growing_file(path.c_str()));
        EXPECT_EQ(r.children, 5000);
        EXPECT_EQ(r.rc, 0);
    }
    // The plain opener reads a whole document the same.
    read_result plain = read_all(cwu_libxml2_open_file(whole.c_str()));
    EXPECT_EQ(plain.children, 5000);
    EXPECT_EQ(plain.rc, 0);
}

TEST(XmlGrowingDocument, BrokenDocumentReadsUpToItsLastCompleteChild) {
    doc_with_ends d = make_doc(300);
    // A mismatched end tag in the middle of child 151.
    size_t at = d.text.find("</t>", d.ends[150]);
    std::string broken = d.text.substr(0, at) + "</x>" + d.text.substr(at + 4);
    read_result r = read_all(cwu_libxml2_open_growing_memory(broken.data(), broken.size(), "b.xml"));
    EXPECT_EQ(r.children, 151);
    EXPECT_EQ(r.rc, 0);
    // The plain opener reports the fault.
    r = read_all(cwu_libxml2_open_memory(broken.data(), broken.size(), "b.xml"));
    EXPECT_EQ(r.rc, -1);
}

TEST(XmlReaderOpen, FilesThatAreNotRegularAreRefusedWithoutWaiting) {
    text_oracle::temp_dir dir;
    std::string fifo = dir.file("pipe.xml");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe nobody writes to would wait forever.
    EXPECT_EQ(cwu_libxml2_open_file(fifo.c_str()), nullptr);
    EXPECT_EQ(cwu_libxml2_open_growing_file(fifo.c_str()), nullptr);
    EXPECT_EQ(cwu_libxml2_open_file(dir.path.c_str()), nullptr);
    EXPECT_EQ(cwu_libxml2_open_file(dir.file("missing.xml").c_str()), nullptr);
}

TEST(XmlReaderOpen, MoreThanSixteenMebibytesBeforeTheRootIsRefused) {
    // Everything before the root is held until the root starts.
    std::string comment = "<!-- " + std::string(1000, 'c') + " -->\n";
    std::string small, large;
    for (int i = 0; i < 1000; i++)
        small += comment;
    for (int i = 0; i < 17000; i++)
        large += comment;
    small += "<r><c n=\"0\"/></r>";
    large += "<r><c n=\"0\"/></r>";
    read_result r = read_all(cwu_libxml2_open_memory(small.data(), small.size(), "small.xml"));
    EXPECT_EQ(r.children, 1);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(cwu_libxml2_open_memory(large.data(), large.size(), "large.xml"), nullptr);
    EXPECT_EQ(cwu_libxml2_open_growing_memory(large.data(), large.size(), "large.xml"), nullptr);
}

TEST(XmlGrowingDocument, MarkupEndingBeforeItsKindIsKnown) {
    // The document ends, or goes wrong, a few bytes into a markup.
    for (const char *tail : {"<", "<!", "<!-", "<![CD", "<!x", "<!xyz", "<![CDAT", "<!xyzzyxyzzy>", "</c>"}) {
        SCOPED_TRACE(tail);
        std::string doc = std::string("<r><c n=\"0\"/>") + tail;
        read_result r = read_all(cwu_libxml2_open_growing_memory(doc.data(), doc.size(), "t.xml"));
        EXPECT_EQ(r.children, 1);
        EXPECT_EQ(r.rc, 0);
    }
}

TEST(XmlGrowingDocument, NestingDeeperThanTheParserAllowsEndsTheDocument) {
    // The parser refuses such nesting anyway; the document ends before it.
    std::string deep;
    for (int i = 0; i < 600; i++)
        deep += "<d>";
    for (int i = 0; i < 600; i++)
        deep += "</d>";
    std::string doc = "<r><c n=\"0\"/><c n=\"1\">" + deep + "</c><c n=\"2\"/></r>";
    read_result r = read_all(cwu_libxml2_open_growing_memory(doc.data(), doc.size(), "deep.xml"));
    EXPECT_EQ(r.children, 1);
    EXPECT_EQ(r.rc, 0);
    r = read_all(cwu_libxml2_open_memory(doc.data(), doc.size(), "deep.xml"));
    EXPECT_EQ(r.rc, -1);
}
