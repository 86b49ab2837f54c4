// Helpers of the template-model tests: a temporary folder, file writing, the
// output of the tools used as oracles (python3, xmllint), the source tree,
// and a process locale with a comma as decimal mark.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace template_tools {

// Quotes a text for /bin/sh.
inline std::string shell_quote(const std::string &text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A fresh folder under TMPDIR, removed with its files at the end of the scope.
struct temp_dir {
    std::string path;
    temp_dir() {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vmixer-XXXXXX";
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~temp_dir() {
        if (!path.empty()) (void)!system(("rm -rf " + shell_quote(path)).c_str());
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

inline void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
}

// Standard output of a shell command; *status gets its exit status.
inline std::string run(const std::string &command, int *status = nullptr) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// A file of the source tree, from KV_SOURCE_DIR (set by CTest).
inline std::string source_path(const std::string &relative) {
    const char *dir = getenv("KV_SOURCE_DIR");
    return std::string(dir && *dir ? dir : ".") + "/" + relative;
}

// Switches the process to de_DE.UTF-8 (compiled into `dir` when it is not
// installed); true when the decimal mark is then a comma. The caller restores
// the C locale.
inline bool set_comma_locale(const temp_dir &dir) {
    if (!setlocale(LC_ALL, "de_DE.UTF-8")) {
        std::string target = dir.file("de_DE.UTF-8");
        run("localedef -i de_DE -f UTF-8 " + shell_quote(target) + " >/dev/null 2>&1");
        struct stat st;
        if (stat((target + "/LC_NUMERIC").c_str(), &st) == 0) {
            setenv("LOCPATH", dir.path.c_str(), 1);
            setlocale(LC_ALL, "de_DE.UTF-8");
        }
    }
    const char *mark = localeconv()->decimal_point;
    return mark && std::string(mark) == ",";
}

} // namespace template_tools

#include "cwutil_libxml2.h"

#include <cstring>
#include <memory>

namespace template_tools {

struct reader_free {
    void operator()(xmlTextReader *r) const { xmlFreeTextReader(r); }
};
// A reader over an XML text, kept with its bytes.
struct xml_doc {
    std::string bytes;
    std::unique_ptr<xmlTextReader, reader_free> reader;
    explicit xml_doc(std::string text) : bytes(std::move(text)) {
        reader.reset(cwu_libxml2_open_memory(bytes.data(), bytes.size(), "test"));
    }
    xmlTextReaderPtr get() const { return reader.get(); }
    // Moves to the next start tag of an element of that name; false at the end.
    bool to(const char *name) {
        while (cwu_libxml2_read(get()) == 1)
            if (xmlTextReaderNodeType(get()) == XML_READER_TYPE_ELEMENT &&
                !strcmp(reinterpret_cast<const char *>(xmlTextReaderConstName(get())), name))
                return true;
        return false;
    }
};

} // namespace template_tools
