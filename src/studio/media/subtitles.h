#pragma once
// Subtitles from the voice scripts: every voice clip of a language shows what it says (the text it
// was generated from, or the clip's own subtitle text) while it plays, cut into cues of at most
// two lines of 42 characters that share the clip's time in proportion to their length.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/media/audio_graph.h"
#include "studio/projects/project.h"

namespace studio {

class Projects;

// What a viewer reads comfortably at once: two lines the width of a phone held upright.
inline constexpr size_t kCueLineCharacters = 42;
inline constexpr size_t kCueLines = 2;

struct Cue {
    double start = 0, end = 0;       // seconds on the timeline, in whole milliseconds
    std::string text;                // its lines, separated by "\n"
    std::vector<std::string> clips;  // the audio clips it shows, in order
};

// The texts of the cues a script is cut into, in order. Lines hold at most 42 characters (a
// letter with its combining marks counts once), are broken between words (a longer word is cut)
// and shared evenly between the two lines of a cue; a cue ends with a sentence where it can.
// White space of any kind is one space; bytes that are not UTF-8 are shown as U+FFFD.
std::vector<std::string> SplitCues(std::string_view script);

// The script a clip says; empty when unknown.
using ScriptOf = std::function<std::string(const AudioClip& clip)>;

// The cues of the voice clips of `lang` (every voice clip for an empty language) over a video of
// `total` seconds. A clip plays from its `at` for its effective length (the sound mix's rule);
// its script (its `subtitle` when not blank, else `script`) is spread over its whole file, so that
// words cut off by its trim or by the video's end are not shown. Where clips overlap, each moment
// shows every cue heard then, in order: cues never overlap and never end after the video.
std::vector<Cue> BuildCues(const std::vector<AudioClip>& clips, std::string_view lang, double total,
                           const ScriptOf& script, const MeasureDuration& measure);

// The script of a voice file from the media metadata: the prompt it was generated from, as the
// project records it, or for a file of its espace ("espace/…") as the espace records it.
std::string ScriptFromMedia(const Projects& store, const Project& p, std::string_view path);

// The cues of a project's montage for one render language, the lengths measured on the files.
std::vector<Cue> ProjectCues(const Projects& store, const Project& p, std::string_view lang, double total);

// The cues of one language as the interface shows them, with each voice clip's known script.
struct Subtitles {
    std::string lang;
    std::vector<Cue> cues;
    std::map<std::string, std::string> scripts;  // by audio clip ID
};
// `lang` empty takes the montage's first language. Errors: the store's, "LANG_INVALID", the
// timeline's (an empty timeline has no cues).
Result<Subtitles> SubtitlesOf(const Projects& store, std::string_view projectID, std::string_view lang);

// The cues as SubRip and as WebVTT text (UTF-8); empty without cues. Both show the text as it is:
// WebVTT escapes its markup characters, SubRip (which has no escapes) gets a zero-width space
// after a "<" that would open a tag.
std::string SrtText(const std::vector<Cue>& cues);
std::string VttText(const std::vector<Cue>& cues);
// The WebVTT text for drawing the cues into the picture: the text renderer reads a backslash
// sequence as markup ("\N" a line break), so each backslash is followed by a word joiner (U+2060,
// invisible) that keeps it a backslash. Not for the files beside the video.
std::string BurnVttText(const std::vector<Cue>& cues);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::Cue> = std::tuple{
    json::field("start", &Cue::start),
    json::field("end", &Cue::end),
    json::field("text", &Cue::text),
    json::field("clips", &Cue::clips),
};

template <>
inline constexpr auto studio::json::fields<studio::Subtitles> = std::tuple{
    json::field("lang", &Subtitles::lang),
    json::field("cues", &Subtitles::cues),
    json::field("scripts", &Subtitles::scripts),
};
