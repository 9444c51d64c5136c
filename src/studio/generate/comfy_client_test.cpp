// The ComfyUI client inside real jobs, against the fake server started by the studio's service.
#include "studio/generate/comfy_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <utime.h>

#include <optional>
#include <regex>
#include <thread>

#include "studio/config/settings.h"
#include "studio/core/fs.h"
#include "studio/core/process.h"
#include "studio/core/strings.h"
#include "studio/jobs/job_ctx.h"
#include "studio/jobs/jobs.h"
#include "studio/services/comfy_fake_testing.h"
#include "studio/services/comfy_service.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives the ComfyUI client through real jobs against a fake server, then checks each step from
// the job's status and error, its log, and the requests the fake recorded. The constructor points
// the settings at a free port, prepares the fake and lets the service bring the server up, so a
// test starts with a server ready. Tests change the fake's behaviour through Control between
// steps; the next request meets the new behaviour. A job body writes its results into the test's
// locals, which are read after the wait for that job has returned.
class ComfyClientTest : public ::testing::Test {
  protected:
    // Members are built in declaration order, so home_ exists before Config::Load runs. The port
    // has to be stored before Ensure, which starts the service on it. The checks are EXPECT
    // because the fatal ASSERT macros cannot be used in a constructor.
    ComfyClientTest() : cfg_(Config::Load()), port_(testing::FreePort()) {
        Settings s = cfg_->Get();
        s.comfyPort = port_;
        EXPECT_TRUE(cfg_->Set(s));
        fake_.emplace(cfg_->Get().modelsRoot);
        fake_->Control(json::Value::MakeObject({{"run_seconds", 0.2}}));
        svc_.emplace(*cfg_);
        EXPECT_TRUE(svc_->Ensure(CancelSignal()));
        jobs_ = Jobs::Open(home_.Path() / "jobs.json", home_.Path() / "logs");
        work_ = home_.Path() / "work";
        fs::create_directories(work_);
    }

    ComfyClient client() const { return ComfyClient(svc_->Url()); }

    // Runs the body as a job on the gpu lane and returns the job once it has ended.
    Job runJob(std::function<Result<>(JobCtx&)> body) {
        // Blocks until the job ends or 60 s pass. Bodies capture the test's locals by reference,
        // so they rely on this wait.
        Job j = jobs_->Submit({.lane = "gpu", .type = "image", .title = "test", .run = std::move(body)});
        auto done = jobs_->Wait(j.id, 60s);
        EXPECT_TRUE(done);
        // After a timeout the caller gets the job as it was submitted, and the failure already
        // recorded above marks the test.
        return done.value_or(j);
    }
    std::string logOf(const Job& j) const { return jobs_->Tail(j.id, 1 << 20); }

    // Generates one 64x48 red frame, so the tests need ffmpeg but no sample pictures. The path is
    // returned even when ffmpeg fails; the upload that follows then reports the absent file.
    fs::path image(const std::string& name) const {
        fs::path p = work_ / name;
        auto r = RunCapture({.program = "ffmpeg",
                             .args = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x48",
                                      "-frames:v", "1", "-f", "image2", p.string()}});
        EXPECT_TRUE(r && r->status.Ok()) << p;
        return p;
    }

    // Destruction runs in reverse order: the reference to the jobs goes first, then the service,
    // the fake server and the settings, and the temporary home last. The service is built on
    // *cfg_, so cfg_ must stay declared above it.
    testing::TempHome home_;
    std::unique_ptr<Config> cfg_;
    int port_;
    std::optional<testing::FakeComfy> fake_;
    std::optional<ComfyService> svc_;
    std::shared_ptr<Jobs> jobs_;
    fs::path work_;
};

// A Run whose files do not matter to the test.
Result<> runOnly(Result<std::vector<comfyFile>> r) {
    // Drops the file list but passes the error on untouched, since the tests compare the job's
    // error with the client's text.
    if (!r) return std::unexpected(r.error());
    return {};
}

// An unreadable file gives an empty string and a short one gives what it has, so a comparison
// fails instead of throwing.
std::string head(const fs::path& p, size_t n) { return ReadFile(p).value_or("").substr(0, n); }

