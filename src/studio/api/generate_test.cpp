// The four generation endpoints over HTTP: every request error is answered at once with no job
// made and no file left, and an accepted request answers 202 with its queued job.
#include <gtest/gtest.h>

#include "studio/generate/generation_testing.h"
#include "studio/api/routes.h"
#include "studio/http/static_files.h"

namespace studio::api {
namespace {

using studio::testing::SendJSON;

class GenerateRoutes : public studio::testing::GenerationTest {
  protected:
    void SetUp() override {
        GenerationTest::SetUp();
        // Started after the base SetUp, because the handler is built on *s. The optional leaves
        // the server unmade until then.
        server_.emplace([this](int port) { return BuildHandler(*s, http::EmbeddedTree(), port); });
    }
    std::string Url(std::string_view path) const { return server_->Url(path); }
    std::optional<studio::testing::TestServer> server_;
};

// Every file under the project folder, hidden ones included, except the document and .studio.
std::vector<std::string> filesUnder(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        auto rel = e.path().lexically_relative(dir).string();
        // The path is relative to the project folder, so the prefix test drops whatever lies
        // inside .studio, such as .studio/x.
        if (e.is_regular_file() && rel != "projet.json" && !rel.starts_with(".studio")) out.push_back(rel);
    }
    // Directory iteration has no fixed order; once sorted, two listings can be compared with ==.
    std::sort(out.begin(), out.end());
    return out;
}

// A refusal must come from the check its case is about, so the setup supplies real media and shots
// that get past the earlier checks.
TEST_F(GenerateRoutes, RequestErrorsMakeNoJob) {
    Image("images-depart/a.png");
    Video("plans/v.mp4", 1);
    ASSERT_TRUE(s->projects->Update(project, [](Project& p) -> Result<> {
        // The shots fail at successive points: none has no start image, out has one at a refused
        // path, and mlx and a14 have a good image but engines whose components are not installed.
        p.shots = {{.id = "none", .name = "Sans image"},
                   {.id = "out", .startImage = "espace/a.png"},
                   {.id = "mlx", .startImage = "images-depart/a.png", .engine = "wan5b"},
                   {.id = "a14", .startImage = "images-depart/a.png", .engine = "wan-a14b"}};
        return {};
    }));
    std::string many = "[";
    // The <= gives 201 numbers, 0 to 200, one more than the 200 that the next test gets accepted.
    for (int i = 0; i <= 200; ++i) many += (i ? "," : "") + std::to_string(i);
    many += "]";
    const std::string p = "/api/projects/" + project;

    struct Case {
        std::string path, body;
        int status;
        std::string code;
    };
    const Case cases[] = {
        {p + "/images", "{", 400, "BODY_INVALID"},
        {p + "/images", R"({"prompt": 5})", 400, "BODY_INVALID"},
        {p + "/images", R"({"prompt": " \n "})", 400, "PROMPT_REQUIRED"},
        {p + "/images", R"({"prompt": "\u00a0\u2003\u3000"})", 400, "PROMPT_REQUIRED"},
        {p + "/images", R"({"prompt": ")" + std::string(32769, 'x') + R"("})", 400, "LIMIT_EXCEEDED"},
        {"/api/projects/absent/images", R"({"prompt": "x"})", 404, "PROJECT_NOT_FOUND"},
        {p + "/images", R"({"prompt": "x", "refs": ["images-depart/a.png", "/"]})", 400, "PATH_INVALID"},
        {p + "/images", R"({"prompt": "x", "folder": "espace/images"})", 400, "PATH_INVALID"},
        {p + "/images", R"({"prompt": "x", "engine": "qwen-edit"})", 400, "COMPONENT_MISSING"},

        {p + "/shots/nope/generate", "", 404, "SHOT_NOT_FOUND"},
        {"/api/projects/absent/shots/mlx/generate", "", 404, "PROJECT_NOT_FOUND"},
        {p + "/shots/none/generate", "", 400, "START_IMAGE_REQUIRED"},
        {p + "/shots/out/generate", "", 400, "PATH_INVALID"},
        {p + "/shots/mlx/generate", "", 400, "COMPONENT_MISSING"},
        {p + "/shots/a14/generate", "", 400, "COMPONENT_MISSING"},

        {p + "/audio", "[1]", 400, "BODY_INVALID"},
        {p + "/audio", R"({"kind": "song", "prompt": ""})", 400, "PROMPT_REQUIRED"},
        {p + "/audio", R"({"kind": "sfx", "prompt": "\u00a0\u2028"})", 400, "PROMPT_REQUIRED"},
        {p + "/audio", R"({"kind": "sfx", "prompt": ")" + std::string(1 << 20, 'x') + R"("})", 400, "LIMIT_EXCEEDED"},
        {p + "/audio", R"({"kind": "music", "prompt": "x", "lyrics": ")" + std::string(32769, 'l') + R"("})", 400,
         "LIMIT_EXCEEDED"},
        // At the bound the prompt passes, and the request fails later for its own reason.
        {p + "/audio", R"({"kind": "music", "prompt": ")" + std::string(32768, 'x') + R"("})", 400,
         "COMPONENT_MISSING"},
        {p + "/audio", R"({"kind": "song", "prompt": "x"})", 400, "KIND_INVALID"},
        {p + "/audio", R"({"kind": "voice", "engine": "ace-step", "prompt": "x"})", 400, "ENGINE_KIND_MISMATCH"},
        {p + "/audio", R"({"kind": "sfx", "engine": "voice-local", "prompt": "x"})", 400, "ENGINE_KIND_MISMATCH"},
        {p + "/audio", R"({"kind": "music", "prompt": "x"})", 400, "COMPONENT_MISSING"},
        {p + "/audio", R"({"kind": "voice", "engine": "voice-local", "prompt": "x"})", 400, "COMPONENT_MISSING"},
        {p + "/audio", R"({"kind": "music", "prompt": "x", "bpm": 5})", 400, "BPM_INVALID"},
        {p + "/audio", R"({"kind": "music", "prompt": "x", "bpm": 301})", 400, "BPM_INVALID"},
        {p + "/audio", R"({"kind": "music", "prompt": "x", "seconds": 0.5})", 400, "SECONDS_INVALID"},
        {p + "/audio", R"({"kind": "music", "prompt": "x", "seconds": 1000.5})", 400, "SECONDS_INVALID"},
        {"/api/projects/absent/audio", R"({"kind": "music", "prompt": "x"})", 404, "PROJECT_NOT_FOUND"},

        {p + "/frames", "{", 400, "BODY_INVALID"},
        {p + "/frames", R"({"path": "images-depart/a.png", "times": [1]})", 400, "NOT_A_VIDEO"},
        {p + "/frames", R"({"path": "plans/v.mp4", "times": []})", 400, "TIMES_INVALID"},
        {p + "/frames", R"({"path": "plans/v.mp4"})", 400, "TIMES_INVALID"},
        {p + "/frames", R"({"path": "plans/v.mp4", "times": )" + many + "}", 400, "TIMES_INVALID"},
        {p + "/frames", R"({"path": "", "times": [1]})", 400, "PATH_INVALID"},
        {p + "/frames", R"({"path": "plans/v.mp4", "times": [1], "folder": "/"})", 400, "PATH_INVALID"},
        {"/api/projects/absent/frames", R"({"path": "plans/v.mp4", "times": [1]})", 404, "PROJECT_NOT_FOUND"},
    };
    // Taken after the setup and before the first request, so the fixture's own files are in both
    // listings.
    auto before = filesUnder(dir);
    for (const auto& c : cases) {
        auto r = SendJSON("POST", Url(c.path), c.body);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.body << " → " << r.body;
        auto v = json::Parse(r.body);
        // Stops here on an answer that is not JSON, since the next line dereferences v.
        ASSERT_TRUE(v) << r.body;
        EXPECT_EQ((*v)["error"]["code"].Str(), c.code) << c.path << " " << c.body << " → " << r.body;
    }
    // Checked once after the loop: a job left by any of the cases would show here.
    EXPECT_TRUE(s->jobs->List("", 100).empty());
    EXPECT_EQ(filesUnder(dir), before);
}

TEST_F(GenerateRoutes, AcceptedRequestsAnswerTheirQueuedJob) {
    UseCloud();
    Video("plans/v.mp4", 1);
    const std::string p = "/api/projects/" + project;

    auto img = SendJSON("POST", Url(p + "/images"), R"({"prompt": "un phare", "engine": "openai", "name": "phare"})");
    ASSERT_EQ(img.status, 202) << img.body;
    auto job = json::Parse(img.body);
    ASSERT_TRUE(job);
    EXPECT_EQ((*job)["type"].Str(), "image");
    EXPECT_EQ((*job)["title"].Str(), "Image · phare.png");
    EXPECT_EQ((*job)["project"].Str(), project);
    EXPECT_EQ((*job)["status"].Str(), "queued");

    // Keys without regard to case; 200 times is the most a request may ask.
    std::string times = "[";
    // Alternates 0.0 and -0.5, written as 0.000000 and -0.500000, so repeated and negative times
    // are accepted as well as the full count of 200.
    for (int i = 0; i < 200; ++i) times += (i ? "," : "") + std::to_string(i % 2 ? -0.5 : 0.0);
    times += "]";
    auto frames = SendJSON("POST", Url(p + "/frames"), R"({"PATH": "plans/v.mp4", "Times": )" + times + "}");
    ASSERT_EQ(frames.status, 202) << frames.body;
    auto fj = json::Parse(frames.body);
    ASSERT_TRUE(fj);
    EXPECT_EQ((*fj)["type"].Str(), "frames");
    EXPECT_EQ((*fj)["lane"].Str(), "cpu");
    // Acceptance is all that is checked for this job, so it is not left to run for 200 stills.
    s->jobs->Cancel((*fj)["id"].Str());

    auto audio = SendJSON("POST", Url(p + "/audio"), R"({"kind": "sfx", "prompt": "vent", "name": "vent"})");
    ASSERT_EQ(audio.status, 202) << audio.body;
    // The title carries the file name with the extension added: vent becomes vent.mp3, as phare
    // became phare.png above.
    EXPECT_EQ((*json::Parse(audio.body))["title"].Str(), "Bruitage · vent.mp3");

    // Read again from the job list by id, because the parsed answer is a snapshot that stays
    // queued. Finished then gives the job at its end.
    auto done = Finished(*s->jobs->Get((*job)["id"].Str()));
    EXPECT_EQ(done.status, kJobDone) << done.error;
}

}  // namespace
}  // namespace studio::api
