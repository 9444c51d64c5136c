// The handler over a real loopback connection: guard, routing, fault recovery, body limit and the
// embedded interface with ranges and conditional requests.
#include "studio/http/handler.h"

#include <gtest/gtest.h>

#include <brotli/decode.h>
#include <zlib.h>

#include <set>
#include <stdexcept>

#include "studio/api/reply.h"
#include "studio/core/json.h"
#include "studio/testing/testing.h"

namespace studio::http {
namespace {

using studio::testing::Call;
using studio::testing::Get;
using studio::testing::Send;

// The embedded tree that both the socket tests and the direct ones serve; each entry gives name,
// bytes and quoted tag. Every file is under 1024 bytes, so CompressedForm yields none and bodies
// compare as plain text. In logo.svg each byte shows its offset (0 to 9, then a at 10), which
// makes a wrong range visible. InterfaceFilesAndFallback picks entries 0 and 2 by index, so the
// order matters.
const EmbeddedFile kFiles[] = {
    {"index.html", "<!doctype html><title>Orvalis</title>", "\"idx1\""},
    {"assets/app-1a2b.js", "console.log(1)", "\"js1\""},
    {"logo.svg", "0123456789abcdefghij", "\"logo1\""},
    {"docs/readme.txt", "docs", "\"docs1\""},
    {"empty.txt", "", "\"empty1\""},
};

// A fresh server per test, with a few routes that each show one rule of the router or the handler.
// Everything else falls to the interface route that Handler adds to the router itself.
class HandlerTest : public ::testing::Test {
  protected:
    // The server passes its port to the callback, because the handler's host list must contain
    // that very port before the first request comes in.
    HandlerTest()
        : tree_(kFiles), server_([this](int port) {
              Router r;
              r.Handle("GET /api/thing", [](Request& req, Response& res) { res.Text(200, "thing " + req.Query("q")); });
              r.Handle("PUT /api/thing", [](Request&, Response& res) { res.Text(200, "put"); });
              // This pattern and the literal below both match /api/items/new. The literal is
              // registered second, so RoutingRules can tell that precedence does not come from
              // registration order.
              r.Handle("GET /api/items/{id}",
                       [](Request& req, Response& res) { res.Text(200, "item " + req.Param("id")); });
              r.Handle("GET /api/items/new", [](Request&, Response& res) { res.Text(200, "literal"); });
              // Sends the parsed value back as JSON, so a test sees both what the reader accepts
              // and how the writer escapes it.
              r.Handle("POST /api/echo", [](Request& req, Response& res) {
                  auto v = api::ReadJSONValue(req);
                  if (!v) return api::reply(res, v.error());
                  api::WriteJSONText(res, 200, v->Dump());
              });
              // The exception leaves the route and is caught in Handler::Serve, which turns it
              // into the 500 reply.
              r.Handle("GET /api/boom", [](Request&, Response&) -> void { throw std::runtime_error("kaput"); });
              return std::make_shared<const Handler>(std::move(r), tree_, port);
          }) {}

    std::string url(std::string_view p) const { return server_.Url(p); }
    std::string hostHeader(int port) const { return "Host: 127.0.0.1:" + std::to_string(port); }

