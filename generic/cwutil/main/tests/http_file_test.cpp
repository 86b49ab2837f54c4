// Files, folder listings and the WebDAV subset served from a folder, checked
// with curl and xmllint; the mapping of request paths into the folder.
#include "cwutil_http_file.h"
#include "cwutil_holders.h"
#include "cwutil_url.h"
#include "http_client.h"
#include "kv_temp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace http_test;

namespace {

// Wraps the text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: a'b becomes 'a'\''b'.
std::string shell_quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Replaces the content of an existing file. The stream closes on return, so the server can read
// the whole content afterwards.
void write_file(const std::string &path, const std::string &content) {
    std::ofstream f(path, std::ios::binary);
    f << content;
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Looks at the entry itself: a link counts as existing even when its target is gone.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The served folder, one beside it that must stay out of reach, and a
// server that answers every request from the served folder.
class HttpFile : public testing::Test {
  protected:
    // Builds base/root and base/outside, then starts the server thread. The folder for the handler
    // is set before the thread starts, so no request can see it empty.
    void SetUp() override {
        std::string tmpl = kv_temp_template("http_file_");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
        root_ = base_ + "/root";
        outside_ = base_ + "/outside";
        ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(outside_.c_str(), 0755), 0);
        write_file(outside_ + "/secret", "secret");
        ASSERT_EQ(cwu_http_listen(0, &fd_), 0);
        sockaddr_in sin;
        socklen_t len = sizeof(sin);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sin), &len);
        port_ = ntohs(sin.sin_port);
        root_for_handler() = root_;
        thread_ = std::thread([this] {
            // Connections are served one after another; the result of a single accept is ignored,
            // and the loop ends when the flag is seen after a call returns.
            while (!stopping_)
                (void)cwu_http_accept(fd_, [](cwu_http_request *r, void *) {
                    return cwu_http_respond_root(r, root_for_handler().c_str());
                });
        });
    }
    // The order matters: the flag comes first so that the loop ends, shutdown wakes an accept that
    // is blocked, and the descriptor is closed only after the join, because its number could
    // otherwise be reused while the thread still accepts on it.
    void TearDown() override {
        stopping_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
        run("chmod -R u+w " + shell_quote(base_) + "; rm -rf " + shell_quote(base_));
    }
    // The handler lambda captures nothing so that it converts to a plain function pointer; it
    // finds the folder here.
    static std::string &root_for_handler() {
        static std::string root;
        return root;
    }
    std::string url(const std::string &encoded_path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + encoded_path;
    }
    // curl's output (and its errors) for the arguments and the path.
    std::string curl(const std::string &args, const std::string &encoded_path) const {
        // Errors are merged into the output, so a failed transfer shows in the compared text.
        return run("curl -sS --max-time 60 " + args + " " + shell_quote(url(encoded_path)) +
                   " 2>&1");
    }
    std::string status_of(const std::string &args, const std::string &encoded_path) const {
        return curl("-o /dev/null -w '%{http_code}' " + args, encoded_path);
    }
    // The body of a PROPFIND, saved to a file, with the request body given.
    std::string propfind(const std::string &encoded_path, const std::string &depth,
                         const std::string &body, std::string *code = nullptr) {
        // Saved beside the served folder, not in it, so it does not turn up in a listing.
        // xmllint_errors, xpath and hrefs work on this file, so they speak of the last answer
        // saved.
        std::string out = base_ + "/answer.xml";
        std::string args = "-X PROPFIND -o " + shell_quote(out) + " -w '%{http_code}'";
        // An empty depth leaves the header out, which differs from sending an empty one.
        if (!depth.empty()) args += " -H 'Depth: " + depth + "'";
        args += " -H 'Content-Type: application/xml' --data-binary " + shell_quote(body);
        std::string c = curl(args, encoded_path);
        if (code) *code = c;
        return read_file(out);
    }
    // xmllint's verdict on the last PROPFIND answer ("" when well formed).
    std::string xmllint_errors() {
        return run("xmllint --noout " + shell_quote(base_ + "/answer.xml") + " 2>&1");
    }
    // Evaluates the expression on the saved answer. The callers match by local-name(), so the
    // namespace prefix the server chose does not matter, and the trailing line breaks are cut so
    // that a count compares equal to plain digits.
    std::string xpath(const std::string &expr) {
        std::string out = run("xmllint --xpath " + shell_quote(expr) + " " +
                              shell_quote(base_ + "/answer.xml") + " 2>&1");
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // The decoded paths of the hrefs of the last PROPFIND answer.
    std::set<std::string> hrefs() {
        std::set<std::string> out;
        std::string all = xpath("//*[local-name()='href']/text()");
        size_t p = 0;
        std::string prefix = url("");
        while (p < all.size()) {
            size_t e = all.find('\n', p);
            if (e == std::string::npos) e = all.size();
            std::string h = all.substr(p, e - p);
            p = e + 1;
            if (h.empty()) continue;
            // Each href has to be an absolute URL of this server. Its rest is decoded, so
            // /a%20b.txt is returned as /a b.txt; anything else is reported and passed over.
            if (h.rfind(prefix, 0) != 0) {
                ADD_FAILURE() << "not an href of this server: " << h;
                continue;
            }
            cwu_unique_text d(cwu_url_decode(h.substr(prefix.size()).c_str()));
            out.insert(d.get());
        }
        return out;
    }

    std::string base_, root_, outside_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Each name strains some escaping: spaces, # and % in URLs, <, & and > in XML and HTML, both quote
// characters in attributes and in the shell, and UTF-8 sequences of two and three bytes.
const char *const ODD_NAMES[] = {"a b.txt",    "h#sh",     "pc%t 100%",
                                 "lt<amp&gt>", "qu\"o'te", "\xc3\xbcn\xc3\xaf\xe2\x82\xac"};

const char ALLPROP[] = "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:allprop/>"
                       "</D:propfind>";

TEST_F(HttpFile, MapsRequestPathsIntoTheRootAndRefusesTheOthers) {
    ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0755), 0);
    // Three links: out leaves the root, in stays inside it, and sub/s climbs two levels from sub,
    // past the root, to the file outside.
    ASSERT_EQ(symlink(outside_.c_str(), (root_ + "/out").c_str()), 0);
    ASSERT_EQ(symlink("sub", (root_ + "/in").c_str()), 0);
    ASSERT_EQ(symlink("../../outside/secret", (root_ + "/sub/s").c_str()), 0);
    // Two refusals are told apart: -1030 for a target that is malformed or holds .. or control
    // characters, even encoded, and -1035 for one that resolves outside the root. A path need not
    // exist, yet /out/missing is refused because the link before the missing name already leads
    // out.
    struct Case {
        const char *target;
        int rc;
        const char *mapped; // below the root
    } cases[] = {
        {"/", 0, "/"},
        {"/a%20b.txt?x=1", 0, "/a b.txt"},
        {"/sub/new/deeper", 0, "/sub/new/deeper"},
        {"/in/x", 0, "/in/x"},
        {"/%C3%BC%23", 0, "/\xc3\xbc#"},
        {"/..", -1030, nullptr},
        {"/sub/../../outside/secret", -1030, nullptr},
        {"/sub/%2e%2E/x", -1030, nullptr},
        {"/a%00b", -1030, nullptr},
        {"/a%0d%0aX", -1030, nullptr},
        {"/a%7Fb", -1030, nullptr},
        {"/a\tb", -1030, nullptr},
        {"sub", -1030, nullptr},
        {"", -1030, nullptr},
        {"/out/secret", -1035, nullptr},
        {"/out/missing", -1035, nullptr},
        {"/sub/s", -1035, nullptr},
    };
    for (const Case &c : cases) {
        char *raw = nullptr;
        EXPECT_EQ(cwu_http_map_path(root_.c_str(), c.target, &raw), c.rc) << c.target;
        cwu_unique_text out(raw);
        if (c.mapped) {
            // The mapped path keeps the name of an inner link: /in/x stays /in/x and is not
            // rewritten to /sub/x.
            EXPECT_EQ(out ? std::string(out.get()) : "(null)", root_ + c.mapped) << c.target;
        } else {
            EXPECT_EQ(out, nullptr) << c.target;
        }
    }
    char *out = nullptr;
    EXPECT_EQ(cwu_http_map_path((base_ + "/none").c_str(), "/", &out), -1035);
    // Over HTTP: out of the root is 403, malformed is 400.
    EXPECT_EQ(status_of("", "/out/secret"), "403");
    // Without --path-as-is curl would resolve the .. itself and the server would not see it.
    EXPECT_EQ(status_of("--path-as-is", "/sub/../../outside/secret"), "400");
    EXPECT_EQ(status_of("", "/a%00b"), "400");
}

