/*
 * Drives Send over TLS against FakeCloud, a single shared fake server, and then checks Origin and
 * RedactURL on plain strings. Addresses under /_echo reply with a JSON description of the request
 * received, while query options such as size, status, delay or redirect shape the reply instead.
 * The fixture resets the fake before each test, so a test that finds no recorded "_echo" request
 * can conclude that its own calls sent nothing. Replies meant for disk go to a sandbox folder. The
 * fake's certificate is accepted only through SSL_CERT_FILE, so a test that changes this variable
 * must put it back.
 */
#include "studio/net/http_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/net/fake_cloud_testing.h"

namespace studio::net {
namespace {

namespace fs = std::filesystem;
using testing::FakeCloud;
using namespace std::chrono_literals;

class HttpClient : public ::testing::Test {
  protected:
    void SetUp() override { fake().Reset(); }

    static FakeCloud& fake() { return FakeCloud::Get(); }
    // The echo's description of the request it received.
    static json::Value echoed(const Result<Response>& r) {
        // ASSERT macros need a void function, so a failure is recorded with EXPECT and an empty
        // value is returned.
        EXPECT_TRUE(r) << (r ? "" : r.error().text);
        if (!r) return {};
        auto v = json::Parse(r->body);
        EXPECT_TRUE(v) << r->body;
        return v ? *v : json::Value();
    }
    fs::path write(std::string_view name, std::string_view data) {
        fs::path p = dir / name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // data is in the file before a request opens it.
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }

