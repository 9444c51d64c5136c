// A 60-second montage at 1080 x 1920, 30 fps (13 clips of mixed sizes and rates and a still; four
// voices per language, a ducked music bed, three effects; loudness -16) rendered by the studio and,
// for reference, by one ffmpeg process doing the whole job in a single pass. Prints the studio's
// times as ratios to the reference, the loudness of the final render and the peak memory of each
// run (ffmpeg children included), with each render's processor floor: its CPU seconds divided by
// the usable cores, the time no parallelism can beat. The render-memory setting is the first
// argument, in MiB (the setting's default without one); the second, how many times to run the
// first final render (b), each on an empty segment cache (once without one).
//
// The machine may be shared: each (b) also gives the processor time the rest of the machine spent
// meanwhile (from /proc/stat), and its time against the floor on the cores that work left free,
// which is 1 + (processor time left idle during the run) / (the render's own): 1.00 means the
// render left no core idle. Each (b) gives as well the segment encodes it ran at once and the
// peak of the sum of their resident sizes, sampled every 20 ms, against the render-memory setting.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "studio/config/settings.h"
#include "studio/core/process.h"
#include "studio/jobs/jobs.h"
#include "studio/media/audio_graph.h"
#include "studio/media/encoder.h"
#include "studio/media/montage_render.h"
#include "studio/media/segment.h"
#include "studio/media/timeline.h"
#include "studio/projects/project_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using studio::AudioClip;
using studio::Montage;
using studio::TimelineClip;

std::string ffmpegBin() { return studio::LookPath("ffmpeg").value_or("ffmpeg").string(); }

bool ffmpeg(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), {"-hide_banner", "-nostats", "-y"});
    auto r = studio::RunCapture(studio::Command{.program = ffmpegBin(), .args = std::move(args)}, {}, true);
    if (out && r) *out = r->out;
    if (!r || !r->status.Ok()) {
        std::fprintf(
            stderr, "ffmpeg failed: %s\n",
            r ? r->out.substr(r->out.size() > 2000 ? r->out.size() - 2000 : 0).c_str() : r.error().text.c_str());
        return false;
    }
    return true;
}

// What one sample of the process tree found.
struct TreeSample {
    uint64_t pss = 0;                    // this process and all its descendants, shared pages counted once
    uint64_t encodersRss = 0;            // the segment encodes alone: the sum of their resident sizes
    size_t encoders = 0;                 // segment encodes running
    bool mix = false, assembly = false;  // the sound's mix, the join of the segments
};

