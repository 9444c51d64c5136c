/*
 * Defines the in-memory form of a project and, for each record, a compile-time table pairing JSON
 * keys with member pointers. A Project holds its nested records by value, so copying one copies
 * the whole tree; ProjectIndex hands out shared pointers to const instead. A member added to a
 * struct stays out of the JSON until its table gets an entry too. The key strings are the saved
 * format: a member can be renamed freely, but a changed key no longer matches files already
 * written.
 */
#pragma once
// The project document: what projet.json holds, plus the media map kept beside it in
// .studio/media.json. Plain records; their JSON form is the field tables at the end.
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/json_fields.h"
#include "studio/core/time.h"

namespace studio {

// Used for characters and for sets alike.
struct Character {
    std::string id, name, description;
    std::vector<std::string> refs;  // project-relative; may begin with "espace/"
};

// Carries its own engine, seed and prompt beside those of Shot, so editing the shot leaves the
// values stored with earlier takes as they were.
struct Take {
    std::string path;
    Time created;
    std::string engine;
    // JSON readers that hold numbers as doubles, as JavaScript does, keep integers exact only up
    // to 2^53, less than this type can hold.
    int64_t seed = 0;
    std::string prompt, contact;
};

struct Shot {
    std::string id, scene, name;
    double duration = 0;
    std::string prompt, startImage, engine;
    int64_t seed = 0;
    int steps = 0;
    std::string notes;
    std::vector<Take> takes;
    // Stored beside takes rather than derived from it, as approved is: changing the list updates
    // neither.
    std::string selected;
    bool approved = false;
};

struct TimelineClip {
    std::string id, shotId, path;
    double duration = 0, trim = 0;
    std::string lang;
    std::map<std::string, std::string> alt;  // language code -> replacement source
};

struct AudioClip {
    std::string id, kind, path;
    // All of these start at 0, volume included, so code that builds a clip must set the volume
    // itself unless 0 is meant.
    double at = 0, trim = 0, length = 0, volume = 0, fadeIn = 0, fadeOut = 0;
    std::string lang;
    std::string subtitle;  // a voice's shown text when it should differ from its script
};

// A bare Montage has a zero width, height and fps. The starting picture of 1080 by 1920 at 30
// comes from DefaultProject, so code that makes a Montage directly has to fill these in.
struct Montage {
    std::vector<TimelineClip> clips;
    std::vector<AudioClip> audio;
    bool ducking = false;
    double loudness = 0;
    int width = 0, height = 0, fps = 0;
    std::string outputName;
    std::vector<std::string> languages;
    bool burnSubtitles = false;  // final renders also carry the subtitles in the picture
};

struct ShareRecord {
    std::string path, url;
    Time at;
};

struct BackupRecord {
    std::string target;
    Time at;
};

// One entry of the media map.
struct MediaMeta {
    std::string role;  // "inspiration", "modele" or empty
    std::string note;
    std::vector<std::string> tags;
    std::map<std::string, json::Value> source;  // written by the generators, passed through here
    Time added;
    // Compares member by member, so two entries that differ only in added are unequal. It also
    // lets whole MediaMap values be compared with ==.
    bool operator==(const MediaMeta&) const = default;
};

using MediaMap = std::map<std::string, MediaMeta>;

struct Project {
    std::string id, name, description;
    // ProjectIndex lists documents by updated, newest first, and equal times fall back to the byte
    // order of the folder names. An edit that leaves updated alone keeps the project's place in
    // the list.
    Time created, updated;
    std::string style, negative;
    bool physicsRule = false;
    std::vector<Character> characters, sets;
    std::vector<Shot> shots;
    studio::Montage montage;
    // Encoding a Project through its field table drops this map silently, so a change made here
    // has to be saved separately.
    MediaMap media;  // never in projet.json nor in replies
    std::vector<ShareRecord> shares;
    std::vector<BackupRecord> backups;
    // tmpl is stored under the key "template", which is a C++ keyword and cannot name a member.
    std::string kind, parent, tmpl;
};

// The adjacent literals join into one string with nothing added between them, so the space ending
// a piece matters: without it the last two would read "lowquality".
inline constexpr std::string_view kDefaultNegative =
    "deformed face, distorted face, melting, morphing, extra fingers, extra limbs, missing hands, objects appearing, "
    "objects disappearing, objects passing through the body, flickering, jitter, text, watermark, logo, blurry, low "
    "quality";

// The document every project starts from, before Create fills in its own fields.
Project DefaultProject();

// The fourteen folders Create lays down and uploads and imports accept as destinations.
inline constexpr std::array<std::string_view, 14> kStandardFolders = {
    "references/personnages",
    "references/decors",
    "references/styles",
    "references/videos",
    "images-depart",
    "plans",
    "archives",
    "audio/voix",
    "audio/musique",
    "audio/bruitages",
    "montage",
    "exports",
    "controle",
    "connaissances",
};
// Compares the whole path exactly: "audio/voix" passes, while "audio" and "audio/voix/" do not.
// Keep the array's size equal to its entries: a size too large leaves empty views at the end, and
// an empty folder would then be accepted.
bool IsStandardFolder(std::string_view folder);

// "^[a-z0-9][a-z0-9-]{0,63}$"
bool IsProjectID(std::string_view id);

}  // namespace studio

