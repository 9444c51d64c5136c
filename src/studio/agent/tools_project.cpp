// The tools that read and change the project document and follow jobs.
#include <fmt/format.h>

#include "studio/agent/tool.h"
#include "studio/agent/tool_inputs.h"
#include "studio/agent/tool_runs.h"
#include "studio/config/settings.h"
#include "studio/core/codes.h"
#include "studio/jobs/jobs.h"
#include "studio/projects/media_library.h"
#include "studio/projects/naming.h"
#include "studio/projects/number_bounds.h"
#include "studio/projects/project_store.h"

namespace studio::tools {
namespace {

using json::Value;

// Reads and edits the project document for the model, and reports on jobs. GetProject hands out
// the document with a version taken from the store's ETag; UpdateBible, SetTimeline and SetAudio
// send that version back through versionCheck, and saved turns a conflict into advice to read
// again. Edits are lambdas given to the store's Update, with arguments decoded beforehand where a
// whole record or list is needed. Clip lists are replaced whole, while the bible and shots can be
// changed field by field.
constexpr std::string_view kEspaceNote =
    "Shared by every campaign of this brand. Use these references (paths start with espace/) for recurring "
    "characters, sets and the brand look.";

// Takes a copy, so the prefix is added for the reply and the parent's own data stays as it is. A
// ref "references/a.png" becomes "espace/references/a.png", the form kEspaceNote tells the model
// to use.
Value espaceRefs(std::vector<Character> list) {
    for (auto& c : list)
        for (auto& r : c.refs) r = "espace/" + r;
    return json::ToValue(list);
}

// A project without a parent, or whose parent cannot be loaded, gets a JSON null here, so
// get_project still answers with the rest.
Value espaceOf(const ToolDeps& s, std::string_view project) {
    std::string parent = s.projects->ParentOf(project);
    if (parent.empty()) return nullptr;
    auto e = s.projects->Load(parent);
    if (!e) return nullptr;
    return Value::MakeObject({{"name", e->name},
                              {"description", e->description},
                              {"style", e->style},
                              {"characters", espaceRefs(e->characters)},
                              {"sets", espaceRefs(e->sets)},
                              {"note", kEspaceNote}});
}

// The characters or sets of update_bible: one per object element; ids count every position.
std::vector<Character> bibleList(const Value& list, std::string_view prefix) {
    std::vector<Character> out;
    const auto& items = list.Items();
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].IsObject()) continue;
        out.push_back(FromInput<Character>(items[i]));
        // Given [object, "x", object] with prefix "c", the ids are c1 and c3. They come from
        // positions alone, so reordering the list changes which entry has which id.
        out.back().id = fmt::format("{}{}", prefix, i + 1);
    }
    return out;
}

}  // namespace

// The version get_project names, as the store's ETag without its quotes; an edit given one
// applies only to that version.
std::string versionOf(const std::string& etag) {
    // The size test keeps a lone quote from counting as both the opening and the closing one. An
    // ETag of any other form is returned unchanged.
    return etag.size() >= 2 && etag.front() == '"' && etag.back() == '"' ? etag.substr(1, etag.size() - 2) : etag;
}

// Puts back the quotes versionOf took off: version 7 becomes "7" with its quotes, to match the
// stored ETag. An absent or blank version leaves ifMatch empty.
UpdateOptions versionCheck(const Input& in) {
    std::string v = Text(in, "version");
    return UpdateOptions{.ifMatch = v.empty() ? std::string() : "\"" + v + "\""};
}

// The outcome of an edit; a stale version says what to do about it: read the project again.
Result<> saved(const Result<Project>& r) {
    // Success drops the project that Update returned, as the callers just need to know that it
    // worked. Errors other than the version conflict pass through unchanged.
    if (r) return {};
    if (r.error().Is(codes::kVersionConflict))
        return FailMessage(codes::kVersionConflict,
                           "the project changed since that version was read; call get_project and redo the change "
                           "on what it returns");
    return std::unexpected(r.error());
}

