#include "studio/media/montage_render.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/jobs/jobs.h"
#include "studio/jobs/progress.h"
#include "studio/media/audio_graph.h"
#include "studio/media/ffmpeg.h"
#include "studio/media/segment.h"
#include "studio/media/subtitle_files.h"
#include "studio/media/timeline.h"
#include "studio/projects/naming.h"
#include "studio/projects/number_bounds.h"
#include "studio/projects/incoming.h"
#include "studio/projects/project_store.h"
#include "studio/projects/reservation.h"

namespace studio {
namespace fs = std::filesystem;
namespace {

// Everything the job body needs, fixed when the render is requested.
struct RenderPlan {
    fs::path projectDir, segmentsDir;
    fs::path output;                     // absolute
    std::string outputRel;               // as listed in the job's outputs
    std::shared_ptr<Reservation> claim;  // a final's name, claimed when the render was asked for
    int width = 0, height = 0, fps = 0;
    bool preview = false;
    std::vector<ResolvedClip> clips;
    std::vector<AudioClip> audio;  // paths absolute
    double total = 0;
    Montage montage;
    std::vector<Cue> cues;
    bool burn = false;                             // the cues also drawn into the picture, in a pass of their own
    uint64_t renderMemory = kRenderMemoryDefault;  // bytes the segment encodes may hold together
};

std::string seconds3(double v) { return fmt::format("{:.3f}", v); }

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string localStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M", &tm);
    return buf;
}

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Removes the job's temporary files whatever way the body leaves (a claim left uncommitted goes
// with the plan).
struct Leftovers {
    std::vector<fs::path> paths;
    ~Leftovers() {
        std::error_code ec;
        for (auto& p : paths) fs::remove(p, ec);
    }
};

Result<> writeJoinList(const fs::path& list, const std::vector<fs::path>& segments) {
    std::string text;
    for (auto& s : segments) text += JoinLine(s);
    int fd = ::open(list.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(SysError("open", list.string(), errno));
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = errno;
            ::close(fd);
            return Fail(SysError("write", list.string(), err));
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    if (::close(fd) != 0) return Fail(SysError("close", list.string(), errno));
    return {};
}

// Runs `f` on a thread of the job's own: a fault becomes the job's error instead of ending the
// studio, as it would on the body's thread.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        return FailMessage(codes::kPanic, e.what());
    } catch (...) {
        return FailMessage(codes::kPanic, "unknown fault");
    }
}

// The threads a render runs beside its body. Each task's fault becomes its result, and every
// thread has ended before the helper goes, whichever way the body leaves its scope.
class RenderThreads {
  public:
    RenderThreads() = default;
    RenderThreads(const RenderThreads&) = delete;
    RenderThreads& operator=(const RenderThreads&) = delete;
    ~RenderThreads() { Join(); }

    // Runs `task`; `result` holds its outcome once Join has returned.
    void Start(Result<>& result, std::function<Result<>()> task) {
        threads_.emplace_back([&result, task = std::move(task)] { result = guarded(task); });
    }
    // Runs `task` (which reports through what it captures) on one more thread.
    void Start(std::function<void()> task) { threads_.emplace_back(std::move(task)); }
    void Join() { threads_.clear(); }  // a jthread joins as it goes

  private:
    std::vector<std::jthread> threads_;
};

// The sound's filter graph, written to a file: thousands of clips make a graph longer than one
// argument may be.
struct MixGraphFile {
    fs::path path;
    std::string label;
};

// "-ss trim [-t length] -i path" for each audio clip, in order.
void audioInputs(const std::vector<AudioClip>& audio, std::vector<std::string>& a) {
    for (auto& c : audio) {
        a.insert(a.end(), {"-ss", seconds3(c.trim)});
        if (c.length > 0) a.insert(a.end(), {"-t", seconds3(c.length)});
        for (auto& i : MediaInput(c.path, "audio")) a.push_back(i);
    }
}

SegmentSpec specOf(const RenderPlan& plan, const ResolvedClip& c) {
    return {c.path, c.image, plan.width, plan.height, plan.fps, plan.preview, c.duration, c.trim};
}

