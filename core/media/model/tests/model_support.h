// A real media library over a fresh media folder for the model tests, with
// writers for the files the models care about: recordings of a gid (copies
// of one CAF file made by the fixture tool), loose art files, links and
// journals that name tracks and images.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "MediaItem.h"
#include "MediaLibraryW.h"
#include "cwutil_file.h"
#include "media_folder_support.h"

namespace model_test {

using V = std::vector<std::string>;

inline std::string base(const _mlib_media *e) {
    return e ? cwu_path_basename(e->z.path) : "-";
}

// A group's assets as "mid representative" (base name of the asset's first
// entry, "-" without one), sorted.
inline V contents(const MediaGroup &g) {
    V out;
    for (const auto &a : g.assets())
        out.push_back(a->mid() + " " + base(a->media()));
    std::sort(out.begin(), out.end());
    return out;
}

// The events a test's delegate writes down, taken in turn.
struct EventLog {
    V log;
    V take() {
        V out;
        out.swap(log);
        return out;
    }
};

struct Library {
    media_folder folder;
    MediaLibraryW w;
    std::map<std::string, std::string> cafs; // gid to its template file

    ~Library() { settle(); }
    bool settle() {
        return pump_until([&] { return !w.isProcessing(); });
    }
    // Rescans the folder and waits until every new file has been read.
    void rescan() {
        w.rescan();
        ASSERT_TRUE(settle());
    }
    std::string path(const std::string &name) const { return folder.path(name); }

    // A recording "#mid.caf" of the gid.
    void recording(const std::string &mid, const std::string &gid) {
        auto it = cafs.find(gid);
        if (it == cafs.end()) {
            std::string t = folder.root + "/" + gid + ".caf";
            ASSERT_TRUE(fixture::make(t, "caf", {"AmberVox Group ID=" + gid}));
            it = cafs.emplace(gid, t).first;
        }
        copy(it->second, name_of(mid, "caf"));
    }
    // A loose art file of the mid, under a name of its own.
    void art(const std::string &name, const std::string &mid) const {
        write(name, "<qvart><mid value=\"" + mid + "\"/></qvart>");
    }
    void link(const std::string &name, const std::string &mid) const {
        write(name, "<qvlink><mid value=\"" + mid + "\"/><target url=\"file:///elsewhere/" + mid +
                        ".mov\"/></qvlink>");
    }
    // A journal of the gid naming tracks of the mids and "mid:" images.
    void journal(const std::string &name, const std::string &gid, const V &tracks,
                 const V &images = {}) const {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qvjrnl version=\"2.0\">"
                           "<gid value=\"" +
                           gid + "\"/>\n";
        int angle = 1;
        for (const std::string &mid : tracks)
            text += "<mstart angle=\"" + std::to_string(angle++) + "\" mid=\"" + mid +
                    "\" mts=\"0\"/>\n";
        if (!images.empty()) {
            text += "<first><video><flt name=\"logo\"><props>";
            for (const std::string &mid : images)
                text += "<image src=\"mid:" + mid + "\"/>";
            text += "</props></flt></video></first>\n";
        }
        write(name, text + "</qvjrnl>\n");
    }
    void write(const std::string &name, const std::string &text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    void copy(const std::string &from, const std::string &name) const {
        std::ifstream in(from, std::ios::binary);
        std::ofstream(path(name), std::ios::binary) << in.rdbuf();
    }
    void remove(const std::string &name) const { ASSERT_EQ(unlink(path(name).c_str()), 0) << name; }
    void rename(const std::string &from, const std::string &to) const {
        ASSERT_EQ(std::rename(path(from).c_str(), path(to).c_str()), 0) << from;
    }
    static std::string name_of(const std::string &mid, const std::string &ext) {
        return MediaLibraryW::filenameFromMID(mid, ext);
    }
};

} // namespace model_test
