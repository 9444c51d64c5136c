/*
 * Turns a project's montage into the files to render in order: each clip that passes the language
 * test gets a path, a duration and a trim, and the durations add up to the total. The first kept
 * clip that cannot be resolved ends the whole call with an error, so no partial timeline is
 * returned.
 */
#include "studio/media/timeline.h"

#include <map>

#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/media/probe.h"
#include "studio/projects/naming.h"
#include "studio/projects/project_store.h"

namespace studio {
namespace {

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

bool IsLanguageCode(std::string_view lang) {
    size_t n = 0;
    while (n < lang.size() && isLower(lang[n])) ++n;
    // "pt-BR" gives n = 2 and leaves "-BR" to check; "engl" gives 4 and is refused.
    if (n < 2 || n > 3) return false;
    std::string_view rest = lang.substr(n);
    return rest.empty() || (rest.size() == 3 && rest[0] == '-' && isUpper(rest[1]) && isUpper(rest[2]));
}

bool InLanguage(std::string_view clipLang, std::string_view lang) {
    return clipLang.empty() || lang.empty() || clipLang == lang;
}

Result<ResolvedTimeline> ResolveTimeline(const Projects& store, std::string_view lang, const Project& project) {
    std::map<std::string_view, const Shot*> shots;
    for (const Shot& s : project.shots) shots[s.id] = &s;  // of two shots with one ID, the last counts

    ResolvedTimeline out;
    const auto& clips = project.montage.clips;
    for (size_t i = 0; i < clips.size(); ++i) {
        const TimelineClip& c = clips[i];
        const size_t n = i + 1;
        if (!InLanguage(c.lang, lang)) continue;
        std::string source = c.path;
        if (!c.shotId.empty()) {
            auto s = shots.find(c.shotId);
            if (s == shots.end() || s->second->selected.empty()) return Failf(codes::kClipWithoutTake, "{}", n);
            source = s->second->selected;
        }
        // A non-empty alternative for the language replaces the take or the path, but a clip that
        // names a shot has already failed above if that shot has no selected take.
        if (!lang.empty())
            if (auto alt = c.alt.find(std::string(lang)); alt != c.alt.end() && !alt->second.empty())
                source = alt->second;
        auto path = TRY(store.Resolve(project.id, source));
        if (!IsFile(path)) return Fail(codes::kClipFileMissing, source);
        const bool image = KindOf(source) == "image";
        double duration = c.duration;
        if (duration <= 0 && !image) {
            auto measured = ProbeDuration(path);
            if (!measured && measured.error().Is(codes::kMediaUnreadable)) return Fail(codes::kMediaUnreadable, source);
            // Other probe failures count as 0 seconds. A 10 s file with trim 4 gives 6; with trim
            // 10 it gives 0 and fails below.
            duration = measured.value_or(0) - c.trim;
        } else if (duration <= 0) {
            duration = 3;
        }
        // Written as a negation so that NaN is refused too.
        if (!(duration > 0)) return Failf(codes::kClipDurationInvalid, "{}", n);
        out.clips.push_back({path, duration, c.trim, image});
        out.total += duration;
    }
    if (out.clips.empty()) return Fail(codes::kTimelineEmpty);
    return out;
}

}  // namespace studio
