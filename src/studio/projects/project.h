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
    std::string ID, Name, Description;
    std::vector<std::string> Refs;  // project-relative; may begin with "espace/"
};

struct Take {
    std::string Path;
    Time Created;
    std::string Engine;
    int64_t Seed = 0;
    std::string Prompt, Contact;
};

struct Shot {
    std::string ID, Scene, Name;
    double Duration = 0;
    std::string Prompt, StartImage, Engine;
    int64_t Seed = 0;
    int Steps = 0;
    std::string Notes;
    std::vector<Take> Takes;
    std::string Selected;
    bool Approved = false;
};

struct TimelineClip {
    std::string ID, ShotID, Path;
    double Duration = 0, Trim = 0;
    std::string Lang;
    std::map<std::string, std::string> Alt;  // language code -> replacement source
};

struct AudioClip {
    std::string ID, Kind, Path;
    double At = 0, Trim = 0, Length = 0, Volume = 0, FadeIn = 0, FadeOut = 0;
    std::string Lang;
};

struct Montage {
    std::vector<TimelineClip> Clips;
    std::vector<AudioClip> Audio;
    bool Ducking = false;
    double Loudness = 0;
    int Width = 0, Height = 0, FPS = 0;
    std::string OutputName;
    std::vector<std::string> Languages;
};

struct ShareRecord {
    std::string Path, URL;
    Time At;
};

struct BackupRecord {
    std::string Target;
    Time At;
};

// One entry of the media map.
struct MediaMeta {
    std::string Role;  // "inspiration", "modele" or empty
    std::string Note;
    std::vector<std::string> Tags;
    std::map<std::string, json::Value> Source;  // written by the generators, passed through here
    Time Added;
};

using MediaMap = std::map<std::string, MediaMeta>;

struct Project {
    std::string ID, Name, Description;
    Time Created, Updated;
    std::string Style, Negative;
    bool PhysicsRule = false;
    std::vector<Character> Characters, Sets;
    std::vector<Shot> Shots;
    studio::Montage Montage;
    MediaMap Media;  // never in projet.json nor in replies
    std::vector<ShareRecord> Shares;
    std::vector<BackupRecord> Backups;
    std::string Kind, Parent, Template;
};

inline constexpr std::string_view kDefaultNegative =
    "deformed face, distorted face, melting, morphing, extra fingers, extra limbs, missing hands, objects appearing, "
    "objects disappearing, objects passing through the body, flickering, jitter, text, watermark, logo, blurry, low "
    "quality";

// The document every project starts from, before Create fills in its own fields.
Project DefaultProject();

// The fourteen folders Create lays down and uploads and imports accept as destinations.
inline constexpr std::array<std::string_view, 14> kStandardFolders = {
    "references/personnages", "references/decors", "references/styles", "references/videos",
    "images-depart",          "plans",             "archives",          "audio/voix",
    "audio/musique",          "audio/bruitages",   "montage",           "exports",
    "controle",               "connaissances",
};
bool IsStandardFolder(std::string_view folder);

// "^[a-z0-9][a-z0-9-]{0,63}$"
bool IsProjectID(std::string_view id);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::Character> = std::tuple{
    json::field("id", &Character::ID),
    json::field("name", &Character::Name),
    json::field("description", &Character::Description),
    json::field("refs", &Character::Refs),
};

template <>
inline constexpr auto studio::json::fields<studio::Take> = std::tuple{
    json::field("path", &Take::Path),
    json::field("created", &Take::Created),
    json::field("engine", &Take::Engine),
    json::field("seed", &Take::Seed),
    json::field("prompt", &Take::Prompt),
    json::field("contact", &Take::Contact, json::omitEmpty),
};