// Encodes the missing segments, several at once; the others are found in the cache. Progress
// counts segments as they become ready, in whatever order.
Result<std::vector<fs::path>> makeSegments(JobCtx& ctx, const RenderPlan& plan) {
    const size_t n = plan.clips.size();
    std::vector<SegmentSpec> specs;
    for (auto& c : plan.clips) specs.push_back(specOf(plan, c));

    std::vector<fs::path> paths(n);
    std::vector<size_t> todo;  // one clip per distinct missing segment
    std::set<fs::path> queued;
    size_t ready = 0;
    for (size_t i = 0; i < n; ++i) {
        fs::path p = SegmentPath(plan.segmentsDir, specs[i]);
        std::error_code ec;
        if (!p.empty() && fs::is_regular_file(p, ec)) {
            paths[i] = p;
            ++ready;
        } else if (p.empty() || queued.insert(p).second) {
            todo.push_back(i);
        }
    }
    // Longest first, so that the last encodes to start are short and no worker is left with a long
    // one while the others idle. A still decodes once: of two equal lengths, the video goes first.
    std::stable_sort(todo.begin(), todo.end(), [&](size_t a, size_t b) {
        const SegmentSpec &x = specs[a], &y = specs[b];
        if (x.duration != y.duration) return x.duration > y.duration;
        return !x.image && y.image;
    });
    std::mutex mu;  // guards paths, ready, firstError
    std::optional<Error> firstError;
    auto report = [&] {
        ctx.Progress(ProgressStep{0.7 * static_cast<double>(ready) / static_cast<double>(n),
                                  fmt::format("Plans {}/{}", ready, n),
                                  "segments",
                                  {{"n", std::to_string(ready)}, {"total", std::to_string(n)}}});
    };
    if (ready) report();

    const unsigned cores = usableCores();
    // As many workers as the cores and the setting allow; how many encode at once follows the
    // memory available as each segment starts.
    const size_t workers = SegmentWorkers(todo.size(), cores, 0, plan.width, plan.height, plan.renderMemory);
    // A lone encode keeps ffmpeg's own choice, as the segments of one clip always had.
    const int threads = EncodeThreads(cores, workers);
    const uint64_t perEncode = SegmentMemory(plan.width, plan.height, threads, cores);
    for (auto& s : specs) s.threads = threads;

    std::condition_variable encodeDone;  // with mu: an encode ended
    size_t running = 0;                  // encodes under way, under mu
    size_t next = 0;                     // the next segment to take, under mu
    auto work = [&] {
        for (;;) {
            size_t t;
            {
                std::unique_lock l(mu);
                // A worker joins in only while the memory free now, with what the running encodes
                // hold, leaves room for one more; one encode always runs.
                for (;;) {
                    // A cancelled render ends through the encodes running, which fail with it.
                    if (firstError || next >= todo.size()) return;
                    if (running == 0) break;
                    uint64_t free = ctx.MemoryAvailable().value_or(0);
                    size_t allowed =
                        SegmentWorkers(todo.size() - next + running, cores, free ? free + running * perEncode : 0,
                                       plan.width, plan.height, plan.renderMemory);
                    if (running < allowed) break;
                    encodeDone.wait_for(l, std::chrono::milliseconds(500));
                }
                t = next++;
                ++running;
            }
            size_t i = todo[t];
            auto made = guarded([&] { return Segment(ctx, plan.segmentsDir, specs[i]); });
            std::lock_guard l(mu);
            --running;
            encodeDone.notify_all();
            if (!made) {
                if (!firstError) firstError = made.error();
                return;
            }
            for (size_t j = 0; j < n; ++j)  // every clip cut alike shares the file
                if (paths[j].empty() && (j == i || SegmentPath(plan.segmentsDir, specs[j]) == *made)) {
                    paths[j] = *made;
                    ++ready;
                }
            report();
        }
    };
    {
        RenderThreads pool;
        for (size_t w = 1; w < workers; ++w) pool.Start(work);
        work();
    }
    if (firstError) return std::unexpected(*firstError);
    return paths;
}

// The mix on its own, input 0 being a silent stand-in for the video so that the graph's input
// numbers stay those of the assembly. `output` names the codec, the format and the file.
Result<> mixAudio(JobCtx& ctx, const RenderPlan& plan, const std::string& ffmpeg, const MixGraphFile& graph,
                  std::vector<std::string> output) {
    std::vector<std::string> a = {"-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"};
    audioInputs(plan.audio, a);
    a.insert(a.end(), {"-filter_complex_script", graph.path.string(), "-map", graph.label});
    a.insert(a.end(), output.begin(), output.end());
    return RunInJob(ctx, Command{.program = ffmpeg, .args = std::move(a)});
}

