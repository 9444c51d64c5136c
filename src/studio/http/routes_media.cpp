// The media library endpoints: listing, import of local files, metadata, archive and the file
// itself (ranges, conditional requests, download). Uploads are in routes_media_upload.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "studio/app/studio.h"
#include "studio/core/strings.h"
#include "studio/core/unicode.h"
#include "studio/http/reply.h"
#include "studio/http/routes_internal.h"
#include "studio/http/static_files.h"
#include "studio/projects/media_library.h"

namespace studio::http {
namespace {

struct ImportBody {
    std::vector<std::string> Paths;
    std::string Folder, Role;
};
struct ImportReply {
    std::vector<std::string> Imported;
};
// Serves both ways in the archive route: the path to archive comes in, the path ArchiveMedia
// returned goes out.
struct PathBody {
    std::string Path;
};
struct OkReply {
    bool OK = true;
};

}  // namespace
}  // namespace studio::http

template <>
inline constexpr auto studio::json::fields<studio::http::ImportBody> = std::tuple{
    json::field("paths", &http::ImportBody::Paths),
    json::field("folder", &http::ImportBody::Folder),
    json::field("role", &http::ImportBody::Role),
};
template <>
inline constexpr auto studio::json::fields<studio::http::ImportReply> = std::tuple{
    json::field("imported", &http::ImportReply::Imported),
};
template <>
inline constexpr auto studio::json::fields<studio::http::PathBody> = std::tuple{
    json::field("path", &http::PathBody::Path),
};
template <>
inline constexpr auto studio::json::fields<studio::http::OkReply> = std::tuple{
    json::field("ok", &http::OkReply::OK),
};

namespace studio::http {
namespace {

// The type of content whose extension says nothing, from its first bytes.
std::string sniffType(BodySource& src) {
    char buf[512];
    auto n = src.read(0, buf, sizeof buf);
    if (!n) return "application/octet-stream";
    // The view covers only the bytes read, since a short file leaves the rest of the buffer
    // uninitialised.
    std::string_view b(buf, *n);
    // The length check has to come first: substr throws when the offset lies past the end, as it
    // would for a three-byte file tested at offset 8.
    auto at = [&](size_t off, std::string_view sig) { return b.size() >= off + sig.size() && b.substr(off, sig.size()) == sig; };
    if (at(0, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (at(0, "\xff\xd8\xff")) return "image/jpeg";
    if (at(0, "GIF87a") || at(0, "GIF89a")) return "image/gif";
    // WebP and WAV share the RIFF container; bytes 4 to 7 hold a size, so the form name at offset
    // 8 tells them apart.
    if (at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
    if (at(0, "RIFF") && at(8, "WAVE")) return "audio/wav";
    if (at(0, "%PDF-")) return "application/pdf";
    // An MP4 file opens with a four-byte box size, which varies, so the signature is looked for
    // after it.
    if (at(4, "ftyp")) return "video/mp4";
    if (at(0, "\x1a\x45\xdf\xa3")) return "video/webm";
    if (at(0, "OggS")) return "application/ogg";
    if (at(0, "ID3")) return "audio/mpeg";
    // Control bytes mark binary data. Bytes from 0x80 up pass, which lets UTF-8 text through; as
    // signed chars they would be negative and count as control bytes. An empty file runs no
    // iteration and is reported as text.
    for (unsigned char c : b)
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7f) return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

// Resolves the path inside the project, checks with stat that it is a regular file, opens it and
// lets ServeContent build the reply. Only failures of the first step are sent as JSON errors.
void serveFile(Studio& s, Request& req, Response& res) {
    auto path = s.Projects->Resolve(req.param("id"), req.query("path"));
    if (!path) return fail(res, 0, path.error());
    std::string name = path->filename().string();
    // Set before the file is known to be readable, so both error exits below must erase it or the
    // browser would save the error text under the file's name.
    if (req.query("download") == "1") res.headers.set("Content-Disposition", "attachment; filename=" + QuoteText(name));
    res.headers.set("Cache-Control", "no-cache");
    // Missing files and folders get the file server's plain answers, not JSON errors.
    struct stat st;
    // Reduces the outcome to one code: errno when stat fails, 0 for a regular file, EISDIR for
    // anything else, pipes and devices included. Only EACCES leads to 403; the other codes give
    // 404.
    int err = ::stat(path->c_str(), &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EISDIR;
    if (err) {
        res.headers.erase("Content-Disposition");
        return err == EACCES ? res.text(403, "403 Forbidden") : res.text(404, "404 page not found");
    }
    auto src = FileSource(*path);
    if (!src) {
        res.headers.erase("Content-Disposition");
        return res.text(403, "403 Forbidden");  // there, but not ours to open
    }
    std::optional<std::time_t> modified = st.st_mtime;
    ServeContent(req, res, Content{name, *src, modified, ""});
    // Has to follow ServeContent, because only then is it known whether a specific type was found.
    // The source is still usable here, since Content received a copy of the pointer.
    if (res.headers.get("Content-Type") == "application/octet-stream") res.headers.set("Content-Type", sniffType(**src));
}

}  // namespace

void registerMediaRoutes(Router& r, Studio& s) {
    r.handle("GET /api/projects/{id}/media", [&s](Request& req, Response& res) {
        // A missing or malformed offset or limit becomes 0, while a negative number is passed on
        // unchanged, so Media has to deal with both.
        MediaQuery q{.Folder = req.query("folder"),
                     .Kind = req.query("kind"),
                     .Q = req.query("q"),
                     .Offset = ParseQueryInt(req.query("offset")).value_or(0),
                     .Limit = ParseQueryInt(req.query("limit")).value_or(0)};
        auto page = s.Projects->Media(req.param("id"), q);
        if (!page) return fail(res, 0, page.error());
        writeJSON(res, 200, *page);
    });

    r.handle("POST /api/projects/{id}/import", [&s](Request& req, Response& res) {
        ImportBody in;
        if (auto d = decode(req, in); !d) return fail(res, 0, d.error());
        // The body's folder and role apply to the whole list of paths, and the reply carries the
        // list importPaths returned.
        auto list = importPaths(*s.Projects, req.param("id"), in.Paths, in.Folder, in.Role);
        if (!list) return fail(res, 0, list.error());
        writeJSON(res, 200, ImportReply{std::move(*list)});
    });

    r.handle("PATCH /api/projects/{id}/media", [&s](Request& req, Response& res) {
        MediaMetaChange in;
        if (auto d = decode(req, in); !d) return fail(res, 0, d.error());
        if (auto e = SetMediaMeta(*s.Projects, req.param("id"), in); !e) return fail(res, 0, e.error());
        writeJSON(res, 200, OkReply{});
    });

    r.handle("POST /api/projects/{id}/media/archive", [&s](Request& req, Response& res) {
        PathBody in;
        if (auto d = decode(req, in); !d) return fail(res, 0, d.error());
        auto moved = ArchiveMedia(*s.Projects, req.param("id"), in.Path);
        if (!moved) {
            // Refused paths are the client's; a failed move is the file system's.
            std::string code = moved.error().code();
            // Status 0 leaves the choice to the error itself, as in the other handlers; any code
            // besides these two is sent as 500.
            return fail(res, code == "PROJECT_NOT_FOUND" || code == "PATH_INVALID" ? 0 : 500, moved.error());
        }
        writeJSON(res, 200, PathBody{std::move(*moved)});
    });

    r.handle("GET /api/projects/{id}/file", [&s](Request& req, Response& res) { serveFile(s, req, res); });
}

}  // namespace studio::http