    // Must stay above server_: members are built in declaration order and destroyed in reverse,
    // and the handler inside the server keeps a reference to this tree.
    FileTree tree_;
    studio::testing::TestServer server_;
};

// The Host value is compared whole and case-sensitively with the four allowed strings, so a
// missing port, a neighbouring port or capitals are each enough for a refusal.
TEST_F(HandlerTest, HostAllowList) {
    const int p = server_.Port();
    struct Case {
        std::string host;
        long status;
    } cases[] = {
        {"127.0.0.1:" + std::to_string(p), 200},
        {"localhost:" + std::to_string(p), 200},
        {"orvalis", 200},
        {"orvalis.localhost", 200},
        {"127.0.0.1", 403},  // no port
        {"localhost", 403},
        {"127.0.0.1:" + std::to_string(p + 1), 403},  // another port
        {"evil.example:" + std::to_string(p), 403},   // DNS rebinding
        {"ORVALIS", 403},
    };
    for (const auto& c : cases) {
        auto r = Send({.url = url("/api/thing"), .headers = {"Host: " + c.host}});
        EXPECT_EQ(r.status, c.status) << c.host;
        if (c.status == 403) {
            // The line feed is added by Response::Text; Serve passes only "forbidden host".
            EXPECT_EQ(r.body, "forbidden host\n") << c.host;
            // Refused before the response headers are set: none of them goes out.
            EXPECT_EQ(r.Header("X-Content-Type-Options"), "") << c.host;
            EXPECT_EQ(r.Header("Content-Security-Policy"), "") << c.host;
        }
    }
    // A Host without a value is refused whether it arrives empty or not at all: Serve asks for the
    // header's presence first, and no allowed host is the empty string.
    auto none = Send({.url = url("/api/thing"), .headers = {"Host:"}});
    EXPECT_EQ(none.status, 403);
}

// A page of another site reaching the loopback port names itself in Origin: refused like a
// foreign Host, even with the studio header; the studio's own pages still get through.
TEST_F(HandlerTest, ForeignOriginsAreRefused) {
    const std::string p = std::to_string(server_.Port());
    struct Case {
        std::string origin;
        long status;
    } cases[] = {
        {"http://127.0.0.1:" + p, 200},
        {"http://localhost:" + p, 200},
        {"orvalis://orvalis", 200},  // the desktop window's own scheme
        {"https://evil.example", 403},
        {"http://evil.example:" + p, 403},
        {"http://127.0.0.1:" + std::to_string(server_.Port() + 1), 403},
        {"http://127.0.0.1", 403},
        {"http://127.0.0.1:" + p + ".evil.example", 403},
        {"null", 403},  // sandboxed frames, local files
    };
    for (const auto& c : cases) {
        // PUT is tried too because Send adds the studio header by default: the refusal must come
        // from the origin check, which stands before the header check in Serve.
        for (std::string method : {"GET", "PUT"}) {
            auto r = Send({.method = method,
                           .url = url("/api/thing"),
                           .body = method == "PUT" ? "{}" : "",
                           .headers = {"Origin: " + c.origin}});
            EXPECT_EQ(r.status, c.status) << method << " " << c.origin;
            if (c.status == 403) {
                EXPECT_EQ(r.body, "forbidden origin\n") << c.origin;
            }
        }
    }
    auto page = Send({.url = url("/"), .headers = {"Origin: http://127.0.0.1:" + p}});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<!doctype html><title>Orvalis</title>");
}

TEST_F(HandlerTest, StateChangingRequestsNeedTheStudioHeader) {
    // The value must be exactly "1"; "11" guards against a comparison that looks only at the
    // start.
    struct Case {
        std::vector<std::string> headers;
        long status;
    } cases[] = {
        {{}, 403},
        {{"X-Studio: 0"}, 403},
        {{"X-Studio: 11"}, 403},
        {{"X-Studio: 1"}, 200},
    };
    for (const auto& c : cases) {
        // Send would otherwise add the header on its own, and every case would pass the guard.
        auto r = Send(
            {.method = "PUT", .url = url("/api/thing"), .body = "{}", .headers = c.headers, .studioHeader = false});
        EXPECT_EQ(r.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(r.body, "missing X-Studio header\n");
            EXPECT_EQ(r.Header("X-Content-Type-Options"), "");
            EXPECT_EQ(r.Header("X-Frame-Options"), "");
        }
    }
    // Cross-origin preflights carry no such header and fail.
    EXPECT_EQ(Send({.method = "OPTIONS", .url = url("/api/thing"), .studioHeader = false}).status, 403);
    // The query value arrives decoded: "a%20b" reaches the route as "a b".
    EXPECT_EQ(Get(url("/api/thing?q=a%20b")).body, "thing a b\n");
}

TEST_F(HandlerTest, RoutingRules) {
    EXPECT_EQ(Get(url("/api/items/new")).body, "literal\n");
    // Lookup works on the raw path, where %2F is not a separator, so "a%2Fb" is one segment and
    // fits {id}. It is decoded only when it becomes the parameter; matching on the decoded path
    // would see two segments.
    EXPECT_EQ(Get(url("/api/items/a%2Fb")).body, "item a/b\n");
    // No HEAD pattern is registered: the GET one answers, and the client gets no body.
    auto head = Send({.method = "HEAD", .url = url("/api/thing")});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");

    auto del = Send({.method = "DELETE", .url = url("/api/thing")});
    EXPECT_EQ(del.status, 405);
    // The methods of all patterns for this path are listed, with HEAD implied by GET.
    EXPECT_EQ(del.Header("Allow"), "GET, HEAD, PUT");

    // A method no pattern takes, also one the HTTP library has no route for, is the router's 405.
    for (std::string m : {"DELETE", "TRACE"}) {
        // The interface route "GET /" covers any path, so an unknown page exists for GET and HEAD.
        // Another method there is a 405 naming those two, not a 404. The default studio header
        // gets the request past the guard and as far as the router.
        auto r = Send({.method = m, .url = url("/no/such/page")});
        EXPECT_EQ(r.status, 405) << m;
        EXPECT_EQ(r.Header("Allow"), "GET, HEAD") << m;
        EXPECT_EQ(r.body, "Method Not Allowed\n") << m;
    }
    // Without the studio header the same method stops at the guard, which runs before routing.
    EXPECT_EQ(Send({.method = "TRACE", .url = url("/"), .studioHeader = false}).body, "missing X-Studio header\n");

    // "x/.." cancels out, leaving /api/thing, and Serve puts the raw query back on the clean path.
    // The redirect itself is examined here, so the client must not follow it.
    auto dots = Send({.url = url("/api/x/../thing?q=1")});
    EXPECT_EQ(dots.status, 301);
    EXPECT_EQ(dots.Header("Location"), "/api/thing?q=1");
    EXPECT_EQ(Send({.url = url("//api//thing")}).Header("Location"), "/api/thing");
    // The clean path is /<b>"q; its angle brackets and quote must come out as entities, or they
    // would be markup in the note's link.
    auto tagged = Send({.url = url("/x/../<b>\"q")});
    EXPECT_EQ(tagged.status, 301);
    EXPECT_EQ(tagged.body, "<a href=\"/&lt;b&gt;&#34;q\">Moved Permanently</a>.\n\n");
    EXPECT_NE(dots.body.find("Moved Permanently"), std::string::npos);
    auto put = Send({.method = "PUT", .url = url("/api/./thing"), .body = "{}"});
    EXPECT_EQ(put.status, 301);
    EXPECT_EQ(put.Header("Location"), "/api/thing");
    // redirect returns after setting Location for methods other than GET and HEAD, so there is
    // neither a note nor a content type.
    EXPECT_EQ(put.body, "");
}

TEST_F(HandlerTest, AFaultInsideAHandlerIsA500AndTheServerGoesOn) {
    auto r = Get(url("/api/boom"));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "internal error\n");
    // The failed route's response is thrown away, but failInside carries the four security headers
    // over to the new one.
    EXPECT_EQ(r.Header("X-Frame-Options"), "DENY");
    EXPECT_EQ(Get(url("/api/thing")).status, 200);
}

TEST_F(HandlerTest, JSONBodiesAreLimitedAndChecked) {
    auto ok = testing::SendJSON("POST", url("/api/echo"), R"({"a":[1,"<"]})");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "{\"a\":[1,\"\\u003c\"]}\n");
    EXPECT_EQ(ok.Header("Content-Type"), "application/json; charset=utf-8");