    // Must stay declared before dir, which is initialised from it; members are built in
    // declaration order.
    testing::Sandbox box_{"orvalis-net-test"};
    const fs::path dir = box_.Path();
};

TEST_F(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
    struct Case {
        std::string method, body;
    };
    for (const Case& c : {Case{"GET", ""}, Case{"POST", "{\"a\":1}"}, Case{"PUT", "put body"}, Case{"DELETE", ""},
                          Case{"PATCH", "x"}}) {
        SCOPED_TRACE(c.method);
        // The query holds an escape (%20) so that the raw_query check below shows it arriving
        // neither decoded nor escaped twice.
        Request r{.method = c.method, .url = fake().Url("/_echo/path/x?q=1&w=a%20b")};
        r.headers = {{"X-One", "1"}, {"Content-Type", "application/json"}, {"xi-api-key", "k-123"}};
        r.body = c.body;
        auto rep = Send(r);
        auto got = echoed(rep);
        EXPECT_EQ(rep->status, 200);
        EXPECT_EQ(got["method"].Str(), c.method);
        EXPECT_EQ(got["path"].Str(), "/_echo/path/x");
        EXPECT_EQ(got["raw_query"].Str(), "q=1&w=a%20b");
        // The echo lists header names in lower case, so X-One is looked up as x-one.
        EXPECT_EQ(got["headers"]["x-one"].Str(), "1");
        EXPECT_EQ(got["headers"]["xi-api-key"].Str(), "k-123");
        EXPECT_EQ(got["body"].Str(), c.body);
        // libcurl can add "Expect: 100-continue" to uploads by itself and then wait for the
        // server's go-ahead; this request gave no such header, so none may arrive.
        EXPECT_FALSE(got["headers"].Contains("expect"));
        EXPECT_EQ(rep->HeaderValue("content-type"), "application/json; charset=utf-8");
    }
}

// With no body there are two things to get right: a POST still has to state a length of 0, and
// libcurl's default application/x-www-form-urlencoded type must not slip in.
TEST_F(HttpClient, EmptyPostSendsZeroLengthWithoutFormType) {
    auto got = echoed(Send({.method = "POST", .url = fake().Url("/_echo/cancel")}));
    EXPECT_EQ(got["headers"]["content-length"].Str(), "0");
    EXPECT_FALSE(got["headers"].Contains("content-type"));
}

TEST_F(HttpClient, MultipartKeepsPartOrderNamesAndTypes) {
    fs::path a = write("a.png", "PNGDATA-a"), b = write("b b.jpg", std::string(100000, 'j'));
    Request r{.method = "POST", .url = fake().Url("/_echo/form")};
    // Two parts share the name image[], so only their order tells them apart. The prompt carries
    // quotes and a non-ASCII letter, one file name has a space, and the last part sends a.png
    // under another name.
    r.form = {{.name = "model", .value = "gpt-image-1"},
              {.name = "prompt", .value = "un chat \"roux\"; é"},
              {.name = "image[]", .file = a, .contentType = "image/png"},
              {.name = "image[]", .file = b, .contentType = "image/jpeg"},
              {.name = "size", .value = "1024x1024"},
              {.name = "doc", .file = a, .filename = "renamed.txt"}};
    auto got = echoed(Send(r));
    auto& parts = got["multipart"].Items();
    // Stops the test here on a wrong count, because the lines below index up to parts[5].
    ASSERT_EQ(parts.size(), 6u);
    const char* names[] = {"model", "prompt", "image[]", "image[]", "size", "doc"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(parts[i]["name"].Str(), names[i]) << i;
    EXPECT_EQ(parts[1]["value"].Str(), "un chat \"roux\"; é");
    // A text part must arrive without a file name, or the server would take it for an upload.
    EXPECT_TRUE(parts[1]["filename"].IsNull());
    EXPECT_EQ(parts[2]["filename"].Str(), "a.png");
    EXPECT_EQ(parts[2]["content_type"].Str(), "image/png");
    EXPECT_EQ(parts[2]["data"].Str(), "PNGDATA-a");
    EXPECT_EQ(parts[3]["filename"].Str(), "b b.jpg");
    EXPECT_EQ(parts[3]["size"].Integer(), 100000);
    EXPECT_EQ(parts[5]["filename"].Str(), "renamed.txt");
}

TEST_F(HttpClient, MissingUploadFailsBeforeAnythingIsSent) {
    Request form{.method = "POST", .url = fake().Url("/_echo/form")};
    // The first part is valid and the second is missing, so a client that opened files only on
    // reaching them would already have sent something.
    form.form = {{.name = "prompt", .value = "x"}, {.name = "image[]", .file = dir / "absent.png"}};
    auto r = Send(form);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "open " + (dir / "absent.png").string() + ": No such file or directory");

    auto r2 = Send({.method = "POST", .url = fake().Url("/_echo/file"), .bodyFile = dir / "absent.bin"});
    ASSERT_FALSE(r2);
    EXPECT_TRUE(r2.error().text.starts_with("open ")) << r2.error().text;
    // Covers both calls above, the form and the plain body file.
    EXPECT_TRUE(fake().Requests("_echo").empty());
}

TEST_F(HttpClient, StreamsBodyFromFile) {
    std::string data(300000, '\0');
    // The repeating alphabet exposes lost or swapped blocks: 16384 is 630 * 26 + 4, so dropping a
    // block of that size shifts the following letters by four.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    fs::path p = write("up.bin", data);
    auto got = echoed(Send({.method = "PUT",
                            .url = fake().Url("/_echo/up"),
                            .headers = {{"Content-Type", "application/octet-stream"}},
                            .bodyFile = p}));
    EXPECT_EQ(got["method"].Str(), "PUT");
    EXPECT_EQ(got["body_size"].Integer(), 300000);
    EXPECT_EQ(got["body"].Str(), data);
}

TEST_F(HttpClient, ErrorStatusIsAReplyNotAFailure) {
    auto r = Send({.url = fake().Url("/_echo/x?status=503")});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_FALSE(r->Ok());
    // The body of an error reply is kept too, so callers can read the server's explanation.
    EXPECT_NE(r->body.find("/_echo/x"), std::string::npos);
}

TEST_F(HttpClient, FileSinkTakesOnlySuccessfulReplies) {
    fs::path out = dir / "out.bin";
    auto r = Send({.url = fake().Url("/_echo/x?size=200000"), .toFile = out});
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->bodySize, 200000);
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(fs::file_size(out), 200000u);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // umask can only be read by setting it, so it is put back at once; the mask belongs to the
    // whole process. With a mask of 022 the expected mode is 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    // An error reply stays in memory; an existing file at the destination is left alone.
    auto e = Send({.url = fake().Url("/_echo/x?status=404&size=50"), .toFile = out});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, 404);
    EXPECT_EQ(e->body.size(), 50u);
    // Still the size from the first download, so the 404 neither truncated nor removed the file.
    EXPECT_EQ(fs::file_size(out), 200000u);
    // ... and only its start is kept when it is long.
    auto big = Send({.url = fake().Url("/_echo/x?status=500&size=9000"), .toFile = out, .maxBody = 2000});
    // Passing maxBody is no failure here, unlike for a request without toFile: 2000 bytes are
    // kept, while bodySize counts all 9000.
    ASSERT_TRUE(big) << big.error().text;
    EXPECT_EQ(big->body.size(), 2000u);
    EXPECT_EQ(big->bodySize, 9000);

