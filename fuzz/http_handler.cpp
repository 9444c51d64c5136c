// The request guard and the router with the studio's own route table, on any request: no crash,
// and no request reaches a route unless the guard admits it (known host and origin, "X-Studio: 1"
// for a change) on a clean path whose wildcards are non-empty segments. Cleaning a path
// twice changes nothing, so the redirect to the clean form cannot loop. The interface's files are
// served with any Range and conditional headers, whole reads of the body agreeing with its size.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "studio/http/handler.h"

namespace {

using namespace studio;
using namespace studio::http;

constexpr int kPort = 7860;

[[noreturn]] void fail(const std::string& what, const Request& req) {
    std::fprintf(stderr, "%s\n%s %s?%s\n", what.c_str(), req.method.c_str(), req.rawPath.c_str(), req.rawQuery.c_str());
    for (auto& [k, v] : req.headers.All()) std::fprintf(stderr, "%s: %s\n", k.c_str(), v.c_str());
    std::abort();
}

struct Hit {
    bool reached = false;
    std::string pattern;
};
// Lives outside the handler because the stub routes write it and the entry point reads it. The
// handler is shared by all inputs, so this has to be cleared before each Serve, or a hit from an
// earlier input would be blamed on the current one.
Hit g_hit;

// The patterns of the studio's route table, read from its source so the two cannot drift apart.
std::vector<std::string> routePatterns() {
    std::ifstream in(ORVALIS_SOURCE_DIR "/src/studio/api/routes.cpp");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string src = ss.str();
    // Group 1 is the method and group 2 the pattern, so r.Get("/x") becomes "GET /x". Only a route
    // whose first argument begins as a plain string literal is seen; \s* lets that literal stand
    // on the next line.
    std::regex re(R"(r\.(Get|Put|Post|Patch|Delete)\s*\(\s*\"([^\"]+)\")");
    std::vector<std::string> out;
    for (std::sregex_iterator it(src.begin(), src.end(), re), end; it != end; ++it) {
        std::string m = (*it)[1];
        for (auto& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out.push_back(m + " " + (*it)[2].str());
    }
    // An unreadable source gives an empty string and so no patterns. Stopping here keeps the
    // checks on reached routes from passing merely because there are no routes to reach.
    if (out.size() < 20) {
        std::fprintf(stderr, "route table not found (%zu patterns)\n", out.size());
        std::abort();
    }
    return out;
}

const EmbeddedFile kFiles[] = {
    {"index.html", "<!doctype html><title>Orvalis</title><div id=root></div>", "\"idx1\""},
    {"assets/index-1a2b.js", "console.log('orvalis');\n", "\"js1\""},
    {"assets/logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "\"svg1\""},
};
const FileTree kTree{kFiles};

// Built on the first call and kept for the whole run, since reading and matching the source for
// each input would be slow. It is deliberately not deleted; the static pointer keeps it reachable.
Handler& handler() {
    static Handler* h = [] {
        Router r;
        for (auto& p : routePatterns()) {
            // The pattern is captured by copy: p refers into a temporary vector that is gone once
            // the loop ends, while the stub runs much later.
            r.Handle(p, [p](Request&, Response& res) {
                g_hit = {true, p};
                res.Text(200, "ok");
            });
        }
        return new Handler(std::move(r), kTree, kPort);
    }();
    return *h;
}

// Half the draws are free text of up to 64 bytes, the rest come from the list. Once the input is
// used up the provider yields false and then index 0, so the first entry is the default. The list
// must not be empty, or size() - 1 wraps around.
std::string pick(FuzzedDataProvider& in, std::initializer_list<const char*> known) {
    if (in.ConsumeBool()) return in.ConsumeRandomLengthString(64);
    size_t i = in.ConsumeIntegralInRange<size_t>(0, known.size() - 1);
    return *(known.begin() + i);
}

}  // namespace

// The order of the draws gives a saved input its meaning: adding, removing or moving one makes
// existing corpus files produce different requests.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Handler& h = handler();
    Request req;
    req.method = pick(in, {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"});
    bool hasHost = in.ConsumeBool();
    std::string host = pick(in, {"127.0.0.1:7860", "localhost:7860", "orvalis", "orvalis.localhost", "evil.example",
                                 "127.0.0.1:7861", "127.0.0.1"});
    // Each bit adds one header, so 66 (64 + 2) sends X-Studio and the extra Host. The values are
    // drawn whether or not their bit is set, so flipping a bit leaves the rest of the request as
    // it was.
    int headerMask = in.ConsumeIntegral<uint8_t>();
    std::string origin = pick(in, {"http://127.0.0.1:7860", "orvalis://orvalis", "null", "http://evil.example"});
    std::string studio = pick(in, {"1", "0", ""});
    std::string range = pick(in, {"bytes=0-4", "bytes=-3", "bytes=2-", "bytes=0-1,3-5", "bytes=9999-"});
    std::string etag = pick(in, {"\"idx1\"", "\"js1\"", "*", "W/\"idx1\""});
    std::string since = pick(in, {"Thu, 01 Jan 1970 00:00:00 GMT", "garbage"});
    std::string target = in.ConsumeRemainingBytesAsString();
    // Only the first question mark splits: "/a?b?c" gives the path "/a" and the query "b?c".
    // Without one, substr up to npos keeps the whole target as the path.
    auto q = target.find('?');
    req.rawPath = target.substr(0, q);
    if (q != std::string::npos) req.rawQuery = target.substr(q + 1);
    req.path = PercentDecode(req.rawPath);
    if (hasHost) req.headers.Add("Host", host);
    if (headerMask & 1) req.headers.Add("Origin", origin);
    if (headerMask & 2) req.headers.Add("X-Studio", studio);
    if (headerMask & 4) req.headers.Add("Range", range);
    if (headerMask & 8) req.headers.Add("If-None-Match", etag);
    if (headerMask & 16) req.headers.Add("If-Modified-Since", since);
    if (headerMask & 32) req.headers.Add("If-Range", etag);
    if (headerMask & 64) req.headers.Add("Host", "second.example");

    // The router on its own sees every path, clean or not.
    {
        // This router has no guard or redirect before it, so an empty segment must be refused by
        // the matching itself. For a pattern such as /api/projects/{id}/upload, the path
        // /api/projects//upload must not match with an empty id.
        static const Router plain = [] {
            Router r;
            for (auto& p : routePatterns()) r.Handle(p, [](Request&, Response&) {});
            return r;
        }();
        auto m = plain.Lookup(req.method, req.rawPath);
        for (auto& [k, v] : m.params)
            if (v.empty()) fail("wildcard " + k + " matched nothing", req);
    }
    std::string clean = CleanURLPath(req.rawPath);
    if (CleanURLPath(clean) != clean) fail("cleaning is not stable: " + clean + " -> " + CleanURLPath(clean), req);

    g_hit = {};
    // Serve works on a copy and leaves the wildcard values in its params. The original stays as
    // built, for the comparisons below and for the failure report.
    Request copy = req;
    Response res;
    h.Serve(copy, res);
    if (res.status < 100 || res.status > 599) fail("status " + std::to_string(res.status), req);
    // The stub routes answer only 200, so a 500 can come only from the code around them.
    if (res.status == 500) fail("internal error: " + res.body, req);
    // The checks go one way: a reached route must have been admissible, but a good request that
    // was turned away is not reported.
    if (g_hit.reached) {
        const bool known = req.headers.Has("Host") && (host == "127.0.0.1:7860" || host == "localhost:7860" ||
                                                       host == "orvalis" || host == "orvalis.localhost");
        if (!known) fail("a route was reached with host " + req.Header("Host"), req);
        if (req.method != "GET" && req.method != "HEAD" && req.Header("X-Studio") != "1")
            fail("a change was routed without X-Studio", req);
        // The comparison uses the raw path, before percent-decoding, so a path that cleaning would
        // alter in any byte must not get as far as a route.
        if (clean != req.rawPath) fail("an unclean path was routed: " + g_hit.pattern, req);
        for (auto& [k, v] : copy.params)
            if (v.empty()) fail("param " + k + " is empty", req);
    }
    if (res.stream) {
        uint64_t total = res.stream->Size();
        std::string buf(4096, '\0');
        uint64_t off = 0;
        // A read may return less than the buffer holds, so the offset moves by what came. Zero
        // bytes before the end counts as a failure, which also keeps this loop from running
        // forever.
        while (off < total) {
            auto n = res.stream->Read(off, buf.data(), buf.size());
            if (!n || *n == 0) fail("body shorter than its size", req);
            off += *n;
        }
        // At the end, one more read must succeed and give zero bytes. For an empty body this is
        // the only read made. If bytes=0-4 is honoured, for example, the size is 5 and the read at
        // offset 5 must return 0.
        if (auto n = res.stream->Read(off, buf.data(), buf.size()); !n || *n != 0)
            fail("body longer than its size", req);
        std::string len = res.headers.Get("Content-Length");
        if (!len.empty() && len != std::to_string(total))
            fail("Content-Length " + len + " for a body of " + std::to_string(total), req);
    }
    return 0;
}
