/*
 * Turns requests on projects into calls on the project store and its results into replies. Reads
 * of one project or its summary share one path, which sends stored JSON text under an ETag or
 * answers 304. Edits decode the body first, then change the project inside a callback given to
 * Update, which receives If-Match and hands back the saved version's ETag. Both edits end in
 * ReplyEdit, which sends a stale If-Match on to the 409 reply. Nothing is kept here between
 * requests.
 */
#include "studio/api/projects.h"

#include <map>
#include <optional>

#include "studio/app/studio.h"
#include "studio/core/strings.h"
#include "studio/http/static_files.h"
#include "studio/projects/limits.h"
#include "studio/projects/naming.h"
#include "studio/projects/number_bounds.h"
#include "studio/projects/project_store.h"
#include "studio/projects/project_summary.h"

namespace studio::api {
namespace {

// The editable part of a project. Characters and sets change only when the body carries them
// as a list, so they are optional here.
struct ProjectEdit {
    // Keys the body leaves out stay empty or false here, and the edit copies them so: a PUT
    // without "style" clears the stored style.
    std::string name, description, style, negative;
    bool physicsRule = false;
    // An absent key and null both leave the optional unset; [] sets it to an empty list, which
    // clears the stored one.
    std::optional<std::vector<Character>> characters, sets;
};

}  // namespace
}  // namespace studio::api

// A specialisation must stand in a namespace that encloses the template, so studio::api is closed
// around these two tables. The key "template" maps to tmpl because the word is reserved in C++.
template <>
inline constexpr auto studio::json::fields<studio::CreateParams> = std::tuple{
    json::field("name", &CreateParams::name),     json::field("description", &CreateParams::description),
    json::field("kind", &CreateParams::kind),     json::field("parent", &CreateParams::parent),
    json::field("template", &CreateParams::tmpl),
};

// Keys without an entry here, such as "kind" or "shots", have nowhere to go, so a PUT that carries
// them leaves those parts unchanged.
template <>
inline constexpr auto studio::json::fields<studio::api::ProjectEdit> = std::tuple{
    json::field("name", &api::ProjectEdit::name),
    json::field("description", &api::ProjectEdit::description),
    json::field("style", &api::ProjectEdit::style),
    json::field("negative", &api::ProjectEdit::negative),
    json::field("physicsRule", &api::ProjectEdit::physicsRule),
    json::field("characters", &api::ProjectEdit::characters),
    json::field("sets", &api::ProjectEdit::sets),
};

