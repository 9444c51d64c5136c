#pragma once
// Video takes of a shot: its start image animated with its prompt by the local MLX video tool
// ("wan5b"), the image-to-video graph on ComfyUI ("wan-a14b") or a Replicate model ("replicate").
// Each success appends a take to the shot, selects it, withdraws the approval, and leaves a
// contact sheet in "controle".
#include <optional>
#include <string_view>

#include "studio/core/error.h"
#include "studio/generate/generation_deps.h"
#include "studio/jobs/job.h"
#include "studio/ledger/ledger.h"

namespace studio {

// Frames asked of the MLX tool (24 per second) and of the ComfyUI graph (16 per second): a
// multiple of 4 plus one, covering the duration.
int MLXFrames(double seconds);
int ComfyVideoFrames(double seconds);

// Checks the shot, claims the take's file name in "plans" and submits the "video" job. Errors
// before any job: the project store's, "SHOT_NOT_FOUND", "START_IMAGE_REQUIRED",
// "NUMBER_OUT_OF_RANGE:shots.duration" (or steps),
// "COMPONENT_MISSING:<id>".
Result<Job> GenerateShot(const GenerationDeps& s, std::string_view projectID, std::string_view shotID);
// The paid call generating the shot makes, as the ledger prices it; none for a local engine or a
// shot that does not exist.
std::optional<Ledger::Call> ShotCall(const GenerationDeps& s, std::string_view projectID, std::string_view shotID);

// The engine a generation of the shot would use: its own, else the default video engine; empty
// when the project or the shot is not found.
std::string ShotEngine(const GenerationDeps& s, std::string_view projectID, std::string_view shotID);

}  // namespace studio
