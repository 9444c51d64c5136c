/*
 * Turns a storyboard shot into a video job and files the result as a new take of that shot.
 * GenerateShot checks the shot, claims a name in "plans", reserves the cost of a cloud call and
 * freezes it all in a ShotWork that the job shares. When the job runs, shotBody has the chosen
 * engine fill the claimed file, makes a contact sheet from it and then updates the project. The
 * shot is looked up again by ID at that point, because the project may have changed while the job
 * waited.
 */
#include "studio/generate/shot_generation.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "studio/components/component.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/generate/cloud_replicate.h"
#include "studio/generate/comfy_client.h"
#include "studio/generate/generation.h"
#include "studio/jobs/jobs.h"
#include "studio/media/previews.h"
#include "studio/projects/incoming.h"
#include "studio/projects/naming.h"
#include "studio/projects/number_bounds.h"
#include "studio/projects/project_store.h"
#include "studio/projects/reservation.h"
#include "studio/services/comfy_service.h"
#include "studio/services/services.h"

namespace studio {
namespace fsys = std::filesystem;
namespace {

// Gives a frame count of the form 4k + 1, rounded up so the clip is not shorter than asked. At 24
// per second, 5 s is 120 frames: (120 - 1) / 4 = 29.75, so k = 30 and the count is 121. The cap on
// k keeps the result at 400,000,001 or less, which fits a 32-bit int.
int framesAt(double perSecond, double seconds) {
    // A duration no tool could render must still not overflow the count.
    double groups = std::min(std::ceil((perSecond * seconds - 1) / 4), 100'000'000.0);
    return 4 * static_cast<int>(groups) + 1;
}

// Everything the job needs, settled when the request is accepted and constant afterwards.
// duration, seed, steps and engine have their defaults applied here, while shot keeps the values
// as the user left them.
struct ShotWork {
    std::string projectID;
    Shot shot;  // as it was when the request was accepted
    std::string engine, prompt, negative;
    fsys::path startImage;
    double duration = 0;
    int64_t seed = 0;
    int steps = 0;
    std::shared_ptr<Reservation> out;
    PaidHold paid;  // the cloud call's reserved estimate
};

// Runs the MLX generator as a separate process that writes to a scratch file, and moves the clip
// to the claimed path only once the process has succeeded.
Result<> runWan5B(const JobDeps& d, JobCtx& ctx, const ShotWork& w) {
    d.services->FreeComfyMemory();  // the two engines must not hold the graphics memory together
    const Settings settings = d.cfg->Get();
    fsys::path tmp = ScratchPath(w.out->Path(), ".mp4");
    Command cmd{.program = MLXPython(settings.modelsRoot),
                .args = {"-m",
                         "mlx_video.models.wan_2.generate",
                         "--model-dir",
                         (fsys::path(settings.modelsRoot) / "Wan2.2-TI2V-5B-MLX").string(),
                         "--image",
                         w.startImage.string(),
                         "--prompt",
                         w.prompt,
                         "--negative-prompt",
                         w.negative,
                         "--width",
                         "704",
                         "--height",
                         "1280",
                         "--num-frames",
                         std::to_string(MLXFrames(w.duration)),
                         "--steps",
                         std::to_string(w.steps),
                         "--seed",
                         std::to_string(w.seed),
                         "--output-path",
                         tmp.string()}};
    auto ran = ctx.Run(cmd, StepParser("Étape"));
    // A run that failed or was stopped may have left part of a clip; unlink does no harm when
    // there is none.
    if (!ran) {
        ::unlink(tmp.c_str());
        return ran;
    }
    std::error_code ec;
    fsys::rename(tmp, w.out->Path(), ec);
    // The clip is complete but could not be moved, so the scratch file is removed and the job
    // fails with the system's reason.
    if (ec) {
        ::unlink(tmp.c_str());
        return Fail(SysError("rename", tmp.string(), ec.value()));
    }
    return {};
}

// What the local video graph needs on the studio's own ComfyUI.
Result<> wanA14BInstalled(const std::string& modelsRoot) { return Require(modelsRoot, {"comfyui-gguf", "wan-a14b"}); }

// The install check is passed on as a value and not returned from here, because another machine
// may serve the job even when this one lacks the components.
Result<> runWanA14B(const JobDeps& d, JobCtx& ctx, const ShotWork& w) {
    return RunOnHosts(
        *d.services, ctx,
        {.installed = wanA14BInstalled(d.cfg->Get().modelsRoot), .memory = EngineMemoryBytes(w.engine)}, {w.startImage},
        [&](const std::vector<std::string>& names) {
            // One image is handed over, so its name is the first; at() throws on an empty list
            // where [] would be undefined.
            return WanA14BWorkflow(names.at(0), w.prompt, w.negative, 480, 832, ComfyVideoFrames(w.duration), w.seed,
                                   "studio/" + w.projectID);
        },
        w.out->Path());
}

// The sheet beside the take: "controle/<take name without .mp4>-planche.jpg". Empty on failure.
std::string contactSheet(const JobDeps& d, JobCtx& ctx, const ShotWork& w) {
    // Trouble with the sheet is logged and gives an empty path, never a failed job: the clip is
    // already made and, for a cloud engine, paid for.
    auto folder = d.projects->Resolve(w.projectID, "controle");
    if (!folder) {
        ctx.Logf("planche de contrôle impossible : {}", folder.error().text);
        return {};
    }
    (void)MakeDirs(*folder, 0755);
    // The sheet takes the name of the claimed file, number included: "nuit-2.mp4" gives
    // "nuit-2-planche.jpg", so takes of one shot do not overwrite each other's sheets.
    std::string name = w.out->Path().filename().string();
    if (name.ends_with(".mp4")) name.resize(name.size() - 4);
    // The interval passed to ContactSheet below is the duration over 24: about 0.21 s for a clip
    // of 5 s.
    fsys::path sheet = *folder / (name + "-planche.jpg");
    // 24 tiles spread over the whole clip.
    if (auto made = ContactSheet(w.out->Path(), sheet, w.duration / 24); !made) {
        ctx.Logf("planche de contrôle impossible : {}", made.error().text);
        return {};
    }
    return ProjectRelative(*d.projects, w.projectID, sheet);
}

// Only the Replicate branch goes through RunPaid, as the other engines have no hold. An unknown
// name is reported here, as the failure of a job already accepted.
Result<> runEngine(const JobDeps& d, JobCtx& ctx, const ShotWork& w) {
    if (w.engine == "wan5b") return runWan5B(d, ctx, w);
    if (w.engine == "wan-a14b") return runWanA14B(d, ctx, w);
    if (w.engine == "replicate")
        return RunPaid(w.paid, d.ledger.get(), ctx, [&] {
            return ReplicateVideo(ctx, w.prompt, w.negative, w.startImage, w.out->Path(), w.duration, d.cfg->Get());
        });
    return Fail(codes::kEngineUnknown);
}

// The order matters: the sheet is made from the finished clip, and the take needs the sheet's path
// before it is stored in the project.
Result<> shotBody(const JobDeps& d, JobCtx& ctx, const ShotWork& w) {
    TRY(ProduceInto(*w.out, ctx, [&] { return runEngine(d, ctx, w); }));
    // The take keeps the shot's own prompt, not the composed text that was sent to the engine.
    Take take{.path = ProjectRelative(*d.projects, w.projectID, w.out->Path()),
              .created = Time::Now(),
              .engine = w.engine,
              .seed = w.seed,
              .prompt = w.shot.prompt};
    take.contact = contactSheet(d, ctx, w);
    auto updated = d.projects->Update(w.projectID, [&](Project& p) -> Result<> {
        for (auto& shot : p.shots) {
            // There is no early exit, so if several shots share the ID, each gets the take. If the
            // shot was deleted meanwhile, nothing matches and the update still succeeds; the clip
            // is then listed only as the job's output.
            if (shot.id != w.shot.id) continue;
            shot.takes.push_back(take);
            shot.selected = take.path;
            // The approval was given to the take selected before, so it does not carry over to the
            // new one.
            shot.approved = false;
        }
        return {};
    });
    ctx.AddOutput(take.path);  // the file exists whatever became of the shot list
    if (!updated) return std::unexpected(updated.error());
    return {};
}

}  // namespace

// The two local engines run at different rates, so one duration gives two counts: 3 s is 73 frames
// at 24 per second and 49 at 16.
int MLXFrames(double seconds) { return framesAt(24, seconds); }
int ComfyVideoFrames(double seconds) { return framesAt(16, seconds); }

namespace {

// The last of several shots with one ID, as everywhere else.
const Shot* findShot(const Project& project, std::string_view shotID) {
    // The result points into the caller's project, so it is valid only while that project lives
    // and its shot list is unchanged; it is null when no shot has the ID.
    const Shot* found = nullptr;
    for (const auto& shot : project.shots)
        if (shot.id == shotID) found = &shot;
    return found;
}

std::string engineOf(const Shot& shot, const Settings& settings) {
    return shot.engine.empty() ? settings.defaults.video : shot.engine;
}

}  // namespace

// Returns an empty string both when the project cannot be loaded and when it has no such shot; a
// caller cannot tell the two apart.
std::string ShotEngine(const GenerationDeps& s, std::string_view projectID, std::string_view shotID) {
    auto project = s.projects->Load(projectID);
    if (!project) return {};
    const Shot* shot = findShot(*project, shotID);
    return shot ? engineOf(*shot, s.cfg->Get()) : std::string();
}

namespace {
// Video is priced by the second. A duration of 0 or less counts as 3 seconds, the same default
// GenerateShot applies, so the estimate covers the length really asked for.
std::optional<Ledger::Call> shotCall(const Settings& settings, std::string_view projectID, const Shot& shot) {
    if (engineOf(shot, settings) != "replicate") return std::nullopt;
    return Ledger::Call{.project = std::string(projectID),
                        .engine = "replicate",
                        .model = settings.replicateVideoModel,
                        .units = {{"second", shot.duration > 0 ? shot.duration : 3}}};
}
}  // namespace

// None means there is nothing to price: the project did not load, the shot does not exist, or its
// engine is not Replicate.
std::optional<Ledger::Call> ShotCall(const GenerationDeps& s, std::string_view projectID, std::string_view shotID) {
    auto project = s.projects->Load(projectID);
    if (!project) return std::nullopt;
    const Shot* shot = findShot(*project, shotID);
    return shot ? shotCall(s.cfg->Get(), projectID, *shot) : std::nullopt;
}

Result<Job> GenerateShot(const GenerationDeps& s, std::string_view projectID, std::string_view shotID) {
    Project project = TRY(s.projects->Load(projectID));
    const Shot* found = findShot(project, shotID);
    if (!found) return Fail(codes::kShotNotFound);
    if (found->startImage.empty()) return Fail(codes::kStartImageRequired);
    TRY(CheckNumber("shots.duration", found->duration));
    TRY(CheckNumber("shots.steps", found->steps));

    ShotWork w;
    w.projectID = std::string(projectID);
    // Copied because found points into the local project, which is gone by the time the job runs.
    w.shot = *found;
    w.startImage = TRY(s.projects->Resolve(projectID, w.shot.startImage));
    w.duration = w.shot.duration > 0 ? w.shot.duration : 3;
    const Settings settings = s.cfg->Get();
    w.engine = engineOf(w.shot, settings);
    // This engine runs on this machine, so its components are required whatever other hosts there
    // are; the next line skips its check when a remote host may do the work.
    if (w.engine == "wan5b") TRY(Require(settings.modelsRoot, {"wan-env", "wan5b"}));
    if (w.engine == "wan-a14b" && !s.services->Hosts().AnyRemote()) TRY(wanA14BInstalled(settings.modelsRoot));

    fsys::path plans = TRY(s.projects->Resolve(projectID, "plans"));
    (void)MakeDirs(plans, 0755);
    // A name that leaves nothing usable after Slug falls back to the shot's ID, so that the file
    // still has a base name.
    std::string base = Slug(w.shot.name);
    if (base.empty()) base = w.shot.id;
    w.out = TRY(Reservation::Claim(plans, base + ".mp4"));

    w.prompt = ComposePrompt(w.shot.prompt, project, *s.projects);
    w.negative = project.negative;
    w.seed = SeedOr(w.shot.seed);
    // Only the MLX engine is given this number; the other two branches do not pass it on.
    w.steps = w.shot.steps > 0 ? w.shot.steps : 40;

    bool cloud = w.engine == "replicate";
    if (auto call = shotCall(settings, projectID, w.shot)) w.paid = TRY(ReservePaid(s, *call));
    // Read now, together with the title and engine below, because w is moved into the shared work
    // and must not be used after that.
    const double estimate = w.paid ? w.paid->Estimate() : 0;
    std::string title = "Plan · " + w.shot.name;
    std::string engine = w.engine;
    auto work = std::make_shared<const ShotWork>(std::move(w));
    std::string lane = cloud ? "net" : engine == "wan-a14b" ? ComfyLane(*s.services) : "gpu";
    return s.jobs->Submit({.lane = lane,
                           .type = "video",
                           .project = std::string(projectID),
                           .title = std::move(title),
                           .titleKey = "shot",
                           .titleArgs = {{"name", work->shot.name}},
                           .engine = std::move(engine),
                           .cloud = cloud,
                           .estimate = estimate,
                           .currency = cloud ? settings.budget.currency : "",
                           .memory = lane == "gpu" ? EngineMemoryBytes(work->engine) : 0,  // this machine's memory
                           .run = [deps = DepsOf(s), work](JobCtx& ctx) { return shotBody(deps, ctx, *work); }});
}

}  // namespace studio