    // A successful empty reply still makes its (empty) file.
    fs::path empty = dir / "empty.bin";
    // No body bytes arrive in this case, so creating the file cannot depend on a first chunk.
    ASSERT_TRUE(Send({.url = fake().Url("/_echo/x?size=0"), .toFile = empty}));
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);
}

TEST_F(HttpClient, ReplyCutShortFailsAndRemovesTheFile) {
    fs::path out = dir / "cut.bin";
    auto r = Send({.url = fake().Url("/_echo/x?size=100000&truncate=1"), .toFile = out});
    ASSERT_FALSE(r);
    // The expected prefix is built from the address without its query, so size and truncate must
    // not show up before the colon.
    EXPECT_TRUE(r.error().text.starts_with("GET " + fake().Url("/_echo/x") + ": ")) << r.error().text;
    EXPECT_FALSE(fs::exists(out));

    // The same cut without a file: the call must fail instead of returning the part that arrived.
    auto m = Send({.url = fake().Url("/_echo/x?size=100000&truncate=1")});
    ASSERT_FALSE(m);
}

TEST_F(HttpClient, UnwritableDestinationIsAFileError) {
    auto r = Send({.url = fake().Url("/_echo/x?size=10"), .toFile = dir / "no" / "such" / "dir.bin"});
    ASSERT_FALSE(r);
    // Missing parent folders are not created, and the text names the file operation rather than
    // the method and address used for transport errors.
    EXPECT_EQ(r.error().text, "write " + (dir / "no/such/dir.bin").string() + ": No such file or directory");
}

TEST_F(HttpClient, StreamingCallbackSeesEveryByteAndCanStop) {
    std::string seen;
    auto r = Send({.url = fake().Url("/_echo/x?size=70000"), .onBody = [&](std::string_view c) {
                       seen.append(c);
                       return true;
                   }});
    ASSERT_TRUE(r);
    EXPECT_EQ(seen.size(), 70000u);
    EXPECT_EQ(r->bodySize, 70000);
    EXPECT_TRUE(r->body.empty());

    // Refuses the very first chunk. The error is the bare word, without method or address, so
    // callers can compare it exactly.
    auto stop = Send({.url = fake().Url("/_echo/x?size=70000"), .onBody = [](std::string_view) { return false; }});
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().text, "ABORTED");
}

TEST_F(HttpClient, MemoryBodyIsCapped) {
    // 5000 bytes against a limit of 4096: the call fails as a whole and no shortened body is
    // handed back.
    auto r = Send({.url = fake().Url("/_echo/x?size=5000"), .maxBody = 4096});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "REPLY_TOO_LARGE");
}

