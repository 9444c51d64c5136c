/*
 * Turns an audio request into a job that leaves an MP3 in the project. GenerateAudio checks the
 * request, claims the output name and reserves the estimate of a paid call while the caller waits,
 * then freezes the job's inputs in one shared AudioWork. When the job runs, audioBody has the
 * chosen engine write to the claimed path, then records the source and reports the output.
 * AudioCall prices the same request that runEngine later sends, so a change to the cloud calls in
 * one has to be matched in the other.
 */
#include "studio/generate/audio_generation.h"

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "studio/components/component.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/core/strings.h"
#include "studio/generate/cloud_elevenlabs.h"
#include "studio/generate/comfy_client.h"
#include "studio/generate/generation.h"
#include "studio/jobs/jobs.h"
#include "studio/media/ffmpeg.h"
#include "studio/projects/incoming.h"
#include "studio/projects/limits.h"
#include "studio/projects/number_bounds.h"
#include "studio/projects/project_store.h"
#include "studio/projects/reservation.h"
#include "studio/services/comfy_service.h"
#include "studio/services/services.h"

namespace studio {
namespace fsys = std::filesystem;
namespace {

// One row per kind: id is matched against the request, folder lies inside the project, label opens
// the job's title, and seconds is the length used when the request gives none. Voice has 0 because
// neither voice engine is passed a length.
struct Kind {
    std::string_view id, folder, label;
    double seconds;
};
constexpr Kind kKinds[] = {
    {"music", "audio/musique", "Musique", 30},
    {"voice", "audio/voix", "Voix", 0},
    {"sfx", "audio/bruitages", "Bruitage", 4},
};

// Whatever is not music or voice gets the sound-effect engine, so both callers look the kind up in
// kKinds first.
std::string defaultEngine(const Defaults& d, std::string_view kind) {
    if (kind == "music") return d.music;
    if (kind == "voice") return d.voice;
    return d.sfx;
}

// GenerateAudio fills this, and the job then shares it as const. It holds its own copies of the
// strings because the job can run after the request is gone, and out keeps the claimed name held
// for as long as the work exists. For a local engine paid stays empty.
struct AudioWork {
    std::string projectID, kind, engine, prompt, lyrics, voiceId;
    double seconds = 0;
    int bpm = 0;
    int64_t seed = 0;
    std::shared_ptr<Reservation> out;
    PaidHold paid;  // the cloud call's reserved estimate
};

// A folder of its own in the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    static Result<TempDir> Make(std::string_view prefix) {
        std::error_code ec;
        fsys::path base = fsys::temp_directory_path(ec);
        if (ec) base = "/tmp";
        // A scratch name: a studio killed meanwhile leaves it to the next start to remove.
        fsys::path dir = ScratchPath(base / std::string(prefix), "");
        // mkdir fails on a path that already exists, so success means the folder was made by this
        // call; mode 0700 closes it to other users.
        if (::mkdir(dir.c_str(), 0700) != 0) return Fail(SysError("mkdir", dir.string(), errno));
        return TempDir(dir);
    }
    // The source must end up with an empty path: its destructor skips that, and would otherwise
    // delete the folder the new object has just taken over.
    TempDir(TempDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fsys::remove_all(path_, ec);
    }
    const fsys::path& Path() const { return path_; }

  private:
    explicit TempDir(fsys::path p) : path_(std::move(p)) {}
    fsys::path path_;
};

// Has ComfyUI give up its memory, runs the speech tool into a temporary folder and encodes the WAV
// as MP3. The folder lives until this function returns, so the WAV is still there while ffmpeg
// reads it, and it is removed on the error paths too.
Result<> runVoiceLocal(const JobDeps& d, JobCtx& ctx, const AudioWork& w) {
    d.services->FreeComfyMemory();
    auto tmp = TRY(TempDir::Make("studio-tts"));
    const Settings settings = d.cfg->Get();
    ctx.Progress({.fraction = -1, .detail = "Synthèse vocale locale…", .key = "localVoice"});
    Command cmd{.program = MLXPython(settings.modelsRoot),
                .args = {"-m", "mlx_audio.tts.generate", "--model",
                         (fsys::path(settings.modelsRoot) / "tts" / "qwen3-tts").string(), "--text", w.prompt,
                         "--lang_code", settings.language == "en" ? "en" : "fr", "--output_path", tmp.Path().string(),
                         "--file_prefix", "voice", "--audio_format", "wav", "--join_audio"}};
    if (!w.voiceId.empty()) cmd.args.insert(cmd.args.end(), {"--voice", w.voiceId});
    TRY(ctx.Run(cmd));

    // A clean exit of the tool does not prove that it wrote something, so the folder is searched.
    // If it cannot be read the list stays empty, which ends as kNoOutput as well. Directory order
    // is unspecified; sorting makes the choice of the first file repeatable.
    std::vector<fsys::path> wavs;
    std::error_code ec;
    for (auto& e : fsys::directory_iterator(tmp.Path(), ec))
        if (e.path().filename().string().ends_with(".wav")) wavs.push_back(e.path());
    if (wavs.empty()) return Fail(codes::kNoOutput);
    std::sort(wavs.begin(), wavs.end());

    std::string ffmpeg = FFmpegPath();
    if (ffmpeg.empty()) return Fail(codes::kFFmpegMissing);
    // ffmpeg writes to the path WriteBeside hands over, not straight to the claimed one. With
    // libmp3lame, -q:a 2 selects a variable bit rate by quality.
    return WriteBeside(w.out->Path(), [&](const fsys::path& part) {
        std::vector<std::string> a = {"-v", "error", "-y"};
        for (auto& i : MediaInput(wavs.front(), "audio")) a.push_back(i);
        a.insert(a.end(), {"-c:a", "libmp3lame", "-q:a", "2", part.string()});
        return RunInJob(ctx, {.program = ffmpeg, .args = std::move(a)});
    });
}