// The seconds of a "ComfyUI · 4s" detail, or -1 for another text. They count from the prompt's
// acceptance to a poll, so a busy machine may show one more than the polls' two-second step.
int secondsIn(const std::string& detail) {
    // The whole text has to match: "ComfyUI · 12s" gives 12, while an empty detail or one with
    // extra words gives -1.
    std::smatch m;
    static const std::regex shape("ComfyUI · (\\d+)s");
    return std::regex_match(detail, m, shape) ? std::stoi(m[1]) : -1;
}

TEST_F(ComfyClientTest, ThreeGraphsRunAndTheirFilesDownload) {
    auto c = client();
    auto ref = c.Upload(image("start.png"));
    ASSERT_TRUE(ref) << ref.error().text;

    struct Case {
        const char* name;
        Workflow graph;
        std::string ext;
        std::string magic;  // the first bytes of a real file of that kind
        // Offset of the magic in the file. An MP4 opens with a four-byte box size, so "ftyp"
        // starts at 4.
        size_t at;
    } cases[] = {
        {"image", QwenEditWorkflow("a cat", {*ref}, 64, 48, 7, true, "studio/p1"), ".png", "\x89PNG", 0},
        {"video", WanA14BWorkflow(*ref, "a cat walks", "blurry", 48, 32, 9, 3, "studio/p1"), ".mp4", "ftyp", 4},
        {"music", AceStepWorkflow("piano", "", 0, 5, "studio/p1", 1.0), ".mp3", "", 0},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::vector<comfyFile> files;
        // TRY leaves the body with the client's error, which becomes the job's error. Run and
        // Download share one job here, as in real use of the client.
        Job j = runJob([&](JobCtx& ctx) -> Result<> {
            files = TRY(c.Run(ctx, tc.graph));
            if (files.empty()) return Fail("NO_OUTPUT");
            return c.Download(files[0].filename, files[0].subfolder, files[0].type,
                              work_ / (std::string(tc.name) + tc.ext));
        });
        ASSERT_EQ(j.status, kJobDone) << j.error << "\n" << logOf(j);
        // Fatal, because the lines below index files[0].
        ASSERT_EQ(files.size(), 1u);
        // The graph's output prefix "studio/p1" comes back split: the part before the slash is the
        // subfolder, and the rest starts the file name, as in "p1_...".
        EXPECT_EQ(files[0].subfolder, "studio");
        EXPECT_EQ(files[0].type, "output");
        EXPECT_TRUE(files[0].filename.starts_with("p1_") && files[0].filename.ends_with(tc.ext)) << files[0].filename;
        fs::path got = work_ / (std::string(tc.name) + tc.ext);
        if (!tc.magic.empty()) {
            // For the video this reads 4 + 4 = 8 bytes and drops the first 4, leaving "ftyp". The
            // music case has an empty magic and skips the check.
            EXPECT_EQ(head(got, tc.at + tc.magic.size()).substr(tc.at), tc.magic);
        }
        EXPECT_GT(fs::file_size(got), 100u);
        EXPECT_GE(secondsIn(j.detail), 2) << j.detail;  // the first poll comes after two seconds
        EXPECT_NE(logOf(j).find("ComfyUI prompt "), std::string::npos);
    }

    // What went over the wire: the graph as built and the studio's client id.
    auto prompts = fake_->Requests("/prompt");
    // One submission per case, in the order of the table, so prompts[0] is the image graph.
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[0]["json"]["client_id"].Str(), "com.quenmark.studio");
    EXPECT_EQ(prompts[0]["headers"]["content-type"].Str(), "application/json");
    // The expected graph is encoded and parsed again so that two JSON values are compared, not two
    // texts whose spacing could differ.
    EXPECT_EQ(prompts[0]["json"]["prompt"], *json::Parse(json::Encode(cases[0].graph)));
}

