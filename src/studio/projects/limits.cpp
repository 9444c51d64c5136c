/*
 * Measures a project document against fixed bounds, so that a change is refused for a field it
 * newly puts over rather than for one already over. FindOverLimits walks the document and collects
 * passed bounds in a Finder, under field names that carry no index. Its result must be taken
 * before the change, since CheckGrowth walks the changed document and compares the two by field.
 * The project name is checked separately, on its bytes alone.
 */
#include "studio/projects/limits.h"

#include <fmt/format.h>

#include "studio/core/codes.h"
#include "studio/projects/project.h"

namespace studio {
namespace {

class Finder {
  public:
    OverLimits over;

    void count(const char* field, size_t n, size_t bound) {
        // A size equal to the bound passes. emplace keeps the first entry, so a field reached
        // again for another item keeps the bound recorded first.
        if (n > bound) over.emplace(field, bound);
    }
    void shortText(const char* field, const std::string& s) { count(field, s.size(), kMaxShortText); }
    void longText(const char* field, const std::string& s) { count(field, s.size(), kMaxLongText); }

    void characters(const char* list, const std::vector<Character>& cs) {
        count(list, cs.size(), kMaxItems);
        std::string f(list);
        for (auto& c : cs) {
            shortText((f + ".id").c_str(), c.id);
            shortText((f + ".name").c_str(), c.name);
            longText((f + ".description").c_str(), c.description);
            // The number of refs and the length of each share one key, and the count goes first:
            // with 101 refs, one of them 2000 bytes long, the bound reported is 100, not 1024.
            count((f + ".refs").c_str(), c.refs.size(), kMaxRefs);
            for (auto& r : c.refs) shortText((f + ".refs").c_str(), r);
        }
    }
};

}  // namespace

OverLimits FindOverLimits(const Project& p) {
    Finder f;
    f.longText("description", p.description);
    f.longText("style", p.style);
    f.longText("negative", p.negative);
    f.characters("characters", p.characters);
    f.characters("sets", p.sets);
    f.count("shots", p.shots.size(), kMaxItems);
    for (auto& s : p.shots) {
        for (auto* t : {&s.id, &s.scene, &s.name, &s.startImage, &s.engine, &s.selected}) f.shortText("shots.text", *t);
        f.longText("shots.prompt", s.prompt);
        f.longText("shots.notes", s.notes);
        f.count("shots.takes", s.takes.size(), kMaxTakes);
        for (auto& t : s.takes) {
            for (auto* x : {&t.path, &t.engine, &t.contact}) f.shortText("shots.takes.text", *x);
            f.longText("shots.takes.prompt", t.prompt);
        }
    }
    const Montage& m = p.montage;
    f.count("montage.clips", m.clips.size(), kMaxItems);
    for (auto& c : m.clips) {
        for (auto* t : {&c.id, &c.shotId, &c.path, &c.lang}) f.shortText("montage.clips.text", *t);
        f.count("montage.clips.alt", c.alt.size(), kMaxLanguages);
        for (auto& [lang, path] : c.alt) {
            f.shortText("montage.clips.alt", lang);
            f.shortText("montage.clips.alt", path);
        }
    }
    f.count("montage.audio", m.audio.size(), kMaxItems);
    for (auto& a : m.audio) {
        for (auto* t : {&a.id, &a.kind, &a.path, &a.lang}) f.shortText("montage.audio.text", *t);
        f.longText("montage.audio.subtitle", a.subtitle);
    }
    f.shortText("montage.outputName", m.outputName);
    f.count("montage.languages", m.languages.size(), kMaxLanguages);
    for (auto& l : m.languages) f.shortText("montage.languages", l);
    for (auto& [path, meta] : p.media) {
        f.shortText("media.path", path);
        f.longText("media.note", meta.note);
        f.count("media.tags", meta.tags.size(), kMaxTags);
        for (auto& t : meta.tags) f.shortText("media.tags", t);
    }
    // A member of a local is not moved implicitly on return; without std::move the map would be
    // copied.
    return std::move(f.over);
}

Result<> CheckGrowth(const OverLimits& before, const Project& after) {
    // The map is ordered by field name, so with several new fields over, the alphabetically first
    // is the one reported.
    for (auto& [field, bound] : FindOverLimits(after))
        if (!before.contains(field)) return Failf(codes::kLimitExceeded, "{} (at most {})", field, bound);
    return {};
}

Result<> CheckProjectName(std::string_view name) {
    // Sizes are bytes, not characters: a lone "é" in UTF-8 is 2 bytes and passes. Nothing is
    // trimmed here, so surrounding spaces would count.
    if (name.size() < kMinNameBytes || name.size() > kMaxNameBytes || name.find('\0') != std::string_view::npos)
        return Fail(codes::kNameInvalid);
    return {};
}

}  // namespace studio