TEST_F(HttpFile, ServesFilesWithHeadAndConditionalGet) {
    std::string content(10000, 'x');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    write_file(root_ + "/f.bin", content);
    EXPECT_EQ(curl("", "/f.bin"), content);
    std::string head = curl("-I", "/f.bin");
    EXPECT_NE(head.find("HTTP/1.1 200 OK"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Length: 10000"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: application/binary"), std::string::npos) << head;
    EXPECT_NE(head.find("Last-Modified: "), std::string::npos) << head;
    // A time with milliseconds: the date the client echoes back has none.
    struct timespec times[2] = {{1000000000, 600000000}, {1000000000, 600000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root_ + "/f.bin").c_str(), times, 0), 0);
    // The file is 0.6 s newer than the date sent, and the answer is still 304: the comparison is
    // made in whole seconds, 1000000000 on both sides. With the fraction counted, a client echoing
    // Last-Modified would get the file again each time. A date one second earlier gives 200.
    EXPECT_EQ(status_of("-z 'Sun, 09 Sep 2001 01:46:40 GMT'", "/f.bin"), "304");
    std::string not_modified = curl("-i -z 'Sun, 09 Sep 2001 01:46:40 GMT'", "/f.bin");
    EXPECT_NE(not_modified.find("Content-Length: 0\r\n"), std::string::npos) << not_modified;
    EXPECT_EQ(body_of(not_modified), "");
    EXPECT_EQ(status_of("-z 'Sun, 09 Sep 2001 01:46:39 GMT'", "/f.bin"), "200");
    EXPECT_EQ(status_of("", "/missing"), "404");
    // Neither a file nor a folder.
    ASSERT_EQ(mkfifo((root_ + "/fifo").c_str(), 0644), 0);
    // An ordinary open of a pipe for reading waits for a writer and would block the single server
    // thread, so the answer must come without one.
    EXPECT_EQ(status_of("", "/fifo"), "404");
    // A folder without the final "/" is redirected there.
    ASSERT_EQ(mkdir((root_ + "/d d").c_str(), 0755), 0);
    std::string moved = curl("-i", "/d%20d");
    EXPECT_NE(moved.find("HTTP/1.1 301"), std::string::npos) << moved;
    // The target is absolute and keeps the encoding, with the space still as %20.
    EXPECT_NE(moved.find("Location: " + url("/d%20d/") + "\r\n"), std::string::npos) << moved;
}