Result<std::string> GetProject(const ToolDeps& s, std::string_view project, const Input&) {
    // The document and its ETag come from one call, so the version in the reply belongs to the
    // content beside it. Loading them separately could pair old content with a newer version and
    // defeat the check.
    auto current = TRY(s.projects->Current(project));
    const Project& p = *current.doc;
    // Shots are written by hand instead of with ToValue, to keep the reply short: takes are given
    // as a count, not a list.
    Value shots = Value::MakeArray();
    for (auto& sh : p.shots)
        shots.Push(Value::MakeObject({{"ID", sh.id},
                                      {"Scene", sh.scene},
                                      {"Name", sh.name},
                                      {"Prompt", sh.prompt},
                                      {"StartImage", sh.startImage},
                                      {"Engine", sh.engine},
                                      {"Selected", sh.selected},
                                      {"Duration", sh.duration},
                                      {"Takes", sh.takes.size()},
                                      {"Approved", sh.approved}}));
    Value folders = Value::MakeObject();
    for (auto f : kStandardFolders) {
        // Asks for a single item because just the total is used. A folder that cannot be read
        // counts as 0 and does not fail the call.
        auto page = s.projects->Media(project, {.folder = std::string(f), .limit = 1});
        folders.Set(f, page ? page->total : 0);
    }
    const Montage& m = p.montage;
    Value out = Value::MakeObject({{"name", p.name},
                                   {"kind", p.kind},
                                   {"template", p.tmpl},
                                   {"description", p.description},
                                   {"style", p.style},
                                   {"negative", p.negative},
                                   {"physicsRule", p.physicsRule},
                                   {"characters", json::ToValue(p.characters)},
                                   {"sets", json::ToValue(p.sets)},
                                   {"shots", std::move(shots)},
                                   {"timeline", json::ToValue(m.clips)},
                                   {"audio", json::ToValue(m.audio)},
                                   {"format", fmt::format("{}x{}@{}", m.width, m.height, m.fps)},
                                   {"languages", json::ToValue(m.languages)},
                                   {"folders", std::move(folders)},
                                   {"defaults", json::ToValue(s.cfg->Get().defaults)},
                                   {"espace", espaceOf(s, project)},
                                   {"version", versionOf(current.etag)}});
    return out.Dump();
}

Result<std::string> ListMedia(const ToolDeps& s, std::string_view project, const Input& in) {
    MediaQuery query = FromInput<MediaQuery>(in);
    // Set after decoding, so that the arguments have no say in the page size.
    query.limit = 40;
    MediaPage page = TRY(s.projects->Media(project, query));
    Value items = Value::MakeArray();
    for (auto& it : page.items)
        items.Push(
            Value::MakeObject({{"Path", it.path}, {"Kind", it.kind}, {"Role", it.meta.role}, {"Note", it.meta.note}}));
    return Value::MakeObject({{"items", std::move(items)}, {"offset", page.offset}, {"total", page.total}}).Dump();
}

// Texts are tested by presence and lists by type. So style "" clears the style, characters []
// empties the list, and characters null leaves it alone.
Result<std::string> UpdateBible(const ToolDeps& s, std::string_view project, const Input& in) {
    TRY(saved(s.projects->Update(
        project,
        [&](Project& p) -> Result<> {
            if (in.Contains("style")) p.style = Text(in, "style");
            if (in.Contains("negative")) p.negative = Text(in, "negative");
            if (in["characters"].IsArray()) p.characters = bibleList(in["characters"], "c");
            if (in["sets"].IsArray()) p.sets = bibleList(in["sets"], "s");
            return {};
        },
        versionCheck(in))));
    return std::string("ok");
}