// These specializations follow the structs because taking a member pointer needs the complete
// type. Being inline, they can sit in a header included by many sources. The initializer is looked
// up as if inside studio::json, which is why Character needs no prefix there but does in the
// template argument.
template <>
inline constexpr auto studio::json::fields<studio::Character> = std::tuple{
    json::field("id", &Character::id),
    json::field("name", &Character::name),
    json::field("description", &Character::description),
    json::field("refs", &Character::refs),
};

template <>
inline constexpr auto studio::json::fields<studio::Take> = std::tuple{
    json::field("path", &Take::path),     json::field("created", &Take::created),
    json::field("engine", &Take::engine), json::field("seed", &Take::seed),
    json::field("prompt", &Take::prompt), json::field("contact", &Take::contact, json::omitEmpty),
};

// No entry here carries omitEmpty, unlike contact in Take, so an empty startImage or selected is
// not marked for leaving out.
template <>
inline constexpr auto studio::json::fields<studio::Shot> = std::tuple{
    json::field("id", &Shot::id),
    json::field("scene", &Shot::scene),
    json::field("name", &Shot::name),
    json::field("duration", &Shot::duration),
    json::field("prompt", &Shot::prompt),
    json::field("startImage", &Shot::startImage),
    json::field("engine", &Shot::engine),
    json::field("seed", &Shot::seed),
    json::field("steps", &Shot::steps),
    json::field("notes", &Shot::notes),
    json::field("takes", &Shot::takes),
    json::field("selected", &Shot::selected),
    json::field("approved", &Shot::approved),
};

// A clip may lack shotId, path, lang or alt in the JSON, so readers of it must treat a missing key
// as empty. The two numbers are unmarked.
template <>
inline constexpr auto studio::json::fields<studio::TimelineClip> = std::tuple{
    json::field("id", &TimelineClip::id),
    json::field("shotId", &TimelineClip::shotId, json::omitEmpty),
    json::field("path", &TimelineClip::path, json::omitEmpty),
    json::field("duration", &TimelineClip::duration),
    json::field("trim", &TimelineClip::trim),
    json::field("lang", &TimelineClip::lang, json::omitEmpty),
    json::field("alt", &TimelineClip::alt, json::omitEmpty),
};

template <>
inline constexpr auto studio::json::fields<studio::AudioClip> = std::tuple{
    json::field("id", &AudioClip::id),
    json::field("kind", &AudioClip::kind),
    json::field("path", &AudioClip::path),
    json::field("at", &AudioClip::at),
    json::field("trim", &AudioClip::trim),
    json::field("length", &AudioClip::length),
    json::field("volume", &AudioClip::volume),
    json::field("fadeIn", &AudioClip::fadeIn),
    json::field("fadeOut", &AudioClip::fadeOut),
    json::field("lang", &AudioClip::lang, json::omitEmpty),
    json::field("subtitle", &AudioClip::subtitle, json::omitEmpty),
};

// Only languages carries nullEmpty; clips and audio have no flag, so the three lists do not share
// one rule for the empty case.
template <>
inline constexpr auto studio::json::fields<studio::Montage> = std::tuple{
    json::field("clips", &Montage::clips),
    json::field("audio", &Montage::audio),
    json::field("ducking", &Montage::ducking),
    json::field("loudness", &Montage::loudness),
    json::field("width", &Montage::width),
    json::field("height", &Montage::height),
    json::field("fps", &Montage::fps),
    json::field("outputName", &Montage::outputName),
    json::field("languages", &Montage::languages, json::nullEmpty),
    json::field("burnSubtitles", &Montage::burnSubtitles),
};

template <>
inline constexpr auto studio::json::fields<studio::ShareRecord> = std::tuple{
    json::field("path", &ShareRecord::path),
    json::field("url", &ShareRecord::url),
    json::field("at", &ShareRecord::at),
};

template <>
inline constexpr auto studio::json::fields<studio::BackupRecord> = std::tuple{
    json::field("target", &BackupRecord::target),
    json::field("at", &BackupRecord::at),
};

// added is the one key without omitEmpty, so an entry whose role, note, tags and source are all
// empty still keeps its time.
template <>
inline constexpr auto studio::json::fields<studio::MediaMeta> = std::tuple{
    json::field("role", &MediaMeta::role, json::omitEmpty),
    json::field("note", &MediaMeta::note, json::omitEmpty),
    json::field("tags", &MediaMeta::tags, json::omitEmpty),
    json::field("source", &MediaMeta::source, json::omitEmpty),
    json::field("added", &MediaMeta::added),
};

// The media map is deliberately absent: it lives in media.json only.
template <>
inline constexpr auto studio::json::fields<studio::Project> = std::tuple{
    json::field("id", &Project::id),
    json::field("name", &Project::name),
    json::field("description", &Project::description),
    json::field("created", &Project::created),
    json::field("updated", &Project::updated),
    json::field("style", &Project::style),
    json::field("negative", &Project::negative),
    json::field("physicsRule", &Project::physicsRule),
    json::field("characters", &Project::characters),
    json::field("sets", &Project::sets),
    json::field("shots", &Project::shots),
    json::field("montage", &Project::montage),
    json::field("shares", &Project::shares),
    json::field("backups", &Project::backups),
    json::field("kind", &Project::kind),
    json::field("parent", &Project::parent),
    json::field("template", &Project::tmpl),
};
