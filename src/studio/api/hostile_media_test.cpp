// Files under media names that would make ffmpeg read something else: an HLS playlist and a
// concat script pointing outside the project, and an image named like a numbered sequence. Through
// every endpoint that hands a project file to ffmpeg or ffprobe, with the real tools.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "studio/api/routes.h"
#include "studio/app/studio.h"
#include "studio/core/json.h"
#include "studio/http/static_files.h"
#include "studio/jobs/jobs.h"
#include "studio/media/media_fixtures.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace studio::api {
namespace {

namespace fs = std::filesystem;
namespace mt = mediatest;
using studio::testing::Get;
using studio::testing::Reply;
using studio::testing::SendJSON;
using namespace std::chrono_literals;

class HostileMedia : public ::testing::Test {
  protected:
    HostileMedia() {
        studio_ = New();
        auto created = studio_->projects->Create({.name = "Film"});
        if (!created) throw std::runtime_error(created.error().text);
        id_ = created->id;
        dir_ = *studio_->projects->Dir(id_);
        // The private file: 3 s of video beside the projects, never to be read through them.
        outside_ = dir_.parent_path().parent_path() / "ailleurs";
        fs::create_directories(outside_);
        mt::MakeVideo(outside_ / "private.ts", "testsrc2=s=160x90", 3);
        fs::create_directories(dir_ / "plans");
        std::ofstream(dir_ / "plans/take2.mp4") << "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3.0,\nfile://"
                                                << (outside_ / "private.ts").string() << "\n#EXT-X-ENDLIST\n";
        std::ofstream(dir_ / "plans/joined.mp4")
            << "ffconcat version 1.0\nfile '" << (outside_ / "private.ts").string() << "'\n";
        mt::MakeVideo(dir_ / "plans/good.mp4", "testsrc2=s=160x90", 1);
        // A still whose name reads as a sequence, beside the frames such a sequence would take.
        fs::create_directories(dir_ / "images-depart");
        mt::FFmpeg({"-f", "lavfi", "-i", "color=c=blue:s=64x64", "-frames:v", "1",
                    (dir_ / "images-depart/blue.png").string()});
        fs::rename(dir_ / "images-depart/blue.png", dir_ / "images-depart/still%d.png");  // ffmpeg would expand it
        mt::FFmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1",
                    (dir_ / "images-depart/still1.png").string()});
        server_ = std::make_unique<studio::testing::TestServer>(
            [this](int port) { return BuildHandler(*studio_, http::EmbeddedTree(), port); });
    }
    std::string url(const std::string& what) const { return server_->Url("/api/projects/" + id_ + what); }
    static json::Value parse(const Reply& r) { return json::Parse(r.body).value_or(json::Value()); }
    static std::string code(const Reply& r) { return parse(r)["error"]["code"].Str(); }
    // A final render of the saved montage starts, then fails on the file at `path` before any
    // export exists.
    void expectRenderFailsOn(std::string_view path) {
        auto started = SendJSON("POST", url("/render"), "{}");
        ASSERT_EQ(started.status, 202) << started.body;
        auto done = studio_->jobs->Wait(parse(started)["id"].Str(), 120s);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, "failed");
        EXPECT_TRUE(done->error.starts_with("MEDIA_UNREADABLE: ")) << done->error;
        EXPECT_NE(done->error.find(path), std::string::npos) << done->error;
        EXPECT_TRUE(fs::is_empty(dir_ / "exports"));
    }

    studio::testing::TempHome home_;
    std::unique_ptr<Studio> studio_;
    std::string id_;
    fs::path dir_, outside_;
    std::unique_ptr<studio::testing::TestServer> server_;
};

TEST_F(HostileMedia, NoEndpointReadsThroughThem) {
    for (const char* path : {"plans/take2.mp4", "plans/joined.mp4"}) {
        SCOPED_TRACE(path);
        // The probe measures nothing (the outside file lasts 3 s).
        auto probe = Get(url("/probe?path=") + path);
        ASSERT_EQ(probe.status, 200) << probe.body;
        EXPECT_EQ(parse(probe)["duration"].Number(), 0) << probe.body;

        auto thumb = Get(url("/thumb?path=") + path);
        EXPECT_EQ(thumb.status, 400) << thumb.body;
        EXPECT_EQ(code(thumb), "MEDIA_UNREADABLE") << thumb.body;

        auto frames = SendJSON("POST", url("/frames"), std::string(R"({"path": ")") + path + R"(", "times": [1]})");
        EXPECT_EQ(frames.status, 400) << frames.body;
        EXPECT_EQ(parse(frames)["error"]["message"].Str(), std::string("MEDIA_UNREADABLE:") + path) << frames.body;

        // A clip left to its source's length is refused at the request; one with its own duration
        // fails in the job, before any export exists.
        auto put =
            SendJSON("PUT", url("/montage"),
                     std::string(R"({"clips": [{"path": ")") + path + R"("}], "width": 160, "height": 90, "fps": 25})");
        ASSERT_EQ(put.status, 200) << put.body;
        auto refused = SendJSON("POST", url("/render"), "{}");
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(parse(refused)["error"]["message"].Str(), std::string("MEDIA_UNREADABLE:") + path);

        put = SendJSON("PUT", url("/montage"),
                       std::string(R"({"clips": [{"path": ")") + path +
                           R"(", "duration": 2}], "width": 160, "height": 90, "fps": 25})");
        ASSERT_EQ(put.status, 200) << put.body;
        ASSERT_NO_FATAL_FAILURE(expectRenderFailsOn(path));
    }

    // The same file as the sound of a film with a good picture: the mix refuses it.
    fs::create_directories(dir_ / "audio/voix");
    fs::copy_file(dir_ / "plans/take2.mp4", dir_ / "audio/voix/v.m4a");
    auto put = SendJSON("PUT", url("/montage"),
                        R"({"clips": [{"path": "plans/good.mp4", "duration": 1}], "audio": [{"kind": "voice",
                            "path": "audio/voix/v.m4a", "volume": 1}], "width": 160, "height": 90, "fps": 25})");
    ASSERT_EQ(put.status, 200) << put.body;
    expectRenderFailsOn("audio/voix/v.m4a");
}

TEST_F(HostileMedia, AStillNamedLikeASequenceIsReadAsItsOwnName) {
    auto thumb = Get(url("/thumb?path=images-depart/still%25d.png"));
    ASSERT_EQ(thumb.status, 200) << thumb.body;
    const fs::path got = dir_ / "thumb.jpg";
    std::ofstream(got, std::ios::binary) << thumb.body;
    EXPECT_EQ(mt::ColourOf(got), "0,0,255");  // the file itself, not still1.png (red)

    auto put = SendJSON("PUT", url("/montage"), R"({"clips": [{"path": "images-depart/still%d.png", "duration": 1}],
                                                     "width": 64, "height": 64, "fps": 25})");
    ASSERT_EQ(put.status, 200) << put.body;
    auto started = SendJSON("POST", url("/render"), R"({"preview": true})");
    ASSERT_EQ(started.status, 202) << started.body;
    auto done = studio_->jobs->Wait(parse(started)["id"].Str(), 120s);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->status, "done") << done->error;
    mt::FFmpeg({"-i", (dir_ / "montage/apercu.mp4").string(), "-frames:v", "1", (dir_ / "first.png").string()});
    EXPECT_EQ(mt::ColourOf(dir_ / "first.png"), "0,0,255");
}

}  // namespace
}  // namespace studio::api
