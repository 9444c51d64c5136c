#pragma once
// The project endpoints: list, page, create, read and edit projects, replace the shot list, and
// the summary the dashboard shows.
#include "studio/api/reply.h"
#include "studio/core/codes.h"
#include "studio/projects/project_index.h"
#include "studio/projects/project_store.h"

namespace studio {
struct Studio;
}

namespace studio::api {

// Documents and their versions. A GET carries the document's ETag and answers 304 to an
// If-None-Match that names it; an edit may carry If-Match with the version it was made against,
// and then fails with 409 "VERSION_CONFLICT" (the reply carries the current document under
// "project" and its ETag) when the document changed meanwhile. Without If-Match an edit applies
// to whatever is stored, as before.

// The version's ETag, and 304 or the document's JSON.
void ReplyVersion(const Request& req, Response& res, const ProjectIndex::Version& v);
// The options of an edit: the request's If-Match, and where the saved version's ETag goes.
UpdateOptions EditOptions(const Request& req, std::string& etag);
// The reply of an edit: the value with the saved version's ETag, the 409 of a stale If-Match, or
// the error.
template <class T>
void ReplyEdit(Studio& s, const Request& req, Response& res, const std::expected<T, Error>& r, const std::string& etag);
void ReplyConflict(Studio& s, const Request& req, Response& res);

void GetProject(Studio& s, Request& req, Response& res);
void ListProjects(Studio& s, Request& req, Response& res);
void PageProjects(Studio& s, Request& req, Response& res);
void CreateProject(Studio& s, Request& req, Response& res);
void UpdateProject(Studio& s, Request& req, Response& res);
void ReplaceShots(Studio& s, Request& req, Response& res);
void ProjectSummary(Studio& s, Request& req, Response& res);

// One shot, timeline clip, audio clip, character or set, by its id (project_items.cpp): PUT
// stores the item whole (added when absent), PATCH changes the keys the body carries, DELETE
// removes it, POST adds one under a new id. Only that item is decoded and changed.
void PutShot(Studio& s, Request& req, Response& res);
void PatchShot(Studio& s, Request& req, Response& res);
void DeleteShot(Studio& s, Request& req, Response& res);
void AddShot(Studio& s, Request& req, Response& res);
void PutTimelineClip(Studio& s, Request& req, Response& res);
void PatchTimelineClip(Studio& s, Request& req, Response& res);
void DeleteTimelineClip(Studio& s, Request& req, Response& res);
void AddTimelineClip(Studio& s, Request& req, Response& res);
void PutAudioClip(Studio& s, Request& req, Response& res);
void PatchAudioClip(Studio& s, Request& req, Response& res);
void DeleteAudioClip(Studio& s, Request& req, Response& res);
void AddAudioClip(Studio& s, Request& req, Response& res);
void PutCharacter(Studio& s, Request& req, Response& res);
void PatchCharacter(Studio& s, Request& req, Response& res);
void DeleteCharacter(Studio& s, Request& req, Response& res);
void AddCharacter(Studio& s, Request& req, Response& res);
void PutSet(Studio& s, Request& req, Response& res);
void PatchSet(Studio& s, Request& req, Response& res);
void DeleteSet(Studio& s, Request& req, Response& res);
void AddSet(Studio& s, Request& req, Response& res);

template <class T>
void ReplyEdit(Studio& s, const Request& req, Response& res, const std::expected<T, Error>& r,
               const std::string& etag) {
    if (!r && r.error().Is(codes::kVersionConflict)) return ReplyConflict(s, req, res);
    if (!r) return reply(res, r.error());
    reply(res, *r);
    if (!etag.empty()) res.headers.Set("ETag", etag);
}

}  // namespace studio::api
