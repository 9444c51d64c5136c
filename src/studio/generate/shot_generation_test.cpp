// Shot generation end to end: the fake MLX video tool at the real interpreter's place, the
// image-to-video graph on the fake ComfyUI, the fake Replicate.
#include "studio/generate/shot_generation.h"

#include "studio/projects/incoming.h"

#include <gmock/gmock.h>

#include "studio/core/cancel.h"
#include "studio/generate/generation.h"
#include "studio/generate/generation_testing.h"

namespace studio {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ProbeFile;
namespace fs = std::filesystem;

// Adds to the base fixture a way to write shots straight into a project and a way to stall the gpu
// lane. GenerateShot returns a submitted job, not a finished take, so the tests wait with Finished
// before they read the project or the disk.
class ShotGeneration : public testing::GenerationTest {
  protected:
    // Replaces the project's whole list of shots. A failed assertion here leaves this helper but
    // not the test that called it, as googletest's fatal checks return from the current function.
    void SetShots(std::string_view id, std::vector<Shot> shots) {
        ASSERT_TRUE(s->projects->Update(id, [&](Project& p) -> Result<> {
            p.shots = shots;
            return {};
        }));
    }
    // Holds the gpu lane's one worker until released, so that jobs behind it stay queued.
    CancelSignal HoldGPU() {
        // The job keeps one copy of the signal and the test gets another: firing the test's copy
        // has to wake the wait in the job, so the copies must share one state.
        CancelSignal release;
        // Occupies the worker until the signal fires. A test that takes this hold has to fire it,
        // or the jobs queued behind it do not start.
        s->jobs->Submit({.lane = "gpu", .type = "hold", .title = "hold", .run = [release](JobCtx&) -> Result<> {
                             release.Wait();
                             return {};
                         }});
        return release;
    }
};

// Turns a recorded run's "args" array into plain strings, in order, so that a test can compare the
// whole command line at once and see a missing, extra or moved argument.
std::vector<std::string> argsOf(const json::Value& run) {
    std::vector<std::string> out;
    for (auto& a : run["args"].Items()) out.push_back(a.Str());
    return out;
}

// Follows one take from submission to project record: job fields, command line, video file,
// contact sheet and the changes to the shot.
TEST_F(ShotGeneration, LocalVideoToolMakesATakeAndItsContactSheet) {
    InstallMLX();
    Image("images-depart/start.png");
    Video("plans/plan-d-ouverture.mp4", 1);  // the name is taken: the take gets "-2"
    // The blanks around the style are deliberate: the prompt expected below holds "Style: doux",
    // so the text must be trimmed before it is joined.
    ASSERT_TRUE(s->projects->Update(project, [](Project& p) -> Result<> {
        p.style = "  doux ";
        return {};
    }));
    // Neither duration nor seed is set, so this shot also covers their fallbacks: 3 × 24 + 1 = 73
    // frames, and a seed of at least 1 chosen for the take.
    SetShots(project, {{.id = "s1",
                        .name = "Plan d'ouverture",
                        .prompt = "Elle marche",
                        .startImage = "images-depart/start.png",
                        .engine = "wan5b",
                        .steps = 6,
                        .approved = true}});

    // The job's lane, title and engine are known as soon as it is submitted; its outputs and
    // detail are read from the finished job.
    auto job = GenerateShot(s->Generation(), project, "s1");
    ASSERT_TRUE(job) << job.error().text;
    EXPECT_EQ(job->lane, "gpu");
    EXPECT_FALSE(job->cloud);
    EXPECT_EQ(job->type, "video");
    EXPECT_EQ(job->engine, "wan5b");
    EXPECT_EQ(job->title, "Plan · Plan d'ouverture");
    Job done = Finished(*job);
    ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
    EXPECT_THAT(done.outputs, ElementsAre("plans/plan-d-ouverture-2.mp4"));
    EXPECT_EQ(done.detail, "Étape 6/6");  // from the tool's progress bar

    auto runs = MlxRecords("run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["module"].Str(), "mlx_video.models.wan_2.generate");
    EXPECT_EQ(runs[0]["pgid"].Integer(), runs[0]["pid"].Integer());  // a process group of its own
    Project p = LoadProject();
    ASSERT_EQ(p.shots.size(), 1u);
    ASSERT_EQ(p.shots[0].takes.size(), 1u);
    const Take& take = p.shots[0].takes[0];
    std::string out = (dir / "plans/plan-d-ouverture-2.mp4").string();
    auto args = argsOf(runs[0]);
    // Guards the call to back() below, which is undefined on an empty vector.
    ASSERT_FALSE(args.empty());
    // The partial video: a hidden scratch name beside the take, which the next start removes.
    const fs::path partial = args.back();
    EXPECT_EQ(partial.parent_path(), fs::path(out).parent_path());
    EXPECT_TRUE(IsScratchName(partial.filename().string())) << partial;
    EXPECT_TRUE(partial.filename().string().starts_with("." + fs::path(out).filename().string())) << partial;
    // The order counts as well as the values. The seed is read from the saved take, so this proves
    // that the take records the seed the tool was given. The output path is compared with itself
    // here; its form is what the three checks above establish.
    EXPECT_EQ(args, (std::vector<std::string>{"--model-dir",
                                              (models / "Wan2.2-TI2V-5B-MLX").string(),
                                              "--image",
                                              (dir / "images-depart/start.png").string(),
                                              "--prompt",
                                              "Elle marche Style: doux" + std::string(kPhysicsSentence),
                                              "--negative-prompt",
                                              std::string(kDefaultNegative),
                                              "--width",
                                              "704",
                                              "--height",
                                              "1280",
                                              "--num-frames",
                                              "73",  // a shot of 0 s is made as 3 s
                                              "--steps",
                                              "6",
                                              "--seed",
                                              std::to_string(take.seed),
                                              "--output-path",
                                              partial.string()}));

    // Probing the final name shows that the finished video was moved there from the scratch name,
    // with the size and frame count asked for.
    auto probe = ProbeFile(out);
    EXPECT_EQ(probe.width, 704);
    EXPECT_EQ(probe.height, 1280);
    EXPECT_EQ(probe.frames, 73);
    // Neither the scratch file nor the name's reservation marker is left. "-2" comes first because
    // '-' sorts before '.'.
    EXPECT_THAT(Entries("plans"), ElementsAre("plan-d-ouverture-2.mp4", "plan-d-ouverture.mp4"));

    EXPECT_EQ(take.path, "plans/plan-d-ouverture-2.mp4");
    EXPECT_EQ(take.engine, "wan5b");
    EXPECT_EQ(take.prompt, "Elle marche");  // as stored, without style or physics
    EXPECT_GE(take.seed, 1);
    EXPECT_FALSE(take.created.IsZero());
    EXPECT_EQ(take.contact, "controle/plan-d-ouverture-2-planche.jpg");
    auto sheet = ProbeFile(dir / take.contact);
    EXPECT_EQ(sheet.codec, "mjpeg");
    EXPECT_GT(sheet.width, 6 * 240);  // six columns of 240 pixels
    EXPECT_EQ(p.shots[0].selected, take.path);
    EXPECT_FALSE(p.shots[0].approved);          // a new take needs a new approval
    EXPECT_FALSE(p.media.contains(take.path));  // the take is the video's record
}

// Two submissions of one shot must not share a file name, even though neither has written a video
// when the second is made. The name is therefore claimed on submission, not when the job runs.
TEST_F(ShotGeneration, TwiceBeforeEitherRunsGivesTwoTakesAndTwoFiles) {
    InstallMLX();
    Image("images-depart/start.png");
    SetShots(project, {{.id = "s1",
                        .name = "Plan",
                        .duration = 1,
                        .prompt = "p",
                        .startImage = "images-depart/start.png",
                        .engine = "wan5b",
                        .steps = 2}});
    // Without this hold the first job could finish before the second call, and the test would no
    // longer cover two pending claims.
    CancelSignal release = HoldGPU();
    auto first = GenerateShot(s->Generation(), project, "s1");
    auto second = GenerateShot(s->Generation(), project, "s1");
    ASSERT_TRUE(first && second);
    // Confirms that both names were claimed while both jobs were still waiting.
    EXPECT_EQ(s->jobs->Get(first->id)->status, kJobQueued);
    EXPECT_EQ(s->jobs->Get(second->id)->status, kJobQueued);
    release.Fire();
    // The lane has one worker, so the jobs run one after the other and the takes are appended in
    // the order of submission.
    Job a = Finished(*first), b = Finished(*second);
    ASSERT_EQ(a.status, kJobDone) << a.error;
    ASSERT_EQ(b.status, kJobDone) << b.error;
    EXPECT_THAT(a.outputs, ElementsAre("plans/plan.mp4"));
    EXPECT_THAT(b.outputs, ElementsAre("plans/plan-2.mp4"));
    // One second at 24 frames per second, plus one: 25 frames.
    EXPECT_EQ(ProbeFile(dir / "plans/plan.mp4").frames, 25);
    EXPECT_EQ(ProbeFile(dir / "plans/plan-2.mp4").frames, 25);
    Project p = LoadProject();
    ASSERT_EQ(p.shots[0].takes.size(), 2u);
    EXPECT_EQ(p.shots[0].takes[0].path, "plans/plan.mp4");
    EXPECT_EQ(p.shots[0].takes[1].path, "plans/plan-2.mp4");
    // The take that finishes last becomes the selected one.
    EXPECT_EQ(p.shots[0].selected, "plans/plan-2.mp4");
    EXPECT_THAT(Entries("controle"), ElementsAre("plan-2-planche.jpg", "plan-planche.jpg"));
}

// Takes one shot through three unhappy endings in turn. The shot and its folder must come out as
// they went in, so each step also starts from the clean state the one before it left.
TEST_F(ShotGeneration, FailedCancelledAndQueuedCancelledRunsLeaveNothing) {
    InstallMLX();
    Image("images-depart/start.png");
    SetShots(project, {{.id = "s1",
                        .name = "Plan",
                        .duration = 2,
                        .prompt = "p",
                        .startImage = "images-depart/start.png",
                        .engine = "wan5b",
                        .steps = 4,
                        .approved = true}});

    // The fake tool's outcome has to be set before the job is submitted, because the job may start
    // at once.
    MlxControl(json::Value::MakeObject({{"outcome", "fail"}}));
    Job failed = Finished(*GenerateShot(s->Generation(), project, "s1"));
    EXPECT_EQ(failed.status, kJobFailed);
    EXPECT_EQ(failed.error, "python: exit status 1");
    // The claimed name is released as well as the partial video, which is why a later attempt in
    // this test gets "plan.mp4" again and not "plan-2.mp4".
    EXPECT_THAT(Entries("plans"), IsEmpty());

    // Cancelled while the tool runs: the tool is stopped and its partial video removed.
    MlxControl(json::Value::MakeObject({{"outcome", "hang"}, {"step_seconds", 0.05}}));
    auto running = GenerateShot(s->Generation(), project, "s1");
    ASSERT_TRUE(running);
    // True once a scratch video exists, the sign that the tool is really running. The error code
    // keeps a folder that cannot be opened from throwing: the loop then has nothing to visit and
    // the wait goes on.
    auto partial = [&] {
        std::error_code ec;
        for (auto& e : fs::directory_iterator(dir / "plans", ec))
            if (IsScratchName(e.path().filename().string())) return true;
        return false;
    };
    // Cancelling before this point could hit a job that is still queued, which is the third case
    // below and not this one.
    ASSERT_TRUE(testing::WaitFor(partial, std::chrono::seconds(20)));
    ASSERT_TRUE(s->jobs->Cancel(running->id));
    Job cancelled = Finished(*running);
    EXPECT_EQ(cancelled.status, kJobCancelled);
    EXPECT_THAT(Entries("plans"), IsEmpty());  // no partial video, no claimed name
    auto signals = MlxRecords("signal");
    // The run that failed by itself received no signal, so the one record belongs to the cancelled
    // run.
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0]["signal"].Str(), "SIGTERM");