// Memory of this process and all its descendants, sampled until stopped; the peaks.
class MemoryPeak {
  public:
    MemoryPeak()
        : t_([this](std::stop_token st) {
              while (!st.stop_requested()) {
                  TreeSample s = sample();
                  peak_ = std::max<uint64_t>(peak_, s.pss);
                  encodersPeak_ = std::max<uint64_t>(encodersPeak_, s.encodersRss);
                  encodersMost_ = std::max<size_t>(encodersMost_, s.encoders);
                  {
                      std::lock_guard l(mu_);
                      const double at = std::chrono::duration<double>(Clock::now() - start_).count();
                      if (s.encoders && firstEncode_ < 0) firstEncode_ = at;
                      if (s.encoders) lastEncode_ = at;
                      for (auto [on, span] : {std::pair{s.mix, &mix_}, std::pair{s.assembly, &assembly_}})
                          if (on) {
                              if (span->first < 0) span->first = at;
                              span->second = at;
                          }
                      if (s.encoders >= byCount_.size()) byCount_.resize(s.encoders + 1);
                      byCount_[s.encoders] += at - lastAt_;
                      lastAt_ = at;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
              timespec cpu{};
              ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
              ownCpu_ = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
          }) {}
    // Processor seconds the sampler itself spent, which the figures leave out.
    double ownCpu() const { return ownCpu_; }
    uint64_t stop() {
        t_.request_stop();
        t_.join();
        return peak_;
    }
    // When the encodes ran, from the start (seconds), and how long k of them ran at once.
    std::string encodeTimeline() const {
        std::lock_guard l(mu_);
        if (firstEncode_ < 0) return "no encode";
        std::string out =
            fmt::format("encodes from {:.2f} s to {:.2f} s; time with k at once:", firstEncode_, lastEncode_);
        for (size_t k = 0; k < byCount_.size(); ++k) out += fmt::format(" {}:{:.2f}s", k, byCount_[k]);
        auto span = [](const char* what, std::pair<double, double> s) {
            return s.first < 0 ? fmt::format("; no {}", what)
                               : fmt::format("; {} from {:.2f} s to {:.2f} s", what, s.first, s.second);
        };
        return out + span("mix", mix_) + span("assembly", assembly_);
    }
    uint64_t encodersPeak() const { return encodersPeak_; }
    size_t encodersMost() const { return encodersMost_; }

  private:
    // A process may end while it is read: whatever could be read, possibly nothing.
    static std::string readProc(const fs::path& p) {
        int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {};
        char buf[4096];
        ssize_t got = ::read(fd, buf, sizeof buf);
        ::close(fd);
        return got > 0 ? std::string(buf, static_cast<size_t>(got)) : std::string();
    }
    // A segment encode: ffmpeg counting its frames into the segment folder.
    static bool isEncode(const std::string& cmdline) {
        return cmdline.find("-frames:v") != std::string::npos &&
               cmdline.find("/.studio/segments/") != std::string::npos;
    }
    static uint64_t statusKb(const std::string& status, std::string_view key) {
        size_t at = status.find(key);
        return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + key.size(), nullptr, 10);
    }
    // This process and its descendants, from the children lists of every thread: cheaper than a
    // walk of all of /proc, which on a busy machine would cost the sampler a good part of a core.
    static std::vector<int> tree() {
        std::vector<int> ours = {static_cast<int>(::getpid())};
        for (size_t i = 0; i < ours.size(); ++i) {
            std::error_code ec;
            for (auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", ours[i]), ec)) {
                std::istringstream children(readProc(task.path() / "children"));
                for (int child; children >> child;) ours.push_back(child);
            }
        }
        return ours;
    }
    static TreeSample sample() {
        const std::vector<int> ours = tree();
        // Proportional set size: pages shared between processes (the libraries of every ffmpeg)
        // are counted once in all, not once per process.
        TreeSample out;
        for (int pid : ours) {
            std::string rollup = readProc(fmt::format("/proc/{}/smaps_rollup", pid));
            if (size_t at = rollup.find("\nPss:"); at != std::string::npos)
                out.pss += std::strtoull(rollup.c_str() + at + 5, nullptr, 10) * 1024;
            const std::string cmdline = readProc(fmt::format("/proc/{}/cmdline", pid));
            out.mix = out.mix || cmdline.find("anullsrc") != std::string::npos;
            out.assembly = out.assembly || cmdline.find("concat") != std::string::npos;
            if (isEncode(cmdline)) {
                ++out.encoders;
                out.encodersRss += statusKb(readProc(fmt::format("/proc/{}/status", pid)), "VmRSS:") * 1024;
            }
        }
        return out;
    }
    const Clock::time_point start_ = Clock::now();
    mutable std::mutex mu_;  // guards the timeline below
    double firstEncode_ = -1, lastEncode_ = -1, lastAt_ = 0;
    std::pair<double, double> mix_{-1, -1}, assembly_{-1, -1};
    std::vector<double> byCount_;
    std::atomic<uint64_t> peak_{0}, encodersPeak_{0};
    std::atomic<size_t> encodersMost_{0};
    std::atomic<double> ownCpu_{0};
    std::jthread t_;
};

// Processor time of this process and of its children that ended, user and system.
double cpuSeconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage u {};
        ::getrusage(who, &u);
        total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// Processor time the whole machine spent busy, every process of every user, from /proc/stat.
double machineBusySeconds() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    return static_cast<double>(user + nice + system + irq + softirq + steal) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Timed {
    double seconds = 0;
    uint64_t peak = 0;
    double cpu = 0;     // processor seconds, ffmpeg children included
    double others = 0;  // processor seconds the rest of the machine spent meanwhile
    uint64_t encodersPeak = 0;
    size_t encodersMost = 0;
    std::string timeline;
};
Timed timed(const std::function<bool()>& f) {
    MemoryPeak mem;
    const double cpu0 = cpuSeconds(), busy0 = machineBusySeconds();
    auto t0 = Clock::now();
    bool ok = f();
    Timed out{std::chrono::duration<double>(Clock::now() - t0).count(), mem.stop(), 0};
    const double spent = cpuSeconds() - cpu0;
    out.cpu = spent - mem.ownCpu();
    out.others = std::max(0.0, machineBusySeconds() - busy0 - spent);
    out.encodersPeak = mem.encodersPeak();
    out.encodersMost = mem.encodersMost();
    out.timeline = mem.encodeTimeline();
    if (!ok) {
        std::fprintf(stderr, "run failed\n");
        std::exit(1);
    }
    return out;
}

std::string mb(uint64_t bytes) { return fmt::format("{:.0f} MiB", static_cast<double>(bytes) / (1 << 20)); }

// The sources: compressed at a good quality, from patterns that do not compress trivially.
struct Source {
    std::string name, lavfi;
    double seconds;  // of the file; the clip uses `use`
    double use, trim;
};

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                       : std::thread::hardware_concurrency();
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t renderMemory = argc > 1 ? std::strtoull(argv[1], nullptr, 10) << 20 : studio::kRenderMemoryDefault;
    const int runsB = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const fs::path base = fs::temp_directory_path() / fmt::format("orvalis-montage-bench-{}", ::getpid());
    const fs::path root = base / "projets";
    fs::create_directories(root);
    ::setenv("ORVALIS_PROJECTS", root.c_str(), 1);
    auto cfg = studio::Config::LoadFrom(base / "settings.json");
    studio::Projects store(*cfg);
    auto jobs = studio::Jobs::Open(base / "jobs.json", base / "logs");
    auto created = store.Create({.name = "Banc"});
    if (!created) return std::fprintf(stderr, "%s\n", created.error().text.c_str()), 1;
    const std::string id = created->id;
    const fs::path folder = root / id;
    std::printf("montage bench: %u usable cores, workload in %s\n", usableCores(), base.c_str());
    const std::string loadBefore = loadAverage();

