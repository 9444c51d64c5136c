// The media library endpoints over real HTTP: listing, upload (also large and interrupted),
// import, metadata, archive and the file endpoint.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "studio/core/strings.h"
#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/api/routes_testing.h"
#include "studio/projects/incoming.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

namespace fs = std::filesystem;
using studio::testing::Send;

constexpr std::string_view kBoundary = "XyZorvalisBoundary";

struct FilePart {
    std::string field, fileName, content;
};

// Builds a form body. A part without a file name becomes a plain field, and contents go in
// unescaped. The line break before each boundary belongs to the delimiter, not to the content, and
// the last boundary ends with two more dashes.
std::string multipart(const std::vector<FilePart>& parts) {
    std::string b;
    for (auto& p : parts) {
        b += "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + p.field + "\"";
        if (!p.fileName.empty()) b += "; filename=\"" + p.fileName + "\"";
        b += "\r\nContent-Type: application/octet-stream\r\n\r\n" + p.content + "\r\n";
    }
    return b + "--" + std::string(kBoundary) + "--\r\n";
}

// Peak resident memory of this process in KiB, or -1 if the line is absent. The 6 skips "VmHWM:",
// and stol skips the blanks after it.
long peakRSSKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

class MediaRoutes : public studio::testing::RoutesTest {
  protected:
    void SetUp() override {
        RoutesTest::SetUp();
        EXPECT_TRUE(studio_->projects->Create({.name = "Marque", .kind = "espace"}));
        EXPECT_TRUE(studio_->projects->Create({.name = "Film", .parent = "marque"}));
        dir_ = root() / "film";
    }
    // These tests need no web pages, only the API.
    const http::FileTree& Files() const override { return studio::testing::NoFiles(); }
    fs::path root() const { return studio_->cfg->Get().projectsRoot; }
    // A non-zero mtime, in seconds, fixes the file's age for tests that depend on listing order; 0
    // keeps the current time. It is set after the temporary stream has closed, because a later
    // write would change the time again.
    void write(const std::string& rel, const std::string& data, long mtime = 0) {
        auto p = dir_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
        if (mtime) {
            struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
            utimensat(AT_FDCWD, p.c_str(), ts, 0);
        }
    }
    // Always posts to the film project with the boundary that multipart uses; the two must agree
    // or no part is found.
    studio::testing::Reply upload(std::string_view query, const std::string& body) {
        return Send({.method = "POST",
                     .url = Url("/api/projects/film/upload" + std::string(query)),
                     .body = body,
                     .headers = {"Content-Type: multipart/form-data; boundary=" + std::string(kBoundary)},
                     // 10 000 files, each synced, take more than the default 30 s on a loaded machine.
                     .timeoutSeconds = 300});
    }

    // Film's folder on disk, named by its id and not by its title.
    fs::path dir_;
};

TEST_F(MediaRoutes, ListingWithQueryParameters) {
    // The times are deliberately out of alphabetical order: newest first gives b (3000), a (2000),
    // c (1000).
    write("plans/a.mp4", "aa", 2000);
    write("plans/b.mp4", "bbb", 3000);
    write("images-depart/c.png", "c", 1000);
    struct Case {
        std::string query;
        std::string paths;
        int64_t total, offset, limit;
    };
    // Malformed numbers fall back to offset 0 and limit 60. A folder that climbs out is ignored
    // and the whole project is listed. An offset past the end empties the page but keeps the total
    // of 3.
    const Case cases[] = {
        {"", "plans/b.mp4 plans/a.mp4 images-depart/c.png", 3, 0, 60},
        {"?kind=image", "images-depart/c.png", 1, 0, 60},
        {"?folder=plans&limit=1&offset=1", "plans/a.mp4", 2, 1, 1},
        {"?limit=abc&offset=xyz", "plans/b.mp4 plans/a.mp4 images-depart/c.png", 3, 0, 60},
        {"?limit=200&offset=-5", "plans/b.mp4 plans/a.mp4 images-depart/c.png", 3, 0, 200},
        {"?offset=10", "", 3, 10, 60},
        {"?folder=%2e%2e%2F%2e%2e", "plans/b.mp4 plans/a.mp4 images-depart/c.png", 3, 0, 60},
        {"?q=B.MP4", "plans/b.mp4", 1, 0, 60},
    };
    for (auto& c : cases) {
        auto r = Get("/api/projects/film/media" + c.query);
        ASSERT_EQ(r.status, 200) << r.body;
        auto v = *json::Parse(r.body);
        std::string got;
        for (auto& item : v["items"].Items()) got += (got.empty() ? "" : " ") + item["path"].Str();
        EXPECT_EQ(got, c.paths) << c.query;
        EXPECT_EQ(v["total"].Integer(), c.total) << c.query;
        EXPECT_EQ(v["offset"].Integer(), c.offset) << c.query;
        EXPECT_EQ(v["limit"].Integer(), c.limit) << c.query;
    }
    auto one = *json::Parse(Get("/api/projects/film/media?kind=image").body);
    // Comparing the whole text also fixes the order of the keys. The modification time is copied
    // from the answer, so its value is not checked here. A file nobody has annotated shows the
    // zero time as its added date.
    EXPECT_EQ(one["items"].Items()[0].Dump(),
              R"({"path":"images-depart/c.png","folder":"images-depart","kind":"image","size":1,"modified":")" +
                  one["items"].Items()[0]["modified"].Str() + R"(","meta":{"added":"0001-01-01T00:00:00Z"}})");
    EXPECT_EQ(Get("/api/projects/nope/media").status, 404);
}