    // Cancelled before it ever ran: the claimed name goes at once.
    CancelSignal release = HoldGPU();
    auto queued = GenerateShot(s->Generation(), project, "s1");
    ASSERT_TRUE(queued);
    // A claim consists of two files: the final name, held so that others avoid it, and a hidden
    // ".reserved" marker beside it.
    EXPECT_THAT(Entries("plans"), ElementsAre(".plan.mp4.reserved", "plan.mp4"));
    ASSERT_TRUE(s->jobs->Cancel(queued->id));
    // Checked while the gpu lane is still held, so the cancellation itself must remove the claim;
    // the job has had no chance to run and clean up.
    EXPECT_THAT(Entries("plans"), IsEmpty());
    release.Fire();

    // The approval given at the start survives all three attempts, since it is withdrawn when a
    // take is added and none was.
    Project p = LoadProject();
    EXPECT_THAT(p.shots[0].takes, IsEmpty());
    EXPECT_TRUE(p.shots[0].selected.empty());
    EXPECT_TRUE(p.shots[0].approved);
}

// Covers what a project takes from its parent, and the ComfyUI path from upload to saved take.
TEST_F(ShotGeneration, ComfyGraphForAProjectOfAnEspace) {
    auto& comfy = InstallComfy();
    auto espace = s->projects->Create({.name = "Marque", .kind = "espace"});
    ASSERT_TRUE(espace);
    // The parent's style goes before the project's own, each trimmed: " marque " and "doux" give
    // "Style: marque doux".
    ASSERT_TRUE(s->projects->Update(espace->id, [](Project& p) -> Result<> {
        p.style = " marque ";
        return {};
    }));
    auto film = s->projects->Create({.name = "Spot", .parent = espace->id, .tmpl = "tutoriel"});  // no physics
    ASSERT_TRUE(film);
    // The project's own negative prompt replaces the default one: the graph must carry "flou" and
    // nothing else.
    ASSERT_TRUE(s->projects->Update(film->id, [](Project& p) -> Result<> {
        p.style = "doux";
        p.negative = "flou";
        return {};
    }));
    Image("images-depart/start.png");
    // Image writes into the fixture's project, while this film has a folder of its own, so the
    // picture is copied to where the film's relative path resolves.
    auto start = *s->projects->Resolve(film->id, "images-depart/start.png");
    fs::create_directories(start.parent_path());
    fs::copy_file(dir / "images-depart/start.png", start);
    SetShots(film->id, {{.id = "s9",
                         .duration = 5,
                         .prompt = "Elle court",
                         .startImage = "images-depart/start.png",
                         .engine = "wan-a14b",
                         .seed = 1234}});

    auto job = GenerateShot(s->Generation(), film->id, "s9");
    ASSERT_TRUE(job) << job.error().text;
    EXPECT_EQ(job->lane, "gpu");
    Job done = Finished(*job);
    ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
    EXPECT_THAT(done.outputs, ElementsAre("plans/s9.mp4"));  // no name: the shot's ID

    auto prompts = comfy.Requests("/prompt");
    ASSERT_EQ(prompts.size(), 1u);
    const json::Value& g = prompts[0]["json"]["prompt"];
    // Five seconds at 16 frames per second, plus one: 81. The MLX tool's rate of 24 would give
    // 121.
    EXPECT_EQ(g["i2v"]["inputs"]["length"].Integer(), 81);
    EXPECT_EQ(g["i2v"]["inputs"]["width"].Integer(), 480);
    EXPECT_EQ(g["i2v"]["inputs"]["height"].Integer(), 832);
    EXPECT_EQ(g["pos"]["inputs"]["text"].Str(), "Elle court Style: marque doux");
    EXPECT_EQ(g["neg"]["inputs"]["text"].Str(), "flou");
    // A seed set on the shot is used as it is, and the take below records the same number.
    EXPECT_EQ(g["k1"]["inputs"]["noise_seed"].Integer(), 1234);
    auto uploads = comfy.Requests("/upload/image");
    ASSERT_EQ(uploads.size(), 1u);
    // The graph must name the picture as it was uploaded, not by its path in the project.
    EXPECT_EQ(g["img"]["inputs"]["image"].Str(), uploads[0]["multipart"].Items().front()["filename"].Str());

    auto file = *s->projects->Resolve(film->id, "plans/s9.mp4");
    auto probe = ProbeFile(file);
    EXPECT_EQ(probe.width, 480);
    EXPECT_EQ(probe.height, 832);
    EXPECT_EQ(probe.frames, 81);
    auto p = s->projects->Load(film->id);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->shots[0].takes.size(), 1u);
    EXPECT_EQ(p->shots[0].takes[0].seed, 1234);
    EXPECT_EQ(p->shots[0].takes[0].contact, "controle/s9-planche.jpg");
}

