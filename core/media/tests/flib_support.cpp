/*
 * Gives the file library tests their real files and a library that records what happens to it. The
 * hooks recover the test library from the base pointer they receive and write events and counts
 * into the caller's record, under its lock because they run on more than one queue. Files come
 * from direct writes, from a slow child process or from a burst thread. The process and the thread
 * each have to be waited for before their results count.
 */
#include "flib_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "pbase_file_type.h"
#include "pdispatch.h"

extern char **environ;

// ---------------------------------------------------------------------------
// temp_folder

temp_folder::temp_folder() {
    // An empty variable is treated like an unset one, and the folder then goes under /tmp.
    const char *base = getenv("KV_BINARY_DIR");
    std::string root = base && *base ? std::string(base) + "/tmp" : "/tmp";
    // The result is ignored because the root usually exists already. If it cannot be used, mkdtemp
    // fails below and throws.
    mkdir(root.c_str(), 0700);
    std::string templ = root + "/flib-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable copy that ends in a zero byte.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(strerror(errno)));
    path_ = buf.data();
}

temp_folder::~temp_folder() {
    // The error code form does not throw on a failed removal, and a folder the test has already
    // deleted is fine.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void temp_folder::write(const std::string &name, size_t bytes) const {
    std::string p = file(name);
    FILE *f = fopen(p.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + p);
    std::string data(bytes, 'k');
    if (bytes && fwrite(data.data(), 1, bytes, f) != bytes)
        throw std::runtime_error("cannot write " + p);
    fclose(f);
}

// ---------------------------------------------------------------------------
// The recording library

static test_flib *_lib(_flib *flib) {
    return reinterpret_cast<test_flib *>(flib);
}

static std::string _name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The busy test of the media library over the platform's type code.
static bool _marked_busy(const char *path) {
    uint32_t code = pbase_file_type_code(path);
    // The first character sits in the highest byte: b is 0x62, z 0x7A, y 0x79 and the space 0x20.
    return code == 0x627A7920 || code == 0x62726F6B; // 'bzy ', 'brok'
}

static _flib_entry *_create_entry(_flib *flib, const char *path) {
    test_entry *entry = static_cast<test_entry *>(calloc(1, sizeof(test_entry)));
    // The entry owns this copy of the path; _destroy_entry frees both.
    entry->z.path = strdup(path);
    struct stat st;
    // A path that is already gone gets size -1, which keeps it apart from an empty file.
    entry->size = stat(path, &st) == 0 ? (int64_t)st.st_size : -1;
    flib_record *rec = _lib(flib)->record;
    std::string name = _name(path);
    // Called before the lock is taken, because a test may block here while its own thread still
    // reads the record.
    if (rec->on_read) rec->on_read(name);
    std::lock_guard<std::mutex> lock(rec->mu);
    rec->events.push_back("read " + name);
    rec->reads[name]++;
    rec->read_size[name] = entry->size;
    rec->read_busy[name] = rec->use_busy_stand_in && _marked_busy(path);
    return &entry->z;
}

static int _process_entry(_flib *flib, _flib_entry *entry) {
    flib_record *rec = _lib(flib)->record;
    std::lock_guard<std::mutex> lock(rec->mu);
    // The -1 makes the library destroy the entry and remember the path as unprocessed.
    return rec->rejected.count(_name(entry->path)) ? -1 : 0;
}

static void _destroy_entry(_flib *flib, _flib_entry *entry) {
    flib_record *rec = _lib(flib)->record;
    {
        std::lock_guard<std::mutex> lock(rec->mu);
        // Recorded before the path is freed, since the name is taken from it.
        rec->events.push_back("destroy " + _name(entry->path));
    }
    free(entry->path);
    free(entry);
}

static void _entry_added(_flib *flib, int32_t index, _flib_entry *entry) {
    flib_record *rec = _lib(flib)->record;
    std::lock_guard<std::mutex> lock(rec->mu);
    rec->events.push_back("added " + std::to_string(index) + " " + _name(entry->path));
    pdispatch_queue *queue = pdispatch_get_current_queue();
    rec->added_on = queue ? pdispatch_queue_get_label(queue) : "none";
}

static void _entry_removed(_flib *flib, int32_t index, _flib_entry *entry) {
    flib_record *rec = _lib(flib)->record;
    std::lock_guard<std::mutex> lock(rec->mu);
    rec->events.push_back("removed " + std::to_string(index) + " " + _name(entry->path));
}

static bool _is_busy(_flib *flib, const char *path) {
    flib_record *rec = _lib(flib)->record;
    bool stand_in;
    {
        std::lock_guard<std::mutex> lock(rec->mu);
        // Counted whatever the answer will be, so check_count gives the number of checks and not
        // of busy results.
        rec->checks[_name(path)]++;
        stand_in = rec->use_busy_stand_in;
    }
    return stand_in && _marked_busy(path);
}

static void _test_flib_dealloc(void *obj) {
    test_flib *me = static_cast<test_flib *>(obj);
    // Both the record and super_dealloc are fetched while the object is still valid; after the
    // base dealloc it must not be touched.
    flib_record *record = me->record;
    me->super_dealloc(me);
    // Locked only now: the base dealloc destroys the entries, and that hook takes the same mutex,
    // so holding it earlier would deadlock.
    std::lock_guard<std::mutex> lock(record->mu);
    record->destroyed = true;
}

