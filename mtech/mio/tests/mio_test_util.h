// Oracles of the media reader tests: ffprobe's fields of a stream and
// ffmpeg's decoding of a file, run at test time on the fixtures.
#pragma once

#include "kv_fixture.h"

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

inline std::string mio_fixture(const std::string &name) {
    return kv_fixture_path("mediaio/" + name);
}

// KEY=VALUE fields of ffprobe for the first stream of a kind ("a" or "v"),
// or of the format: entries "stream=sample_rate,duration_ts" or
// "format=duration".
inline std::map<std::string, std::string> mio_probe(const std::string &path, const char *kind,
                                                    const std::string &entries) {
    std::string out = kv_run_capture("ffprobe -v error -select_streams " + std::string(kind) +
                                     ":0 -show_entries " + entries +
                                     " -of default=noprint_wrappers=1 " + kv_shell_quote(path));
    std::map<std::string, std::string> values;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

inline std::vector<std::string> mio_probe_lines(const std::string &command) {
    std::vector<std::string> lines;
    std::istringstream in(kv_run_capture(command));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// ffmpeg's 32-bit float interleaved decoding of the first audio stream.
inline std::vector<float> mio_ffmpeg_pcm(const std::string &path, const std::string &extra = "") {
    std::string raw = kv_run_capture("ffmpeg -v error -nostdin -i " + kv_shell_quote(path) +
                                     " -map 0:a:0 " + extra + " -f f32le -acodec pcm_f32le -");
    std::vector<float> samples(raw.size() / sizeof(float));
    memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}