// The model folders the studio gives ComfyUI hold every file the three graphs name.
TEST_F(ComfyClientTest, GraphsFindTheirModelsThroughTheExtraPaths) {
    // Control replaces the previous settings as a whole, so run_seconds is given again next to
    // check_models.
    fake_->Control(json::Value::MakeObject({{"check_models", true}, {"run_seconds", 0.2}}));
    auto c = client();
    auto ref = c.Upload(image("start.png"));
    ASSERT_TRUE(ref);
    const Workflow graphs[] = {
        QwenEditWorkflow("a cat", {*ref}, 64, 48, 7, true, "studio/p1"),
        WanA14BWorkflow(*ref, "a cat walks", "blurry", 48, 32, 9, 3, "studio/p1"),
        AceStepWorkflow("piano", "", 0, 5, "studio/p1", 1.0),
    };
    auto submitAll = [&] {
        std::vector<std::string> errors;
        for (const auto& g : graphs) {
            Job j = runJob([&](JobCtx& ctx) -> Result<> { return runOnly(c.Run(ctx, g)); });
            errors.push_back(j.error);
        }
        return errors;
    };
    using V = std::vector<std::string>;
    // With no model file on disk all three graphs must be refused. This proves the check is
    // active; without it the second pass would show nothing.
    EXPECT_EQ(submitAll(), V(3, "COMFY_WORKFLOW_REJECTED"));

    fs::path models = cfg_->Get().modelsRoot;
    for (const char* rel : {
             "studio-models/unet/qwen-image-edit-2511-Q8_0.gguf",
             "studio-models/text_encoders/qwen_2.5_vl_7b.safetensors",
             "studio-models/vae/qwen_image_vae.safetensors",
             "studio-models/loras/Qwen-Image-Edit-2511-Lightning-4steps-V1.0-bf16.safetensors",
             "studio-models/checkpoints/ace_step_1.5_turbo_aio.safetensors",
             "wan-a14b/unet/HighNoise/Wan2.2-I2V-A14B-HighNoise-Q6_K.gguf",
             "wan-a14b/unet/LowNoise/Wan2.2-I2V-A14B-LowNoise-Q6_K.gguf",
             "wan-a14b/loras/Wan2.2-I2V-A14B-4steps-lora-rank64-Seko-V1/high_noise_model.safetensors",
             "wan-a14b/loras/Wan2.2-I2V-A14B-4steps-lora-rank64-Seko-V1/low_noise_model.safetensors",
             "wan-a14b/text/umt5-xxl-encoder-Q8_0.gguf",
             "wan-a14b/vae/split_files/vae/wan_2.1_vae.safetensors",
         }) {
        // Placeholder contents are enough, since the fake looks for the files by path. A path here
        // must match the name a graph uses and a folder the studio declares to ComfyUI, so
        // renaming a model in a graph means changing this list too.
        fs::create_directories((models / rel).parent_path());
        ASSERT_TRUE(WriteFileAtomic(models / rel, "weights", 0644));
    }
    // An empty error stands for a job that succeeded, one per graph.
    EXPECT_EQ(submitAll(), V(3, ""));
}

TEST_F(ComfyClientTest, UploadNamesFollowTheFileVersion) {
    auto c = client();
    fs::path photo = image("photo.JPG");
    auto first = c.Upload(photo), again = c.Upload(photo);
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_TRUE(again);
    // The key is 24 lowercase hex digits, and the extension keeps its case: ".JPG" is not turned
    // into ".jpg".
    EXPECT_TRUE(std::regex_match(*first, std::regex("studio-[0-9a-f]{24}\\.JPG"))) << *first;
    EXPECT_EQ(*first, *again);

    // Changes the access and modification times and leaves the bytes alone. The stored name must
    // still change, so the key depends on the file's time as well.
    utimbuf older{1000000000, 1000000000};
    ASSERT_EQ(::utime(photo.c_str(), &older), 0);
    auto touched = c.Upload(photo);
    ASSERT_TRUE(touched);
    EXPECT_NE(*touched, *first);

    fs::path bare = work_ / "noext";
    fs::copy_file(photo, bare);
    auto plain = c.Upload(bare);
    ASSERT_TRUE(plain);
    // Without an extension the name ends right after the key, with no trailing dot.
    EXPECT_TRUE(std::regex_match(*plain, std::regex("studio-[0-9a-f]{24}"))) << *plain;

    // The form as the server saw it: the file under the stored name, then overwrite=true.
    json::Array up = fake_->Requests("/upload/image").back()["multipart"].Items();
    // back() is the latest upload, that of the file without an extension.
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[0]["name"].Str(), "image");
    EXPECT_EQ(up[0]["filename"].Str(), *plain);
    EXPECT_EQ(up[0]["size"].Integer(), static_cast<int64_t>(fs::file_size(bare)));
    EXPECT_EQ(up[1]["name"].Str(), "overwrite");
    EXPECT_EQ(up[1]["value"].Str(), "true");

    auto missing = c.Upload(work_ / "absent.png");
    ASSERT_FALSE(missing);
    // A local file that cannot be opened keeps its own system error, distinct from
    // COMFY_UPLOAD_FAILED, which is about the server's reply.
    EXPECT_EQ(missing.error().text, "open " + (work_ / "absent.png").string() + ": No such file or directory");

    fake_->Control(json::Value::MakeObject({{"upload", "error"}}));
    EXPECT_EQ(c.Upload(photo).error().text, "COMFY_UPLOAD_FAILED");
}

