#pragma once
// Bounds on what a client may store in a project. No real film comes near them; they exist so that
// one request cannot make a document that every later listing has to read for minutes.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "studio/core/error.h"

namespace studio {

struct Project;

inline constexpr size_t kMinNameBytes = 2, kMaxNameBytes = 80;  // a project's name, trimmed
inline constexpr size_t kMaxItems = 5000;                       // shots, characters, sets, timeline clips, audio clips
inline constexpr size_t kMaxTakes = 1000;                       // takes of one shot
inline constexpr size_t kMaxRefs = 100;                         // reference images of one character or set
inline constexpr size_t kMaxTags = 100;                         // tags of one media entry
inline constexpr size_t kMaxLanguages = 50;                     // rendered languages; per-language sources of a clip
inline constexpr size_t kMaxShortText = 1024;                   // names, ids, paths, engines, tags and the like
inline constexpr size_t kMaxLongText = 32768;                   // descriptions, prompts, notes, style, negative prompt
inline constexpr size_t kMaxFilesPerRequest = 10000;            // files (and media entries) one upload or import makes

// The bounds a document passes, by field ("shots", "shots.prompt", "media.tags" …), each with its
// bound.
using OverLimits = std::map<std::string, size_t>;
OverLimits FindOverLimits(const Project& p);

// "LIMIT_EXCEEDED:<field> (at most <n>)" for a bound the changed document passes that it did not
// pass before the change: a document stored before the bounds existed can still be edited, but
// no change makes anything grow past them.
Result<> CheckGrowth(const OverLimits& before, const Project& after);

// A project name: 2 to 80 bytes once trimmed, no NUL. "NAME_INVALID" otherwise.
Result<> CheckProjectName(std::string_view trimmed);

}  // namespace studio
