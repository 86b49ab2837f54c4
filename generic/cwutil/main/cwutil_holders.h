// Owners of C resources for .cpp files: each frees or closes what it holds
// once, on every path out of a function. The records of the object model are
// not held here; they keep their retain and release.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <unistd.h>

struct cwu_free_deleter {
    void operator()(void *p) const { free(p); }
};
struct cwu_fclose_deleter {
    void operator()(FILE *f) const { fclose(f); }
};
struct cwu_closedir_deleter {
    void operator()(DIR *d) const { closedir(d); }
};

// A heap text or block from malloc (cwu_str_dup, cwu_url_decode, ...).
using cwu_unique_text = std::unique_ptr<char, cwu_free_deleter>;
// A stream from fopen or fdopen; release() it to fclose by hand and check
// the result where a write must be known to have reached the file.
using cwu_unique_file = std::unique_ptr<FILE, cwu_fclose_deleter>;
using cwu_unique_dir = std::unique_ptr<DIR, cwu_closedir_deleter>;

// A file descriptor, closed unless released (for example to fdopen).
class cwu_unique_fd {
  public:
    explicit cwu_unique_fd(int fd = -1) : fd_(fd) {}
    cwu_unique_fd(const cwu_unique_fd &) = delete;
    cwu_unique_fd &operator=(const cwu_unique_fd &) = delete;
    ~cwu_unique_fd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};
