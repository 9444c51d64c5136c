// GET /api/projects/{id}/thumb, /wave and /probe through the whole handler, with the real ffmpeg
// behind a recording wrapper in ~/.local/bin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "studio/core/strings.h"
#include "studio/app/studio.h"
#include "studio/core/json.h"
#include "studio/http/request.h"
#include "studio/api/routes_testing.h"
#include "studio/media/media_fixtures.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

namespace fs = std::filesystem;
namespace mt = mediatest;
using studio::testing::Reply;
using studio::testing::Send;

// Drives the preview handlers over HTTP against a fresh project whose folder the tests fill with
// generated media. Each request goes through get() or Send, and ffmpegRuns() reads the wrapper's
// log, so a test can tell a cached answer from a new ffmpeg run. PATH is process-wide state: SetUp
// saves it first and the destructor puts it back, because one test changes it.
class PreviewRoutes : public studio::testing::RoutesTest {
  protected:
    void SetUp() override {
        const char* p = std::getenv("PATH");
        oldPath_ = p ? p : "";
        RoutesTest::SetUp();
        auto created = studio_->projects->Create({.name = "Film"});
        if (!created) throw std::runtime_error(created.error().text);
        id_ = created->id;
        dir_ = *studio_->projects->Dir(id_);
        mt::InstallSpy(home_.Path(), "ffmpeg");
    }
    // Runs after a failed assertion too, so a test that changed PATH cannot pass it on to the next
    // one.
    ~PreviewRoutes() override { setenv("PATH", oldPath_.c_str(), 1); }
    // Only the path is escaped; what goes into the route as it is.
    Reply get(std::string_view what, std::string_view path, std::vector<std::string> headers = {}) {
        return Send({.url = Url("/api/projects/" + id_ + "/" + std::string(what) + "?path=" + QueryEscape(path)),
                     .headers = std::move(headers)});
    }
    size_t ffmpegRuns() const { return mt::SpyCalls(home_.Path(), "ffmpeg").size(); }

    std::string oldPath_;
    std::string id_;
    fs::path dir_;
};

TEST_F(PreviewRoutes, ThumbnailIsServedAsACachedFile) {
    mt::MakeVideo(dir_ / "plans" / "take.mp4", "testsrc2=s=320x240", 2);
    auto r = get("thumb", "plans/take.mp4");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "image/jpeg");
    EXPECT_EQ(r.Header("Cache-Control"), "private, max-age=86400");
    // A JPEG begins with the bytes FF D8 FF.
    EXPECT_EQ(r.body.substr(0, 3), "\xff\xd8\xff");
    ASSERT_FALSE(r.Header("Last-Modified").empty());
    EXPECT_EQ(ffmpegRuns(), 1u);

    // Revalidation and ranges, all from the cached file.
    auto cond = get("thumb", "plans/take.mp4", {"If-Modified-Since: " + r.Header("Last-Modified")});
    // The validator is the modification time of the preview file. Cache-Control is set before
    // ServeContent, so the 304 carries it as well.
    EXPECT_EQ(cond.status, 304);
    EXPECT_EQ(cond.Header("Cache-Control"), "private, max-age=86400");
    // Both ends of a byte range are inclusive: 0-9 is ten bytes, hence substr(0, 10).
    auto part = get("thumb", "plans/take.mp4", {"Range: bytes=0-9"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, r.body.substr(0, 10));
    EXPECT_EQ(get("thumb", "plans/take.mp4").body, r.body);
    EXPECT_EQ(ffmpegRuns(), 1u);
}

TEST_F(PreviewRoutes, WaveformAndProbe) {
    mt::MakeTone(dir_ / "audio" / "voix" / "fr.mp3", 1.5);
    mt::MakeImage(dir_ / "images-depart" / "a.png", 64, 48);
    auto w = get("wave", "audio/voix/fr.mp3");
    ASSERT_EQ(w.status, 200) << w.body;
    EXPECT_EQ(w.Header("Content-Type"), "image/png");
    EXPECT_EQ(w.Header("Cache-Control"), "private, max-age=86400");

    struct Case {
        const char* path;
        double want;
    };
    // The probe handler does not check that the file exists, so an image and a missing path both
    // answer 200 with a duration of 0. The tolerance accepts 1.44 to 1.56 for the tone, as MP3
    // stores whole frames.
    for (auto c : {Case{"audio/voix/fr.mp3", 1.5}, Case{"images-depart/a.png", 0}, Case{"nowhere.mp4", 0}}) {
        auto p = get("probe", c.path);
        ASSERT_EQ(p.status, 200) << c.path << ": " << p.body;
        auto v = json::Parse(p.body);
        ASSERT_TRUE(v) << p.body;
        EXPECT_NEAR((*v)["duration"].Number(), c.want, 0.06) << c.path;
    }
}