    // Thirteen clips, 60 s in all, of mixed sizes and rates; clip 7 is a still.
    const std::vector<Source> sources = {
        {"a.mp4", "testsrc2=s=1920x1080:r=30", 6, 4, 1},   {"b.mp4", "mandelbrot=s=1280x720:r=25", 6, 5, 0.5},
        {"c.mp4", "testsrc2=s=1080x1920:r=30", 7, 6, 0},   {"d.mp4", "mandelbrot=s=720x1280:r=24", 5, 4, 0},
        {"e.mp4", "testsrc2=s=1280x720:r=25", 6, 5, 0},    {"f.mp4", "testsrc2=s=640x480:r=30", 6, 5, 1},
        {"g.png", "mandelbrot=s=1600x1200", 0, 4, 0},      {"h.mp4", "testsrc2=s=1920x1080:r=60", 7, 6, 0.5},
        {"i.mp4", "mandelbrot=s=1080x1920:r=30", 5, 4, 0}, {"j.mp4", "testsrc2=s=1080x1080:r=30", 6, 5, 0},
        {"k.mp4", "mandelbrot=s=1280x720:r=30", 5, 4, 0},  {"l.mp4", "testsrc2=s=1920x1080:r=24", 5, 4, 0},
        {"m.mp4", "testsrc2=s=1280x720:r=25", 5, 4, 0},
    };
    fs::create_directories(folder / "plans");
    std::vector<TimelineClip> clips;
    std::printf("making the sources...\n");
    for (size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        const std::string out = (folder / "plans" / s.name).string();
        bool ok;
        if (s.seconds == 0) {
            ok = ffmpeg({"-f", "lavfi", "-i", s.lavfi, "-frames:v", "1", out});
        } else {
            // Noise over the pattern, so that every frame carries detail the encoder must spend on.
            ok =
                ffmpeg({"-f", "lavfi", "-i", s.lavfi, "-t", fmt::format("{}", s.seconds), "-vf", "noise=alls=12:allf=t",
                        "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", out});
        }
        if (!ok) return 1;
        clips.push_back(
            {.id = fmt::format("c{}", i + 1), .path = "plans/" + s.name, .duration = s.use, .trim = s.trim});
    }
    // Sound: four voices per language, a 60-second bed, three effects.
    fs::create_directories(folder / "audio");
    auto tone = [&](const std::string& name, const std::string& lavfi) {
        return ffmpeg({"-f", "lavfi", "-i", lavfi, "-ac", "2", "-ar", "48000", (folder / "audio" / name).string()});
    };
    std::vector<AudioClip> audio;
    bool ok =
        tone("bed.wav",
             "aevalsrc=0.2*sin(2*PI*220*t)+0.15*sin(2*PI*277*t)+0.1*sin(2*PI*330*t)*sin(2*PI*0.5*t):d=62:s=48000");
    audio.push_back({.id = "a0", .kind = "music", .path = "audio/bed.wav", .volume = 0.7, .fadeIn = 2, .fadeOut = 3});
    const double at[] = {4, 18, 33, 47};
    for (int lang = 0; lang < 2; ++lang)
        for (int v = 0; v < 4; ++v) {
            std::string name = fmt::format("voice-{}-{}.wav", lang ? "en" : "fr", v);
            ok =
                ok &&
                tone(name,
                     fmt::format(
                         "anoisesrc=c=pink:a=0.3:d=8:seed={},lowpass=f=3000,volume='0.5+0.5*sin(2*PI*{}*t)':eval=frame",
                         11 + v + 4 * lang, 2 + v + lang));
            audio.push_back({.id = fmt::format("v{}{}", lang, v),
                             .kind = "voice",
                             .path = "audio/" + name,
                             .at = at[v],
                             .volume = 1,
                             .fadeIn = 0.2,
                             .fadeOut = 0.3,
                             .lang = lang ? "en" : "fr"});
        }
    for (int e = 0; e < 3; ++e) {
        std::string name = fmt::format("fx-{}.wav", e);
        ok = ok && tone(name, fmt::format("anoisesrc=c=white:a=0.5:d=1:seed={},afade=t=out:d=1", 31 + e));
        audio.push_back(
            {.id = fmt::format("e{}", e), .kind = "sfx", .path = "audio/" + name, .at = 10.0 + 15 * e, .volume = 0.8});
    }
    if (!ok) return 1;
    Montage m{.clips = clips,
              .audio = audio,
              .ducking = true,
              .loudness = -16,
              .width = 1080,
              .height = 1920,
              .fps = 30,
              .outputName = "banc",
              .languages = {"fr", "en"}};
    auto saved = store.Update(id, [&](studio::Project& p) -> studio::Result<> {
        p.montage = m;
        return {};
    });
    if (!saved) return 1;