    // Well-formed JSON of 4 MiB plus four bytes of brackets and quotes, so only its size can be
    // the reason for the refusal below.
    std::string big = "[\"" + std::string(4 << 20, 'x') + "\"]";
    // White space around the single value is accepted; in the list below, a second value or other
    // text after it is not.
    EXPECT_EQ(testing::SendJSON("POST", url("/api/echo"), "\r\n {\"a\":1}\n\t ").status, 200);
    for (const std::string& body :
         {std::string(""), std::string("{"), std::string("nope"), big, std::string(R"({"name":"ab"} GARBAGE)"),
          std::string(R"({"a":1}{"a":2})"), std::string("[1] [2]"), std::string("{\"a\":1}\0", 8)}) {
        // The last body is built with an explicit length of 8: seven characters of JSON and a NUL,
        // which a plain C string would lose. It checks that a trailing NUL counts as garbage.
        auto r = testing::SendJSON("POST", url("/api/echo"), body);
        // Only the first 20 characters go into the message, so a failure on the 4 MiB body does
        // not flood the log.
        EXPECT_EQ(r.status, 400) << body.substr(0, 20);
        EXPECT_EQ(r.body, "{\"error\":{\"code\":\"BODY_INVALID\",\"message\":\"BODY_INVALID\"}}\n")
            << body.substr(0, 20);
    }
}