TEST_F(MediaRoutes, UploadSavesEachFilePartUnderAUniqueName) {
    // The plain field is skipped without an error. Names are lower-cased, stripped of accents and
    // of any client folder, and spaces become hyphens, so the second photo collides with the first
    // and receives -2.
    auto r =
        upload("?folder=images-depart&role=modele", multipart({{"note", "", "a plain field"},
                                                               {"f", "My Photo.PNG", "one"},
                                                               {"f", "C:/fakepath/My Photo.PNG", "two"},
                                                               {"f", "été.webp", std::string("\0\r\n--XyZ\r\n", 11)}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body,
              R"({"saved":["images-depart/my-photo.png","images-depart/my-photo-2.png","images-depart/ete.webp"]})"
              "\n");
    EXPECT_EQ(*ReadFile(dir_ / "images-depart/my-photo.png"), "one");
    EXPECT_EQ(*ReadFile(dir_ / "images-depart/my-photo-2.png"), "two");
    // The length 11 is explicit because the content starts with a zero byte; it also takes in the
    // literal's own terminator. Inside is a line break, two dashes and the first three letters of
    // the boundary, a false start the parser must hand back as content.
    EXPECT_EQ(*ReadFile(dir_ / "images-depart/ete.webp"), std::string("\0\r\n--XyZ\r\n", 11));
    auto p = *studio_->projects->Load("film");
    EXPECT_EQ(p.media.at("images-depart/my-photo.png").role, "modele");
    EXPECT_FALSE(p.media.at("images-depart/ete.webp").added.IsZero());

    // A PDF is accepted in this folder, while images-depart refuses one below: the accepted types
    // depend on the folder.
    auto docs = upload("?folder=connaissances", multipart({{"f", "Guide.PDF", "%PDF"}}));
    EXPECT_EQ(docs.body, "{\"saved\":[\"connaissances/guide.pdf\"]}\n");
    // A form without any file is valid and saves nothing.
    auto none = upload("?folder=plans", multipart({{"note", "", "x"}}));
    EXPECT_EQ(none.body, "{\"saved\":[]}\n");
}

TEST_F(MediaRoutes, UploadErrors) {
    const std::string ok = multipart({{"f", "a.png", "x"}});
    struct Case {
        std::string query, contentType, body;
        long status;
        std::string code;
    };
    // The folder must match a standard name exactly, so even a trailing slash is refused. Cutting
    // the last 10 bytes breaks the closing boundary while the file's content is complete, which
    // still counts as interrupted. An empty body does too.
    const Case cases[] = {
        {"", "multipart/form-data; boundary=XyZorvalisBoundary", ok, 400, "FOLDER_INVALID"},
        {"?folder=autre", "multipart/form-data; boundary=XyZorvalisBoundary", ok, 400, "FOLDER_INVALID"},
        {"?folder=plans/", "multipart/form-data; boundary=XyZorvalisBoundary", ok, 400, "FOLDER_INVALID"},
        {"?folder=plans", "application/json", "{}", 400, "MULTIPART_REQUIRED"},
        {"?folder=plans", "multipart/form-data", ok, 400, "MULTIPART_REQUIRED"},
        {"?folder=plans", "", ok, 400, "MULTIPART_REQUIRED"},
        {"?folder=plans", "multipart/form-data; boundary=XyZorvalisBoundary", multipart({{"f", "a.zip", "z"}}), 400,
         "FILE_TYPE_REFUSED"},
        {"?folder=images-depart", "multipart/form-data; boundary=XyZorvalisBoundary",
         multipart({{"f", "doc.pdf", "z"}}), 400, "FILE_TYPE_REFUSED"},
        {"?folder=plans", "multipart/form-data; boundary=XyZorvalisBoundary", ok.substr(0, ok.size() - 10), 400,
         "UPLOAD_INTERRUPTED"},
        {"?folder=plans", "multipart/form-data; boundary=XyZorvalisBoundary", "garbage", 400, "UPLOAD_INTERRUPTED"},
        {"?folder=plans", "multipart/form-data; boundary=XyZorvalisBoundary", "", 400, "UPLOAD_INTERRUPTED"},
    };
    for (auto& c : cases) {
        std::vector<std::string> headers;
        if (!c.contentType.empty()) headers.push_back("Content-Type: " + c.contentType);
        auto r = Send(
            {.method = "POST", .url = Url("/api/projects/film/upload" + c.query), .body = c.body, .headers = headers});
        EXPECT_EQ(r.status, c.status) << c.query << " " << c.contentType << ": " << r.body;
        EXPECT_EQ(ErrorCode(r), c.code) << c.query << " " << c.contentType;
    }
    auto refused = upload("?folder=images-depart", multipart({{"f", "ok.png", "1"}, {"f", "doc.pdf", "2"}}));
    auto v = *json::Parse(refused.body);
    EXPECT_EQ(v["error"]["message"].Str(), "FILE_TYPE_REFUSED: doc.pdf");
    EXPECT_TRUE(fs::exists(dir_ / "images-depart/ok.png"));  // earlier parts stay, without an entry
    // The first file was already stored when the second was refused, but the project's media
    // entries do not include it.
    EXPECT_FALSE(studio_->projects->Load("film")->media.contains("images-depart/ok.png"));
    EXPECT_FALSE(fs::exists(dir_ / "plans/a.png"));  // truncated bodies left nothing

    EXPECT_EQ(ErrorCode(Send({.method = "POST",
                              .url = Url("/api/projects/nope/upload?folder=plans"),
                              .body = ok,
                              .headers = {"Content-Type: multipart/form-data; boundary=XyZorvalisBoundary"}})),
              "PROJECT_NOT_FOUND");
    // With a plain file where the folder should be, saving fails for a reason the client did not
    // cause, hence 500 and not 400.
    fs::remove_all(dir_ / "plans");
    std::ofstream(dir_ / "plans") << "a file in the folder's place";
    auto blocked = upload("?folder=plans", ok);
    EXPECT_EQ(blocked.status, 500);
}

// The desktop window hands its requests to the handler directly, the body in pieces of its own.
// One request may save up to 10 000 files; the part after that is refused, and the import of more
// paths than that copies nothing.
TEST_F(MediaRoutes, FilesPerRequestAreBounded) {
    // All the parts share one name, so the numbering counts them: the first is meme.png, the
    // second meme-2.png and the last one allowed meme-10000.png.
    std::vector<FilePart> parts(10001, FilePart{"f", "Même.png", "p"});
    auto r = upload("?folder=images-depart", multipart(parts));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(ErrorCode(r), "LIMIT_EXCEEDED");
    EXPECT_TRUE(fs::exists(dir_ / "images-depart/meme-10000.png"));
    EXPECT_FALSE(fs::exists(dir_ / "images-depart/meme-10001.png"));

    // One existing file listed 10001 times. Each path alone could be imported, so only the count
    // can cause the refusal.
    std::string paths = "[";
    for (int i = 0; i < 10001; ++i) paths += (i ? ",\"" : "\"") + (dir_ / "images-depart/meme.png").string() + "\"";
    auto imp = Json("POST", "/api/projects/film/import", R"({"folder":"plans","paths":)" + paths + "]}");
    EXPECT_EQ(imp.status, 400);
    EXPECT_EQ(ErrorCode(imp), "LIMIT_EXCEEDED");
    // Unlike the upload, which learns the count as it streams, the import knows it beforehand and
    // refuses before the first copy.
    EXPECT_TRUE(fs::is_empty(dir_ / "plans"));
}

// Every endpoint that takes a project path refuses one that a link leads out of the project,
// and keeps serving links that stay inside.
TEST_F(MediaRoutes, LinksLeadingOutsideAreRefusedEverywhere) {
    // Placed beside the projects root, so it is outside every project but still in the test's own
    // tree.
    const fs::path outside = root().parent_path() / "ailleurs";
    fs::create_directories(outside);
    std::ofstream(outside / "secret.png") << "secret";
    write("images-depart/vrai.png", "vrai");
    fs::create_symlink("/etc/passwd", dir_ / "images-depart/passwd.png");
    // A relative link starts from the folder that holds it, so this one stays inside the project.
    fs::create_symlink("vrai.png", dir_ / "images-depart/dedans.png");
    fs::create_symlink(outside, dir_ / "references/ailleurs");
    // The folder came with the project. It has to go first, because creating a link fails where
    // the name is taken.
    fs::remove(dir_ / "audio/voix");
    fs::create_symlink(outside, dir_ / "audio/voix");  // a standard folder that leads out
    // More climbs than the folder is deep: the extra ones stop at the root, so the link reaches
    // its target wherever the test runs.
    fs::create_symlink("../../../../../../../../../etc/hosts", dir_ / "images-depart/hosts.png");
    struct Case {
        std::string method, path, body;
    };
    // The links are tried at the end of a path, in the middle of one and as the target folder
    // itself, through reads, metadata changes and writes alike.
    const Case refused[] = {
        {"GET", "/api/projects/film/file?path=images-depart/passwd.png", ""},
        {"GET", "/api/projects/film/file?path=images-depart/hosts.png", ""},
        {"GET", "/api/projects/film/file?path=references/ailleurs/secret.png", ""},
        {"GET", "/api/projects/film/thumb?path=references/ailleurs/secret.png", ""},
        {"GET", "/api/projects/film/wave?path=images-depart/passwd.png", ""},
        {"GET", "/api/projects/film/probe?path=images-depart/passwd.png", ""},
        {"POST", "/api/projects/film/media/archive", R"({"path":"references/ailleurs"})"},
        {"PATCH", "/api/projects/film/media", R"({"path":"references/ailleurs/secret.png","note":"n"})"},
        {"POST", "/api/projects/film/import",
         R"({"folder":"audio/voix","paths":[")" + (dir_ / "images-depart/vrai.png").string() + R"("]})"},
        {"POST", "/api/projects/film/upload?folder=audio/voix", multipart({{"f", "a.mp3", "x"}})},
    };
    for (auto& c : refused) {
        std::vector<std::string> headers;
        // The other calls carry JSON or no body; only the upload needs its boundary announced.
        if (c.path.find("upload") != std::string::npos)
            headers.push_back("Content-Type: multipart/form-data; boundary=" + std::string(kBoundary));
        auto r = Send({.method = c.method, .url = Url(c.path), .body = c.body, .headers = headers});
        EXPECT_EQ(r.status, 400) << c.method << " " << c.path << ": " << r.body;
        EXPECT_EQ(ErrorCode(r), "PATH_INVALID") << c.method << " " << c.path;
    }
    // The archive call was refused before it moved the link.
    EXPECT_TRUE(fs::exists(dir_ / "references/ailleurs"));
    // The single entry is secret.png, put there above.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);  // nothing written there

    auto inside = Get("/api/projects/film/file?path=images-depart/dedans.png");
    EXPECT_EQ(inside.status, 200);
    EXPECT_EQ(inside.body, "vrai");
    // The listing names no file that leads out, and a folder that does is not walked.
    auto listing = *json::Parse(Get("/api/projects/film/media").body);
    std::string paths;
    for (auto& item : listing["items"].Items()) paths += item["path"].Str() + " ";
    EXPECT_EQ(paths, "images-depart/dedans.png images-depart/vrai.png ") << paths;
    auto viaLink = *json::Parse(Get("/api/projects/film/media?folder=references/ailleurs").body);
    EXPECT_EQ(viaLink["total"].Integer(), 2);  // a refused folder lists the whole project
}

TEST_F(MediaRoutes, UploadWithoutATransport) {
    // Calls the handler in memory with no socket, so everything a server would derive from the
    // request line has to be filled in by hand, including the path in both its forms.
    auto handler = BuildHandler(*studio_, Files(), 0);
    const std::string body = multipart({{"f", "Vue.JPG", std::string(100000, 'j')}, {"f", "b.wav", "w"}});
    http::Request req;
    req.method = "POST";
    req.path = req.rawPath = "/api/projects/film/upload";
    req.rawQuery = "folder=references/decors&role=inspiration";
    req.headers.Set("Host", "orvalis");
    // The handler's own checks still apply without a transport: a POST lacking the X-Studio header
    // is refused with 403.
    req.headers.Set("X-Studio", "1");
    req.headers.Set("Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary));
    // The request pushes its body to the reader in pieces of 777 bytes, cut without regard to part
    // headers or boundaries, so the parser must join them across calls. A false return from the
    // reader means it wants no more.
    req.body = [&](const http::BodyChunk& chunk) -> Result<> {
        for (size_t off = 0; off < body.size(); off += 777)
            if (!chunk(std::string_view(body).substr(off, 777))) break;
        return {};
    };
    http::Response res;
    handler->Serve(req, res);
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, R"({"saved":["references/decors/vue.jpg","references/decors/b.wav"]})"
                        "\n");
    // The content spans well over a hundred pieces; the exact size shows that none was lost or
    // doubled.
    EXPECT_EQ(fs::file_size(dir_ / "references/decors/vue.jpg"), 100000u);
    EXPECT_EQ(studio_->projects->Load("film")->media.at("references/decors/b.wav").role, "inspiration");
}

// A client that goes away mid-file leaves no partial file behind.
TEST_F(MediaRoutes, InterruptedUploadLeavesNoPartialFile) {
    // A raw socket, because an ordinary HTTP client would not stop halfway through the body it
    // announced.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(server_->Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string head =
        "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"cut.mp4\"\r\n\r\n";
    // Announces 10 000 000 bytes but sends little more than 300 000, so the server keeps waiting
    // for the rest with the file still open.
    std::string req =
        "POST /api/projects/film/upload?folder=plans HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) +
        "\r\nX-Studio: 1\r\nContent-Type: multipart/form-data; boundary=" + std::string(kBoundary) +
        "\r\nContent-Length: 10000000\r\n\r\n" + head + std::string(300000, 'v');
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise SIGPIPE
    // would end the whole test program.
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    // The part is written under a hidden name; its own name appears only once it is whole.
    auto partial = [&] {
        for (auto& e : fs::directory_iterator(dir_ / "plans"))
            if (IsIncomingName(e.path().filename().string())) return e.path();
        return fs::path();
    };
    // Over 100 000 bytes on disk while the request is unfinished shows that the part is written as
    // it arrives. Waiting for this also makes sure the connection is cut mid-file and not before
    // the file exists.
    ASSERT_TRUE(testing::WaitFor([&] {
        auto p = partial();
        return !p.empty() && fs::file_size(p) > 100000;
    }));
    EXPECT_FALSE(fs::exists(dir_ / "plans/cut.mp4"));
    // The hidden file must not be counted in the listing either.
    EXPECT_NE(Get("/api/projects/film/media?folder=plans").body.find("\"total\":0"), std::string::npos);
    ::close(fd);
    // The server notices the closed connection in its own time, so the removal is awaited, not
    // checked at once.
    EXPECT_TRUE(testing::WaitFor([&] { return partial().empty(); }));
    EXPECT_FALSE(studio_->projects->Load("film")->media.contains("plans/cut.mp4"));
    EXPECT_EQ(Get("/api/projects/film/media?folder=plans").body.find("cut"), std::string::npos);
}

// A large upload streams to disk: the process's peak memory does not grow with the file.
TEST_F(MediaRoutes, LargeUploadKeepsMemoryFlat) {
    constexpr uint64_t kSize = uint64_t{1} << 30;
    const std::string head = "--" + std::string(kBoundary) +
                             "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"Grand Film.MP4\"\r\n\r\n";
    const std::string tail = "\r\n--" + std::string(kBoundary) + "--\r\n";
    // Produces the request body on demand, so the test itself never holds the gigabyte whose
    // absence from memory it measures. pos counts from the start of the body, part header
    // included.
    struct Source {
        const std::string &head, &tail;
        uint64_t pos = 0;
        uint64_t total() const { return head.size() + kSize + tail.size(); }
    } src{head, tail};
    // The leading plus converts the lambda to a plain function pointer. curl_easy_setopt takes
    // variable arguments and would otherwise be handed the closure object.
    auto readFn = +[](char* buf, size_t size, size_t n, void* p) -> size_t {
        auto* s = static_cast<Source*>(p);
        size_t want = size * n, out = 0;
        while (out < want && s->pos < s->total()) {
            uint64_t pos = s->pos;
            char c;
            // Three ranges in turn: the part's header, the generated content, the closing
            // boundary. Each content byte follows from its offset in the file, modulo 23, so no
            // copy is needed to check it later. As 23 does not divide the usual buffer sizes, a
            // lost or repeated block shifts the pattern.
            if (pos < s->head.size()) c = s->head[pos];
            else if (pos < s->head.size() + kSize) c = static_cast<char>('a' + (pos - s->head.size()) % 23);
            else c = s->tail[pos - s->head.size() - kSize];
            buf[out++] = c;
            ++s->pos;
        }
        // Returning 0 once the body is used up tells libcurl that there is no more.
        return out;
    };

    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
    // The server runs in this same process, so the figure covers both sides of the upload. It must
    // be read after the reset above.
    const long before = peakRSSKiB();
    CURL* c = curl_easy_init();
    std::string target = Url("/api/projects/film/upload?folder=plans"), reply;
    curl_slist* hs = nullptr;
    hs = curl_slist_append(hs, "X-Studio: 1");
    hs = curl_slist_append(hs, ("Content-Type: multipart/form-data; boundary=" + std::string(kBoundary)).c_str());
    curl_easy_setopt(c, CURLOPT_URL, target.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, hs);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readFn);
    curl_easy_setopt(c, CURLOPT_READDATA, &src);
    // With no body pointer set, libcurl fetches the data through the read callback, and this size
    // becomes the Content-Length. The cast is needed because a variable argument is not converted
    // to the type libcurl reads.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(src.total()));
    // Must return the number of bytes it took; any other number makes libcurl abort the transfer.
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
            static_cast<std::string*>(out)->append(p, s * n);
            return s * n;
        });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // libcurl does not copy the header list, so it is freed only after the transfer.
    curl_slist_free_all(hs);
    curl_easy_cleanup(c);
    const long after = peakRSSKiB();

    ASSERT_EQ(rc, CURLE_OK);
    ASSERT_EQ(status, 200) << reply;
    EXPECT_EQ(reply, "{\"saved\":[\"plans/grand-film.mp4\"]}\n");
    const fs::path saved = dir_ / "plans/grand-film.mp4";
    EXPECT_EQ(fs::file_size(saved), kSize);
    std::ifstream in(saved, std::ios::binary);
    // Samples the start, an early point, one just past the middle and the last byte. At 12345, for
    // example, the remainder is 17 and the letter must be r.
    for (uint64_t off : {uint64_t{0}, uint64_t{12345}, kSize / 2 + 7, kSize - 1}) {
        in.seekg(static_cast<std::streamoff>(off));
        EXPECT_EQ(in.get(), 'a' + static_cast<int>(off % 23)) << off;
    }
    // Rules out the -1 that peakRSSKiB returns on failure, which would make the difference
    // meaningless.
    ASSERT_GT(before, 0);
    // The allowance is 32 MiB; holding the file in memory would add about 1024 MiB.
    EXPECT_LT(after - before, 32 * 1024) << "peak grew by " << (after - before) << " KiB for a 1 GiB upload";
}