// Two cases where something goes wrong late: a contact sheet that fails does not cost the paid
// video, and an engine that is not known fails inside its job.
TEST_F(ShotGeneration, CloudVideoWhoseSheetCannotBeMadeAndAnUnknownEngine) {
    UseCloud();
    // Makes the fake service hand back a file with a video's extension, so that the take is stored
    // as an .mp4.
    Cloud().Control(json::Value::MakeObject({{"replicate", json::Value::MakeObject({{"ext", ".mp4"}})}}));
    Image("images-depart/start.jpg");
    SetShots(
        project,
        {{.id = "s1", .name = "Nuit", .prompt = "p", .startImage = "images-depart/start.jpg", .engine = "replicate"},
         {.id = "s2", .name = "Autre", .prompt = "p", .startImage = "images-depart/start.jpg", .engine = "sora"}});

    auto job = GenerateShot(s->Generation(), project, "s1");
    ASSERT_TRUE(job) << job.error().text;
    EXPECT_EQ(job->lane, "net");
    EXPECT_TRUE(job->cloud);
    Job done = Finished(*job);
    ASSERT_EQ(done.status, kJobDone) << done.error << Log(done);
    auto created = Cloud().Requests("replicate");
    ASSERT_FALSE(created.empty());
    const json::Value& input = created[0]["json"]["input"];
    // With no duration set the shot counts as 3 seconds: 3 × 16 + 1 = 49 frames.
    EXPECT_EQ(input["num_frames"].Integer(), 49);
    EXPECT_EQ(input["prompt"].Str(), "p" + std::string(kPhysicsSentence));
    EXPECT_EQ(input["negative_prompt"].Str(), std::string(kDefaultNegative));
    // The start image travels inside the request as a data URI. On failure the message shows just
    // its first 40 characters, not the whole encoded picture.
    EXPECT_TRUE(input["image"].Str().starts_with("data:image/jpeg;base64,")) << input["image"].Str().substr(0, 40);
    // The service's file is no video ffmpeg can read: the take stays, without its sheet.
    EXPECT_NE(Log(done).find("planche de contrôle impossible : "), std::string::npos) << Log(done);
    Project p = LoadProject();
    ASSERT_EQ(p.shots[0].takes.size(), 1u);
    EXPECT_EQ(p.shots[0].takes[0].path, "plans/nuit.mp4");
    EXPECT_TRUE(p.shots[0].takes[0].contact.empty());
    EXPECT_GT(fs::file_size(dir / "plans/nuit.mp4"), 0u);

    // An unknown engine is not refused on submission: the call succeeds, the job goes to the gpu
    // lane as a local one, and the error appears when it runs.
    auto other = GenerateShot(s->Generation(), project, "s2");
    ASSERT_TRUE(other) << other.error().text;
    EXPECT_EQ(other->lane, "gpu");
    EXPECT_FALSE(other->cloud);
    Job unknown = Finished(*other);
    EXPECT_EQ(unknown.error, "ENGINE_UNKNOWN");
    // The failed job gave its claimed name back, so the first shot's video is alone in the folder.
    EXPECT_THAT(Entries("plans"), ElementsAre("nuit.mp4"));
}

}  // namespace
}  // namespace studio