TEST_F(HandlerTest, SecurityHeadersOnEveryRoutedReply) {
    auto r = Get(url("/api/thing"));
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.Header("Referrer-Policy"), "no-referrer");
    EXPECT_NE(r.Header("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
}

TEST_F(HandlerTest, InterfaceFilesAndFallback) {
    struct Case {
        std::string path;
        long status;
        // An empty cache or location means that the header must be absent, since a missing header
        // reads as "".
        std::string body, cache, location;
    } cases[] = {
        {"/", 200, std::string(kFiles[0].data), "no-store", ""},
        {"/projects/p1/shots", 200, std::string(kFiles[0].data), "no-store", ""},
        {"/index.html", 301, "", "", "./"},
        {"/docs", 301, "", "", "docs/"},
        {"/docs/", 200, std::string(kFiles[0].data), "no-store", ""},
        // The file server's redirects are relative, keep the query and carry no body.
        {"/index.html?lang=en", 301, "", "", "./?lang=en"},
        {"/docs?x=1", 301, "", "", "docs/?x=1"},
        {"/assets/app-1a2b.js", 200, "console.log(1)", "public, max-age=31536000, immutable", ""},
        {"/logo.svg", 200, std::string(kFiles[2].data), "", ""},
    };
    // "/docs" is a folder and is redirected, while "/docs/" ends in a slash, skips the file and
    // folder lookups and gets the index page, as an unknown path does. The redirects return before
    // any Cache-Control is set; logo.svg has none because it lies outside /assets/.
    for (const auto& c : cases) {
        auto r = Get(url(c.path));
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        EXPECT_EQ(r.Header("Cache-Control"), c.cache) << c.path;
        EXPECT_EQ(r.Header("Location"), c.location) << c.path;
    }
    EXPECT_EQ(Get(url("/logo.svg")).Header("Content-Type"), "image/svg+xml");
    EXPECT_EQ(Get(url("/assets/app-1a2b.js")).Header("Content-Type"), "text/javascript; charset=utf-8");
}

TEST_F(HandlerTest, RangesAndConditionalRequests) {
    auto get = [&](std::vector<std::string> headers) {
        return Send({.url = url("/logo.svg"), .headers = std::move(headers)});
    };

    // Both ends are inclusive: offsets 2 to 5 are four bytes of the 20.
    auto one = get({"Range: bytes=2-5"});
    EXPECT_EQ(one.status, 206);
    EXPECT_EQ(one.body, "2345");
    EXPECT_EQ(one.Header("Content-Range"), "bytes 2-5/20");

    // A range without a start counts from the end: the last three bytes, offsets 17 to 19.
    auto suffix = get({"Range: bytes=-3"});
    EXPECT_EQ(suffix.body, "hij");
    auto open = get({"Range: bytes=18-"});
    EXPECT_EQ(open.body, "ij");

    auto multi = get({"Range: bytes=0-1,10-11"});
    EXPECT_EQ(multi.status, 206);
    auto type = multi.Header("Content-Type");
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
    // The boundary is read from the reply, so the test does not depend on how it is chosen.
    std::string boundary = type.substr(type.find('=') + 1);
    // Each part is matched together with the delimiter that follows it: a plain one after the
    // first part, one closed by "--" after the last.
    EXPECT_NE(multi.body.find("Content-Range: bytes 0-1/20\r\nContent-Type: image/svg+xml\r\n\r\n01\r\n--" + boundary),
              std::string::npos);
    EXPECT_NE(multi.body.find("Content-Range: bytes 10-11/20\r\nContent-Type: image/svg+xml\r\n\r\nab\r\n--" +
                              boundary + "--"),
              std::string::npos);
    EXPECT_EQ(std::to_string(multi.body.size()), multi.Header("Content-Length"));

    // Offset 20 is the first one past the end, so nothing overlaps, and the reply states the full
    // size instead of a range.
    auto past = get({"Range: bytes=20-30"});
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.Header("Content-Range"), "bytes */20");

    EXPECT_EQ(get({"If-None-Match: \"logo1\""}).status, 304);
    EXPECT_EQ(get({"If-None-Match: \"other\""}).status, 200);
    EXPECT_EQ(get({"If-Match: \"other\""}).status, 412);
    // The tag does not match, so the range is dropped and the whole file comes with 200; a client
    // resuming an old copy never joins pieces of two versions.
    auto ifRange = get({"Range: bytes=0-0", "If-Range: \"stale\""});
    EXPECT_EQ(ifRange.status, 200);
    EXPECT_EQ(ifRange.body.size(), 20u);
    EXPECT_EQ(get({"Range: bytes=0-0", "If-Range: \"logo1\""}).status, 206);

    // The transport leaves ranges to the handler, numbers past 64 bits included.
    auto huge = get({"Range: bytes=18-99999999999999999999999"});
    EXPECT_EQ(huge.status, 206);
    // The end is cut to the last offset, 19, instead of being rejected as a number too large to
    // hold.
    EXPECT_EQ(huge.Header("Content-Range"), "bytes 18-19/20");
    EXPECT_EQ(huge.body, "ij");
}

}  // namespace
}  // namespace studio::http