TEST_F(ComfyClientTest, RejectedGraphsAreLoggedAndRefused) {
    auto c = client();
    Workflow good = AceStepWorkflow("piano", "", 90, 1, "studio/p1", 1.0);
    // Three copies, each broken in one place below: a node class that does not exist, a required
    // input removed, and a link to output 0 of a node that is not in the graph.
    Workflow unknown = good, missing = good, dangling = good;
    unknown["ckpt"].classType = "CheckpointLoaderTurbo";
    missing["ks"].inputs.Erase("seed");
    dangling["dec"].inputs.Set("samples", json::Value::MakeArray({"nowhere", 0}));
    struct Case {
        const char* name;
        const Workflow* graph;
        const char* reason;  // in the logged reply body
    } cases[] = {
        {"unknown class", &unknown, "missing_node_type"},
        {"missing input", &missing, "required_input_missing"},
        {"dangling link", &dangling, "exception_during"},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Job j = runJob([&](JobCtx& ctx) -> Result<> { return runOnly(c.Run(ctx, *tc.graph)); });
        EXPECT_EQ(j.status, kJobFailed);
        EXPECT_EQ(j.error, "COMFY_WORKFLOW_REJECTED");
        std::string log = logOf(j);
        // The searched text runs into the start of the reply's JSON, so the server's own body must
        // be logged after the French message. The job's error stays the same code for all three
        // reasons.
        EXPECT_NE(log.find("ComfyUI a refusé le workflow : {\"error\""), std::string::npos) << log;
        EXPECT_NE(log.find(tc.reason), std::string::npos) << log;
    }
    // A refused submission has no prompt to follow, so none of the three runs may ask for a
    // history.
    EXPECT_TRUE(fake_->Requests("/history/*").empty());
}

TEST_F(ComfyClientTest, ExecutionErrorAndEmptyOutputs) {
    auto c = client();
    Workflow g = AceStepWorkflow("piano", "", 90, 1, "studio/p1", 1.0);

    fake_->Control(
        json::Value::MakeObject({{"outcome", "fail"}, {"run_seconds", 0.2}, {"fail_message", "out of memory"}}));
    Job failed = runJob([&](JobCtx& ctx) -> Result<> { return runOnly(c.Run(ctx, g)); });
    EXPECT_EQ(failed.error, "COMFY_EXECUTION_ERROR");
    std::string log = logOf(failed);
    // The log carries the server's list of execution messages, which begins with the start event
    // and holds the failure text further on.
    EXPECT_NE(log.find("ComfyUI erreur : [[\"execution_start\""), std::string::npos) << log;
    EXPECT_NE(log.find("out of memory"), std::string::npos) << log;

    fake_->Control(json::Value::MakeObject({{"outcome", "empty"}, {"run_seconds", 0.2}}));
    // Stays empty if Run fails, so comparing it with 0 tells a run without outputs from a run that
    // never returned a list.
    std::optional<size_t> count;
    Job empty = runJob([&](JobCtx& ctx) -> Result<> {
        count = TRY(c.Run(ctx, g)).size();
        return {};
    });
    EXPECT_EQ(empty.status, kJobDone) << empty.error;
    EXPECT_EQ(count, 0u);
}

