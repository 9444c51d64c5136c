#pragma once
// What the image, shot, audio and frame generations share: seeds, the component check of the
// local engines, the prompt of video shots, the step counter of the MLX tools, and the recording
// of a generated file's origin.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "studio/core/error.h"
#include "studio/core/json.h"
#include "studio/generate/generation_deps.h"
#include "studio/jobs/job_ctx.h"
#include "studio/ledger/ledger.h"

namespace studio {

class Config;
class Projects;
class Reservation;
class Services;
struct Project;

// What a generation job's body uses of the studio. The subsystems are held, not borrowed: the
// studio drops its services before its job engine, and a body still running at that moment must
// not reach a destroyed one.
struct JobDeps {
    const Config* cfg = nullptr;  // lives as long as the studio, after the job engine
    std::shared_ptr<Projects> projects;
    std::shared_ptr<Services> services;
    std::shared_ptr<Ledger> ledger;
};
JobDeps DepsOf(const GenerationDeps& s);

// The seed when it is above 0, otherwise one drawn uniformly from 1 to 1,000,000,000.
int64_t SeedOr(int64_t seed);

// "COMPONENT_MISSING:<id>" for the first component of the catalogue that is not installed under
// the models root; IDs outside the catalogue are skipped.
Result<> Require(const std::string& modelsRoot, std::initializer_list<std::string_view> ids);

// The prompt of a video shot: the trimmed prompt, " Style: " and the espace's and the project's
// styles when there are any, and the physical-consistency sentence when the project asks for it.
// A prompt a generation is given: "PROMPT_REQUIRED" when it is blank (white space of any kind),
// "LIMIT_EXCEEDED:prompt (at most 32768)" past the bound of long texts.
Result<> CheckPrompt(std::string_view prompt);

std::string ComposePrompt(std::string_view prompt, const Project& project, const Projects& projects);

inline constexpr std::string_view kPhysicsSentence =
    " Physically consistent: every object stays solid and keeps its size, nothing appears, disappears or passes "
    "through a body; hands keep holding what they hold; faces and bodies keep exactly their shape, size and "
    "features; the room, the furniture and the background never move or change.";

// Progress from the last "a/b" counter of a line (0 < b, a <= b <= 10000), as "<label> a/b".
ProgressParser StepParser(std::string_view label);

// A cloud call's estimate reserved under the caps when its request is accepted
// ("BUDGET_EXCEEDED" before anything is sent). Null without a ledger (a bare test studio).
using PaidHold = std::shared_ptr<Ledger::Hold>;
Result<PaidHold> ReservePaid(const GenerationDeps& s, const Ledger::Call& call);
// Runs the call and writes its ledger entry with the outcome.
Result<> RunPaid(const PaidHold& hold, Ledger* ledger, JobCtx& ctx, const std::function<Result<>()>& call);
// The characters of a text, as the services count them for text to speech.
double CharacterCount(std::string_view text);

// The local date and time as YYYYMMDD-HHMMSS, for default file names.
std::string LocalStamp();

// The interpreter of the MLX tools: <models root>/wan-env/bin/python.
std::filesystem::path MLXPython(const std::string& modelsRoot);

// Records how a generated file was made on its media entry (role, note and tags kept, the source
// replaced, added now). Like the rest of a job's bookkeeping a failure here is not reported.
void RecordSource(Projects& projects, std::string_view projectID, const std::string& relPath,
                  std::map<std::string, json::Value> source);

// Runs the engine that writes the claimed output. The claim is committed when the engine succeeded
// and the job was not cancelled meanwhile; otherwise it is given up at once, so that the name is
// free and nothing is left at it by the time the job is seen to end.
Result<> ProduceInto(Reservation& out, JobCtx& ctx, const std::function<Result<>()>& engine);

// The output's path relative to the project folder ("espace/…" for one in the parent espace).
std::string ProjectRelative(const Projects& projects, std::string_view projectID, const std::filesystem::path& file);

}  // namespace studio