namespace studio::http {
namespace {

// Edges of ranges and preconditions: sizes near zero and past 64 bits, the "*" validator, units
// and methods that ranges are not defined for.
TEST(HandlerDirect, RangeAndPreconditionEdges) {
    FileTree tree(kFiles);
    // An empty router is enough, since the constructor adds the interface route. With port 0 the
    // shell's names are the allowed hosts, hence "orvalis" below.
    Handler h(Router{}, tree, 0);
    struct Case {
        std::string method, path;
        std::vector<std::string> headers;
        long status;
        std::string contentRange, body;
    };
    // Too large for 64 bits. As an end or a suffix length it is cut to the file's size; as a start
    // it lies past the end and gives 416.
    const std::string huge = "99999999999999999999999999";
    const Case cases[] = {
        {"GET", "/empty.txt", {"Range: bytes=-5"}, 416, "bytes */0", "invalid range: failed to overlap"},
        {"GET", "/empty.txt", {"Range: bytes=0-"}, 416, "bytes */0", "invalid range: failed to overlap"},
        {"GET", "/empty.txt", {}, 200, "", ""},
        {"GET", "/logo.svg", {"Range: bytes=0-" + huge}, 206, "bytes 0-19/20", "0123456789abcdefghij"},
        {"GET", "/logo.svg", {"Range: bytes=15-18446744073709551615"}, 206, "bytes 15-19/20", "fghij"},
        {"GET", "/logo.svg", {"Range: bytes=-" + huge}, 206, "bytes 0-19/20", "0123456789abcdefghij"},
        {"GET", "/logo.svg", {"Range: bytes=" + huge + "-"}, 416, "bytes */20", "invalid range: failed to overlap"},
        {"GET", "/logo.svg", {"Range: BYTES=1-2"}, 206, "bytes 1-2/20", "12"},
        {"GET", "/logo.svg", {"Range: lines=1-2"}, 200, "", "0123456789abcdefghij"},  // a unit not ours: ignored
        {"GET", "/logo.svg", {"If-Match: *"}, 200, "", "0123456789abcdefghij"},
        {"GET", "/logo.svg", {"If-Match: W/\"logo1\""}, 412, "", "Precondition Failed"},  // strong comparison
        {"GET", "/logo.svg", {"If-Match: \"x\", \"logo1\""}, 200, "", "0123456789abcdefghij"},
        {"GET", "/logo.svg", {"If-None-Match: *"}, 304, "", ""},
        {"GET", "/logo.svg", {"If-None-Match: W/\"logo1\""}, 304, "", ""},  // weak comparison
        {"GET", "/logo.svg", {"If-Range: W/\"logo1\"", "Range: bytes=0-0"}, 200, "", "0123456789abcdefghij"},
        {"HEAD", "/logo.svg", {"Range: bytes=0-0"}, 200, "", ""},  // ranges are for GET alone
    };
    for (auto& c : cases) {
        Request req;
        req.method = c.method;
        // Both fields are needed: Serve cleans and routes by rawPath, while ServeInterface finds
        // the file by path.
        req.path = req.rawPath = c.path;
        req.headers.Set("Host", "orvalis");
        // Splits at the first colon and skips the space after it: "Range: bytes=0-" becomes
        // "Range" and "bytes=0-".
        for (auto& line : c.headers) req.headers.Add(line.substr(0, line.find(':')), line.substr(line.find(':') + 2));
        Response res;
        h.Serve(req, res);
        std::string body = res.body;
        // File content may be left as a stream for the transport to send; with no transport here,
        // the test reads it out itself.
        if (res.stream) {
            body.resize(res.stream->Size());
            ASSERT_TRUE(res.stream->Read(0, body.data(), body.size()));
        }
        if (body.ends_with("\n")) body.pop_back();  // plain-text replies end with a line feed
        std::string what = c.method + " " + c.path + " " + (c.headers.empty() ? "" : c.headers[0]);
        EXPECT_EQ(res.status, c.status) << what;
        EXPECT_EQ(res.headers.Get("Content-Range"), c.contentRange) << what;
        // For HEAD both sides are empty whatever Serve left behind, so those cases check the
        // status and Content-Range alone.
        EXPECT_EQ(c.method == "HEAD" ? "" : body, c.body) << what;
    }
}

// Error replies keep what the client may know of a path: its last element.
TEST(ErrorReplies, NameNoServerPath) {
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"rename /root/projets/film/plans/a.mp4: No such file or directory", "rename a.mp4: No such file or directory"},
        {"open /home/u/x: Permission denied (from /tmp/y/)", "open x: Permission denied (from y)"},
        {"KEYCHAIN_ERROR: cannot write \"/run/user/0/keyring/login\"", "KEYCHAIN_ERROR: cannot write \"login\""},
        {"PROJECT_NOT_FOUND", "PROJECT_NOT_FOUND"},
        {"FILE_TYPE_REFUSED: plans/a.zip", "FILE_TYPE_REFUSED: plans/a.zip"},
        {"API_ERROR: see https://api.example/v1/x", "API_ERROR: see https://api.example/v1/x"},
        {"a / b", "a / b"},
    };
    // Absolute paths shrink to their last element, also inside quotes or brackets and with a
    // trailing slash: "/tmp/y/" becomes "y". Relative paths, web addresses and a lone slash stay
    // as they are.
    for (auto [in, want] : cases) {
        Response res;
        api::reply(res, Error{std::string(in)});
        auto v = json::Parse(res.body);
        ASSERT_TRUE(v) << res.body;
        EXPECT_EQ((*v)["error"]["message"].Str(), want) << in;
        // The code is compared with that of the full text, so shortening the paths must not change
        // it.
        EXPECT_EQ((*v)["error"]["code"].Str(), Error{std::string(in)}.Code()) << in;
    }
}

