// The window's own scheme with a real WebKit web view (under Xvfb): requests made by the page with
// fetch reach the studio's handler with their method, headers and body, and replies come back with
// their status, headers and body. Media play when the page comes from the loopback server.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "desktop/scheme-gtk.h"
#include "desktop/shell.h"
#include "studio/core/json.h"
#include "studio/core/process.h"
#include "studio/http/handler.h"
#include "studio/api/reply.h"
#include "studio/testing/testing.h"

namespace studio::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the main loop until `done` or the time is up.
bool spin(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    // A steady clock keeps the limit right even when the system time is changed during a run.
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The timer does no work itself. The iteration below blocks until some source is ready, so
    // without a tick every 50 ms a quiet main loop would never get back to checking `done` or the
    // deadline.
    guint tick = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    // The callback asks to continue each time, so the timer lives until it is removed here.
    g_source_remove(tick);
    // Asked once more, so a condition met during the last iteration counts even when the time ran
    // out meanwhile.
    return done();
}

// Deterministic bytes, so that both sides can tell the whole body arrived in order.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    // The values repeat every 251 bytes, and the second term shifts them by one every 4093, so a
    // block that is lost or swapped shows up even at a multiple of 251. Byte 36 is 252 % 251 = 1;
    // byte 4093 is (28651 + 1) % 251 = 38, where the first term alone would give 37. The page
    // scripts repeat this formula, so the two must change together.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 4093) % 251);
    return s;
}
constexpr size_t kUploadSize = 3 << 20;  // well past the 1 MiB the body pipe holds at once
constexpr size_t kReplySize = 5 << 20;