TEST_F(ComfyClientTest, PollsEveryTwoSecondsUntilCancelledThenInterruptsOnce) {
    fake_->Control(json::Value::MakeObject({{"outcome", "hang"}}));
    auto c = client();
    Workflow g = AceStepWorkflow("piano", "", 90, 1, "studio/p1", 1.0);
    // Submitted directly, not through runJob, because the test must watch and cancel the job while
    // it runs.
    Job j = jobs_->Submit({.lane = "gpu", .type = "music", .title = "test", .run = [&](JobCtx& ctx) -> Result<> {
                               return runOnly(c.Run(ctx, g));
                           }});
    std::vector<std::string> details;
    auto end = std::chrono::steady_clock::now() + 20s;
    // Samples every 50 ms and keeps a detail only when it differs from the last one kept, so two
    // entries mean two polls. The 20 s limit ends the loop if the detail stops changing.
    while (details.size() < 2 && std::chrono::steady_clock::now() < end) {
        std::string d = jobs_->Get(j.id)->detail;
        if (!d.empty() && (details.empty() || details.back() != d)) details.push_back(d);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(details.size(), 2u);
    const int first = secondsIn(details[0]), second = secondsIn(details[1]);
    EXPECT_TRUE(first >= 2 && first <= 3) << details[0];
    // Polls are two seconds apart, with one second of slack for rounding: after a first detail of
    // 2 the second may be 4 or 5, after 3 it may be 5 or 6.
    EXPECT_TRUE(second >= first + 2 && second <= first + 3) << details[1];
    std::this_thread::sleep_for(300ms);  // inside the third wait
    ASSERT_TRUE(jobs_->Cancel(j.id));
    auto done = jobs_->Wait(j.id, 10s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, kJobCancelled);

    auto interrupts = fake_->Requests("/interrupt");
    // Cancelling must send a single interrupt, and the sequence numbers below show that no poll
    // follows it.
    ASSERT_EQ(interrupts.size(), 1u);
    EXPECT_EQ(interrupts[0]["json"], json::Value::MakeObject());
    auto polls = fake_->Requests("/history/*");
    // The cancel landed in the third two-second wait, so that wait was cut short and no third poll
    // went out.
    EXPECT_EQ(polls.size(), 2u);
    for (auto& p : polls) EXPECT_LT(p["seq"].Integer(), interrupts[0]["seq"].Integer());
    // The server did stop the running prompt.
    EXPECT_EQ(fake_->Records("interrupt").size(), 1u);
}

// A server that goes away mid-run must end the wait instead of leaving the job polling for ever.
TEST_F(ComfyClientTest, ServerGoneWhileRunningEndsTheWait) {
    Workflow g = AceStepWorkflow("piano", "", 90, 1, "studio/p1", 1.0);

    // The studio's own server dies: the job fails at once, the exit seen by the service.
    fake_->Control(json::Value::MakeObject({{"outcome", "die"}, {"run_seconds", 0.5}}));
    ComfyClient ours = ClientOf(*svc_);
    auto t0 = std::chrono::steady_clock::now();
    Job died = runJob([&](JobCtx& ctx) -> Result<> { return runOnly(ours.Run(ctx, g)); });
    EXPECT_EQ(died.error, "COMFYUI_EXITED");
    // Five failed polls two seconds apart would take about 10 s, so a quicker end shows that the
    // exit signal, not the polling, stopped the run.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(fake_->Records("die").size(), 1u);

    // A server the studio did not start: the history unreachable for several polls in a row.
    fake_->Control(json::Value::MakeObject({{"outcome", "hang"}}));
    // The port is free again because the studio's server has just died. The kill below uses the
    // negated pid, which signals the whole process group.
    pid_t outside = fake_->StartOutside(port_);
    // Requests pile up over the whole test, so the count from the first part is the baseline for
    // spotting a new poll.
    size_t polled = fake_->Requests("/history/*").size();
    // Taken after the studio's server has died: that past exit must not end this run, which has to
    // fail with COMFYUI_UNREACHABLE instead.
    ComfyClient theirs = ClientOf(*svc_);
    Job j = jobs_->Submit({.lane = "gpu", .type = "music", .title = "test", .run = [&](JobCtx& ctx) -> Result<> {
                               return runOnly(theirs.Run(ctx, g));
                           }});
    // Waits for a first poll so that the server is killed while the graph is being followed, not
    // during submission. The failing polls then need about 10 s, well within the 30 s wait.
    ASSERT_TRUE(testing::WaitFor([&] { return fake_->Requests("/history/*").size() > polled; }, 20s, 50ms));
    ::kill(-outside, SIGKILL);
    auto gone = jobs_->Wait(j.id, 30s);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->error, "COMFYUI_UNREACHABLE");
    EXPECT_NE(logOf(*gone).find("ComfyUI injoignable"), std::string::npos);

    // The studio's server exits while another one still answers on the port: the wait goes on.
    fake_->Control(json::Value::MakeObject({{"run_seconds", 2.5}}));
    // With a 2.5 s run the poll at 2 s finds the graph unfinished and the one at 4 s finds it
    // done, so the client must keep polling after the exit fires at 0.5 s.
    fake_->StartOutside(port_);
    // The client receives its own copy of the signal; firing this one has to reach it.
    CancelSignal exit;
    ComfyClient watched(svc_->Url(), exit);
    std::optional<size_t> files;
    Job k = jobs_->Submit({.lane = "gpu", .type = "music", .title = "test", .run = [&](JobCtx& ctx) -> Result<> {
                               files = TRY(watched.Run(ctx, g)).size();
                               return {};
                           }});
    std::this_thread::sleep_for(500ms);
    exit.Fire();
    auto kept = jobs_->Wait(k.id, 30s);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, kJobDone) << kept->error;
    EXPECT_EQ(files, 1u);
    EXPECT_NE(logOf(*kept).find("un autre répond sur le port"), std::string::npos);
}