// The desktop window hands requests straight to the handler, with no socket in between.
std::string gunzip(std::string_view in) {
    z_stream z{};
    // With 16 added, zlib accepts a gzip wrapper alone, so a bare zlib stream sent as "gzip" would
    // fail here.
    if (inflateInit2(&z, 16 + 15) != Z_OK) return "?";
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // One call has to finish the stream: Z_STREAM_END means that all output fitted into the 1 MiB
    // buffer and the gzip checksum agreed. Any other result becomes "?", which cannot equal the
    // script.
    int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "?";
}

std::string unbrotli(std::string_view in) {
    std::string out(1 << 20, '\0');
    // Holds the buffer's capacity going in and the decoded length coming out.
    size_t size = out.size();
    if (BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                                reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
        return "?";
    out.resize(size);
    return out;
}

// The interface's files in the coding the client accepts, each form decoding to the same bytes,
// with its own length and tag; files too small to gain, and other types, stay plain.
TEST(HandlerCompression, AssetsComeInTheAcceptedCodingAndDecodeToThePlainBytes) {
    // Static because formsOf keeps compressed forms for the whole process under the address of the
    // file's bytes. If this memory were freed and reused, a later file at the same address could
    // be given this one's form. The 400 similar lines make 17380 bytes, well over the 1024 minimum
    // and easy to compress.
    static const std::string script = [] {
        std::string s;
        for (int i = 0; i < 400; ++i)
            s += "export function f" + std::to_string(i) + "(a) { return a * " + std::to_string(i) + "; }\n";
        return s;
    }();
    // Large and repetitive enough to shrink, so its type alone is what keeps it plain.
    static const std::string png(4096, 'x');
    const EmbeddedFile files[] = {
        {"index.html", "<!doctype html><title>Orvalis</title>", "\"idx1\""},
        {"assets/app-9z.js", script, "\"js9\""},
        {"assets/pic-1.png", png, "\"png1\""},
    };
    FileTree tree(files);
    studio::testing::TestServer server([&](int port) { return std::make_shared<const Handler>(Router{}, tree, port); });
    struct Case {
        std::string accept, coding;
    } cases[] = {
        {"", ""},
        {"gzip", "gzip"},
        {"br", "br"},
        {"gzip, deflate, br", "br"},
        {"br;q=0, gzip", "gzip"},
        {"gzip;q=0.5, br;q=0.4", "gzip"},
        {"identity", ""},
        {"*", "br"},
        {"br;q=0, gzip;q=0", ""},
    };
    std::set<std::string> tags;
    // In "gzip;q=0.5, br;q=0.4" gzip wins with the higher value; "*" gives both codings 1, and the
    // tie goes to brotli. A coding with q=0 is refused, even when that leaves only the plain form.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accept);
        std::vector<std::string> h;
        if (!c.accept.empty()) h.push_back("Accept-Encoding: " + c.accept);
        auto r = Send({.url = server.Url("/assets/app-9z.js"), .headers = h});
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.Header("Content-Encoding"), c.coding);
        // Expected on the plain reply too: a cache must know that other requests for this path get
        // other bytes.
        EXPECT_EQ(r.Header("Vary"), "Accept-Encoding");
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
        EXPECT_EQ(r.Header("Cache-Control"), "public, max-age=31536000, immutable");
        std::string plain = c.coding == "gzip" ? gunzip(r.body) : c.coding == "br" ? unbrotli(r.body) : r.body;
        EXPECT_EQ(plain, script);
        if (!c.coding.empty()) {
            EXPECT_LT(r.body.size(), script.size() / 3);
        }
        tags.insert(r.Header("ETag"));
        // The tag goes back with the same Accept-Encoding, because each coding has its own tag and
        // would not match another's.
        h.push_back("If-None-Match: " + r.Header("ETag"));
        auto again = Send({.url = server.Url("/assets/app-9z.js"), .headers = h});
        EXPECT_EQ(again.status, 304);
        EXPECT_EQ(again.Header("Content-Encoding"), "");
    }
    // Nine requests may leave just three tags, one per form; the coding's name sits inside the
    // closing quote.
    EXPECT_EQ(tags, (std::set<std::string>{"\"js9\"", "\"js9-gzip\"", "\"js9-br\""}));
    // Too small to gain, or not text: as it is.
    for (std::string path : {"/", "/assets/pic-1.png"}) {
        // The index page is only 37 bytes and the picture is not a compressible type, so both stay
        // plain although the client accepts either coding.
        auto r = Send({.url = server.Url(path), .headers = {"Accept-Encoding: gzip, br"}});
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.Header("Content-Encoding"), "") << path;
    }
}