    // (a) One ffmpeg process doing the whole job: decode, trim, fit, concat, the same sound graph,
    // one encode with the same codec arguments.
    auto timeline = studio::ResolveTimeline(store, "fr", *store.Load(id));
    if (!timeline) return std::fprintf(stderr, "%s\n", timeline.error().text.c_str()), 1;
    std::vector<AudioClip> kept;
    for (auto c : audio)
        if (studio::InLanguage(c.lang, "fr")) {
            c.path = (folder / c.path).string();
            kept.push_back(c);
        }
    const size_t n = timeline->clips.size();
    std::vector<std::string> ref = {"-hide_banner", "-nostats", "-v", "error", "-y"};
    std::string graph;
    for (size_t i = 0; i < n; ++i) {
        const auto& c = timeline->clips[i];
        if (c.image) ref.insert(ref.end(), {"-loop", "1"});
        else ref.insert(ref.end(), {"-ss", fmt::format("{:.3f}", c.trim)});
        ref.insert(ref.end(), {"-t", fmt::format("{:.3f}", c.duration), "-i", c.path.string()});
        studio::SegmentSpec spec{c.path, c.image, 1080, 1920, 30, false, c.duration, c.trim};
        graph += fmt::format("[{}:v]{},trim=duration={:.3f}[v{}];", i, studio::SegmentFilter(spec), c.duration, i);
    }
    for (size_t i = 0; i < n; ++i) graph += fmt::format("[v{}]", i);
    graph += fmt::format("concat=n={}:v=1:a=0[vout];", n);
    for (auto& c : kept) {
        ref.insert(ref.end(), {"-ss", fmt::format("{:.3f}", c.trim)});
        if (c.length > 0) ref.insert(ref.end(), {"-t", fmt::format("{:.3f}", c.length)});
        ref.insert(ref.end(), {"-i", c.path});
    }
    std::string mix = studio::AudioGraph(kept, true, false, timeline->total, -16).text;
    // The graph numbers audio clip k as input k + 1; here the clips follow the n videos.
    for (size_t k = kept.size(); k >= 1; --k) {
        std::string from = fmt::format("[{}:a]", k), to = fmt::format("[{}:a]", n + k - 1);
        if (auto p = mix.find(from); p != std::string::npos) mix.replace(p, from.size(), to);
    }
    graph += mix;
    ref.insert(ref.end(), {"-filter_complex", graph, "-map", "[vout]", "-map", "[aout]"});
    auto codec = studio::VideoCodecArgs(false);
    ref.insert(ref.end(), codec.begin(), codec.end());
    ref.insert(ref.end(), {"-c:a", "aac", "-b:a", "192k", "-t", fmt::format("{:.3f}", timeline->total), "-movflags",
                           "+faststart", (base / "reference.mp4").string()});
    std::printf("(a) reference, one pass...\n");
    Timed a = timed([&] {
        auto r = studio::RunCapture(studio::Command{.program = ffmpegBin(), .args = ref}, {}, true);
        if (r && !r->status.Ok()) std::fprintf(stderr, "%s\n", r->out.c_str());
        return r && r->status.Ok();
    });