TEST_F(HttpFile, FileResponderSendsTheFileAndNothingElse) {
    write_file(root_ + "/f", "abc");
    // Called directly on a file and on the other kinds of path.
    AcceptServer server([&](cwu_http_request *r) {
        // The request path is appended as it stands, without any mapping, so / names the folder
        // itself and gets the 500 of a path that is not a regular file.
        std::string path = root_ + r->path;
        return cwu_http_respond_file(r, "text/plain", path.c_str());
    });
    std::string answer = exchange(server.port(), "GET /f HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(header_of(answer, "Content-Type"), "text/plain");
    EXPECT_EQ(body_of(answer), "abc");
    EXPECT_EQ(status_line(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n")),
              "HTTP/1.1 500 Bad File Access (Bad Length)");
    EXPECT_EQ(status_line(exchange(server.port(), "GET /none HTTP/1.1\r\n\r\n")),
              "HTTP/1.1 404 Not Found");
    std::string head = exchange(server.port(), "HEAD /f HTTP/1.1\r\n\r\n");
    EXPECT_EQ(header_of(head, "Content-Length"), "3");
    EXPECT_EQ(body_of(head), "");
}

// A file that grows or shrinks while it is sent: the body never holds more
// than the Content-Length, and a short one ends with the connection.
TEST_F(HttpFile, FileChangingDuringTheSendKeepsTheAnnouncedLength) {
    // Far more than the socket buffers usually hold, so the server is still sending when the file
    // is changed after the first 1024 bytes.
    const size_t size = 32u << 20;
    for (bool grow : {true, false}) {
        std::string path = root_ + "/big";
        // The second round cuts the file of the first before rewriting it; in the first round
        // there is none, and ENOENT is accepted.
        ASSERT_EQ(truncate(path.c_str(), 0) == 0 || errno == ENOENT, true);
        write_file(path, std::string(size, 'b'));
        int fd = connect_to(port_);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_text(fd, "GET /big HTTP/1.1\r\nHost: h\r\n\r\n"));
        // The first bytes arrived: the server is inside the send.
        char first[1024];
        // MSG_WAITALL asks for the full 1024 bytes, because all of first is put in front of the
        // rest below.
        ASSERT_GT(recv(fd, first, sizeof(first), MSG_WAITALL), 0);
        if (grow) {
            std::ofstream f(path, std::ios::binary | std::ios::app);
            f << std::string(size, 'g');
        } else {
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size / 2)), 0);
        }
        std::string answer = std::string(first, sizeof(first)) + read_all(fd, 60000);
        close(fd);
        EXPECT_EQ(header_of(answer, "Content-Length"), std::to_string(size));
        std::string body = body_of(answer);
        if (grow) {
            EXPECT_EQ(body.size(), size);
            // The appended bytes are all g and the original ones all b, so a single g in the body
            // would mean that data added during the send went out.
            EXPECT_EQ(body.find('g'), std::string::npos);
        } else {
            EXPECT_LT(body.size(), size);
        }
    }
}