// A named pipe that carries the mixed sound, uncompressed, from the mix to the assembly, so that
// the loudness filter and the AAC encoder run side by side. In the temporary folder, where named
// pipes always work (a project may sit on a drive without them).
class SoundPipe {
  public:
    SoundPipe() : path_(ScratchPath(fs::temp_directory_path() / "orvalis-mix", ".nut")) {
        ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
    }
    ~SoundPipe() {
        if (ok_) ::unlink(path_.c_str());
    }
    SoundPipe(const SoundPipe&) = delete;
    SoundPipe& operator=(const SoundPipe&) = delete;
    bool ok() const { return ok_; }
    const fs::path& path() const { return path_; }

    // Once one side has ended, the other may still wait for it in open() or on the pipe: keep
    // offering it a peer that goes away at once (end of file for a reader, a broken pipe for a
    // writer) until it has ended too.
    void releasePeer(int mode, const std::atomic<bool>& peerDone) const {
        while (!peerDone) {
            int fd = ::open(path_.c_str(), mode | O_NONBLOCK | O_CLOEXEC);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (fd >= 0) ::close(fd);
        }
    }

  private:
    fs::path path_;
    bool ok_ = false;
};

// One render's files and the final join of its segments: the temporaries it must not leave
// behind, and the assembly run that copies the joined video and adds the sound given to it.
class Assembly {
  public:
    Assembly(JobCtx& ctx, const RenderPlan& plan, std::string ffmpeg)
        : ctx_(ctx), plan_(plan), ffmpeg_(std::move(ffmpeg)), tmp_(ScratchPath(plan.output, ".mp4")) {}

    JobCtx& ctx() { return ctx_; }
    const RenderPlan& plan() const { return plan_; }
    const std::string& ffmpeg() const { return ffmpeg_; }
    // The assembled video, before subtitles are burned in.
    const fs::path& video() const { return tmp_; }
    // A temporary file of this render, ending in `ext`, removed when the render ends.
    fs::path scratch(std::string_view ext) {
        fs::path p = ScratchPath(plan_.output, ext);
        left_.paths.push_back(p);
        return p;
    }
    // Writes the sound's graph to a file of this render, removed when the render ends.
    Result<MixGraphFile> graph() {
        MixGraph g = AudioGraph(plan_.audio, plan_.montage.ducking, plan_.preview, plan_.total, plan_.montage.loudness);
        fs::path p = ScratchPath(plan_.segmentsDir / "graph.txt", ".txt");
        left_.paths.push_back(p);
        TRY(ReplaceFile(p.string() + ".part", p, g.text, 0644));
        return MixGraphFile{p, g.label};
    }

    // The render reached its output: the claim is the film now.
    void keep() {
        if (plan_.claim) plan_.claim->Commit();
    }

    // Writes the join list of the segments, removed when the render ends.
    Result<> join(const std::vector<fs::path>& segments) {
        list_ = ScratchPath(plan_.segmentsDir / "concat.txt", ".txt");
        TRY(writeJoinList(list_, segments));
        left_.paths.push_back(list_);
        return {};
    }

    // The assembly with `sound`: the inputs after the joined video, the mapping and the codecs.
    Result<> run(const std::vector<std::string>& sound) {
        // The list is the studio's own and names its own segments, which the concat reader opens
        // under the same lists.
        std::vector<std::string> a = {"-v",
                                      "error",
                                      "-stats",
                                      "-y",
                                      "-f",
                                      "concat",
                                      "-safe",
                                      "0",
                                      "-protocol_whitelist",
                                      "file",
                                      "-format_whitelist",
                                      "concat,mov,mp4,m4a,3gp,3g2,mj2",
                                      "-i",
                                      list_.string()};
        a.insert(a.end(), sound.begin(), sound.end());
        a.insert(a.end(), {"-movflags", "+faststart", tmp_.string()});
        left_.paths.push_back(tmp_);
        ProgressParser inner = FFParser(plan_.total);
        const double share = plan_.burn ? 0.1 : 0.3;
        ProgressParser parse = [inner, share](std::string_view line) -> std::optional<ProgressStep> {
            auto step = inner(line);
            if (!step) return std::nullopt;
            return ProgressStep{
                0.7 + share * step->fraction, "Assemblage " + step->detail, "assembly", {{"detail", step->detail}}};
        };
        return RunInJob(ctx_, Command{.program = ffmpeg_, .args = std::move(a)}, parse);
    }

  private:
    JobCtx& ctx_;
    const RenderPlan& plan_;
    std::string ffmpeg_;
    fs::path tmp_, list_;
    Leftovers left_;
};

