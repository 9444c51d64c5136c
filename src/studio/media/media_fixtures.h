#pragma once
// Test support for the media tests (never built into the library): a private folder used as HOME,
// media made by the real ffmpeg, and a recording wrapper in ~/.local/bin (where `which` looks
// first) that logs each call and hands it to the real program.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "studio/core/fs.h"
#include "studio/core/process.h"
#include "studio/testing/testing.h"

namespace studio::mediatest {

namespace fs = std::filesystem;

inline std::string RealTool(const char* name) {
    static const std::string ffmpeg = LookPath("ffmpeg").value_or(fs::path()).string();
    static const std::string ffprobe = LookPath("ffprobe").value_or(fs::path()).string();
    return std::string(name) == "ffmpeg" ? ffmpeg : ffprobe;
}

// Runs the real ffmpeg; the test fails when it does.
inline void FFmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"-v", "error", "-y"});
    auto r = RunCapture(Command{.program = RealTool("ffmpeg"), .args = args});
    ASSERT_TRUE(r && r->status.Ok()) << (r ? r->err : r.error().text);
}

// A video of `seconds` from a lavfi source ("testsrc2=s=320x240").
inline void MakeVideo(const fs::path& out, const std::string& source, double seconds) {
    FFmpeg({"-f", "lavfi", "-i", source + ":d=" + std::to_string(seconds) + ":r=25", "-pix_fmt", "yuv420p", "-c:v",
            "libx264", "-preset", "ultrafast", out.string()});
}

// Red for the first 0.4 s, then blue until 2 s: tells which moment a frame came from.
inline void MakeRedThenBlue(const fs::path& out) {
    FFmpeg({"-filter_complex",
            "color=c=red:s=160x120:r=25:d=0.4[a];color=c=blue:s=160x120:r=25:d=1.6[b];[a][b]concat=n=2:v=1:a=0",
            "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", out.string()});
}

inline void MakeTone(const fs::path& out, double seconds) {
    FFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), out.string()});
}

inline void MakeImage(const fs::path& out, int w, int h) {
    FFmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h), "-frames:v", "1",
            out.string()});
}

// Arguments as the spied tools record them: joined by single spaces.
inline std::string Joined(const std::vector<std::string>& args) {
    std::string out;
    for (auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

inline void WriteText(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Width and height of the first video stream, as ffprobe reads them.
inline std::pair<int, int> SizeOf(const fs::path& p) {
    auto r = RunCapture(Command{.program = RealTool("ffprobe"),
                                .args = {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "stream=width,height", "-of", "csv=p=0", p.string()}});
    int w = 0, h = 0;
    if (r && r->status.Ok()) std::sscanf(r->out.c_str(), "%d,%d", &w, &h);
    return {w, h};
}

inline std::string FormatOf(const fs::path& p) {
    auto r = RunCapture(Command{.program = RealTool("ffprobe"),
                                .args = {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name",
                                         "-of", "default=nw=1:nk=1", p.string()}});
    return r && r->status.Ok() ? std::string(r->out.substr(0, r->out.find('\n'))) : "";
}

// The mean colour of the image, as "r,g,b" rounded to the nearest of 0 and 255 per channel.
inline std::string ColourOf(const fs::path& p) {
    auto r = RunCapture(Command{
        .program = RealTool("ffmpeg"),
        .args = {"-v", "error", "-i", p.string(), "-vf", "scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}});
    if (!r || !r->status.Ok() || r->out.size() < 3) return "?";
    auto c = [&](int i) { return static_cast<unsigned char>(r->out[i]) > 127 ? "255" : "0"; };
    return std::string(c(0)) + "," + c(1) + "," + c(2);
}

// Puts a wrapper named `tool` in <home>/.local/bin that logs its arguments, one call per line,
// then runs the real program with them.
inline void InstallSpy(const fs::path& home, const char* tool) {
    fs::path bin = home / ".local" / "bin";
    fs::create_directories(bin);
    fs::path script = bin / tool;
    fs::path log = home / (std::string(tool) + ".calls");
    WriteText(script,
              "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log.string() + "'\nexec '" + RealTool(tool) + "' \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
}
inline std::vector<std::string> SpyCalls(const fs::path& home, const char* tool) {
    std::vector<std::string> out;
    std::ifstream in(home / (std::string(tool) + ".calls"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A private HOME (and so ~/.local/bin) for each test; the environment is restored afterwards.
class MediaSandbox : public ::testing::Test {
  protected:
    MediaSandbox() : box_("orvalis-media"), dir_(box_.Path()), project_(dir_ / "projet") {
        env_.Set("HOME", dir_.string());
        fs::create_directories(project_);
    }

    void Spy(const char* tool) { InstallSpy(dir_, tool); }
    std::vector<std::string> Calls(const char* tool) const { return SpyCalls(dir_, tool); }
    // No ffmpeg or ffprobe anywhere `which` looks.
    void HideTools() {
        fs::create_directories(dir_ / "empty");
        env_.Set("PATH", (dir_ / "empty").string());
    }
    // The cache folder's entries, by name.
    std::vector<std::string> Cached() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(project_ / ".studio" / "cache", ec)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::Sandbox box_;
    testing::ScopedEnv env_;
    const fs::path dir_, project_;
};

}  // namespace studio::mediatest