TEST_F(HttpFile, OddNamesGiveWellFormedListingsAndUsableHrefs) {
    std::set<std::string> expected = {"/"};
    for (const char *name : ODD_NAMES) {
        write_file(root_ + "/" + name, std::string("content of ") + name);
        expected.insert(std::string("/") + name);
    }
    // In a folder without subfolders the three depths must list the same entries; the empty one
    // sends no header.
    for (const char *depth : {"1", "infinity", ""}) {
        std::string code;
        std::string xml = propfind("/", depth, ALLPROP, &code);
        EXPECT_EQ(code, "207") << depth;
        EXPECT_EQ(xmllint_errors(), "") << xml;
        EXPECT_EQ(hrefs(), expected) << xml;
    }
    // Each href fetches its file.
    for (const char *name : ODD_NAMES) {
        cwu_unique_text enc(cwu_url_encode(name, nullptr));
        EXPECT_EQ(curl("", std::string("/") + enc.get()), std::string("content of ") + name)
            << name;
    }
    // The listing holds every name escaped, and links that fetch the files.
    std::string html = curl("", "/");
    // The name lt<amp&gt> is the hard one: it has to appear as text with entities and in the link
    // with percent codes, lt%3Camp%26gt%3E.
    EXPECT_EQ(html.find("<amp"), std::string::npos) << html;
    EXPECT_NE(html.find("lt&lt;amp&amp;gt&gt;"), std::string::npos) << html;
    EXPECT_NE(html.find("href=\"lt%3Camp%26gt%3E\""), std::string::npos) << html;
    EXPECT_NE(html.find("<html><body>\n<h3>/</h3>\n"), std::string::npos) << html;
    write_file(base_ + "/answer.xml", html);
    EXPECT_EQ(run("xmllint --noout --html " + shell_quote(base_ + "/answer.xml") + " 2>&1"), "");
}