// The encoder arguments of the mixed sound: 48 kHz, whatever rate the loudness filter works at
// (192 kHz, which the encoder would take down to 96 kHz only).
std::vector<std::string> aacArgs(const RenderPlan& plan) {
    return {"-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-t", seconds3(plan.total)};
}

// No sound clip: the joined video alone.
Result<> soundSilent(Assembly& as) {
    auto segments = TRY(makeSegments(as.ctx(), as.plan()));
    TRY(as.join(segments));
    return as.run({"-c:v", "copy", "-an"});
}

// Segments to encode: the sound is mixed and encoded beside them, then only copied.
Result<> soundMixedAside(Assembly& as) {
    const RenderPlan& plan = as.plan();
    const fs::path audio = as.scratch(".m4a");
    const MixGraphFile graph = TRY(as.graph());
    Result<> mixed;
    std::vector<fs::path> segments;
    {
        RenderThreads beside;
        beside.Start(mixed, [&] {
            std::vector<std::string> out = aacArgs(plan);
            out.insert(out.end(), {"-f", "mp4", audio.string()});
            return mixAudio(as.ctx(), plan, as.ffmpeg(), graph, std::move(out));
        });
        segments = TRY(makeSegments(as.ctx(), plan));
    }
    TRY(mixed);
    TRY(as.join(segments));
    return as.run({"-i", audio.string(), "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "copy", "-t",
                   seconds3(plan.total)});
}

// Every segment cached: the video is only copied, so the sound is the whole cost. It is mixed in
// one process and encoded in the assembly, at once, through the pipe.
Result<> soundPiped(Assembly& as, const SoundPipe& pipe) {
    const RenderPlan& plan = as.plan();
    auto segments = TRY(makeSegments(as.ctx(), plan));
    TRY(as.join(segments));
    const MixGraphFile graph = TRY(as.graph());
    std::atomic<bool> mixDone{false}, assemblyDone{false};
    bool mixEndedFirst = false;
    Result<> mixRun, asmRun;
    {
        RenderThreads beside;
        beside.Start(mixRun, [&]() -> Result<> {
            auto r = mixAudio(as.ctx(), plan, as.ffmpeg(), graph,
                              {"-c:a", "pcm_f32le", "-ar", "48000", "-f", "nut", pipe.path().string()});
            mixEndedFirst = !assemblyDone;
            mixDone = true;
            if (!r) pipe.releasePeer(O_WRONLY, assemblyDone);
            return r;
        });
        std::vector<std::string> sound = {"-f",  "nut",  "-i",  pipe.path().string(), "-map", "0:v", "-map",
                                          "1:a", "-c:v", "copy"};
        for (auto& arg : aacArgs(plan)) sound.push_back(arg);
        asmRun = as.run(sound);
        assemblyDone = true;
        pipe.releasePeer(O_RDONLY, mixDone);
    }
    // A mix that failed before the assembly ended may have left it a short sound. One that
    // failed after only lost its reader: the assembly had taken all it needed.
    if (!mixRun && mixEndedFirst) return std::unexpected(mixRun.error());
    return asmRun;
}

// No pipe to be had: the mix is a graph of the assembly itself.
Result<> soundInGraph(Assembly& as) {
    const RenderPlan& plan = as.plan();
    auto segments = TRY(makeSegments(as.ctx(), plan));
    TRY(as.join(segments));
    const MixGraphFile graph = TRY(as.graph());
    std::vector<std::string> sound;
    audioInputs(plan.audio, sound);
    sound.insert(sound.end(),
                 {"-filter_complex_script", graph.path.string(), "-map", "0:v", "-map", graph.label, "-c:v", "copy"});
    for (auto& arg : aacArgs(plan)) sound.push_back(arg);
    return as.run(sound);
}

// Whether a segment of the timeline must still be encoded.
bool segmentsMissing(const RenderPlan& plan) {
    for (auto& c : plan.clips) {
        fs::path p = SegmentPath(plan.segmentsDir, specOf(plan, c));
        std::error_code ec;
        if (p.empty() || !fs::is_regular_file(p, ec)) return true;
    }
    return false;
}