    auto render = [&](bool preview, const std::string& lang, std::string* output = nullptr) {
        return timed([&] {
            auto j = studio::RenderMontage(store, *jobs, id, preview, lang, renderMemory);
            if (!j) return std::fprintf(stderr, "%s\n", j.error().text.c_str()), false;
            auto done = jobs->Wait(j->id, std::chrono::hours(1));
            if (!done || done->status != "done") {
                std::fprintf(stderr, "render: %s\n", done ? done->error.c_str() : "no end");
                return false;
            }
            if (output) *output = (folder / done->outputs.at(0)).string();
            return true;
        });
    };
    // (b) as many times as asked, each on an empty segment cache: the machine is shared.
    std::string finalFile;
    std::vector<Timed> bs;
    for (int run = 0; run < runsB; ++run) {
        std::printf("(b) first final render%s...\n", runsB > 1 ? fmt::format(", run {}", run + 1).c_str() : "");
        fs::remove_all(folder / ".studio" / "segments");
        bs.push_back(render(false, "fr", &finalFile));
    }
    Timed b = bs.back();

    std::printf("(c) after one volume change...\n");
    saved = store.Update(id, [&](studio::Project& p) -> studio::Result<> {
        p.montage.audio[1].volume = 0.8;
        return {};
    });
    Timed c = render(false, "fr");
    std::printf("(d) second language...\n");
    Timed d = render(false, "en");
    // Subtitles: the French voices get scripts, so a render writes its cue files; then the same
    // render with the cues burned into the picture, which re-encodes the whole video once more.
    saved = store.Update(id, [&](studio::Project& p) -> studio::Result<> {
        for (int v = 0; v < 4; ++v)
            p.media[fmt::format("audio/voice-fr-{}.wav", v)].source["prompt"] =
                studio::json::Value("Voici la voix numéro " + std::to_string(v + 1) +
                                    " du banc d'essai, qui dit assez de mots pour remplir "
                                    "plusieurs sous-titres de deux lignes pendant ses huit secondes.");
        return {};
    });
    std::printf("(f) with subtitle files...\n");
    Timed f = render(false, "fr");
    saved = store.Update(id, [&](studio::Project& p) -> studio::Result<> {
        p.montage.burnSubtitles = true;
        return {};
    });
    std::printf("(g) with burned subtitles...\n");
    Timed g = render(false, "fr");
    saved = store.Update(id, [&](studio::Project& p) -> studio::Result<> {
        p.montage.burnSubtitles = false;
        return {};
    });
    std::printf("(e) preview on an empty cache...\n");
    fs::remove_all(folder / ".studio" / "segments");
    Timed e = render(true, "fr");

