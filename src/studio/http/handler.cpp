#include "studio/http/handler.h"

#include <algorithm>
#include <exception>

#include "studio/core/log.h"
#include "studio/http/compressed.h"

namespace studio::http {
namespace {

constexpr std::string_view kCSP =
    "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; style-src 'self'; "
    "script-src 'self'; connect-src 'self'; frame-ancestors 'none'";

// The location comes from the client's own path: escaped so it stays text in the note.
std::string htmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// To the clean form of a path: a short HTML note for GET, the type alone for HEAD, nothing else
// for the other methods, whose bodies no client shows.
void redirect(const Request& req, Response& res, std::string location) {
    res.status = 301;
    res.headers.Set("Location", location);
    if (req.method != "GET" && req.method != "HEAD") return;
    res.headers.Set("Content-Type", "text/html; charset=utf-8");
    if (req.method == "GET") res.body = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n";
}

// The file server's own redirects ("index.html" to its folder, a folder to its slash form):
// relative, with the query kept, and no body.
void localRedirect(const Request& req, Response& res, std::string location) {
    if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
    res.status = 301;
    res.headers.Set("Location", location);
}

// A browser names the page that sent a request in Origin: the scheme, "://" and the host with its
// port. A page of ours names an allowed host; any other page, and the opaque "null" of sandboxed
// frames and local files, is not ours.
bool originAllowed(const Request& req, const std::vector<std::string>& hosts) {
    if (!req.headers.Has("Origin")) return true;
    std::string origin = req.Header("Origin");
    auto sep = origin.find("://");
    if (sep == std::string::npos || sep == 0) return false;
    return std::find(hosts.begin(), hosts.end(), origin.substr(sep + 3)) != hosts.end();
}

}  // namespace

Handler::Handler(Router router, const FileTree& tree, int port) : router_(std::move(router)), tree_(tree) {
    hosts_ = {std::string(kShellHost), std::string(kShellHostLocal)};
    if (port > 0) {
        hosts_.push_back("127.0.0.1:" + std::to_string(port));
        hosts_.push_back("localhost:" + std::to_string(port));
    }
    router_.Handle(
        "GET /", [this](Request& req, Response& res) { ServeInterface(req, res); }, true);
}

bool Handler::AnswersAtOnce(std::string_view method, std::string_view rawPath) const {
    // The guard's refusals and the redirects to clean paths are made at once too.
    if (method != "GET" && method != "HEAD") return false;
    return CleanURLPath(rawPath) != rawPath || router_.Lookup(method, rawPath).atOnce;
}

void Handler::Serve(Request& req, Response& res) const {
    std::string host = req.Header("Host");
    // The guard's refusals go out before any of the response headers below.
    if (!req.headers.Has("Host") || std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end())
        return res.Text(403, "forbidden host");
    if (!originAllowed(req, hosts_)) return res.Text(403, "forbidden origin");
    if (req.method != "GET" && req.method != "HEAD" && req.Header("X-Studio") != "1")
        return res.Text(403, "missing X-Studio header");

    res.headers.Set("X-Content-Type-Options", "nosniff");
    res.headers.Set("Referrer-Policy", "no-referrer");
    res.headers.Set("X-Frame-Options", "DENY");
    res.headers.Set("Content-Security-Policy", kCSP);

    auto failInside = [&](std::string_view what) {
        LogLine(fmt::format("panic on {} {}: {}", req.method, req.path, what));
        Headers keep;
        for (auto name : {"X-Content-Type-Options", "Referrer-Policy", "X-Frame-Options", "Content-Security-Policy"})
            keep.Set(name, res.headers.Get(name));
        res = Response{};
        res.headers = keep;
        res.Text(500, "internal error");
    };
    try {
        // Paths with "." or ".." segments or doubled slashes are redirected to their clean form.
        if (std::string clean = CleanURLPath(req.rawPath); clean != req.rawPath) {
            if (!req.rawQuery.empty()) clean += "?" + req.rawQuery;
            return redirect(req, res, clean);
        }
        auto m = router_.Lookup(req.method, req.rawPath);
        if (!m.route) {
            res.Text(405, "Method Not Allowed");
            res.headers.Set("Allow", m.allow);
            return;
        }
        req.params = std::move(m.params);
        (*m.route)(req, res);
    } catch (const std::exception& e) {
        failInside(e.what());
    } catch (...) {
        failInside("unknown fault");
    }
}

// An embedded file in the coding the client prefers, as a file server with precompressed files
// answers: the compressed bytes with their own length and tag, and Vary so caches keep them apart.
static void serveEmbedded(const Request& req, Response& res, const EmbeddedFile& f) {
    std::string etag(f.etag);
    std::string_view data = f.data;
    const Encoding coding = ChooseEncoding(req.Header("Accept-Encoding"));
    if (const std::string* form = CompressedForm(f, coding)) {
        // The form's tag: the file's with the coding's name inside the quotes.
        if (etag.size() >= 2) etag.insert(etag.size() - 1, "-" + std::string(EncodingName(coding)));
        res.headers.Set("Content-Encoding", EncodingName(coding));
        data = *form;
    }
    if (CompressedForm(f, Encoding::Gzip) || CompressedForm(f, Encoding::Brotli))
        res.headers.Set("Vary", "Accept-Encoding");
    ServeContent(req, res, Content{std::string(f.name), MemorySource(data), std::nullopt, etag});
    if (res.status == 304) res.headers.Erase("Content-Encoding");
}

void Handler::ServeInterface(const Request& req, Response& res) const {
    std::string_view name = req.path;
    if (!name.empty() && name.front() == '/') name.remove_prefix(1);
    const bool refused = name.empty() || name.ends_with("/");
    if (!refused) {
        if (name == "index.html") return localRedirect(req, res, "./");
        if (const EmbeddedFile* f = tree_.Find(name)) {
            if (req.path.starts_with("/assets/"))
                res.headers.Set("Cache-Control", "public, max-age=31536000, immutable");
            return serveEmbedded(req, res, *f);
        }
        if (tree_.IsDir(name)) {
            std::string base(name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1));
            return localRedirect(req, res, base + "/");
        }
    }
    res.headers.Set("Cache-Control", "no-store");
    const EmbeddedFile* index = tree_.Find("index.html");
    if (!index) return res.Text(404, "404 page not found");
    serveEmbedded(req, res, *index);
}

}  // namespace studio::http