// Subtitles staged (and burned in when asked), then the film moved onto its name.
Result<> finish(Assembly& as) {
    const RenderPlan& plan = as.plan();
    Sidecars sidecars = TRY(Sidecars::Stage(plan.output, plan.cues));
    fs::path video = as.video();
    if (plan.burn) {
        video = as.scratch(".mp4");
        ProgressParser inner = FFParser(plan.total);
        ProgressParser burning = [inner](std::string_view line) -> std::optional<ProgressStep> {
            auto step = inner(line);
            if (!step) return std::nullopt;
            return ProgressStep{0.8 + 0.2 * step->fraction, "Sous-titres " + step->detail};
        };
        const fs::path cues = as.scratch(".vtt");
        TRY(ReplaceFile(cues.string() + ".part", cues, BurnVttText(plan.cues), 0644));
        TRY(BurnSubtitles(as.ctx(), as.ffmpeg(), as.video(), cues, video, plan.width, plan.height, burning));
    }
    std::error_code ec;
    fs::rename(video, plan.output, ec);
    if (ec) return Failf("rename {}: {}", plan.output.string(), ec.message());
    as.keep();
    as.ctx().AddOutput(plan.outputRel);
    for (auto& file : TRY(sidecars.Commit()))
        as.ctx().AddOutput(file.lexically_relative(plan.projectDir).generic_string());
    return {};
}

Result<> renderBody(JobCtx& ctx, const RenderPlan& plan) {
    std::string ffmpeg = FFmpegPath();
    Assembly as(ctx, plan, ffmpeg);
    if (ffmpeg.empty()) return Fail(codes::kFFmpegMissing);
    if (plan.audio.empty()) {
        TRY(soundSilent(as));
    } else if (segmentsMissing(plan)) {
        TRY(soundMixedAside(as));
    } else if (SoundPipe pipe; pipe.ok()) {
        TRY(soundPiped(as, pipe));
    } else {
        TRY(soundInGraph(as));
    }
    return finish(as);
}

}  // namespace

std::string JoinLine(const fs::path& segment) {
    std::string quoted;
    for (char c : segment.string()) {
        if (c == '\'') quoted += "'\\''";
        else quoted.push_back(c);
    }
    return fmt::format("file '{}'\n", quoted);
}

ProgressParser FFParser(double total) {
    return [total](std::string_view line) -> std::optional<ProgressStep> {
        auto t = progress::FfmpegTime(line);
        if (!t || total <= 0) return std::nullopt;
        return ProgressStep{std::min(*t / total, 1.0), fmt::format("{:.0f} / {:.0f} s", *t, total)};
    };
}

int EncodeThreads(unsigned cores, size_t workers) {
    return workers > 1 ? static_cast<int>(std::max<size_t>(1, (cores + workers - 1) / workers)) : 0;
}

uint64_t SegmentMemory(int width, int height, int threads, unsigned cores) {
    // Measured at 1080 x 1920 (resident size of each encode): 343 MiB with 4 threads, 461 MiB with
    // 8. x264 holds about 100 bytes per output pixel, and 15 more for each of its frame threads
    // (frames with their sub-pixel planes, lookahead); ffmpeg itself and the decoder some 32 MiB.
    // Left to itself, x264 takes one and a half threads per core.
    const uint64_t t = threads > 0 ? static_cast<uint64_t>(threads) : (3ull * std::max(cores, 1u) + 1) / 2;
    const uint64_t pixels = static_cast<uint64_t>(std::max(width, 0)) * static_cast<uint64_t>(std::max(height, 0));
    return (100 + 15 * t) * pixels + (32ull << 20);
}

size_t SegmentWorkers(size_t missing, unsigned cores, uint64_t memAvailable, int width, int height, uint64_t budget) {
    if (missing == 0) return 0;
    // One short encode keeps only a few cores busy: it starts, decodes and scales largely on one
    // thread, and its encoder fills its pipeline at every segment's start.
    size_t n = std::min<size_t>(missing, std::clamp<size_t>(cores / 3, 1, 4));
    // Within the setting, and half the memory available, so that the local engines keep room beside it.
    if (memAvailable) budget = std::min(budget, memAvailable / 2);
    // Fewer encodes each take more threads, and so more memory.
    while (n > 1 && n * SegmentMemory(width, height, EncodeThreads(cores, n), cores) > budget) --n;
    return n;
}

Result<Montage> ChangeMontage(Projects& store, std::string_view projectID,
                              const std::function<Result<>(Montage&)>& change, const UpdateOptions& options) {
    auto saved = TRY(store.Update(
        projectID,
        [&](Project& p) -> Result<> {
            TRY(change(p.montage));
            for (auto& c : p.montage.clips)
                if (c.id.empty()) c.id = NewID("c");
            for (auto& a : p.montage.audio)
                if (a.id.empty()) a.id = NewID("a");
            return {};
        },
        options));
    return std::move(saved.montage);
}

