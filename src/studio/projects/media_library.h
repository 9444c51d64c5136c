#pragma once
// The media library: a project's files listed with filters and pages, copied in from local
// paths, moved aside into "archives", and their metadata entries (the media map).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/error.h"
#include "studio/core/process.h"
#include "studio/projects/project.h"
#include "studio/projects/project_store.h"

namespace studio {

struct MediaItem {
    std::string path;    // relative to the project folder, "/"-separated
    std::string folder;  // "." for a file directly in the project folder
    std::string kind;
    int64_t size = 0;
    Time modified;
    MediaMeta meta;
};

struct MediaPage {
    std::vector<MediaItem> items;
    int64_t total = 0, offset = 0, limit = 0;
};

struct MediaQuery {
    std::string folder, kind, q;
    int64_t offset = 0, limit = 0;  // a limit outside 1..200 means 60
};

// "inspiration" and "modele" are the only roles; anything else counts as none.
bool IsMediaRole(std::string_view role);

// Copies the files among `paths` that the folder accepts (one of the fourteen destinations;
// documents only into "connaissances") under unique names, and tags them. Folders, missing
// paths and refused kinds are skipped. Returns the project-relative paths created.
Result<std::vector<std::string>> ImportPaths(Projects& projects, std::string_view id,
                                             const std::vector<std::string>& paths, std::string_view folder,
                                             std::string_view role);

// Records the role (when valid, else none) and the time on each path's entry. Saves the project
// even when the list is empty; an error of the save is ignored.
void TagImported(Projects& projects, std::string_view id, const std::vector<std::string>& paths, std::string_view role);

// Copies one file: a clone where the file system offers one, else byte by byte.
Result<> CopyFile(const std::filesystem::path& from, const std::filesystem::path& to);

// The system cp that CopyFile tries first: a clone where the file system makes one.
Command CloneCommand(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves a file or folder of the project into "archives" under a unique name; returns its new
// project-relative path.
Result<std::string> ArchiveMedia(Projects& projects, std::string_view id, std::string_view path);

struct MediaMetaChange {
    std::string path, role, note;
    std::vector<std::string> tags;
};

// Replaces role, note and tags of the entry stored under the path as given.
Result<> SetMediaMeta(Projects& projects, std::string_view id, const MediaMetaChange& change);

// The path of a file inside a project folder, relative to it and "/"-separated.
std::string RelativeTo(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::MediaItem> = std::tuple{
    json::field("path", &MediaItem::path),         json::field("folder", &MediaItem::folder),
    json::field("kind", &MediaItem::kind),         json::field("size", &MediaItem::size),
    json::field("modified", &MediaItem::modified), json::field("meta", &MediaItem::meta),
};

template <>
inline constexpr auto studio::json::fields<studio::MediaPage> = std::tuple{
    json::field("items", &MediaPage::items),
    json::field("total", &MediaPage::total),
    json::field("offset", &MediaPage::offset),
    json::field("limit", &MediaPage::limit),
};

template <>
inline constexpr auto studio::json::fields<studio::MediaMetaChange> = std::tuple{
    json::field("path", &MediaMetaChange::path),
    json::field("role", &MediaMetaChange::role),
    json::field("note", &MediaMetaChange::note),
    json::field("tags", &MediaMetaChange::tags),
};