// What the local music graph needs on the studio's own ComfyUI.
Result<> aceStepInstalled(const std::string& modelsRoot) { return Require(modelsRoot, {"comfyui", "ace-step"}); }

Result<> runEngine(const JobDeps& d, JobCtx& ctx, const AudioWork& w) {
    const fsys::path& dest = w.out->Path();
    if (w.engine == "ace-step") {
        // The state of the local installation is passed along as a result, not raised with TRY
        // here, so a missing local component does not by itself stop a job when there are remote
        // hosts.
        return RunOnHosts(
            *d.services, ctx,
            {.installed = aceStepInstalled(d.cfg->Get().modelsRoot), .memory = EngineMemoryBytes(w.engine)}, {},
            [&](const std::vector<std::string>&) {
                return AceStepWorkflow(w.prompt, w.lyrics, w.bpm, w.seed, "studio/" + w.projectID, w.seconds);
            },
            dest);
    }
    if (w.engine == "voice-local") return runVoiceLocal(d, ctx, w);
    if (w.engine == "elevenlabs") {
        // Settings are read when the job runs: a default voice changed while the job waits in its
        // lane is the one used. Engine, length and seed were fixed at submission.
        const Settings settings = d.cfg->Get();
        return RunPaid(w.paid, d.ledger.get(), ctx, [&]() -> Result<> {
            if (w.kind == "voice")
                return ElevenTTS(ctx, w.voiceId.empty() ? settings.elevenVoiceId : w.voiceId, w.prompt, dest, settings);
            if (w.kind == "sfx") return ElevenSFX(ctx, w.prompt, dest, w.seconds);
            return ElevenPost(ctx, kElevenMusicPath, ElevenMusicBody(w.prompt, w.seconds), dest);
        });
    }
    return Fail(codes::kEngineUnknown);
}

Result<> audioBody(const JobDeps& d, JobCtx& ctx, const AudioWork& w) {
    // If production fails this returns at once, so the project gets no source entry and the job no
    // output.
    TRY(ProduceInto(*w.out, ctx, [&] { return runEngine(d, ctx, w); }));
    std::string rel = ProjectRelative(*d.projects, w.projectID, w.out->Path());
    RecordSource(*d.projects, w.projectID, rel,
                 {{"engine", w.engine}, {"prompt", w.prompt}, {"seed", w.seed}, {"kind", w.kind}});
    ctx.AddOutput(rel);
    return {};
}

}  // namespace

std::optional<Ledger::Call> AudioCall(const Settings& settings, std::string_view projectID, const AudioParams& params) {
    const Kind* kind = nullptr;
    for (const auto& k : kKinds)
        if (k.id == params.kind) kind = &k;
    if (!kind) return std::nullopt;
    std::string engine = params.engine.empty() ? defaultEngine(settings.defaults, params.kind) : params.engine;
    if (engine == "ace-step" || engine == "voice-local") return std::nullopt;
    // A sound effect asked with 0 seconds is counted as 4 and one of 45 as 30, because of the cap
    // below; music of 45 seconds is counted as 45.
    double seconds = params.seconds > 0 ? params.seconds : kind->seconds;
    Ledger::Call c{.project = std::string(projectID), .engine = engine};
    // Priced as the engine's call is made; an unknown engine fails in the job without a call.
    if (params.kind == "voice")
        c.model = settings.elevenTtsModel, c.units = {{"character", CharacterCount(params.prompt)}};
    else if (params.kind == "sfx") c.model = "sound-generation", c.units = {{"second", std::min(seconds, 30.0)}};
    else c.model = "music", c.units = {{"second", seconds}};
    return c;
}