TEST_F(MediaRoutes, ImportMetadataAndArchive) {
    fs::path outside = home_.Path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "Clip Final.MOV") << "mov";
    // The second path does not exist. It is left out of the reply and does not fail the import of
    // the first.
    auto imp = Json("POST", "/api/projects/film/import",
                    R"({"paths":[")" + (outside / "Clip Final.MOV").string() +
                        R"(","/no/such.mp4"],)"
                        R"("folder":"plans","role":"inspiration"})");
    ASSERT_EQ(imp.status, 200) << imp.body;
    EXPECT_EQ(imp.body, "{\"imported\":[\"plans/clip-final.mov\"]}\n");
    // The folder is checked even when there is nothing to import.
    EXPECT_EQ(ErrorCode(Json("POST", "/api/projects/film/import", R"({"paths":[],"folder":"x"})")), "FOLDER_INVALID");
    EXPECT_EQ(ErrorCode(Json("POST", "/api/projects/film/import", R"({"paths":"a"})")), "BODY_INVALID");

    auto patch = Json("PATCH", "/api/projects/film/media",
                      R"({"path":"plans/clip-final.mov","role":"modele","note":"Très bien","tags":["a","b"]})");
    ASSERT_EQ(patch.status, 200) << patch.body;
    EXPECT_EQ(patch.body, "{\"ok\":true}\n");
    // The search word appears only in the note, in another case, so a query looks at notes as well
    // as paths.
    auto listed = *json::Parse(Get("/api/projects/film/media?q=tr%C3%A8s").body);
    ASSERT_EQ(listed["items"].Size(), 1u);
    EXPECT_EQ(listed["items"].Items()[0]["meta"]["tags"].Dump(), R"(["a","b"])");
    EXPECT_EQ(listed["items"].Items()[0]["meta"]["role"].Str(), "modele");
    struct Case {
        std::string body, code;
    };
    // The last row expects no error code: a path in the parent's shared space is accepted although
    // no such file was created here.
    for (auto& c : {Case{R"({"path":"plans/x.mp4","role":"chef"})", "ROLE_INVALID"},
                    Case{R"({"path":"","role":""})", "PATH_INVALID"}, Case{R"({"path":["x"]})", "BODY_INVALID"},
                    Case{R"({"path":"espace/x.png"})", ""}})
        EXPECT_EQ(ErrorCode(Json("PATCH", "/api/projects/film/media", c.body)), c.code) << c.body;

    auto arch = Json("POST", "/api/projects/film/media/archive", R"({"path":"plans/clip-final.mov"})");
    ASSERT_EQ(arch.status, 200) << arch.body;
    EXPECT_EQ(arch.body, "{\"path\":\"archives/clip-final.mov\"}\n");
    EXPECT_TRUE(fs::exists(dir_ / "archives/clip-final.mov"));
    auto missing = Json("POST", "/api/projects/film/media/archive", R"({"path":"plans/none.mp4"})");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(ErrorCode(missing), "FILE_NOT_FOUND");
    // The error must not reveal where the projects live on disk.
    EXPECT_EQ(missing.body.find(root().string()), std::string::npos) << missing.body;
    // The project folder itself and its own projet.json cannot be archived, and a truncated body
    // is refused as well.
    EXPECT_EQ(Json("POST", "/api/projects/film/media/archive", R"({"path":"/"})").status, 400);
    EXPECT_EQ(Json("POST", "/api/projects/film/media/archive", R"({"path":"projet.json"})").status, 400);
    EXPECT_EQ(Json("POST", "/api/projects/film/media/archive", "{").status, 400);
}