// One bridge, window and web view serve the whole suite, so each test loads its page first to get
// a fresh document. The main loop runs on the test's thread, inside `spin`; handlers run on other
// threads and leave what they received in `lastBody_` and `lastType_`, under `mu_`.
class Scheme : public ::testing::Test {
  protected:
    // The order matters: the file data comes before the tree built on it, the handler before the
    // bridge, and the scheme is registered before there is a web view that could load it.
    static void SetUpTestSuite() {
        dir_ = new studio::testing::TempHome();
        // Two seconds of H.264, which WebKit plays through GStreamer.
        fs::path video = dir_->Path() / "clip.mp4";
        // Needs ffmpeg with libx264. The faststart flag puts the file's index ahead of the media
        // data, so a player can begin before it has the end of the file.
        auto made =
            RunCapture({.program = "ffmpeg",
                        .args = {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v",
                                 "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-y", video.string()}});
        ASSERT_TRUE(made && made->status.Ok()) << (made ? made->err : made.error().text);
        std::ifstream in(video, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        videoData_ = new std::string(ss.str());
        bigReply_ = new std::string(pattern(kReplySize));
        files_ = new std::vector<http::EmbeddedFile>{
            {"index.html", "<!doctype html><title>test</title><body>test</body>", "\"i1\""},
            {"clip.mp4", *videoData_, "\"v1\""},
        };
        tree_ = new http::FileTree(*files_);

        // There is no port behind the scheme, hence 0; the loopback test passes its server's real
        // port instead.
        bridge_ = new SchemeBridge(std::make_shared<const http::Handler>(routes(), *tree_, 0));
        context_ = webkit_web_context_new();
        bridge_->Register(context_);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // Added before the view exists, so the first page loaded already has the scripts that
        // rewrite Blob bodies.
        SchemeBridge::AddPageScripts(content);
        // Both properties can only be given at construction, which is why the view is made with
        // g_object_new.
        view_ = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
        // The view holds its own reference from here on.
        g_object_unref(content);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
    }
    static void TearDownTestSuite() {
        // The window goes first and takes the page with it; Close then waits for the handlers
        // still running.
        gtk_widget_destroy(window_);
        bridge_->Close();
    }

    static http::Router routes() {
        http::Router r;
        auto echo = [](http::Request& req, http::Response& res) {
            // The limit is 64 MiB, ample for the 3 MiB upload with its multipart framing. A body
            // that cannot be read is answered with 500 and leaves the recorded values as they
            // were.
            auto body = req.ReadBody(64 << 20);
            if (!body) return api::reply(res, body.error(), 500);
            {
                // This runs on a handler thread while the test's thread may read the same strings.
                // The lock covers just the two assignments and not the building of the reply.
                std::lock_guard lock(mu_);
                lastBody_ = *body;
                lastType_ = req.Header("Content-Type");
            }
            json::Value v = json::Value::MakeObject({{"method", req.method},
                                                     {"host", req.Header("Host")},
                                                     {"path", req.path},
                                                     {"query", req.Query("q")},
                                                     {"note", req.Header("X-Note")},
                                                     {"length", body->size()}});
            // Small bodies travel back in the reply for an exact comparison. Larger ones, which
            // here are binary, are checked on this side through `lastBody_`.
            if (body->size() < 4096) v.Set("body", *body);
            // 201 differs from the 200 of the static files and the big reply, so a test can tell
            // that the echo route's own status came through.
            api::WriteJSONText(res, 201, v.Dump());
            res.headers.Set("X-Reply", "echoed");
        };
        r.Handle("POST /api/echo/{name}", echo);
        r.Handle("PUT /api/echo/{name}", echo);
        r.Handle("GET /api/big", [](http::Request&, http::Response& res) {
            res.headers.Set("Content-Type", "application/octet-stream");
            res.stream = http::MemorySource(*bigReply_);
        });
        return r;
    }

    static void load(const std::string& uri) {
        struct Outcome {
            bool finished = false;
            std::string failure;
        } o;
        gulong done =
            g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                                 // WebKit also reports a load as finished after it has failed, so
                                 // waiting for this one event covers both outcomes.
                                 if (e == WEBKIT_LOAD_FINISHED) static_cast<Outcome*>(p)->finished = true;
                             }),
                             &o);
        gulong failed =
            g_signal_connect(view_, "load-failed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* e, gpointer p) -> gboolean {
                                 static_cast<Outcome*>(p)->failure = e->message;
                                 // FALSE lets WebKit's own handling of the failure go on.
                                 return FALSE;
                             }),
                             &o);
        webkit_web_view_load_uri(view_, uri.c_str());
        bool finished = spin([&] { return o.finished; });
        // Both handlers point at `o` on this stack frame, so they are disconnected before the
        // assertions below, which may return early.
        g_signal_handler_disconnect(view_, done);
        g_signal_handler_disconnect(view_, failed);
        ASSERT_TRUE(finished) << "no load of " << uri;
        ASSERT_EQ(o.failure, "") << uri;
    }

    // The awaited result of an async function body run in the page, as text.
    static std::string run(const std::string& body) {
        struct Out {
            bool done = false;
            std::string text;
        } out;
        // The text is the body of an async function: it may use await, and the callback comes once
        // the returned promise has settled. The length -1 means the text ends at its null
        // character.
        webkit_web_view_call_async_javascript_function(
            view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* v, GAsyncResult* r, gpointer p) {
                auto* o = static_cast<Out*>(p);
                GError* err = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(v), r, &err);
                // A script that throws or whose promise is rejected gives no value but an error,
                // which becomes an "ERROR …" text, so the caller's comparison fails with the
                // reason in view.
                if (value) {
                    char* s = jsc_value_to_string(value);
                    o->text = s ? s : "";
                    g_free(s);
                    g_object_unref(value);
                } else {
                    o->text = std::string("ERROR ") + (err ? err->message : "");
                    if (err) g_error_free(err);
                }
                o->done = true;
            },
            &out);
        // Longer than the video script's own limit of 20 s, so that script can still answer
        // "timeout" itself.
        EXPECT_TRUE(spin([&] { return out.done; }, 60s)) << "script did not finish";
        return out.text;
    }

    // For scripts that return JSON.stringify(…). An "ERROR …" text from `run` does not parse, so
    // the check fails and prints it, and an empty Value is returned.
    static json::Value runJSON(const std::string& body) {
        std::string text = run(body);
        auto v = json::Parse(text);
        EXPECT_TRUE(v) << text;
        return v ? *v : json::Value();
    }

    // The last body the handler got is the upload of the form above, whole and in order.
    static void checkUpload(const json::Value& v) {
        std::lock_guard lock(mu_);
        ASSERT_TRUE(lastType_.starts_with("multipart/form-data; boundary=")) << lastType_;
        // The prefix checked above makes the first "=" the boundary's own: "multipart/form-data;
        // boundary=abc" gives "abc".
        std::string boundary = lastType_.substr(lastType_.find('=') + 1);
        // The length the page got back must be that of the recorded body, which ties the reply to
        // this request.
        EXPECT_EQ(v["echo"]["length"].Integer(), static_cast<int64_t>(lastBody_.size()));
        EXPECT_NE(lastBody_.find("name=\"folder\"\r\n\r\nplans\r\n"), std::string::npos);
        EXPECT_NE(lastBody_.find("filename=\"prise 1.mp4\""), std::string::npos);
        // The blank line ending the part's headers and the closing boundary enclose the file, so a
        // byte missing or added at either end breaks the match as surely as one in the middle.
        std::string file = "\r\n\r\n" + pattern(kUploadSize) + "\r\n--" + boundary + "--";
        EXPECT_NE(lastBody_.find(file), std::string::npos) << "the file's bytes did not arrive whole and in order";
    }

    static inline studio::testing::TempHome* dir_;
    static inline std::string* videoData_;
    static inline std::string* bigReply_;
    static inline std::vector<http::EmbeddedFile>* files_;
    static inline http::FileTree* tree_;
    static inline SchemeBridge* bridge_;
    static inline WebKitWebContext* context_;
    static inline GtkWidget* window_;
    static inline WebKitWebView* view_;
    static inline std::mutex mu_;  // guards lastBody_, lastType_
    static inline std::string lastBody_, lastType_;
};