TEST_F(HttpFile, PropfindWalksTheDepthAskedAndNeverEntersSymlinks) {
    ASSERT_EQ(mkdir((root_ + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/a/b").c_str(), 0755), 0);
    write_file(root_ + "/f1", "1");
    write_file(root_ + "/a/f2", "22");
    write_file(root_ + "/a/b/f3", "333");
    // A link back to the root would make an endless tree if it were entered.
    ASSERT_EQ(symlink("..", (root_ + "/a/up").c_str()), 0);
    // A missing Depth counts as infinity. /a/up is listed as an entry of its own, but nothing
    // below it is, which keeps the walk finite.
    struct Case {
        const char *depth;
        std::set<std::string> hrefs;
    } cases[] = {
        {"0", {"/"}},
        {"1", {"/", "/a", "/f1"}},
        {"infinity", {"/", "/a", "/f1", "/a/b", "/a/f2", "/a/up", "/a/b/f3"}},
        {"", {"/", "/a", "/f1", "/a/b", "/a/f2", "/a/up", "/a/b/f3"}},
    };
    for (const Case &c : cases) {
        std::string code;
        std::string xml = propfind("/", c.depth, ALLPROP, &code);
        EXPECT_EQ(code, "207");
        EXPECT_EQ(xmllint_errors(), "") << xml;
        EXPECT_EQ(hrefs(), c.hrefs) << c.depth << "\n" << xml;
    }
    // The link is reported as the folder it points to.
    propfind("/a/up", "0", ALLPROP);
    EXPECT_EQ(xpath("count(//*[local-name()='collection'])"), "1");
    // Properties of a file.
    propfind("/a/f2", "0", ALLPROP);
    EXPECT_EQ(xpath("string(//*[local-name()='getcontentlength'])"), "2");
    EXPECT_EQ(xpath("count(//*[local-name()='collection'])"), "0");
    EXPECT_NE(xpath("string(//*[local-name()='getlastmodified'])").find(" GMT"), std::string::npos);
}

TEST_F(HttpFile, PropfindBodiesChooseTheProperties) {
    write_file(root_ + "/f", "abc");
    // An empty body and one without a recognised prop element both mean all properties, a prop
    // list narrows the answer to what it names, and allprop together with prop is refused. The
    // last row is a text whose prop has no < in front.
    struct Case {
        const char *body;
        const char *code;
        int resourcetype, contentlength, lastmodified; // counts of the elements
    } cases[] = {
        {ALLPROP, "207", 1, 1, 1},
        {"", "207", 1, 1, 1},
        {"<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getcontentlength/></D:prop></D:propfind>", "207",
         0, 1, 0},
        {"<propfind xmlns=\"DAV:\"><prop><resourcetype/><getlastmodified/></prop></propfind>",
         "207", 1, 0, 1},
        {"<D:propfind xmlns:D=\"DAV:\"><D:propname/></D:propfind>", "207", 1, 1, 1},
        {"<D:propfind xmlns:D=\"DAV:\"><D:allprop/><D:prop><D:getetag/></D:prop></D:propfind>",
         "400", 0, 0, 0},
        // "prop" at the very start is no element name.
        {"prop>", "207", 1, 1, 1},
    };
    for (const Case &c : cases) {
        std::string code;
        std::string xml = propfind("/f", "0", c.body, &code);
        EXPECT_EQ(code, c.code) << c.body;
        // Counts are checked for multistatus answers alone; the zeros of the 400 row are fillers.
        if (std::string(c.code) != "207") continue;
        EXPECT_EQ(xmllint_errors(), "") << xml;
        EXPECT_EQ(xpath("count(//*[local-name()='resourcetype'])"), std::to_string(c.resourcetype))
            << c.body;
        EXPECT_EQ(xpath("count(//*[local-name()='getcontentlength'])"),
                  std::to_string(c.contentlength))
            << c.body;
        EXPECT_EQ(xpath("count(//*[local-name()='getlastmodified'])"),
                  std::to_string(c.lastmodified))
            << c.body;
    }
    std::string code;
    propfind("/missing", "0", ALLPROP, &code);
    EXPECT_EQ(code, "404");
    // With a length too large, without a host, with a body cut short.
    EXPECT_EQ(status_line(exchange(port_, "PROPFIND /f HTTP/1.1\r\nHost: h\r\n"
                                          "Content-Length: 65537\r\n\r\n")),
              "HTTP/1.1 413 bad request data length (too large)");
    // A PROPFIND needs the Host header, unlike the DELETE requests that other tests send without
    // one.
    EXPECT_EQ(status_line(exchange(port_, "PROPFIND /f HTTP/1.1\r\nContent-Length: 0\r\n\r\n")),
              "HTTP/1.1 400 unspecified host in the request header");
    int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    // Three of 100 announced bytes are sent. Closing the writing side alone tells the server that
    // no more will come and keeps the reading side open for its answer.
    send_text(fd, "PROPFIND /f HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n<D:");
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(status_line(read_all(fd)), "HTTP/1.1 417 missing data in the request");
    close(fd);
}

// The requests the common WebDAV clients send to list a folder, as they
// sent them to this server: rclone 1.60 asks with no body at all (neither
// Content-Length nor Transfer-Encoding), cadaver 0.24 (neon) with a prop list.
const char CADAVER_PROPS[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<propfind xmlns=\"DAV:\"><prop>\n"
    "<getcontentlength xmlns=\"DAV:\"/>\n<getlastmodified xmlns=\"DAV:\"/>\n"
    "<executable xmlns=\"http://apache.org/dav/props/\"/>\n<resourcetype xmlns=\"DAV:\"/>\n"
    "<checked-in xmlns=\"DAV:\"/>\n<checked-out xmlns=\"DAV:\"/>\n</prop></propfind>\n";

// The head ends with the empty line and nothing follows; there is no length to tell the server so,
// and it must not wait for a body.
std::string rclone_propfind(const std::string &path, const std::string &host) {
    return "PROPFIND " + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nUser-Agent: rclone/\r\nDepth: 1\r\nReferer: http://" + host +
           "/\r\nAccept-Encoding: gzip\r\n\r\n";
}

std::string cadaver_propfind(const std::string &path, const std::string &host,
                             const char *depth) {
    return "PROPFIND " + path +
           " HTTP/1.1\r\nUser-Agent: cadaver/0.24 neon/0.32.5\r\nConnection: TE\r\n"
           "TE: trailers\r\nHost: " +
           host + "\r\nDepth: " + depth + "\r\nContent-Length: " +
           std::to_string(strlen(CADAVER_PROPS)) +
           "\r\nContent-Type: application/xml\r\n\r\n" + CADAVER_PROPS;
}

TEST_F(HttpFile, WebdavClientsListTheFolder) {
    write_file(root_ + "/a.txt", "hello\n");
    ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0755), 0);
    write_file(root_ + "/sub/b c.bin", "xyz");
    // The Host sent is the one in url(), because hrefs() accepts only entries that start with that
    // prefix.
    std::string host = "127.0.0.1:" + std::to_string(port_);
    // The entry for the folder itself repeats the path as asked, so /sub/ keeps its final slash
    // while a listed subfolder has none.
    struct Case {
        const char *client;
        std::string request;
        std::set<std::string> hrefs;
    } cases[] = {
        {"rclone", rclone_propfind("/", host), {"/", "/a.txt", "/sub"}},
        {"rclone", rclone_propfind("/sub/", host), {"/sub/", "/sub/b c.bin"}},
        {"cadaver", cadaver_propfind("/", host, "0"), {"/"}},
        {"cadaver", cadaver_propfind("/", host, "1"), {"/", "/a.txt", "/sub"}},
        {"cadaver", cadaver_propfind("/sub/", host, "1"), {"/sub/", "/sub/b c.bin"}},
    };
    for (const Case &c : cases) {
        std::string answer = exchange(port_, c.request);
        EXPECT_EQ(status_line(answer), "HTTP/1.1 207 Multi-Status") << c.client << " " << answer;
        write_file(base_ + "/answer.xml", body_of(answer));
        EXPECT_EQ(xmllint_errors(), "") << answer;
        EXPECT_EQ(hrefs(), c.hrefs) << c.client << " " << answer;
        // Each lister reads the kind and the size of every entry.
        std::string n = std::to_string(c.hrefs.size());
        // Counted against the number of entries: a folder needs a getcontentlength too, not just
        // the files.
        EXPECT_EQ(xpath("count(//*[local-name()='resourcetype'])"), n) << c.client;
        EXPECT_EQ(xpath("count(//*[local-name()='getcontentlength'])"), n) << c.client;
    }
    // No body at all is all properties, as an empty one is.
    std::string answer =
        exchange(port_, "PROPFIND /a.txt HTTP/1.1\r\nHost: h\r\nDepth: 0\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 207 Multi-Status") << answer;
    write_file(base_ + "/answer.xml", body_of(answer));
    EXPECT_EQ(xpath("string(//*[local-name()='getcontentlength'])"), "6");
    EXPECT_EQ(xpath("count(//*[local-name()='resourcetype'])"), "1");
    EXPECT_NE(xpath("string(//*[local-name()='getlastmodified'])").find(" GMT"), std::string::npos);

    // The clients themselves, where they are installed (CI installs both).
    std::string q_url = shell_quote(url("/"));
    // The shell prints the path of an installed program and nothing for a missing one, so an empty
    // string means to skip this part.
    if (!run("command -v rclone").empty()) {
        std::string conf = base_ + "/rclone.conf";
        write_file(conf, "");
        // Sorting makes the recursive listing independent of the order in which rclone prints it,
        // and single tries let a failure show at once.
        std::string listed = run("rclone lsf -R --config " + shell_quote(conf) +
                                 " --low-level-retries 1 --retries 1 --webdav-url " + q_url +
                                 " :webdav: 2>&1 | sort");
        EXPECT_EQ(listed, "a.txt\nsub/\nsub/b c.bin\n");
    } else {
        std::cout << "rclone is not installed: only its recorded request was sent\n";
    }
    if (!run("command -v cadaver").empty()) {
        std::string got = base_ + "/got.txt";
        std::string script = base_ + "/cadaver.in";
        write_file(script, "ls\ncd sub\nls\ncd ..\nget a.txt " + got + "\nquit\n");
        // HOME points into the temporary folder so that no personal cadaver settings are read, and
        // timeout ends a client that waits for input.
        std::string out = run("cd " + shell_quote(base_) + " && HOME=" + shell_quote(base_) +
                              " timeout 60 cadaver " + q_url + " < " + shell_quote(script) +
                              " 2>&1");
        EXPECT_NE(out.find("Listing collection `/': succeeded."), std::string::npos) << out;
        EXPECT_NE(out.find("Listing collection `/sub/': succeeded."), std::string::npos) << out;
        EXPECT_NE(out.find("Coll:   sub "), std::string::npos) << out;
        EXPECT_NE(out.find("b c.bin"), std::string::npos) << out;
        EXPECT_EQ(read_file(got), "hello\n") << out;
    } else {
        std::cout << "cadaver is not installed: only its recorded requests were sent\n";
    }
}

TEST_F(HttpFile, OptionsAdvertiseWhatIsServedAndOtherMethodsAre501) {
    std::string answer = exchange(port_, "OPTIONS / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(header_of(answer, "Allow"), "OPTIONS, GET, HEAD, DELETE, PROPFIND");
    EXPECT_EQ(header_of(answer, "Public"), "OPTIONS, GET, HEAD, DELETE, PROPFIND");
    EXPECT_EQ(header_of(answer, "DAV"), "1");
    EXPECT_EQ(header_of(answer, "Content-Length"), "0");
    // /x does not exist, so 501 and not 404 shows that the method is judged before the path.
    for (const char *method : {"MKCOL", "PUT", "MOVE", "LOCK"})
        EXPECT_EQ(status_of(std::string("-X ") + method, "/x"), "501") << method;
}

TEST_F(HttpFile, DeleteRemovesWhatExistsAndReportsWhatFails) {
    write_file(root_ + "/f", "x");
    ASSERT_EQ(mkdir((root_ + "/d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/d/e").c_str(), 0755), 0);
    write_file(root_ + "/d/e/g", "y");
    // A link inside the folder to be deleted leads outside: removed as a link.
    ASSERT_EQ(symlink(outside_.c_str(), (root_ + "/d/e/link").c_str()), 0);
    EXPECT_EQ(status_of("-X DELETE", "/f"), "204");
    EXPECT_FALSE(exists(root_ + "/f"));
    EXPECT_EQ(status_of("-X DELETE", "/f"), "404");
    EXPECT_EQ(status_of("-X DELETE", "/d"), "204");
    EXPECT_FALSE(exists(root_ + "/d"));
    // The link is gone with its folder, but its target was neither entered nor emptied.
    EXPECT_EQ(read_file(outside_ + "/secret"), "secret");
    // The served folder itself and what lies outside it stay.
    EXPECT_EQ(status_of("-X DELETE", "/"), "403");
    EXPECT_TRUE(exists(root_));
    ASSERT_EQ(symlink(outside_.c_str(), (root_ + "/out").c_str()), 0);
    EXPECT_EQ(status_of("-X DELETE", "/out/secret"), "403");
    EXPECT_TRUE(exists(outside_ + "/secret"));
    // A removal the file system refuses is no success.
    // (/proc/self is a link: the process's own folder is named.)
    AcceptServer server([&](cwu_http_request *r) { return cwu_http_respond_path(r, r->path); });
    std::string status = "/proc/" + std::to_string(getpid()) + "/status";
    // procfs lets nobody unlink its files, not even the superuser, so the result does not depend
    // on who runs the tests. The path goes to the responder unmapped, with no root in between.
    std::string answer = exchange(server.port(), "DELETE " + status + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(exists(status));
}

// Every entry below the folder with its kind ("d", "f", "l"), one a line.
std::string tree_of(const std::string &folder) {
    // find does not follow links by default and reports them as l; the byte order of LC_ALL=C
    // makes two listings comparable as text.
    return run("cd " + shell_quote(folder) + " && find . -printf '%p %y\\n' | LC_ALL=C sort");
}

TEST_F(HttpFile, DeleteThroughALinkRemovesNothingAndALinkGoesAsALink) {
    // root: f, sub/{g, d/h, up -> .., self -> ../sub}, ln -> sub, lf -> sub/g
    auto make_tree = [&] {
        // The star stands outside the quotes so that the shell expands it: the content goes and
        // the served folder stays.
        run("rm -rf " + shell_quote(root_) + "/*");
        write_file(root_ + "/f", "f");
        ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root_ + "/sub/d").c_str(), 0755), 0);
        write_file(root_ + "/sub/g", "g");
        write_file(root_ + "/sub/d/h", "h");
        ASSERT_EQ(symlink("..", (root_ + "/sub/up").c_str()), 0);
        ASSERT_EQ(symlink("../sub", (root_ + "/sub/self").c_str()), 0);
        ASSERT_EQ(symlink("sub", (root_ + "/ln").c_str()), 0);
        ASSERT_EQ(symlink("sub/g", (root_ + "/lf").c_str()), 0);
    };
    // A link may be the last name of the target but not a name before it. /ln/g is refused
    // although it stays inside the root, while /ln/ removes the link itself in spite of the final
    // slash, and the folder behind it remains.
    struct Case {
        const char *target;
        const char *code;
        const char *removed; // the one entry gone (below the root), or none
    } cases[] = {
        // A link to a parent folder above the target: nothing goes.
        {"/sub/up/sub/", "403", nullptr},
        {"/sub/up/sub", "403", nullptr},
        {"/sub/up/f", "403", nullptr},
        {"/sub/self/d/", "403", nullptr},
        {"/ln/g", "403", nullptr},
        {"/ln/d", "403", nullptr},
        // The link is the target: it goes, and only it.
        {"/sub/up", "204", "./sub/up l"},
        {"/sub/up/", "204", "./sub/up l"},
        {"/ln/", "204", "./ln l"},
        {"/lf", "204", "./lf l"},
        // Spelled without links: removed as before.
        {"/sub/d/", "204", "./sub/d d\n./sub/d/h f"},
        {"/sub/./g", "204", "./sub/g f"},
    };
    for (const Case &c : cases) {
        make_tree();
        std::string before = tree_of(root_);
        EXPECT_EQ(status_of("-X DELETE --path-as-is", c.target), c.code) << c.target;
        std::string expected = before;
        if (c.removed) {
            std::string gone = std::string(c.removed) + "\n";
            // A removed folder and its content must stand together in the sorted listing to be cut
            // as one piece: ./sub/d d comes right before ./sub/d/h f, as a space sorts before a
            // slash. What is left is compared whole, so any other loss shows too.
            size_t p = expected.find(gone);
            ASSERT_NE(p, std::string::npos) << c.removed;
            expected.erase(p, gone.size());
        }
        EXPECT_EQ(tree_of(root_), expected) << c.target;
    }
    // A served folder reached through a link (another disk linked in) still
    // serves removals below it, and keeps itself.
    make_tree();
    std::string linked = base_ + "/linked";
    ASSERT_EQ(symlink(root_.c_str(), linked.c_str()), 0);
    // Links are judged below the served folder only: linked is itself a link, yet /sub/g can be
    // removed through it.
    AcceptServer server(
        [&](cwu_http_request *r) { return cwu_http_respond_root(r, linked.c_str()); });
    EXPECT_EQ(status_line(exchange(server.port(), "DELETE /sub/g HTTP/1.1\r\nHost: h\r\n\r\n")),
              "HTTP/1.1 204 No Content");
    EXPECT_FALSE(exists(root_ + "/sub/g"));
    EXPECT_EQ(status_line(exchange(server.port(), "DELETE /sub/up/sub/d HTTP/1.1\r\n\r\n")),
              "HTTP/1.1 403 Forbidden (link in the path)");
    // /. is the served folder under another spelling, and it is refused like / is.
    EXPECT_EQ(status_line(exchange(server.port(), "DELETE /. HTTP/1.1\r\n\r\n")),
              "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(exists(root_ + "/sub/d/h"));
}

} // namespace