TEST(HandlerDirect, ServesWithoutATransport) {
    FileTree tree(kFiles);
    Router r;
    r.Handle("POST /api/echo", [](Request& req, Response& res) {
        // Reads at most 100 bytes; on failure the error text becomes the reply, so the body check
        // below would show it.
        auto body = req.ReadBody(100);
        res.Text(200, body ? *body : body.error().text);
    });
    Handler h(std::move(r), tree, 0);

    Request post;
    post.method = "POST";
    post.path = post.rawPath = "/api/echo";
    post.headers.Set("Host", "orvalis");
    // Set by hand, as no test client adds it here; without it the guard would refuse the POST.
    post.headers.Set("X-Studio", "1");
    // The body is a function that pushes its pieces to a callback. Splitting the JSON in two shows
    // that ReadBody joins them in order.
    post.body = [](const BodyChunk& chunk) -> Result<> {
        chunk("{\"a\":");
        chunk("1}");
        return {};
    };
    Response res;
    h.Serve(post, res);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "{\"a\":1}\n");

    Request page;
    page.method = "GET";
    page.path = page.rawPath = "/";
    page.headers.Set("Host", "127.0.0.1:7860");  // port 0 admits only the shell's names
    Response refused;
    h.Serve(page, refused);
    EXPECT_EQ(refused.status, 403);
}

}  // namespace
}  // namespace studio::http