namespace studio::api {

void ReplyVersion(const Request& req, Response& res, const ProjectIndex::Version& v) {
    // Set before the comparison, so the 304 and the full reply both carry it.
    res.headers.Set("ETag", v.etag);
    if (auto none = req.Header("If-None-Match"); !none.empty() && ETagListMatches(none, v.etag, true)) {
        res.status = 304;
        res.headers.Set("Cache-Control", "no-store");
        return;
    }
    // Called with empty text for the status and headers only; the document goes out as a stream
    // over the shared text, with a newline after it.
    WriteJSONText(res, 200, {});
    res.body.clear();
    res.stream = http::SharedSource(v.text, "\n");
}

// The options hold the address of etag, so the caller's string must outlive the Update call.
UpdateOptions EditOptions(const Request& req, std::string& etag) {
    return UpdateOptions{.ifMatch = req.Header("If-Match"), .etag = &etag};
}

void ReplyConflict(Studio& s, const Request& req, Response& res) {
    // Read again after the refused edit, so the body and the ETag below come from one version. If
    // this read fails, its error is the answer in place of the 409.
    auto current = s.projects->Current(req.Param("id"));
    if (!current) return reply(res, current.error());
    json::Writer w;
    w.BeginObject();
    w.Key("error");
    w.BeginObject();
    w.Key("code");
    w.String(codes::kVersionConflict.text);
    w.Key("message");
    w.String(codes::kVersionConflict.text);
    w.EndObject();
    w.Key("project");
    w.Raw(*current->text);
    w.EndObject();
    WriteJSONText(res, 409, w.Take());  // Conflict: the edit was made against another version
    res.headers.Set("ETag", current->etag);
}

void GetProject(Studio& s, Request& req, Response& res) {
    if (req.mustNotWait) {
        // An unchanged document is answered where the request arrived; any other is read first.
        auto kept = s.projects->Kept(req.Param("id"));
        if (!kept) {
            res.deferred = true;
            return;
        }
        return ReplyVersion(req, res, *kept);
    }
    auto v = s.projects->Current(req.Param("id"));
    if (!v) return reply(res, v.error());
    ReplyVersion(req, res, *v);
}

void ListProjects(Studio& s, Request&, Response& res) {
    auto text = s.projects->ListText();
    if (!text) return reply(res, text.error());
    WriteJSONText(res, 200, **text);
}

void PageProjects(Studio& s, Request& req, Response& res) {
    // A number that is missing or does not parse becomes 0 and does not fail the request; "top"
    // counts only when it is exactly "1".
    PageQuery q{.offset = ParseQueryInt(req.Query("offset")).value_or(0),
                .limit = ParseQueryInt(req.Query("limit")).value_or(0),
                .q = req.Query("q"),
                .kind = req.Query("kind"),
                .parent = req.Query("parent"),
                .top = req.Query("top") == "1"};
    reply(res, PageOfProjects(*s.projects, q));
}

void CreateProject(Studio& s, Request& req, Response& res) {
    CreateParams in;
    if (auto d = ReadJSON(req, in); !d) return reply(res, d.error());
    reply(res, s.projects->Create(in), 201);
}

void UpdateProject(Studio& s, Request& req, Response& res) {
    ProjectEdit in;
    if (auto d = ReadJSON(req, in); !d) return reply(res, d.error());
    std::string etag;
    auto saved = s.projects->Update(
        req.Param("id"),
        [&](Project& p) -> Result<> {
            // " Nouveau " is stored as "Nouveau", while a name of blanks skips the block and keeps
            // the stored one. An error returned from the callback ends the edit with nothing
            // written.
            if (auto name = TrimSpace(in.name); !name.empty()) {
                TRY(CheckProjectName(name));  // as at creation
                p.name = std::string(name);
            }
            p.description = in.description;
            p.style = in.style;
            p.negative = in.negative;
            p.physicsRule = in.physicsRule;
            if (in.characters) p.characters = *in.characters;
            if (in.sets) p.sets = *in.sets;
            return {};
        },
        EditOptions(req, etag));
    ReplyEdit(s, req, res, saved, etag);
}

void ReplaceShots(Studio& s, Request& req, Response& res) {
    std::vector<Shot> in;
    if (auto d = ReadJSON(req, in); !d) return reply(res, d.error());
    if (auto c = CheckShotNumbers(in); !c) return reply(res, c.error());
    std::string etag;
    auto p = s.projects->Update(
        req.Param("id"),
        [&](Project& p) -> Result<> {
            // Takes are made by generation jobs only: a stored shot keeps its own.
            std::map<std::string, std::vector<Take>> stored;
            // Takes can be moved out because p.shots is replaced whole below. If two stored shots
            // share an id, emplace keeps the first one's takes.
            for (auto& shot : p.shots) stored.emplace(shot.id, std::move(shot.takes));
            for (auto& shot : in) {
                // Three cases: an empty id gets a new one, a stored id has the body's takes
                // overwritten by the stored ones, and an unknown id keeps its takes as sent.
                if (shot.id.empty()) shot.id = NewID("s");
                else if (auto it = stored.find(shot.id); it != stored.end()) shot.takes = it->second;
            }
            p.shots = std::move(in);
            return {};
        },
        EditOptions(req, etag));
    // Narrows the saved project to its shots, so the client gets the list back with the new ids
    // filled in.
    ReplyEdit(s, req, res, p ? Result<std::vector<Shot>>(std::move(p->shots)) : std::unexpected(p.error()), etag);
}

void ProjectSummary(Studio& s, Request& req, Response& res) {
    auto summary = s.projects->SummaryText(req.Param("id"));
    if (!summary) return reply(res, summary.error());
    ReplyVersion(req, res, *summary);
}

}  // namespace studio::api