template <>
inline constexpr auto studio::json::fields<studio::Shot> = std::tuple{
    json::field("id", &Shot::ID),
    json::field("scene", &Shot::Scene),
    json::field("name", &Shot::Name),
    json::field("duration", &Shot::Duration),
    json::field("prompt", &Shot::Prompt),
    json::field("startImage", &Shot::StartImage),
    json::field("engine", &Shot::Engine),
    json::field("seed", &Shot::Seed),
    json::field("steps", &Shot::Steps),
    json::field("notes", &Shot::Notes),
    json::field("takes", &Shot::Takes),
    json::field("selected", &Shot::Selected),
    json::field("approved", &Shot::Approved),
};

template <>
inline constexpr auto studio::json::fields<studio::TimelineClip> = std::tuple{
    json::field("id", &TimelineClip::ID),
    json::field("shotId", &TimelineClip::ShotID, json::omitEmpty),
    json::field("path", &TimelineClip::Path, json::omitEmpty),
    json::field("duration", &TimelineClip::Duration),
    json::field("trim", &TimelineClip::Trim),
    json::field("lang", &TimelineClip::Lang, json::omitEmpty),
    json::field("alt", &TimelineClip::Alt, json::omitEmpty),
};

template <>
inline constexpr auto studio::json::fields<studio::AudioClip> = std::tuple{
    json::field("id", &AudioClip::ID),
    json::field("kind", &AudioClip::Kind),
    json::field("path", &AudioClip::Path),
    json::field("at", &AudioClip::At),
    json::field("trim", &AudioClip::Trim),
    json::field("length", &AudioClip::Length),
    json::field("volume", &AudioClip::Volume),
    json::field("fadeIn", &AudioClip::FadeIn),
    json::field("fadeOut", &AudioClip::FadeOut),
    json::field("lang", &AudioClip::Lang, json::omitEmpty),
};

template <>
inline constexpr auto studio::json::fields<studio::Montage> = std::tuple{
    json::field("clips", &Montage::Clips),
    json::field("audio", &Montage::Audio),
    json::field("ducking", &Montage::Ducking),
    json::field("loudness", &Montage::Loudness),
    json::field("width", &Montage::Width),
    json::field("height", &Montage::Height),
    json::field("fps", &Montage::FPS),
    json::field("outputName", &Montage::OutputName),
    json::field("languages", &Montage::Languages, json::nullEmpty),
};

template <>
inline constexpr auto studio::json::fields<studio::ShareRecord> = std::tuple{
    json::field("path", &ShareRecord::Path),
    json::field("url", &ShareRecord::URL),
    json::field("at", &ShareRecord::At),
};

template <>
inline constexpr auto studio::json::fields<studio::BackupRecord> = std::tuple{
    json::field("target", &BackupRecord::Target),
    json::field("at", &BackupRecord::At),
};

template <>
inline constexpr auto studio::json::fields<studio::MediaMeta> = std::tuple{
    json::field("role", &MediaMeta::Role, json::omitEmpty),
    json::field("note", &MediaMeta::Note, json::omitEmpty),
    json::field("tags", &MediaMeta::Tags, json::omitEmpty),
    json::field("source", &MediaMeta::Source, json::omitEmpty),
    json::field("added", &MediaMeta::Added),
};

// The media map is deliberately absent: it lives in media.json only.
template <>
inline constexpr auto studio::json::fields<studio::Project> = std::tuple{
    json::field("id", &Project::ID),
    json::field("name", &Project::Name),
    json::field("description", &Project::Description),
    json::field("created", &Project::Created),
    json::field("updated", &Project::Updated),
    json::field("style", &Project::Style),
    json::field("negative", &Project::Negative),
    json::field("physicsRule", &Project::PhysicsRule),
    json::field("characters", &Project::Characters),
    json::field("sets", &Project::Sets),
    json::field("shots", &Project::Shots),
    json::field("montage", &Project::Montage),
    json::field("shares", &Project::Shares),
    json::field("backups", &Project::Backups),
    json::field("kind", &Project::Kind),
    json::field("parent", &Project::Parent),
    json::field("template", &Project::Template),
};
