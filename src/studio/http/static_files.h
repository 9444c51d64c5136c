#pragma once
// Serving of files: the embedded interface tree and files on disk, with content types, single and
// multiple ranges, and conditional requests (ETag, Last-Modified), in one place.
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "studio/http/request.h"

namespace studio::http {

struct EmbeddedFile {
    std::string_view name;  // "index.html", "assets/index-1a2b.js"
    std::string_view data;
    std::string_view etag;  // quoted content hash
};

// The files of the interface, compiled into the executable.
class FileTree {
  public:
    explicit FileTree(std::span<const EmbeddedFile> files) : files_(files) {}
    const EmbeddedFile* Find(std::string_view name) const;
    bool IsDir(std::string_view name) const;  // some file lives under name + "/"
  private:
    std::span<const EmbeddedFile> files_;
};

// The embedded interface of this build.
const FileTree& EmbeddedTree();

std::string ContentTypeFor(std::string_view name);

struct Content {
    std::string name;                     // for the content type
    std::shared_ptr<BodySource> source;   // the bytes
    std::optional<std::time_t> modified;  // Last-Modified when known
    std::string etag;                     // strong ETag when known
};

// Answers the request with the content: 200, 206 (one range, or multipart/byteranges), 304 or
// 416, following the usual conditional-request rules.
void ServeContent(const Request& req, Response& res, const Content& c);

// A BodySource over bytes in memory / over a file on disk.
std::shared_ptr<BodySource> MemorySource(std::string_view data);
// Over a text shared with a cache, followed by `suffix` (static storage, such as "\n").
std::shared_ptr<BodySource> SharedSource(std::shared_ptr<const std::string> text, std::string_view suffix = {});
Result<std::shared_ptr<BodySource>> FileSource(const std::filesystem::path& path);

}  // namespace studio::http