TEST_F(PreviewRoutes, ErrorsAndTheirStatus) {
    mt::WriteText(dir_ / "plans" / "text.mp4", "not a video\n");
    struct Case {
        std::string what, project, path;
        long status;
        std::string code;
    };
    // The rows fail at different stages: an unknown project or invalid path before any file is
    // looked at, a missing file or a folder at the regular-file check, and the text file only once
    // ffmpeg has run on it.
    const Case cases[] = {
        {"thumb", "nope", "a.png", 404, "PROJECT_NOT_FOUND"},
        {"wave", id_, "", 400, "PATH_INVALID"},
        {"probe", id_, "/", 400, "PATH_INVALID"},
        {"probe", "Bad!", "a.mp3", 404, "PROJECT_NOT_FOUND"},
        {"thumb", id_, "plans/missing.mp4", 404, "FILE_NOT_FOUND"},
        {"wave", id_, "audio/none.mp3", 404, "FILE_NOT_FOUND"},
        {"thumb", id_, "plans/text.mp4", 400, "MEDIA_UNREADABLE"},  // ffmpeg cannot read it
        {"wave", id_, "plans/text.mp4", 400, "MEDIA_UNREADABLE"},
        {"wave", id_, "plans", 404, "FILE_NOT_FOUND"},  // a folder
    };
    for (const auto& c : cases) {
        auto r =
            Send({.url = server_->Url("/api/projects/" + c.project + "/" + c.what + "?path=" + QueryEscape(c.path))});
        EXPECT_EQ(r.status, c.status) << c.what << " " << c.path << ": " << r.body;
        EXPECT_EQ(ErrorCode(r), c.code) << c.what << " " << c.path;
        EXPECT_NE(r.Header("Cache-Control"), "private, max-age=86400") << "an error must not be kept a day";
        // The error message can include ffmpeg's own text, which must not show where the home
        // folder lies.
        EXPECT_EQ(r.body.find(home_.Path().string()), std::string::npos) << r.body;
    }
    // Nothing was kept from the failed preview: asking again runs ffmpeg again.
    size_t before = ffmpegRuns();
    EXPECT_EQ(get("thumb", "plans/text.mp4").status, 400);
    EXPECT_EQ(ffmpegRuns(), before + 1);
}

TEST_F(PreviewRoutes, MissingFFmpegIsA500) {
    mt::MakeImage(dir_ / "a.png", 64, 48);
    // Removing the wrapper is not enough, since a system ffmpeg could still be found through PATH;
    // pointing PATH at an empty folder hides that one too.
    fs::remove(home_.Path() / ".local" / "bin" / "ffmpeg");
    fs::create_directories(home_.Path() / "empty");
    setenv("PATH", (home_.Path() / "empty").c_str(), 1);
    auto r = get("thumb", "a.png");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(ErrorCode(r), "FFMPEG_MISSING");
    auto p = get("probe", "a.png");
    // The duration comes back as a plain number with no error beside it, so here the probe answers
    // 0 where the thumbnail answers 500.
    EXPECT_EQ(p.status, 200);
    EXPECT_EQ(p.body, "{\"duration\":0}\n");
}

TEST_F(PreviewRoutes, OnlyTheFirstPathCounts) {
    mt::MakeImage(dir_ / "a.png", 640, 480);
    // If the second value were used, missing.png would give a 404.
    auto r = Send({.url = server_->Url("/api/projects/" + id_ + "/thumb?path=a.png&path=missing.png")});
    EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(PreviewRoutes, SixteenRequestsAtOnceMakeOneThumbnail) {
    mt::MakeVideo(dir_ / "plans" / "take.mp4", "testsrc2=s=320x240", 1);
    // Sized before the threads start and never resized, so each thread writes to its own element
    // through a reference that stays valid.
    std::vector<Reply> replies(16);
    {
        // The inner scope joins the threads: each jthread joins when the vector is destroyed, so
        // the replies are complete before they are read.
        std::vector<std::jthread> ts;
        for (auto& r : replies) ts.emplace_back([&] { r = get("thumb", "plans/take.mp4"); });
    }
    for (const auto& r : replies) {
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, replies[0].body);
    }
    // Requests that arrive while the thumbnail is being made must share that run, not start their
    // own.
    EXPECT_EQ(ffmpegRuns(), 1u);
}

}  // namespace
}  // namespace studio::api