// The order matters: whatever can refuse the request by its content comes first, then the name is
// claimed, then money is reserved. A request refused by a check therefore holds neither a name nor
// part of the budget.
Result<Job> GenerateAudio(const GenerationDeps& s, std::string_view projectID, const AudioParams& params) {
    TRY(s.projects->Load(projectID));
    TRY(CheckPrompt(params.prompt));
    if (params.lyrics.size() > kMaxLongText) return Failf(codes::kLimitExceeded, "lyrics (at most {})", kMaxLongText);
    const Kind* kind = nullptr;
    for (const auto& k : kKinds)
        if (k.id == params.kind) kind = &k;
    if (!kind) return Fail(codes::kKindInvalid);

    const Settings settings = s.cfg->Get();
    AudioWork w{.projectID = std::string(projectID),
                .kind = params.kind,
                .engine = params.engine.empty() ? defaultEngine(settings.defaults, params.kind) : params.engine,
                .prompt = params.prompt,
                .lyrics = params.lyrics,
                .voiceId = params.voiceId,
                .seconds = params.seconds > 0 ? params.seconds : kind->seconds,
                .bpm = params.bpm};

    fsys::path folder = TRY(s.projects->Resolve(projectID, kind->folder));
    (void)MakeDirs(folder, 0755);

    bool local = false;
    if (w.engine == "ace-step") {
        if (w.kind != "music") return Fail(codes::kEngineKindMismatch);
        // The graph's nodes refuse these; better said now than as a failed job.
        if (w.bpm >= 1 && (w.bpm < kMinBPM || w.bpm > kMaxBPM))
            return FailMessagef(codes::kBPMInvalid, "le tempo va de {} à {} BPM", kMinBPM, kMaxBPM);
        if (w.seconds < kMinMusicSeconds || w.seconds > kMaxMusicSeconds)
            return FailMessagef(codes::kSecondsInvalid, "la durée va de {} à {} secondes", kMinMusicSeconds,
                                kMaxMusicSeconds);
        // A remote host can run the graph without the components being installed here, so they are
        // demanded up front only when there is none.
        if (!s.services->Hosts().AnyRemote()) TRY(aceStepInstalled(settings.modelsRoot));
        local = true;
    } else if (w.engine == "voice-local") {
        if (w.kind != "voice") return Fail(codes::kEngineKindMismatch);
        TRY(Require(settings.modelsRoot, {"wan-env", "voice-local"}));
        local = true;
    }

    TRY(CheckNumber("audio.seconds", params.seconds));  // after the music graph's own, narrower check
    std::string base = params.name.empty() ? params.kind + "-" + LocalStamp() : params.name;
    w.out = TRY(Reservation::Claim(folder, base + ".mp3"));
    // The seed is drawn now and not in the job, so the number sent to the music graph is the one
    // recorded as the file's source.
    w.seed = SeedOr(params.seed);
    if (auto call = AudioCall(settings, projectID, params)) w.paid = TRY(ReservePaid(s, *call));
    const double estimate = w.paid ? w.paid->Estimate() : 0;

    // Read back from the claim, since the stored name can differ from the one asked for: "Accueil"
    // becomes accueil.mp3.
    std::string file = w.out->Path().filename().string();
    std::string title = std::string(kind->label) + " · " + file;
    std::string engine = w.engine;
    // w is moved from here, so title, file and engine had to be taken out before; later lines read
    // work instead.
    auto work = std::make_shared<const AudioWork>(std::move(w));
    // Cloud calls wait in "net" and the local voice in "gpu", while ComfyLane decides for the
    // music graph. The memory figure below follows the lane, so a music job placed in another lane
    // than "gpu" claims none of it.
    std::string lane = !local ? "net" : engine == "ace-step" ? ComfyLane(*s.services) : "gpu";
    return s.jobs->Submit({.lane = lane,
                           .type = params.kind,
                           .project = std::string(projectID),
                           .title = std::move(title),
                           .titleKey = std::string(kind->id),
                           .titleArgs = {{"file", std::move(file)}},
                           .engine = std::move(engine),
                           .cloud = !local,
                           .estimate = estimate,
                           .currency = local ? "" : settings.budget.currency,
                           .memory = lane == "gpu" ? EngineMemoryBytes(work->engine) : 0,  // this machine's memory
                           .run = [deps = DepsOf(s), work](JobCtx& ctx) { return audioBody(deps, ctx, *work); }});
}

}  // namespace studio
