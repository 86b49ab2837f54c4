// Shared fixtures of the file library tests: a temporary folder, a library
// subclass whose hooks record what the library does, a child process that
// copies a file in slowly, and a burst of files created at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "flib.h"

// A fresh folder under the build tree (or TMPDIR), removed with its content.
class temp_folder {
  public:
    temp_folder();
    ~temp_folder();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Creates (or replaces) a file with the given number of bytes.
    void write(const std::string &name, size_t bytes) const;

  private:
    std::string path_;
};

// What the hooks saw. Filled from the library queue and from the "file
// library" queue, so every access takes the lock.
struct flib_record {
    std::mutex mu;
    // In order: "read NAME", "added I NAME", "removed I NAME", "destroy NAME".
    std::vector<std::string> events;
    std::map<std::string, int> reads;         // name -> number of reads
    std::map<std::string, int64_t> read_size; // name -> size when it was read
    std::map<std::string, bool> read_busy;    // name -> busy when it was read
    std::map<std::string, int> checks;        // name -> number of stability checks
    std::set<std::string> rejected;           // names whose process_entry fails
    bool use_busy_stand_in = false;           // answer is_busy with the busy test
    bool destroyed = false;                   // the library's destroy has run
    std::string added_on;                     // label of the queue of the last entry_added
    // Called by create_entry with the name, on the "file library" queue,
    // before anything is recorded (a test may hold the queue there).
    std::function<void(const std::string &)> on_read;

    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mu);
        return events;
    }
    int read_count(const std::string &name) {
        std::lock_guard<std::mutex> lock(mu);
        auto it = reads.find(name);
        return it == reads.end() ? 0 : it->second;
    }
    int check_count(const std::string &name) {
        std::lock_guard<std::mutex> lock(mu);
        auto it = checks.find(name);
        return it == checks.end() ? 0 : it->second;
    }
    size_t total_reads() {
        std::lock_guard<std::mutex> lock(mu);
        size_t n = 0;
        for (auto &r : reads)
            n += (size_t)r.second;
        return n;
    }
};

struct test_entry {
    _flib_entry z;
    int64_t size;
};

struct test_flib {
    _flib z;
    cwu_obj_dealloc_fn super_dealloc;
    flib_record *record;
};

// A library over the folders with recording hooks. The record belongs to the
// caller and must outlive the library. is_busy counts the checks and, with
// use_busy_stand_in, answers with the media library's busy test.
test_flib *test_flib_create(const std::vector<std::string> &folders, flib_record *record);

// The names of the library's entries, in list order.
std::vector<std::string> test_flib_entry_names(test_flib *lib);
size_t test_flib_unprocessed_count(test_flib *lib);

// Pumps the main queue until the library has no file in processing.
bool test_flib_settle(test_flib *lib, int timeout_ms);

// Marks a file busy or not busy the way a writer on this system does it.
// Returns false when the file system keeps no extended attributes.
bool flib_mark_busy(const std::string &path, bool busy);

// A child process that writes `pieces` pieces of `piece_bytes` bytes into a
// new file, pausing `pause_ms` between two pieces. With mark_busy the file is
// marked busy while it is written and the mark is taken off `hold_busy_ms`
// after the last piece.
struct slow_writer_options {
    int pieces = 5;
    size_t piece_bytes = 4096;
    int pause_ms = 200;
    bool mark_busy = false;
    int hold_busy_ms = 0;
};
pid_t slow_writer_start(const std::string &path, const slow_writer_options &options);
// Waits for the child; true when it exited with status 0.
bool slow_writer_wait(pid_t pid);

// Creates `count` files named burst-NNNN.dat in the folder as fast as possible,
// each with a content whose length depends on its number (see
// burst_file_size). Runs on its own thread while the test pumps the main
// queue; join() waits for it.
class file_burst {
  public:
    file_burst(const std::string &folder, int count);
    ~file_burst();
    void join();
    static std::string name(int i);
    static size_t size(int i) { return 1 + (size_t)(i % 97) * 13; }

  private:
    struct impl;
    impl *impl_;
};