Result<Montage> SaveMontage(Projects& store, std::string_view projectID, Montage montage,
                            const UpdateOptions& options) {
    TRY(CheckMontageNumbers(montage));
    return ChangeMontage(
        store, projectID,
        [&](Montage& m) -> Result<> {
            m = std::move(montage);
            return {};
        },
        options);
}

Result<Job> RenderMontage(Projects& store, Jobs& jobs, std::string_view projectID, bool preview, std::string_view lang,
                          uint64_t renderMemory) {
    Project p = TRY(store.Load(projectID));
    if (FFmpegPath().empty()) return Fail(codes::kFFmpegMissing);
    const Montage& m = p.montage;
    std::string language(lang);
    if (language.empty() && !m.languages.empty()) language = m.languages.front();
    if (!language.empty() && !IsLanguageCode(language)) return Fail(codes::kLangInvalid);

    RenderPlan plan;
    auto timeline = TRY(ResolveTimeline(store, language, p));
    plan.clips = std::move(timeline.clips);
    plan.total = timeline.total;
    int width = m.width, height = m.height;
    if (width < 1 || height < 1) width = 1080, height = 1920;
    plan.fps = m.fps < 1 ? 30 : m.fps;
    plan.preview = preview;
    plan.width = preview ? width / 2 / 2 * 2 : width;
    plan.height = preview ? height / 2 / 2 * 2 : height;

    plan.projectDir = TRY(store.Dir(p.id));
    plan.segmentsDir = SegmentsDir(plan.projectDir);
    TRY(MakeDirs(plan.segmentsDir, 0755));
    const std::string suffix = !language.empty() && !m.languages.empty() ? "-" + language : "";
    const fs::path folder = preview          ? plan.projectDir / "montage"
                            : suffix.empty() ? plan.projectDir / "exports"
                                             : plan.projectDir / "exports" / language;
    TRY(MakeDirs(folder, 0755));

    for (const AudioClip& c : m.audio) {
        if (!InLanguage(c.lang, language)) continue;
        auto path = TRY(store.Resolve(p.id, c.path));
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return Fail(codes::kAudioFileMissing, c.path);
        AudioClip kept = c;
        kept.path = path.string();
        plan.audio.push_back(std::move(kept));
    }

    if (preview) {
        plan.output = folder / ("apercu" + suffix + ".mp4");
    } else {
        // Claimed now, so that two exports asked for within the same minute get two names.
        std::string base = Slug(m.outputName.empty() ? p.id : m.outputName);
        plan.claim = TRY(Reservation::Claim(folder, fmt::format("{}{}-{}.mp4", base, suffix, localStamp())));
        plan.output = plan.claim->Path();
    }
    plan.outputRel = plan.output.lexically_relative(plan.projectDir).generic_string();
    plan.montage = m;
    plan.cues = ProjectCues(store, p, language, plan.total);
    plan.burn = !preview && m.burnSubtitles && !plan.cues.empty();
    plan.renderMemory = renderMemory;

    std::string title = preview ? "Aperçu du montage" : "Rendu final";
    std::string titleKey = preview ? "preview" : "render";
    std::map<std::string, std::string> titleArgs = {{"seconds", fmt::format("{:.0f}", plan.total)}};
    if (!suffix.empty()) {
        title += " · " + upper(language);
        titleKey += "Lang";
        titleArgs["lang"] = upper(language);
    }
    title = fmt::format("{} · {:.0f} s", title, plan.total);

    auto shared = std::make_shared<const RenderPlan>(std::move(plan));
    return jobs.Submit(Job{.lane = "cpu",
                           .type = preview ? "preview" : "render",
                           .project = p.id,
                           .title = title,
                           .titleKey = std::move(titleKey),
                           .titleArgs = std::move(titleArgs),
                           .run = [shared](JobCtx& ctx) { return renderBody(ctx, *shared); }});
}

RenderBatch RenderAll(Projects& store, Jobs& jobs, std::string_view projectID, bool preview, uint64_t renderMemory) {
    RenderBatch out;
    auto p = store.Load(projectID);
    if (!p) {
        out.error = p.error();
        return out;
    }
    std::vector<std::string> langs = p->montage.languages;
    if (langs.empty()) langs.emplace_back();
    for (auto& lang : langs) {
        auto job = RenderMontage(store, jobs, projectID, preview, lang, renderMemory);
        if (!job) {
            out.error = job.error();
            break;
        }
        out.jobs.push_back(std::move(*job));
    }
    return out;
}

}  // namespace studio
