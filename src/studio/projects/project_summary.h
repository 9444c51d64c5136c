#pragma once
// What the dashboard and the espace pages show of a project (its summary), and the filtered,
// paged view of the project list. The summary is kept while nothing it counts changed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "studio/projects/project.h"
#include "studio/projects/project_store.h"

namespace studio {

struct ExportFile {
    std::string path, lang;
    int64_t size = 0;
    Time modified;
};

struct ChildBrief {
    std::string id, name, tmpl, poster;
    int64_t exports = 0, shots = 0;
    std::vector<std::string> languages;
};

struct Summary {
    std::string poster;
    double duration = 0;
    int64_t shots = 0, approved = 0, withTake = 0, media = 0, documents = 0;
    std::vector<ExportFile> exports;  // the 24 newest
    int64_t exportCount = 0;
    std::vector<std::string> languages;
    std::vector<ChildBrief> children;  // espaces only
    std::optional<Time> lastRender;
};

struct PageQuery {
    int64_t offset = 0, limit = 0;  // a limit outside 1..100 means 24
    std::string q, kind, parent;
    bool top = false;  // espaces, and projects whose parent is not an existing espace
};

struct ProjectsPage {
    std::vector<Project> items;
    int64_t total = 0, offset = 0, limit = 0;
    std::map<std::string, int64_t> children;  // page item -> number of projects naming it as parent
};

// Never fails: projects that cannot be loaded are simply not listed.
ProjectsPage PageOfProjects(const Projects& projects, const PageQuery& query);

bool IsImage(std::string_view path);
bool IsVideo(std::string_view path);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::ExportFile> = std::tuple{
    json::field("path", &ExportFile::path),
    json::field("lang", &ExportFile::lang),
    json::field("size", &ExportFile::size),
    json::field("modified", &ExportFile::modified),
};

template <>
inline constexpr auto studio::json::fields<studio::ChildBrief> = std::tuple{
    json::field("id", &ChildBrief::id),
    json::field("name", &ChildBrief::name),
    json::field("template", &ChildBrief::tmpl),
    json::field("poster", &ChildBrief::poster),
    json::field("exports", &ChildBrief::exports),
    json::field("shots", &ChildBrief::shots),
    json::field("languages", &ChildBrief::languages),
};

template <>
inline constexpr auto studio::json::fields<studio::Summary> = std::tuple{
    json::field("poster", &Summary::poster),
    json::field("duration", &Summary::duration),
    json::field("shots", &Summary::shots),
    json::field("approved", &Summary::approved),
    json::field("withTake", &Summary::withTake),
    json::field("media", &Summary::media),
    json::field("documents", &Summary::documents),
    json::field("exports", &Summary::exports),
    json::field("exportCount", &Summary::exportCount),
    json::field("languages", &Summary::languages),
    json::field("children", &Summary::children, json::omitEmpty),
    json::field("lastRender", &Summary::lastRender, json::omitEmpty),
};

template <>
inline constexpr auto studio::json::fields<studio::ProjectsPage> = std::tuple{
    json::field("items", &ProjectsPage::items),       json::field("total", &ProjectsPage::total),
    json::field("offset", &ProjectsPage::offset),     json::field("limit", &ProjectsPage::limit),
    json::field("children", &ProjectsPage::children),
};
