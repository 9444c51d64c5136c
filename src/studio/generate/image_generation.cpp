/*
 * Turns an image request into a queued job, in two stages. While the caller waits, the request is
 * checked, its paths are resolved, the cost is reserved and the output name is claimed, so a
 * request that fails there queues nothing. The job body runs later: it picks the engine, has the
 * picture written to the claimed path, then records how it was made. The body carries the claim,
 * the hold and the accepted values in its captures, and reads the settings afresh.
 */
#include "studio/generate/image_generation.h"

#include "studio/components/component.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/core/strings.h"
#include "studio/generate/cloud_openai.h"
#include "studio/generate/cloud_replicate.h"
#include "studio/generate/comfy_client.h"
#include "studio/generate/generation.h"
#include "studio/jobs/jobs.h"
#include "studio/projects/number_bounds.h"
#include "studio/projects/project_store.h"
#include "studio/projects/reservation.h"
#include "studio/services/services.h"

namespace studio {
namespace fsys = std::filesystem;

namespace {
// What the local image graph needs on the studio's own ComfyUI.
Result<> qwenInstalled(const std::string& modelsRoot) { return Require(modelsRoot, {"comfyui-gguf", "qwen-edit"}); }
}  // namespace

// An empty engine falls back to the settings' default, the same choice GenerateImage makes, so the
// engine priced is the engine run. The unit is one image whatever its size.
std::optional<Ledger::Call> ImageCall(const Settings& settings, std::string_view projectID, std::string_view engine) {
    std::string e(engine.empty() ? settings.defaults.image : engine);
    if (e == "qwen-edit") return std::nullopt;
    return Ledger::Call{.project = std::string(projectID),
                        .engine = e,
                        .model = e == "openai" ? settings.openaiImageModel : settings.replicateImageModel,
                        .units = {{"image", 1}}};
}

// The budget hold comes before the name's claim, so a request refused by a cap leaves no claimed
// name in the folder.
Result<Job> GenerateImage(const GenerationDeps& s, std::string_view projectID, const ImageParams& params) {
    Project project = TRY(s.projects->Load(projectID));
    TRY(CheckPrompt(params.prompt));
    std::string_view prompt = TrimSpace(params.prompt);
    TRY(CheckNumber("image.width", params.width));
    TRY(CheckNumber("image.height", params.height));
    int width = params.width, height = params.height;
    // One missing side replaces both: 0 × 900 becomes 768 × 1344, not 768 × 900.
    if (width <= 0 || height <= 0) width = 768, height = 1344;
    const Settings settings = s.cfg->Get();
    std::string folderRel = params.folder.empty() ? "images-depart" : params.folder;
    std::string engine = params.engine.empty() ? settings.defaults.image : params.engine;

    // Resolving the references here makes a bad path an error of the request instead of a failure
    // of the job.
    std::vector<fsys::path> refs;
    for (const auto& r : params.refs) refs.push_back(TRY(s.projects->Resolve(projectID, r)));
    fsys::path folder = TRY(s.projects->Resolve(projectID, folderRel));
    (void)MakeDirs(folder, 0755);

    bool local = engine == "qwen-edit";
    // With other machines serving ComfyUI, the hosts tell what they have when the job runs.
    if (local && !s.services->Hosts().AnyRemote()) TRY(qwenInstalled(settings.modelsRoot));

    // Stays empty for the local graph; the estimate and currency given to Submit below depend on
    // that.
    PaidHold paid;
    if (auto call = ImageCall(settings, projectID, engine)) paid = TRY(ReservePaid(s, *call));

    std::string base = params.name.empty() ? "image-" + LocalStamp() : params.name;
    // The claimed name can differ from base, "pose-2.png" for a taken "pose" for instance, so the
    // title and the record read it back from out.
    auto out = TRY(Reservation::Claim(folder, base + ".png"));

    std::string enginePrompt(prompt);
    if (!project.style.empty()) enginePrompt += " Style: " + project.style;
    // Drawn once, before the job exists, so the engine that takes a seed and the recorded source
    // share the same number.
    int64_t seed = SeedOr(params.seed);
    // The local graph's latent works in blocks of 16 pixels.
    int w = width / 16 * 16, h = height / 16 * 16;

    // A request without references is recorded with a null, not with an empty list.
    json::Value refsSource = params.refs.empty() ? json::Value() : json::ToValue(params.refs);
    std::map<std::string, json::Value> source{
        {"engine", engine}, {"prompt", params.prompt}, {"seed", seed}, {"refs", refsSource}};
    std::string id(projectID);
    bool fast = params.fast;

    // The body outlives this call, so it captures copies and takes its services from DepsOf(s)
    // instead of holding the reference s.
    JobBody body = [d = DepsOf(s), id, engine, enginePrompt, refs, w, h, seed, fast, out, source,
                    paid](JobCtx& ctx) -> Result<> {
        const Settings settings = d.cfg->Get();
        const fsys::path& dest = out->Path();
        TRY(ProduceInto(*out, ctx, [&]() -> Result<> {
            if (engine == "openai")
                return RunPaid(paid, d.ledger.get(), ctx,
                               [&] { return OpenAIImage(ctx, enginePrompt, refs, w, h, dest, settings); });
            if (engine == "replicate")
                return RunPaid(paid, d.ledger.get(), ctx,
                               [&] { return ReplicateImage(ctx, enginePrompt, refs, w, h, dest, settings); });
            if (engine != "qwen-edit") return Fail(codes::kEngineUnknown);
            return RunOnHosts(
                *d.services, ctx,
                {.installed = qwenInstalled(settings.modelsRoot), .memory = EngineMemoryBytes(engine)}, refs,
                [&](const std::vector<std::string>& names) {
                    return QwenEditWorkflow(enginePrompt, names, w, h, seed, fast, "studio/" + id);
                },
                dest);
        }));
        // Reached only when the engine succeeded: TRY leaves the body earlier on failure, so a
        // failed job gets neither a source record nor an output.
        std::string rel = ProjectRelative(*d.projects, id, dest);
        RecordSource(*d.projects, id, rel, source);
        ctx.AddOutput(rel);
        return {};
    };
    std::string lane = local ? ComfyLane(*s.services) : "net";
    return s.jobs->Submit({.lane = lane,
                           .type = "image",
                           .project = id,
                           .title = "Image · " + out->Path().filename().string(),
                           .titleKey = "image",
                           .titleArgs = {{"file", out->Path().filename().string()}},
                           .engine = engine,
                           .cloud = !local,
                           .estimate = paid ? paid->Estimate() : 0,
                           .currency = paid ? settings.budget.currency : "",
                           .memory = lane == "gpu" ? EngineMemoryBytes(engine) : 0,  // this machine's memory
                           .run = std::move(body)});
}

}  // namespace studio