TEST_F(HttpClient, TimeLimitEndsTheTransfer) {
    auto r = Send({.url = fake().Url("/_echo/x?delay=5"), .timeout = 300ms});
    ASSERT_FALSE(r);
    // Only this fragment of libcurl's message is matched, as the rest can vary with the timing.
    EXPECT_NE(r.error().text.find("timed out"), std::string::npos) << r.error().text;
}

TEST_F(HttpClient, CancellationAbandonsTheTransfer) {
    CancelSignal sig;
    // Declared after sig, so it is destroyed, and thereby joined, before the signal it refers to
    // goes away.
    std::jthread firer([&] {
        std::this_thread::sleep_for(200ms);
        sig.Fire();
    });
    auto start = std::chrono::steady_clock::now();
    // The request holds its own copy of the signal, so firing sig from the other thread works only
    // because copies share one state.
    auto r = Send({.url = fake().Url("/_echo/x?delay=20"), .cancel = sig});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "CANCELLED");
    // Abandoned, not waited out: the reply would have come after 20 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // Also while a body is streaming into a file, which is then removed.
    CancelSignal sig2;
    std::atomic<bool> started = false;
    fs::path out = dir / "part.bin";
    auto r2 = Send({.url = fake().Url("/_echo/x?size=100000&trickle=1000,0.05"),
                    .toFile = out,
                    .onProgress =
                        [&](const TransferProgress& p) {
                            // Progress is also reported while nothing moves, so the signal waits
                            // for the first bytes; exchange makes it fire once. It is fired from
                            // inside the transfer loop, on the thread that is running Send.
                            if (p.downloaded > 0 && !started.exchange(true)) sig2.Fire();
                        },
                    .cancel = sig2});
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().text, "CANCELLED");
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(HttpClient, FiredSignalSendsNothing) {
    auto r =
        Send({.method = "POST", .url = fake().Url("/_echo/x"), .body = "x", .cancel = CancelSignal::AlreadyFired()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "CANCELLED");
    // The error alone could also come from a transfer dropped midway; the empty record shows that
    // no request reached the server.
    EXPECT_TRUE(fake().Requests("_echo").empty());
}

TEST_F(HttpClient, ProgressReportsDownloadTotals) {
    int64_t last = 0, total = 0;
    auto r = Send({.url = fake().Url("/_echo/x?size=300000"),
                   .toFile = dir / "p.bin",
                   .onProgress = [&](const TransferProgress& p) {
                       // Reports may repeat a count but must not go backwards, and the last one
                       // has to include the final bytes.
                       EXPECT_GE(p.downloaded, last);
                       last = p.downloaded;
                       total = p.downloadTotal;
                   }});
    ASSERT_TRUE(r);
    EXPECT_EQ(last, 300000);
    EXPECT_EQ(total, 300000);
}

TEST_F(HttpClient, UntrustedCertificateIsRefused) {
    // Copied before unsetenv, which may invalidate the pointer getenv returned.
    std::string ca = getenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_FILE");
    auto r = Send({.url = fake().Url("/_echo/x")});
    // Restored before the first ASSERT, since a failing ASSERT leaves the test and later tests
    // would then refuse the fake's certificate.
    setenv("SSL_CERT_FILE", ca.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("certificate"), std::string::npos) << r.error().text;
    // The handshake fails before any HTTP is sent, so headers, and the keys in them, stay on this
    // side.
    EXPECT_TRUE(fake().Requests("_echo").empty());
}

TEST_F(HttpClient, RedirectsOnlyWhenAskedAndOnlyToHttps) {
    std::string target = fake().Url("/_echo/landed");
    auto plain = Send({.url = fake().Url("/_echo/r?redirect=" + target)});
    ASSERT_TRUE(plain);
    // Without followRedirects the 302 itself is the reply, and the caller decides what to do with
    // it.
    EXPECT_EQ(plain->status, 302);

    auto followed = Send({.url = fake().Url("/_echo/r?redirect=" + target), .followRedirects = true});
    auto got = echoed(followed);
    EXPECT_EQ(got["path"].Str(), "/_echo/landed");
    EXPECT_EQ(followed->url, target);

    std::string http = "http://127.0.0.1:1/_echo/landed";
    // A step from https down to http has to fail the call, not return the 302 as an ordinary
    // reply.
    auto down = Send({.url = fake().Url("/_echo/r?redirect=" + http), .followRedirects = true});
    EXPECT_FALSE(down);
}

TEST_F(HttpClient, ErrorsNameTheAddressWithoutQueryOrHeaders) {
    // libcurl's texts name the host it tried: a key that is part of the address (a host's token
    // pasted into its address as well) reaches them alone, without the header's "Bearer ".
    // Port 9: nobody listens there (the fake's, with its last digit changed, may be in use).
    const std::string key = "sk-very-secret-key";
    // In the second case the header value is "Bearer " plus the key but the address holds the key
    // alone, so masking whole header values would miss it; the expected host is "***.localhost".
    struct Case {
        const char* what;
        Request req;
        std::string starts;  // the start of the error, the address masked
    } cases[] = {
        {"signed query",
         {.method = "POST",
          .url = "https://127.0.0.1:9/v1/x?sig=SIGNED-TOKEN",
          .headers = {{"Authorization", "Bearer " + key}}},
         "POST https://127.0.0.1:9/v1/x: "},
        {"bearer key in the address",
         {.url = "https://" + key + ".localhost:9/v1/x", .headers = {{"Authorization", "Bearer " + key}}},
         "GET https://***.localhost:9/v1/x: "},
        {"bare key in the address",
         {.url = "https://" + key + ".localhost:9/v1/x", .headers = {{"xi-api-key", key}}},
         "GET https://***.localhost:9/v1/x: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = Send(c.req);
        ASSERT_FALSE(e);
        EXPECT_TRUE(e.error().text.starts_with(c.starts)) << e.error().text;
        // These two search the entire text, because libcurl's own message follows the prefix
        // checked above.
        EXPECT_EQ(e.error().text.find("SIGNED-TOKEN"), std::string::npos) << e.error().text;
        EXPECT_EQ(e.error().text.find(key), std::string::npos) << e.error().text;
    }

    auto bad = Send({.url = "ftp://example.com/x"});
    ASSERT_FALSE(bad);
}

TEST_F(HttpClient, ManyThreadsAtOnce) {
    std::atomic<int> ok = 0;
    {
        // The inner scope ends by joining the threads, so ok is final when it is read.
        std::vector<std::jthread> ts;
        for (int i = 0; i < 8; ++i)
            ts.emplace_back([&, i] {
                auto r = Send({.url = fake().Url("/_echo/t" + std::to_string(i) + "?delay=0.2")});
                // Each thread looks for its own path in the reply, which catches replies handed to
                // the wrong caller on shared connections.
                if (r && r->status == 200 && r->body.find("/_echo/t" + std::to_string(i)) != std::string::npos) ++ok;
            });
    }
    EXPECT_EQ(ok, 8);
}

TEST(Origin, Cases) {
    struct Case {
        std::string_view in, want;
    };
    // Covers default ports (443 and 80), lower-casing, and a bracketed IPv6 host. User info, a
    // foreign scheme and an empty host each give an empty result.
    constexpr Case cases[] = {
        {"https://api.replicate.com/v1/predictions/x", "https://api.replicate.com:443"},
        {"HTTPS://API.Replicate.com:443/v1", "https://api.replicate.com:443"},
        {"http://127.0.0.1:8080/a?b", "http://127.0.0.1:8080"},
        {"http://[::1]/x", "http://[::1]:80"},
        {"https://user:pw@host/x", ""},
        {"ftp://host/x", ""},
        {"https:///x", ""},
    };
    for (auto [in, want] : cases) EXPECT_EQ(Origin(in), want) << in;
    EXPECT_EQ(RedactURL("https://h/p?sig=1#f"), "https://h/p");
}

}  // namespace
}  // namespace studio::net