TEST_F(MediaRoutes, FileWithRangesAndDownload) {
    // Each character equals its own offset, so a range can be checked by eye.
    write("plans/clip.mp4", "0123456789");
    write("references/decors/Le \"loft\"\\.png", "png");
    write("notes", "plain text here");
    auto whole = Get("/api/projects/film/file?path=plans/clip.mp4");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "0123456789");
    EXPECT_EQ(whole.Header("Content-Type"), "video/mp4");
    EXPECT_EQ(whole.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(whole.Header("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.Header("Content-Disposition"), "");

    // Both ends of a range are included: 2-4 is three bytes.
    auto part = Send({.url = Url("/api/projects/film/file?path=plans/clip.mp4"), .headers = {"Range: bytes=2-4"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "234");
    EXPECT_EQ(part.Header("Content-Range"), "bytes 2-4/10");
    // Sending back the server's own Last-Modified means the file is unchanged, so no content is
    // sent.
    auto since = Send({.url = Url("/api/projects/film/file?path=plans/clip.mp4"),
                       .headers = {"If-Modified-Since: " + whole.Header("Last-Modified")}});
    EXPECT_EQ(since.status, 304);
    // The file ends at byte 9, so a range from 20 cannot be met.
    EXPECT_EQ(Send({.url = Url("/api/projects/film/file?path=plans/clip.mp4"), .headers = {"Range: bytes=20-"}}).status,
              416);

    auto dl = Get("/api/projects/film/file?download=1&path=" + QueryEscape("references/decors/Le \"loft\"\\.png"));
    EXPECT_EQ(dl.status, 200);
    // Quotes and backslashes in the name are escaped, or the quoted value would end too early.
    EXPECT_EQ(dl.Header("Content-Disposition"), R"(attachment; filename="Le \"loft\"\\.png")");
    EXPECT_EQ(Get("/api/projects/film/file?download=true&path=plans/clip.mp4").Header("Content-Disposition"), "");
    write("exports/Été\tfin.mp4", "v");
    auto accented = Get("/api/projects/film/file?download=1&path=exports/%C3%89t%C3%A9%09fin.mp4");
    EXPECT_EQ(accented.status, 200);
    // The accented letter passes as it is, while the tab is written as a backslash and a t,
    // keeping a raw control character out of the header.
    EXPECT_EQ(accented.Header("Content-Disposition"), "attachment; filename=\"Été\\tfin.mp4\"");
    auto head = Send({.method = "HEAD", .url = Url("/api/projects/film/file?path=plans/clip.mp4")});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Length"), "10");
    // The name has no extension, so this type can only come from the content.
    EXPECT_EQ(Get("/api/projects/film/file?path=notes").Header("Content-Type"), "text/plain; charset=utf-8");

    auto missing = Get("/api/projects/film/file?path=plans/none.mp4");
    EXPECT_EQ(missing.status, 404);
    // Plain text, unlike the coded JSON errors for refused paths and unknown projects below.
    EXPECT_EQ(missing.body, "404 page not found\n");
    EXPECT_EQ(Get("/api/projects/film/file?path=plans").status, 404);
    EXPECT_EQ(ErrorCode(Get("/api/projects/film/file")), "PATH_INVALID");
    // Climbing with no file name after it is refused, just like a missing path; compare the deeper
    // climb below, which does name a file.
    EXPECT_EQ(ErrorCode(Get("/api/projects/film/file?path=..%2F..%2F")), "PATH_INVALID");
    EXPECT_EQ(ErrorCode(Get("/api/projects/nope/file?path=a")), "PROJECT_NOT_FOUND");
    EXPECT_EQ(ErrorCode(Get("/api/projects/film/file?path=a%00b")), "PATH_INVALID");
    // Climbing out only ever lands inside the project.
    write("passwd", "inside");
    EXPECT_EQ(Get("/api/projects/film/file?path=..%2F..%2F..%2F..%2Fpasswd").body, "inside");
    // The file sits in the parent's folder and is reached from the child through the espace/
    // prefix.
    std::ofstream(root() / "marque/espace.png") << "shared";
    EXPECT_EQ(Get("/api/projects/film/file?path=espace/espace.png").body, "shared");
}

TEST_F(MediaRoutes, DownloadNameEscapesWhatIsNotPrintable) {
    struct Case {
        std::string name, want;
    };
    // Control characters with a short escape use it, others become a two-digit hex code, and
    // Unicode characters that are not printable get four digits. The literals are split after some
    // hex escapes because such an escape swallows every hex digit that follows, and b and f are
    // hex digits.
    const Case cases[] = {
        {"a\x07"
         "b.png",
         R"("a\ab.png")"},  // the short escapes
        {"v\x0b"
         "f\x0c.png",
         R"("v\vf\f.png")"},
        {"c\x01.png", R"("c\x01.png")"},
        {"raw\xff.png", R"("raw\xff.png")"},          // a byte that is not UTF-8
        {"nb\xc2\xa0sp.png", R"("nb\u00a0sp.png")"},  // Unicode space other than " "
        {"l\xe2\x80\xa8.png", R"("l\u2028.png")"},
        {"ok \xc3\xa9\xf0\x9f\x8e\xac.png", "\"ok \xc3\xa9\xf0\x9f\x8e\xac.png\""},  // printable passes
    };
    for (auto& c : cases) {
        // The file is created under the raw name, so these bytes also have to survive the query
        // decoding and the path checks before they reach the header.
        write("images-depart/" + c.name, "png");
        auto r = Get("/api/projects/film/file?download=1&path=" + QueryEscape("images-depart/" + c.name));
        EXPECT_EQ(r.status, 200) << c.want;
        EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=" + c.want);
    }
}

}  // namespace
}  // namespace studio::api
