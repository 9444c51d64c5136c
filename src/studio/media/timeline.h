#pragma once
// The montage's video track made ready for rendering: which clips a language keeps, where each
// one's picture comes from, and how long it lasts.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/projects/project.h"

namespace studio {

class Projects;

struct ResolvedClip {
    std::filesystem::path path;  // absolute
    double duration = 0, trim = 0;
    bool image = false;
};

struct ResolvedTimeline {
    std::vector<ResolvedClip> clips;
    double total = 0;
};

// "^[a-z]{2,3}(-[A-Z]{2})?$": fr, en, pt-BR.
bool IsLanguageCode(std::string_view lang);

// Whether a clip of language `clipLang` belongs to the render of `lang`: a clip without language
// belongs to every render, and every clip to a render without language.
bool InLanguage(std::string_view clipLang, std::string_view lang);

// The clips of `lang` (possibly empty) in timeline order, with their total duration. Errors:
// the store's (a path outside the project), "CLIP_WITHOUT_TAKE:n", "CLIP_FILE_MISSING:path",
// "CLIP_DURATION_INVALID:n" (n counts every clip of the timeline from 1), "TIMELINE_EMPTY".
Result<ResolvedTimeline> ResolveTimeline(const Projects& store, std::string_view lang, const Project& project);

}  // namespace studio
