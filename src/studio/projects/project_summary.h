#pragma once
// What the dashboard and the espace pages show of a project (its summary), and the filtered,
// paged view of the project list. Both are recomputed on every request.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "studio/projects/project.h"
#include "studio/projects/project_store.h"

namespace studio {

struct ExportFile {
    std::string Path, Lang;
    int64_t Size = 0;
    Time Modified;
};

struct ChildBrief {
    std::string ID, Name, Template, Poster;
    int64_t Exports = 0, Shots = 0;
    std::vector<std::string> Languages;
};

struct Summary {
    std::string Poster;
    double Duration = 0;
    int64_t Shots = 0, Approved = 0, WithTake = 0, Media = 0, Documents = 0;
    std::vector<ExportFile> Exports;  // the 24 newest
    int64_t ExportCount = 0;
    std::vector<std::string> Languages;
    std::vector<ChildBrief> Children;  // espaces only
    std::optional<Time> LastRender;
};

struct PageQuery {
    int64_t Offset = 0, Limit = 0;  // a limit outside 1..100 means 24
    std::string Q, Kind, Parent;
    bool Top = false;  // espaces, and projects whose parent is not an existing espace
};

struct ProjectsPage {
    std::vector<Project> Items;
    int64_t Total = 0, Offset = 0, Limit = 0;
    std::map<std::string, int64_t> Children;  // page item -> number of projects naming it as parent
};

// Never fails: projects that cannot be loaded are simply not listed.
ProjectsPage PageOfProjects(const Projects& projects, const PageQuery& query);

bool isImage(std::string_view path);
bool isVideo(std::string_view path);

}  // namespace studio

template <>
inline constexpr auto studio::json::fields<studio::ExportFile> = std::tuple{
    json::field("path", &ExportFile::Path),
    json::field("lang", &ExportFile::Lang),
    json::field("size", &ExportFile::Size),
    json::field("modified", &ExportFile::Modified),
};

template <>
inline constexpr auto studio::json::fields<studio::ChildBrief> = std::tuple{
    json::field("id", &ChildBrief::ID),
    json::field("name", &ChildBrief::Name),
    json::field("template", &ChildBrief::Template),
    json::field("poster", &ChildBrief::Poster),
    json::field("exports", &ChildBrief::Exports),
    json::field("shots", &ChildBrief::Shots),
    json::field("languages", &ChildBrief::Languages),
};

template <>
inline constexpr auto studio::json::fields<studio::Summary> = std::tuple{
    json::field("poster", &Summary::Poster),
    json::field("duration", &Summary::Duration),
    json::field("shots", &Summary::Shots),
    json::field("approved", &Summary::Approved),
    json::field("withTake", &Summary::WithTake),
    json::field("media", &Summary::Media),
    json::field("documents", &Summary::Documents),
    json::field("exports", &Summary::Exports),
    json::field("exportCount", &Summary::ExportCount),
    json::field("languages", &Summary::Languages),
    json::field("children", &Summary::Children, json::omitEmpty),
    json::field("lastRender", &Summary::LastRender, json::omitEmpty),
};

template <>
inline constexpr auto studio::json::fields<studio::ProjectsPage> = std::tuple{
    json::field("items", &ProjectsPage::Items),
    json::field("total", &ProjectsPage::Total),
    json::field("offset", &ProjectsPage::Offset),
    json::field("limit", &ProjectsPage::Limit),
    json::field("children", &ProjectsPage::Children),
};
