#pragma once
// Test support for the montage tests (never built into the library): a projects root whose path
// holds a single quote (so every segment named in a join list needs escaping), a job engine, and
// small source media made once per test program by the real ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "studio/config/settings.h"
#include "studio/jobs/jobs.h"
#include "studio/media/media_fixtures.h"
#include "studio/projects/project_store.h"

namespace studio::mediatest {

// The source media, made on first use and shared by every test of the program.
struct SourceFolder {
    fs::path path;
    ~SourceFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};
inline const fs::path& SourceMedia() {
    static const SourceFolder dir{[] {
        fs::path d = fs::temp_directory_path() / ("orvalis-montage-sources-" + std::to_string(::getpid()));
        fs::create_directories(d);
        MakeImage(d / "still.png", 400, 300);
        FFmpeg({"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=1.5", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                "-preset", "ultrafast", (d / "wide.mp4").string()});
        FFmpeg({"-f", "lavfi", "-i", "mandelbrot=s=320x240:r=30", "-t", "2", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                "-preset", "ultrafast", (d / "take.mp4").string()});
        FFmpeg({"-f", "lavfi", "-i", "color=c=red:s=240x320:r=24:d=1", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                "-preset", "ultrafast", (d / "red.mp4").string()});
        FFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1.5", (d / "voice-fr.wav").string()});
        FFmpeg({"-f", "lavfi", "-i", "sine=frequency=660:duration=1.5", (d / "voice-en.wav").string()});
        FFmpeg(
            {"-f", "lavfi", "-i", "sine=frequency=220:duration=8", "-c:a", "libmp3lame", (d / "music.mp3").string()});
        FFmpeg({"-f", "lavfi", "-i", "anoisesrc=d=0.4:a=0.3", (d / "sfx.wav").string()});
        return d;
    }()};
    return dir.path;
}

class MontageSandbox : public MediaSandbox {
  protected:
    MontageSandbox() {
        root_ = dir_ / "l'atelier" / "projets";
        fs::create_directories(root_);
        env_.Set("ORVALIS_PROJECTS", root_.string());
        SourceMedia();  // made under the temporary folder of the whole program, not this test's
        tmp_ = dir_ / "tmp";
        fs::create_directories(tmp_);
        env_.Set("TMPDIR", tmp_.string());
        cfg_ = Config::LoadFrom(dir_ / "settings.json");
        store_ = std::make_unique<Projects>(*cfg_);
        jobs_ = Jobs::Open(dir_ / "jobs.json", dir_ / "logs");
        auto p = store_->Create({.name = "Atelier"});
        if (!p) throw std::runtime_error(p.error().text);
        id_ = p->id;
        folder_ = root_ / id_;
    }
    ~MontageSandbox() override {
        jobs_.reset();  // before the folders go
    }

    // Copies a source medium into the project under `rel`.
    void Place(const std::string& name, const std::string& rel) {
        fs::create_directories((folder_ / rel).parent_path());
        fs::copy_file(SourceMedia() / name, folder_ / rel, fs::copy_options::overwrite_existing);
    }
    void SetMontage(const Montage& m, std::vector<Shot> shots = {}) {
        auto r = store_->Update(id_, [&](Project& p) -> Result<> {
            p.montage = m;
            if (!shots.empty()) p.shots = shots;
            return {};
        });
        ASSERT_TRUE(r) << r.error().text;
    }
    Job Finish(const Job& j, std::chrono::seconds limit = std::chrono::seconds(120)) {
        auto done = jobs_->Wait(j.id, limit);
        if (!done) throw std::runtime_error("job did not end: " + j.id);
        return *done;
    }
    fs::path SegmentFolder() const { return folder_ / ".studio" / "segments"; }

    fs::path root_, folder_;
    fs::path tmp_;  // TMPDIR while the test runs
    std::string id_;
    std::unique_ptr<Config> cfg_;
    std::unique_ptr<Projects> store_;
    std::shared_ptr<Jobs> jobs_;
};

// What ffprobe reads of a render.
struct Probed {
    double duration = 0;
    int width = 0, height = 0;
    std::string rate, audio;  // "25/1"; the audio codec, empty when none
    int frames = 0;           // video frames (packets) in the file
    int sampleRate = 0;       // of the sound
};
inline Probed Probe(const fs::path& p) {
    Probed out;
    auto v =
        RunCapture(Command{.program = RealTool("ffprobe"),
                           .args = {"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                                    "stream=width,height,r_frame_rate,nb_read_packets", "-of", "csv=p=0", p.string()}});
    if (v && v->status.Ok()) {
        char rate[32] = {};
        std::sscanf(v->out.c_str(), "%d,%d,%31[^,],%d", &out.width, &out.height, rate, &out.frames);
        out.rate = rate;
    }
    auto a = RunCapture(Command{.program = RealTool("ffprobe"),
                                .args = {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                         "stream=codec_name,sample_rate", "-of", "default=nw=1:nk=1", p.string()}});
    if (a && a->status.Ok()) {
        out.audio = a->out.substr(0, a->out.find('\n'));
        if (size_t nl = a->out.find('\n'); nl != std::string::npos) out.sampleRate = std::atoi(a->out.c_str() + nl + 1);
    }
    auto d = RunCapture(
        Command{.program = RealTool("ffprobe"),
                .args = {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", p.string()}});
    if (d && d->status.Ok()) out.duration = std::atof(d->out.c_str());
    return out;
}

// Integrated loudness (LUFS) and true peak (dBTP) as ffmpeg's ebur128 filter measures them.
struct Loudness {
    double integrated = 0, truePeak = 0;
};
inline Loudness LoudnessOf(const fs::path& p) {
    auto r = RunCapture(
        Command{.program = RealTool("ffmpeg"),
                .args = {"-nostats", "-i", p.string(), "-map", "0:a", "-af", "ebur128=peak=true", "-f", "null", "-"}},
        {}, true);
    Loudness out;
    if (!r) return out;
    const std::string& s = r->out;
    size_t summary = s.rfind("Summary:");
    if (summary == std::string::npos) return out;
    if (size_t i = s.find("I:", summary); i != std::string::npos) out.integrated = std::atof(s.c_str() + i + 2);
    if (size_t t = s.find("Peak:", summary); t != std::string::npos) out.truePeak = std::atof(s.c_str() + t + 5);
    return out;
}

}  // namespace studio::mediatest