    // Where the time of (c) goes: the mix with and without the loudness filter, the AAC encode,
    // and the copy of the joined video.
    std::vector<std::string> mixIn = {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"};
    for (auto& k : kept) {
        if (k.path.find("voice-fr-0") != std::string::npos) k.volume = 0.8;
        mixIn.insert(mixIn.end(), {"-ss", fmt::format("{:.3f}", k.trim), "-i", k.path});
    }
    auto mixTime = [&](double loudness, bool aac) {
        std::vector<std::string> args = mixIn;
        studio::MixGraph g = studio::AudioGraph(kept, true, false, timeline->total, loudness);
        args.insert(args.end(), {"-filter_complex", g.text, "-map", g.label});
        if (aac) args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", (base / "mix.m4a").string()});
        else args.insert(args.end(), {"-f", "null", "-"});
        return timed([&] { return ffmpeg(args); }).seconds;
    };
    double mixPlain = mixTime(0, false), mixLoud = mixTime(-16, false), mixAac = mixTime(-16, true);
    double copy = timed([&] {
                      return ffmpeg({"-i", finalFile, "-map", "0:v", "-c:v", "copy", "-movflags", "+faststart",
                                     (base / "copy.mp4").string()});
                  }).seconds;

    std::string report;
    ffmpeg({"-i", finalFile, "-map", "0:a", "-af", "ebur128=peak=true", "-f", "null", "-"}, &report);
    double integrated = 0, peak = 0;
    if (size_t s = report.rfind("Summary:"); s != std::string::npos) {
        if (size_t i = report.find("I:", s); i != std::string::npos) integrated = std::atof(report.c_str() + i + 2);
        if (size_t p = report.find("Peak:", s); p != std::string::npos) peak = std::atof(report.c_str() + p + 5);
    }

    // Other work on the machine takes cores from both sides, but from the parallel one the most.
    std::printf("\n%u usable cores; machine load average %s at the start, %s at the end\n", usableCores(),
                loadBefore.c_str(), loadAverage().c_str());
    std::printf("(a) reference, one ffmpeg pass     %7.2f s   peak %s   cpu %.1f s\n", a.seconds, mb(a.peak).c_str(),
                a.cpu);
    const double floorE = e.cpu / usableCores();
    std::printf("render memory setting %llu MiB\n", static_cast<unsigned long long>(renderMemory >> 20));
    // The floor on every usable core, and on the cores the rest of the machine left free meanwhile
    // (its processor time over the run's length taken from them).
    auto floors = [](const Timed& t) {
        const double cores = usableCores();
        const double left = std::clamp(cores - t.others / t.seconds, 1.0, cores);
        return std::pair{t.cpu / cores, t.cpu / left};
    };
    std::vector<double> ratios, leftRatios, seconds;
    for (size_t i = 0; i < bs.size(); ++i) {
        const Timed& r = bs[i];
        auto [floor, floorLeft] = floors(r);
        std::printf(
            "(b) first final render             %7.2f s   %.2f x (a)   peak %s   cpu %.1f s   floor %.2f s, %.2f x "
            "floor"
            "   encodes: at most %zu at once, their RSS peak %s (setting %s)   other work %.1f cores, %.2f x the "
            "floor on the cores left\n",
            r.seconds, r.seconds / a.seconds, mb(r.peak).c_str(), r.cpu, floor, r.seconds / floor, r.encodersMost,
            mb(r.encodersPeak).c_str(), mb(renderMemory).c_str(), r.others / r.seconds, r.seconds / floorLeft);
        std::printf("    %s\n", r.timeline.c_str());
        ratios.push_back(r.seconds / floor);
        leftRatios.push_back(r.seconds / floorLeft);
        seconds.push_back(r.seconds);
    }
    if (bs.size() > 1) {
        auto summary = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            const size_t n = v.size();
            const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
            return fmt::format("median {:.2f}, range {:.2f}-{:.2f}", median, v.front(), v.back());
        };
        std::printf("(b) over %zu runs: seconds %s; x floor %s; x floor on the cores left %s\n", bs.size(),
                    summary(seconds).c_str(), summary(ratios).c_str(), summary(leftRatios).c_str());
    }
    std::printf("(c) re-render after a volume change %6.2f s   %.2f x (a)   peak %s   cpu %.1f s\n", c.seconds,
                c.seconds / a.seconds, mb(c.peak).c_str(), c.cpu);
    std::printf("(d) second language, shared clips  %7.2f s   %.2f x (a)   peak %s   cpu %.1f s\n", d.seconds,
                d.seconds / a.seconds, mb(d.peak).c_str(), d.cpu);
    std::printf(
        "(e) half-size preview, empty cache %7.2f s   %.2f x (a)   peak %s   cpu %.1f s   floor %.2f s, %.2f x floor\n",
        e.seconds, e.seconds / a.seconds, mb(e.peak).c_str(), e.cpu, floorE, e.seconds / floorE);
    std::printf("(f) (c) with subtitle files        %7.2f s   %+.2f s over (c)   cpu %.1f s\n", f.seconds,
                f.seconds - c.seconds, f.cpu);
    std::printf("(g) (c) with burned subtitles      %7.2f s   %+.2f s over (c), %.2f x (a)   peak %s   cpu %.1f s\n",
                g.seconds, g.seconds - c.seconds, g.seconds / a.seconds, mb(g.peak).c_str(), g.cpu);
    std::printf("loudness of (b): %.1f LUFS integrated, true peak %.1f dBTP\n", integrated, peak);
    std::printf(
        "time of (c): mix without loudnorm %.2f s, with loudnorm %.2f s, with AAC encode %.2f s; video copy %.2f s\n",
        mixPlain, mixLoud, mixAac, copy);
    std::error_code ec;
    jobs.reset();
    fs::remove_all(base, ec);
    return 0;
}