TEST_F(Scheme, JSONBodiesMethodsAndHeadersReachTheHandler) {
    load(SchemeStartURL());
    for (std::string method : {"POST", "PUT"}) {
        SCOPED_TRACE(method);
        // The path and query are percent-encoded here and expected decoded below: "caf%C3%A9" as
        // "café", "a%20b" as "a b".
        auto v = runJSON(R"(
            const r = await fetch('/api/echo/caf%C3%A9?q=a%20b', {method: ')" +
                         method + R"(',
                headers: {'X-Studio': '1', 'X-Note': 'n1', 'Content-Type': 'application/json'},
                body: JSON.stringify({name: 'Spot été', n: 3})});
            return JSON.stringify({status: r.status, type: r.headers.get('Content-Type'),
                                   reply: r.headers.get('X-Reply'), echo: await r.json()});)");
        EXPECT_EQ(v["status"].Integer(), 201);
        EXPECT_EQ(v["type"].Str(), "application/json; charset=utf-8");
        EXPECT_EQ(v["reply"].Str(), "echoed");
        const auto& e = v["echo"];
        EXPECT_EQ(e["method"].Str(), method);
        EXPECT_EQ(e["host"].Str(), "orvalis");  // the name the handler's allow-list must hold
        EXPECT_EQ(e["path"].Str(), "/api/echo/café");
        EXPECT_EQ(e["query"].Str(), "a b");
        EXPECT_EQ(e["note"].Str(), "n1");
        // JSON.stringify adds no spaces and keeps the order of the keys, so the body can be
        // compared as exact text, accents included.
        EXPECT_EQ(e["body"].Str(), R"({"name":"Spot été","n":3})");
        std::lock_guard lock(mu_);
        EXPECT_EQ(lastType_, "application/json");
    }
}

TEST_F(Scheme, GuardAndRouterRepliesReachThePage) {
    load(SchemeStartURL());
    // The first request lacks X-Studio and is refused with 403. The DELETE carries the header, so
    // it gets as far as the method check and its Allow list. A path that names no file is answered
    // with the index page.
    struct Case {
        std::string fetch;
        long status;
        std::string text;
        std::string allow;
    } cases[] = {
        {"fetch('/api/echo/x', {method: 'POST', body: '{}'})", 403, "missing X-Studio header\n", ""},
        {"fetch('/api/echo/x', {method: 'DELETE', headers: {'X-Studio': '1'}})", 405, "Method Not Allowed\n",
         "GET, HEAD, POST, PUT"},
        {"fetch('/', {method: 'HEAD'})", 200, "", ""},
        {"fetch('/some/page')", 200, "<!doctype html><title>test</title><body>test</body>", ""},
    };
    for (const auto& c : cases) {
        auto v = runJSON(
            "const r = await " + c.fetch +
            "; return JSON.stringify({status: r.status, text: await r.text(), allow: r.headers.get('Allow') || ''});");
        EXPECT_EQ(v["status"].Integer(), c.status) << c.fetch;
        EXPECT_EQ(v["text"].Str(), c.text) << c.fetch;
        EXPECT_EQ(v["allow"].Str(), c.allow) << c.fetch;
    }
}

// Through fetch and through XMLHttpRequest: a file in a FormData is what an upload sends.
TEST_F(Scheme, MultipartUploadArrivesWhole) {
    load(SchemeStartURL());
    // Builds the same bytes as `pattern`, with Math.floor standing in for C++ integer division.
    const std::string form = R"(
        const n = )" + std::to_string(kUploadSize) +
                             R"(;
        const bytes = new Uint8Array(n);
        for (let i = 0; i < n; i++) bytes[i] = (i * 7 + Math.floor(i / 4093)) % 251;
        const form = new FormData();
        form.append('folder', 'plans');
        form.append('file', new Blob([bytes], {type: 'video/mp4'}), 'prise 1.mp4');)";
    const std::string byFetch = R"(
        const r = await fetch('/api/echo/upload', {method: 'POST', headers: {'X-Studio': '1'}, body: form});
        return JSON.stringify({status: r.status, echo: await r.json()});)";
    // The loadend event follows success and failure alike, so a failed request ends the script
    // instead of leaving it waiting.
    const std::string byXHR = R"(
        const x = new XMLHttpRequest();
        x.open('POST', '/api/echo/upload');
        x.setRequestHeader('X-Studio', '1');
        const done = new Promise((ok) => { x.onloadend = ok; });
        x.send(form);
        await done;
        return JSON.stringify({status: x.status, echo: JSON.parse(x.responseText)});)";
    for (const auto& send : {byFetch, byXHR}) {
        {
            // Cleared before each round, so the second upload cannot pass on what the first one
            // left behind.
            std::lock_guard lock(mu_);
            lastBody_.clear();
            lastType_.clear();
        }
        auto v = runJSON(form + send);
        EXPECT_EQ(v["status"].Integer(), 201);
        checkUpload(v);
    }
}

