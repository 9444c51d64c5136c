// Edits of one item of a project document (a shot, a timeline clip, an audio clip, a character, a
// set) by its id: only that item is decoded and changed, inside the store's Update, so an edit
// never carries a stale copy of the rest of the document.
#include <algorithm>
#include <array>

#include "studio/api/projects.h"
#include "studio/app/studio.h"
#include "studio/core/codes.h"
#include "studio/core/strings.h"
#include "studio/media/montage_render.h"
#include "studio/projects/naming.h"
#include "studio/projects/number_bounds.h"

namespace studio::api {
namespace {

using json::Value;

template <class T>
using ListChange = std::function<Result<>(std::vector<T>&)>;

// One kind of item: where its list lies and what a client cannot set.
template <class T>
struct Kind {
    std::string_view param;       // the route's wildcard naming the item
    const codes::Code* notFound;  // the error of an id that is not there
    std::string_view prefix;      // of the ids POST gives
    // Runs a change of the list through the one path that changes its document.
    Result<> (*edit)(Studio&, std::string_view project, const ListChange<T>&, const UpdateOptions&);
    // What the stored item keeps whatever the client sends (a shot's takes).
    void (*keep)(const T& stored, T& incoming);
    // The bounds its numbers must keep (number_bounds.h).
    Result<> (*check)(const T& item);
    std::array<std::string_view, 2> fixed;  // keys a PATCH leaves alone
};

template <auto Member>
Result<> inDocument(Studio& s, std::string_view project, const auto& change, const UpdateOptions& options) {
    return s.projects->Edit(
        project, [&](Project& p) { return change(p.*Member); }, options);
}

template <auto Member>
Result<> inMontage(Studio& s, std::string_view project, const auto& change, const UpdateOptions& options) {
    TRY(ChangeMontage(
        *s.projects, project, [&](Montage& m) { return change(m.*Member); }, options));
    return {};
}

// The value on success, else the error.
template <class T>
Result<T> then(const Result<>& r, T value) {
    if (!r) return std::unexpected(r.error());
    return value;
}

template <class T>
void keepNothing(const T&, T&) {}

// Takes are made by generation jobs only: a stored shot keeps its own.
void keepTakes(const Shot& stored, Shot& incoming) { incoming.takes = stored.takes; }

template <class T>
Result<> noNumbers(const T&) {
    return {};
}
Result<> shotNumbers(const Shot& s) { return CheckShotNumbers(std::span(&s, 1)); }
Result<> clipNumbers(const TimelineClip& c) { return CheckMontageNumbers(Montage{.clips = {c}}); }
Result<> audioNumbers(const AudioClip& a) { return CheckMontageNumbers(Montage{.audio = {a}}); }

const Kind<Shot> kShots{"sid",       &codes::kShotNotFound, "s", inDocument<&Project::shots>, keepTakes,
                        shotNumbers, {"id", "takes"}};
const Kind<Character> kCharacters{"cid",
                                  &codes::kCharacterNotFound,
                                  "",
                                  inDocument<&Project::characters>,
                                  keepNothing<Character>,
                                  noNumbers<Character>,
                                  {"id", ""}};
const Kind<Character> kSets{
    "sid",     &codes::kSetNotFound, "", inDocument<&Project::sets>, keepNothing<Character>, noNumbers<Character>,
    {"id", ""}};
const Kind<TimelineClip> kClips{
    "cid", &codes::kClipNotFound, "c", inMontage<&Montage::clips>, keepNothing<TimelineClip>, clipNumbers, {"id", ""}};
const Kind<AudioClip> kAudio{
    "aid",     &codes::kAudioClipNotFound, "a", inMontage<&Montage::audio>, keepNothing<AudioClip>, audioNumbers,
    {"id", ""}};

template <class T>
auto findItem(std::vector<T>& list, std::string_view id) {
    return std::find_if(list.begin(), list.end(), [&](const T& item) { return item.id == id; });
}

// Where an added item goes: after the item the "after" query names, else at the end.
template <class T>
auto placeFor(std::vector<T>& list, const Request& req) {
    std::string after = req.Query("after");
    if (after.empty()) return list.end();
    auto it = findItem(list, after);
    return it == list.end() ? list.end() : it + 1;
}

// The item with the body's keys laid over it, decoded as a body would be.
template <class T>
Result<> patchItem(T& item, const Value& body, const std::array<std::string_view, 2>& fixed) {
    if (!body.IsObject()) return Fail(codes::kBodyInvalid);
    Value merged = json::ToValue(item);
    for (const auto& [key, value] : body.Members()) {
        if (std::any_of(fixed.begin(), fixed.end(), [&](auto f) { return !f.empty() && EqualFoldASCII(f, key); }))
            continue;
        auto& members = merged.Members();
        auto at = std::find_if(members.begin(), members.end(), [&](auto& m) { return EqualFoldASCII(m.first, key); });
        if (at != members.end()) at->second = value;
        else members.emplace_back(key, value);  // a key left out when empty
    }
    T out;
    if (!json::DecodeInto(merged, out)) return Fail(codes::kBodyInvalid);
    item = std::move(out);
    return {};
}

template <class T>
void putItem(const Kind<T>& kind, Studio& s, Request& req, Response& res) {
    T in;
    if (auto d = ReadJSON(req, in); !d) return reply(res, d.error());
    in.id = req.Param(kind.param);
    if (auto c = kind.check(in); !c) return reply(res, c.error());
    std::string etag;
    auto r = kind.edit(
        s, req.Param("id"),
        [&](std::vector<T>& list) -> Result<> {
            if (auto it = findItem(list, in.id); it != list.end()) {
                kind.keep(*it, in);
                *it = in;
            } else {
                list.insert(placeFor(list, req), in);
            }
            return {};
        },
        EditOptions(req, etag));
    ReplyEdit(s, req, res, then(r, in), etag);
}

template <class T>
void patchOne(const Kind<T>& kind, Studio& s, Request& req, Response& res) {
    auto body = ReadJSONValue(req);
    if (!body) return reply(res, body.error());
    std::string id = req.Param(kind.param), etag;
    T stored;
    auto r = kind.edit(
        s, req.Param("id"),
        [&](std::vector<T>& list) -> Result<> {
            auto it = findItem(list, id);
            if (it == list.end()) return Fail(*kind.notFound);
            T changed = *it;
            TRY(patchItem(changed, *body, kind.fixed));
            changed.id = id;
            TRY(kind.check(changed));
            *it = changed;
            stored = changed;
            return {};
        },
        EditOptions(req, etag));
    ReplyEdit(s, req, res, then(r, stored), etag);
}

template <class T>
void deleteOne(const Kind<T>& kind, Studio& s, Request& req, Response& res) {
    std::string id = req.Param(kind.param), etag;
    auto r = kind.edit(
        s, req.Param("id"),
        [&](std::vector<T>& list) -> Result<> {
            auto it = findItem(list, id);
            if (it == list.end()) return Fail(*kind.notFound);
            list.erase(it);
            return {};
        },
        EditOptions(req, etag));
    ReplyEdit(s, req, res, then(r, Value::MakeObject({{"ok", true}})), etag);
}

template <class T>
void addOne(const Kind<T>& kind, Studio& s, Request& req, Response& res) {
    T in;
    if (auto d = ReadJSON(req, in); !d) return reply(res, d.error());
    if (auto c = kind.check(in); !c) return reply(res, c.error());
    std::string etag;
    auto r = kind.edit(
        s, req.Param("id"),
        [&](std::vector<T>& list) -> Result<> {
            // A new id, unlike any in the list (ids from the clock can meet within one tick).
            do in.id = NewID(kind.prefix);
            while (findItem(list, in.id) != list.end());
            list.insert(placeFor(list, req), in);
            return {};
        },
        EditOptions(req, etag));
    ReplyEdit(s, req, res, then(r, in), etag);
}

}  // namespace

void PutShot(Studio& s, Request& req, Response& res) { putItem(kShots, s, req, res); }
void PatchShot(Studio& s, Request& req, Response& res) { patchOne(kShots, s, req, res); }
void DeleteShot(Studio& s, Request& req, Response& res) { deleteOne(kShots, s, req, res); }
void AddShot(Studio& s, Request& req, Response& res) { addOne(kShots, s, req, res); }
void PutTimelineClip(Studio& s, Request& req, Response& res) { putItem(kClips, s, req, res); }
void PatchTimelineClip(Studio& s, Request& req, Response& res) { patchOne(kClips, s, req, res); }
void DeleteTimelineClip(Studio& s, Request& req, Response& res) { deleteOne(kClips, s, req, res); }
void AddTimelineClip(Studio& s, Request& req, Response& res) { addOne(kClips, s, req, res); }
void PutAudioClip(Studio& s, Request& req, Response& res) { putItem(kAudio, s, req, res); }
void PatchAudioClip(Studio& s, Request& req, Response& res) { patchOne(kAudio, s, req, res); }
void DeleteAudioClip(Studio& s, Request& req, Response& res) { deleteOne(kAudio, s, req, res); }
void AddAudioClip(Studio& s, Request& req, Response& res) { addOne(kAudio, s, req, res); }
void PutCharacter(Studio& s, Request& req, Response& res) { putItem(kCharacters, s, req, res); }
void PatchCharacter(Studio& s, Request& req, Response& res) { patchOne(kCharacters, s, req, res); }
void DeleteCharacter(Studio& s, Request& req, Response& res) { deleteOne(kCharacters, s, req, res); }
void AddCharacter(Studio& s, Request& req, Response& res) { addOne(kCharacters, s, req, res); }
void PutSet(Studio& s, Request& req, Response& res) { putItem(kSets, s, req, res); }
void PatchSet(Studio& s, Request& req, Response& res) { patchOne(kSets, s, req, res); }
void DeleteSet(Studio& s, Request& req, Response& res) { deleteOne(kSets, s, req, res); }
void AddSet(Studio& s, Request& req, Response& res) { addOne(kSets, s, req, res); }

}  // namespace studio::api