test_flib *test_flib_create(const std::vector<std::string> &folders, flib_record *record) {
    test_flib *me =
        static_cast<test_flib *>(cwu_obj_alloc(sizeof(test_flib), "cannot alloc test_flib object"));
    std::vector<const char *> paths;
    for (const std::string &f : folders)
        paths.push_back(f.c_str());
    _flib_init(&me->z, paths.data(), (int32_t)paths.size());
    // Saved after the init has set it and before it is replaced. In the other order the dealloc
    // would call itself.
    me->super_dealloc = me->z.z.dealloc;
    me->z.z.dealloc = _test_flib_dealloc;
    me->record = record;
    me->z.is_busy = _is_busy;
    me->z.create_entry = _create_entry;
    me->z.process_entry = _process_entry;
    me->z.destroy_entry = _destroy_entry;
    me->z.entry_added = _entry_added;
    me->z.entry_removed = _entry_removed;
    return me;
}

std::vector<std::string> test_flib_entry_names(test_flib *lib) {
    std::vector<std::string> names;
    flib_list_entries(
        &lib->z,
        [](_flib_entry *entry, void *ctx) {
            static_cast<std::vector<std::string> *>(ctx)->push_back(_name(entry->path));
            return 0;
        },
        &names);
    return names;
}

size_t test_flib_unprocessed_count(test_flib *lib) {
    // Reads the list without a lock, so call it on the library's queue, best once it has settled.
    return (size_t)lib->z._unprocessed_list.count;
}

bool test_flib_settle(test_flib *lib, int timeout_ms) {
    // Suits only a library that works on the main queue, as no other queue is pumped.
    return pdispatch_main_run_until([&] { return !flib_is_processing(&lib->z); }, timeout_ms);
}

bool flib_mark_busy(const std::string &path, bool busy) {
    // A file without the attribute is already not busy, so ENODATA counts as success.
    if (!busy) return removexattr(path.c_str(), PBASE_FILE_TYPE_XATTR) == 0 || errno == ENODATA;
    return setxattr(path.c_str(), PBASE_FILE_TYPE_XATTR, "bzy ", 4, 0) == 0;
}

// ---------------------------------------------------------------------------
// The slow writer: a separate process, so that the library sees the file grow
// the way a copy from another program makes it grow.

static const char *_slow_writer_script = R"(
import os, sys, time
path, pieces, size, pause, attr, hold = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), \
    int(sys.argv[4]) / 1000.0, sys.argv[5], int(sys.argv[6]) / 1000.0
fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
if attr:
    os.setxattr(path, attr, b"bzy ")
for i in range(pieces):
    if i:
        time.sleep(pause)
    data = b"w" * size
    while data:
        data = data[os.write(fd, data):]
os.close(fd)
if attr:
    time.sleep(hold)
    os.removexattr(path, attr)
)";

pid_t slow_writer_start(const std::string &path, const slow_writer_options &o) {
    // The order has to match sys.argv in the script: "-c" becomes argv[0], so the path is argv[1]
    // and the hold time argv[6].
    std::vector<std::string> args = {"python3",
                                     "-c",
                                     _slow_writer_script,
                                     path,
                                     std::to_string(o.pieces),
                                     std::to_string(o.piece_bytes),
                                     std::to_string(o.pause_ms),
                                     o.mark_busy ? PBASE_FILE_TYPE_XATTR : "",
                                     std::to_string(o.hold_busy_ms)};
    // Points into the strings of args, which must not change or go away before the spawn.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

bool slow_writer_wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal only interrupts the wait, so it is repeated; other errors end it.
        if (errno != EINTR) return false;
    }
    // A child killed by a signal has no exit status and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---------------------------------------------------------------------------
// The burst

struct file_burst::impl {
    std::thread thread;
};

std::string file_burst::name(int i) {
    char buf[32];
    // Pads to four digits, so 7 gives burst-0007.dat.
    snprintf(buf, sizeof buf, "burst-%04d.dat", i);
    return buf;
}

file_burst::file_burst(const std::string &folder, int count) : impl_(new impl) {
    // Folder and count are copied, because the thread can outlive the constructor's arguments.
    impl_->thread = std::thread([folder, count] {
        for (int i = 0; i < count; i++) {
            std::string p = folder + "/" + name(i);
            int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            // O_EXCL refuses a name that exists; that number is skipped and the burst goes on.
            if (fd < 0) continue;
            // Lengths run from 1 for number 0 to 1249 for 96 and start again at 97, so no file is
            // empty.
            std::string data(size(i), 'b');
            ssize_t n = ::write(fd, data.data(), data.size());
            (void)n;
            close(fd);
        }
    });
}

file_burst::~file_burst() {
    // Destroying a thread that is still joinable would end the program.
    join();
    delete impl_;
}

void file_burst::join() {
    // False once joined, so a test may call this before the destructor does.
    if (impl_->thread.joinable()) impl_->thread.join();
}