TEST_F(ComfyClientTest, DownloadFailures) {
    auto c = client();
    fs::path dest = work_ / "out.png";
    // The server has no such file and answers with something other than 200; the destination must
    // not be created.
    EXPECT_EQ(c.Download("nothing.png", "studio", "output", dest).error().text, "COMFY_DOWNLOAD_FAILED");
    EXPECT_FALSE(fs::exists(dest));

    // A real output, then a reply cut off half-way: the transport's error and no partial file.
    Workflow g = QwenEditWorkflow("x", {}, 64, 48, 1, true, "studio/p9");
    std::vector<comfyFile> files;
    Job j = runJob([&](JobCtx& ctx) -> Result<> {
        files = TRY(c.Run(ctx, g));
        return {};
    });
    ASSERT_EQ(files.size(), 1u) << j.error;
    fake_->Control(json::Value::MakeObject({{"view", "truncate"}}));
    auto cut = c.Download(files[0].filename, files[0].subfolder, files[0].type, dest);
    ASSERT_FALSE(cut);
    // A broken transfer reports the transport's text, with the method and address, and not
    // COMFY_DOWNLOAD_FAILED.
    EXPECT_NE(cut.error().text.find("GET " + svc_->Url() + "/view"), std::string::npos) << cut.error().text;
    EXPECT_FALSE(fs::exists(dest));
    // An empty object puts the fake back to its normal behaviour, so the same file now downloads
    // whole.
    fake_->Control(json::Value::MakeObject());
    ASSERT_TRUE(c.Download(files[0].filename, files[0].subfolder, files[0].type, dest));
    EXPECT_EQ(head(dest, 4), "\x89PNG");

    // A failure leaves what was there before.
    fake_->Control(json::Value::MakeObject({{"view", "truncate"}}));
    // dest now holds the complete PNG, and a truncated second transfer must not touch it.
    EXPECT_FALSE(c.Download(files[0].filename, files[0].subfolder, files[0].type, dest));
    EXPECT_EQ(head(dest, 4), "\x89PNG");
    fake_->Control(json::Value::MakeObject());

    auto views = fake_->Requests("/view");
    // Checks the raw query, before any decoding, so both the escaping and the order of the
    // parameters are fixed.
    EXPECT_EQ(views.back()["raw_query"].Str(),
              "filename=" + QueryEscape(files[0].filename) + "&subfolder=studio&type=output");
}

// With the server stopped nothing accepts the POST. The job must fail with the transport's own
// text, which names the method and address, and not with a COMFY_ code.
TEST_F(ComfyClientTest, SubmissionTransportErrorIsReturnedUnchanged) {
    svc_->Stop();
    auto c = client();
    Job j = runJob(
        [&](JobCtx& ctx) -> Result<> { return runOnly(c.Run(ctx, AceStepWorkflow("t", "", 0, 1, "studio/p", 1))); });
    EXPECT_EQ(j.status, kJobFailed);
    EXPECT_TRUE(j.error.starts_with("POST " + svc_->Url() + "/prompt")) << j.error;
}

TEST(ComfyEscapes, PathAndQuery) {
    EXPECT_EQ(PathEscape("3f2a-b_c.d~e"), "3f2a-b_c.d~e");
    // A slash becomes %2F so the text stays one path segment, and a space becomes %20.
    EXPECT_EQ(PathEscape("a b/c?d"), "a%20b%2Fc%3Fd");
    // In a query a space becomes "+", unlike in a path.
    EXPECT_EQ(QueryEscape("p1_00001_ (1).png"), "p1_00001_+%281%29.png");
    // Escaping works on UTF-8 bytes: "é" is two bytes and gives %C3%A9. "&" and "=" are escaped
    // too, or they would split the parameter.
    EXPECT_EQ(QueryEscape("é&="), "%C3%A9%26%3D");
}

}  // namespace
}  // namespace studio
