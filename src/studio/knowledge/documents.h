#pragma once
// The knowledge documents of a project: every file under its folder "connaissances", then those of
// its espace, shown as "espace/connaissances/…".
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "studio/knowledge/extract.h"

namespace studio {

class Projects;
class DocumentConverter;

inline constexpr std::string_view kKnowledgeFolder = "connaissances";

struct KbDoc {
    std::string path;                 // as shown: relative to the project, "espace/" for the espace's
    std::vector<std::string> chunks;  // the text's chunks, or the file name without its extension
};

// One document file found by the walk.
struct KnowledgeFile {
    std::filesystem::path folder;  // the project or espace folder that holds it (and its conversion cache)
    std::filesystem::path file;    // its absolute path as walked
    std::filesystem::path source;  // the same with links resolved: what is read
    std::filesystem::path root;    // the "connaissances" folder it was found under
    std::string prefix;            // "" for the project's documents, "espace/" for the espace's
    std::string shown;             // its path as users see it
    FileStamp stamp;
};

// The files of the project's "connaissances" folder, then of its espace's, each folder's entries in
// name order, sub-folders entered. Names beginning with a dot, what is not a regular file, and
// links whose target lies outside the project and espace folders are left out. A project that
// cannot be found, or a missing folder, contributes nothing. `roots`, when given, receives every
// "connaissances" folder looked at, present or not, with the shown prefix ("" or "espace/").
std::vector<KnowledgeFile> ListKnowledgeFiles(
    const Projects& projects, std::string_view id,
    std::vector<std::pair<std::filesystem::path, std::string>>* roots = nullptr);

// The file name without its extension, the one chunk of a document without text.
std::string NameChunk(const std::filesystem::path& file);

// The text's chunks, or the file's name chunk when it has no text.
std::vector<std::string> DocumentChunks(const KnowledgeFile& f, const DocumentConverter& converter);

std::vector<KbDoc> KnowledgeDocs(const Projects& projects, std::string_view id);
std::vector<KbDoc> KnowledgeDocs(const Projects& projects, std::string_view id, const DocumentConverter& converter);

}  // namespace studio