Result<std::string> UpsertShot(const ToolDeps& s, std::string_view project, const Input& in) {
    std::string id = Text(in, "id");
    Shot given = FromInput<Shot>(in);
    // 0 or less here means "the default" (or "unchanged"), as the tool's description says.
    if (given.duration > 0) TRY(CheckNumber("shots.duration", given.duration));
    // The lambda captures id by reference: for a new shot it stores the generated id there, and
    // the reply after Update reads it.
    TRY(s.projects->Update(project, [&](Project& p) -> Result<> {
        if (!id.empty()) {
            auto it = std::find_if(p.shots.begin(), p.shots.end(), [&](const Shot& sh) { return sh.id == id; });
            // Failing inside the lambda makes Update return the error, so an unknown id does not
            // turn into a new shot.
            if (it == p.shots.end()) return Fail(codes::kShotNotFound);
            // An edit keeps what the call leaves out: the scene and the seed when absent, the
            // other texts when empty, the duration when not positive.
            if (in.Contains("scene")) it->scene = given.scene;
            if (!given.name.empty()) it->name = given.name;
            if (!given.prompt.empty()) it->prompt = given.prompt;
            if (!given.startImage.empty()) it->startImage = given.startImage;
            if (!given.engine.empty()) it->engine = given.engine;
            if (given.duration > 0) it->duration = given.duration;
            if (in.Contains("seed")) it->seed = given.seed;
            return {};
        }
        // From here on the shot is new, and missing values get defaults: with three shots present,
        // an unnamed one becomes "Plan 4", and a duration of 0 or less becomes 3 seconds.
        Shot sh = given;
        sh.id = NewID("s");
        if (sh.name.empty()) sh.name = fmt::format("Plan {}", p.shots.size() + 1);
        if (sh.duration <= 0) sh.duration = 3;
        // Must come before sh is moved into the list.
        id = sh.id;
        std::string after = Text(in, "after");
        // The end is the fallback, used when after is empty or matches no shot.
        auto at = p.shots.end();
        for (auto it = p.shots.begin(); !after.empty() && it != p.shots.end(); ++it)
            if (it->id == after) at = it + 1;  // after the last of several matches
        p.shots.insert(at, std::move(sh));
        return {};
    }));
    return Value::MakeObject({{"id", id}}).Dump();
}

// Elements that are not objects are skipped, and each clip gets a new id on every call, so clip
// ids do not survive a replacement.
Result<std::string> SetTimeline(const ToolDeps& s, std::string_view project, const Input& in) {
    std::vector<TimelineClip> clips;
    for (auto& c : in["clips"].Items()) {
        if (!c.IsObject()) continue;
        clips.push_back(FromInput<TimelineClip>(c));
        clips.back().id = NewID("c");
    }
    // Counted now because the lambda below moves the list away, and the reply still needs the
    // number.
    size_t n = clips.size();
    // Checks a copy of the clips before Update is called, so a number out of bounds returns an
    // error with nothing written.
    TRY(CheckMontageNumbers(Montage{.clips = clips}));
    TRY(saved(s.projects->Update(
        project,
        [&](Project& p) -> Result<> {
            p.montage.clips = std::move(clips);
            return {};
        },
        versionCheck(in))));
    return fmt::format("ok, {} clips", n);
}

Result<std::string> SetAudio(const ToolDeps& s, std::string_view project, const Input& in) {
    std::vector<AudioClip> clips;
    for (auto& c : in["clips"].Items()) {
        if (!c.IsObject()) continue;
        AudioClip clip = FromInput<AudioClip>(c);
        clip.id = NewID("a");
        // A missing volume reads as 0, so a value not above 0 becomes 1, the unchanged level.
        if (clip.volume <= 0) clip.volume = 1;
        clips.push_back(std::move(clip));
    }
    size_t n = clips.size();
    TRY(CheckMontageNumbers(Montage{.audio = clips}));
    TRY(saved(s.projects->Update(
        project,
        [&](Project& p) -> Result<> {
            p.montage.audio = std::move(clips);
            return {};
        },
        versionCheck(in))));
    return fmt::format("ok, {} audio clips", n);
}

Result<std::string> JobStatus(const ToolDeps& s, std::string_view project, const Input& in) {
    std::vector<Job> jobs;
    // Blank ids are dropped by Strs, so a list holding nothing else acts like no list and gives
    // the 10 latest jobs.
    auto ids = Strs(in, "ids");
    if (ids.empty()) {
        jobs = s.jobs->List(project, 10);
    } else {
        // Ids that are unknown or belong to another project are left out without an error, so the
        // reply can be shorter than the request. The project test keeps one project from reading
        // another's jobs.
        for (auto& id : ids)
            if (auto j = s.jobs->Get(id); j && j->project == project) jobs.push_back(std::move(*j));
    }
    Value out = Value::MakeArray();
    for (auto& j : jobs) {
        Value outputs = Value::MakeArray();
        for (auto& o : j.outputs) outputs.Push(o);
        out.Push(Value::MakeObject({{"ID", j.id},
                                    {"Title", j.title},
                                    {"Status", j.status},
                                    {"Error", j.error},
                                    {"Detail", j.detail},
                                    {"Progress", j.progress},
                                    {"Outputs", std::move(outputs)}}));
    }
    return out.Dump();
}

}  // namespace studio::tools
