/*
 * Maps the media library's requests onto the project store: each handler decodes its query or JSON
 * body, lets the store or a library function do the work, and replies with the result or its
 * error. Paths from the client go through the store before use. The file endpoint differs from the
 * others: once the path is resolved it answers in plain text or raw content, and it corrects the
 * content type at the end by looking at the file's first bytes.
 */
#include "studio/api/media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "studio/app/studio.h"
#include "studio/core/codes.h"
#include "studio/core/strings.h"
#include "studio/core/unicode.h"
#include "studio/http/static_files.h"
#include "studio/projects/media_library.h"

namespace studio::api {
namespace {

struct ImportBody {
    std::vector<std::string> paths;
    std::string folder, role;
};
struct ImportReply {
    std::vector<std::string> imported;
};
struct PathBody {
    std::string path;
};
struct OkReply {
    bool ok = true;
};

}  // namespace
}  // namespace studio::api

template <>
inline constexpr auto studio::json::fields<studio::api::ImportBody> = std::tuple{
    json::field("paths", &api::ImportBody::paths),
    json::field("folder", &api::ImportBody::folder),
    json::field("role", &api::ImportBody::role),
};
template <>
inline constexpr auto studio::json::fields<studio::api::ImportReply> = std::tuple{
    json::field("imported", &api::ImportReply::imported),
};
template <>
inline constexpr auto studio::json::fields<studio::api::PathBody> = std::tuple{
    json::field("path", &api::PathBody::path),
};
template <>
inline constexpr auto studio::json::fields<studio::api::OkReply> = std::tuple{
    json::field("ok", &api::OkReply::ok),
};

namespace studio::api {
namespace {

using http::BodySource;
using http::Content;
using http::FileSource;
using http::ServeContent;

// The type of content whose extension says nothing, from its first bytes.
std::string sniffType(BodySource& src) {
    // The signatures need at most the first 12 bytes; the rest of the sample serves the text check
    // at the end.
    char buf[512];
    auto n = src.Read(0, buf, sizeof buf);
    if (!n) return "application/octet-stream";
    std::string_view b(buf, *n);
    // The length test comes first because substr throws when the offset lies past the end, as it
    // could in a very short file.
    auto at = [&](size_t off, std::string_view sig) {
        return b.size() >= off + sig.size() && b.substr(off, sig.size()) == sig;
    };
    // Signatures are passed as C strings and would be cut at a zero byte, so one that contains a
    // zero needs an explicit length.
    if (at(0, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (at(0, "\xff\xd8\xff")) return "image/jpeg";
    if (at(0, "GIF87a") || at(0, "GIF89a")) return "image/gif";
    // RIFF is a container shared by several formats: bytes 4 to 7 hold a size, and bytes 8 to 11
    // tell WebP from WAVE.
    if (at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
    if (at(0, "RIFF") && at(8, "WAVE")) return "audio/wav";
    if (at(0, "%PDF-")) return "application/pdf";
    // The first four bytes are the box size and vary, so the match starts at 4. The brand that
    // follows is not read: every file of this family is reported as MP4.
    if (at(4, "ftyp")) return "video/mp4";
    if (at(0, "\x1a\x45\xdf\xa3")) return "video/webm";
    if (at(0, "OggS")) return "application/ogg";
    if (at(0, "ID3")) return "audio/mpeg";
    // One control byte other than tab, newline, return or form feed marks the content as binary.
    // The loop variable is unsigned because bytes from 0x80 up would be negative in a signed char
    // and fail the test, turning accented text into binary. An empty file passes and counts as
    // text.
    for (unsigned char c : b)
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7f)
            return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

}  // namespace

void ListMedia(Studio& s, Request& req, Response& res) {
    // An absent or malformed number becomes 0, and Media settles the value really used, which the
    // reply reports.
    MediaQuery q{.folder = req.Query("folder"),
                 .kind = req.Query("kind"),
                 .q = req.Query("q"),
                 .offset = ParseQueryInt(req.Query("offset")).value_or(0),
                 .limit = ParseQueryInt(req.Query("limit")).value_or(0)};
    reply(res, s.projects->Media(req.Param("id"), q));
}

void ImportMedia(Studio& s, Request& req, Response& res) {
    ImportBody in;
    if (auto d = ReadJSON(req, in); !d) return reply(res, d.error());
    auto list = ImportPaths(*s.projects, req.Param("id"), in.paths, in.folder, in.role);
    if (!list) return reply(res, list.error());
    reply(res, ImportReply{std::move(*list)});
}

void SetMediaMetadata(Studio& s, Request& req, Response& res) {
    MediaMetaChange in;
    if (auto d = ReadJSON(req, in); !d) return reply(res, d.error());
    if (auto e = SetMediaMeta(*s.projects, req.Param("id"), in); !e) return reply(res, e.error());
    reply(res, OkReply{});
}

void ArchiveMediaPath(Studio& s, Request& req, Response& res) {
    PathBody in;
    if (auto d = ReadJSON(req, in); !d) return reply(res, d.error());
    auto moved = ArchiveMedia(*s.projects, req.Param("id"), in.path);
    if (!moved) {
        // Refused and missing paths are the client's; a failed move is the file system's.
        const Error& e = moved.error();
        // A status of 0 leaves the choice to the error's code, for example 404 for a missing file;
        // any other error is forced to 500.
        bool clients = e.Is(codes::kProjectNotFound) || e.Is(codes::kPathInvalid) || e.Is(codes::kFileNotFound);
        return reply(res, moved.error(), clients ? 0 : 500);
    }
    // The same shape as the request, now carrying the path after the move, such as
    // archives/clip-final.mov.
    reply(res, PathBody{std::move(*moved)});
}

void ServeMediaFile(Studio& s, Request& req, Response& res) {
    auto path = s.projects->Resolve(req.Param("id"), req.Query("path"));
    if (!path) return reply(res, path.error());
    std::string name = path->filename().string();
    // Only the exact value 1 asks for a download. The header is set before the file is checked, so
    // each failure below has to erase it, or the browser would save the error text under the
    // file's name.
    if (req.Query("download") == "1") res.headers.Set("Content-Disposition", "attachment; filename=" + QuoteText(name));
    // Browsers may keep a copy but must ask again before using it, which the modification time
    // below lets the server answer with 304.
    res.headers.Set("Cache-Control", "no-cache");
    // Missing files and folders get the file server's plain answers, not JSON errors.
    struct stat st;
    // errno is read right after the failed call, before anything can overwrite it. Whatever exists
    // but is not a regular file, folders included, is treated as EISDIR and so ends as 404.
    int err = ::stat(path->c_str(), &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EISDIR;
    if (err) {
        res.headers.Erase("Content-Disposition");
        return err == EACCES ? res.Text(403, "403 Forbidden") : res.Text(404, "404 page not found");
    }
    auto src = FileSource(*path);
    if (!src) {
        res.headers.Erase("Content-Disposition");
        return res.Text(403, "403 Forbidden");  // there, but not ours to open
    }
    std::optional<std::time_t> modified = st.st_mtime;
    ServeContent(req, res, Content{name, *src, modified, ""});
    // Runs after ServeContent, which sets the type from the name; only the generic type is
    // replaced. The source was copied into Content, not moved, so that it can be read again here.
    if (res.headers.Get("Content-Type") == "application/octet-stream")
        res.headers.Set("Content-Type", sniffType(**src));
}

}  // namespace studio::api