TEST_F(Scheme, BlobBodyArrivesWhole) {
    load(SchemeStartURL());
    // The script sets no Content-Type. The one expected below comes from the File's own type,
    // which has to survive the change of the body to an ArrayBuffer.
    auto v = runJSON(R"(
        const n = )" +
                     std::to_string(kUploadSize) + R"(;
        const bytes = new Uint8Array(n);
        for (let i = 0; i < n; i++) bytes[i] = (i * 7 + Math.floor(i / 4093)) % 251;
        const file = new File([bytes], 'x.bin', {type: 'application/octet-stream'});
        const r = await fetch('/api/echo/raw', {method: 'PUT', headers: {'X-Studio': '1'}, body: file});
        return JSON.stringify({status: r.status});)");
    EXPECT_EQ(v["status"].Integer(), 201);
    std::lock_guard lock(mu_);
    EXPECT_EQ(lastType_, "application/octet-stream");
    // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of binary
    // data.
    EXPECT_TRUE(lastBody_ == pattern(kUploadSize)) << lastBody_.size() << " bytes";
}

TEST_F(Scheme, StreamedReplyArrivesWhole) {
    load(SchemeStartURL());
    // The sum depends on order: bytes 1, 2 give 33 and 2, 1 give 63. Before the remainder is taken
    // it stays below about 3.2e10, which a JavaScript number holds exactly.
    auto v = runJSON(R"(
        const r = await fetch('/api/big');
        const b = new Uint8Array(await r.arrayBuffer());
        let sum = 0;
        for (let i = 0; i < b.length; i++) sum = (sum * 31 + b[i]) % 1000000007;
        return JSON.stringify({status: r.status, length: b.length, sum});)");
    int64_t sum = 0;
    // Read as unsigned, as in the page's Uint8Array; where char is signed, bytes of 128 and above
    // would count as negative.
    for (unsigned char c : *bigReply_) sum = (sum * 31 + c) % 1000000007;
    EXPECT_EQ(v["status"].Integer(), 200);
    EXPECT_EQ(v["length"].Integer(), static_cast<int64_t>(kReplySize));
    EXPECT_EQ(v["sum"].Integer(), sum);
}

// Why the window loads the interface from the loopback server whenever one is bound.
TEST_F(Scheme, VideoPlaysFromTheLoopbackServer) {
    // Serves the same files as the scheme, with no routes, so the two runs of the script differ in
    // where the page comes from.
    studio::testing::TestServer server(
        [](int port) { return std::make_shared<const http::Handler>(http::Router{}, *tree_, port); });
    // A position past 0.2 s shows that frames really advance, not merely that the file opened. The
    // video is muted because browsers may refuse to start sound without a user's gesture. The
    // first outcome settles the promise and later ones change nothing; a rejected play() is
    // ignored, since the error event or the timeout reports it.
    const std::string playing = R"(
        const v = document.createElement('video');
        v.muted = true;
        document.body.appendChild(v);
        const outcome = new Promise(done => {
            v.addEventListener('timeupdate', () => { if (v.currentTime > 0.2) done('playing'); });
            v.addEventListener('error', () => done('error ' + (v.error && v.error.code)));
            setTimeout(() => done('timeout'), 20000);
        });
        v.src = '/clip.mp4';
        v.play().catch(e => {});
        return await outcome;)";
    load(server.Url("/"));
    EXPECT_EQ(run(playing), "playing");
    // From the custom scheme WebKitGTK 2.50 fails with MediaError 4; only reported here, so that a
    // WebKit that plays it shows up without failing the build.
    load(SchemeStartURL());
    std::printf("video from %s: %s\n", SchemeStartURL().c_str(), run(playing).c_str());
}

}  // namespace
}  // namespace studio::desktop

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Unlike gtk_init, this returns false when no display can be opened, so the reason can be
    // printed. It has to succeed before the suite creates its widgets.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: run under desktop/testing/run-under-xvfb\n");
        // A missing display counts as a failed run, not as a skipped one.
        return 1;
    }
    return RUN_ALL_TESTS();
}
