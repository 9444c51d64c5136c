// Install jobs run for real: the catalogue's scripts under zsh, with stand-ins for brew, pipx, uv,
// git and the Hugging Face client first on the scripts' search path.
#include "studio/components/install.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "studio/core/fs.h"
#include "studio/jobs/jobs.h"
#include "studio/system/system_stats.h"
#include "studio/testing/testing.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

namespace studio {
namespace {

namespace fs = std::filesystem;

const fs::path kStubs = fs::path(ORVALIS_SOURCE_DIR) / "src/studio/components/testdata/stubs";

// Environment variables for the life of the object.
class ScopedEnv {
  public:
    // Only the first call for a name records the outside value. Setting HF_FAIL twice therefore
    // still restores what was there before the test, not the first test value.
    void set(const std::string& k, const std::string& v) {
        if (!saved_.contains(k))
            saved_[k] = std::getenv(k.c_str()) ? std::optional<std::string>(std::getenv(k.c_str())) : std::nullopt;
        ::setenv(k.c_str(), v.c_str(), 1);
    }
    ~ScopedEnv() {
        // An empty optional means the variable did not exist, so it is removed rather than set to
        // an empty string.
        for (auto& [k, v] : saved_) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Gives each test its own home, job store, logs and models folder. Tests choose which tools exist
// with provide and haveWanEnv, steer the stubs through environment variables, then submit with
// install and wait with settle. The space in "models dir" makes the scripts prove their quoting.
class InstallTest : public ::testing::Test {
  protected:
    InstallTest() {
        env.set("STUB_DIR", kStubs.string());
        // The stubs' calls are collected here; a missing file is taken by expectRefused as proof
        // that no stub ran.
        env.set("STUB_LOG", (home.Path() / "calls.log").string());
        // The real git and curl live on the search path; the stubs come first through ~/.local/bin.
        env.set("PATH", "/usr/bin:/bin");
        // Values left in the outside environment would change how the stubs behave, so each test
        // starts without them.
        for (auto var : {"HF_BYTES", "HF_CHUNKS", "HF_DELAY", "HF_REPO_FILES", "HF_FAIL", "UV_FAIL", "BREW_PREFIX"})
            ::unsetenv(var);
        fs::create_directories(localBin);
        provide("git");  // never the real one
    }
    // A stub tool installed where the scripts look first.
    void provide(const std::string& tool) {
        // Overwriting lets a test provide the same tool again without an error.
        fs::copy_file(kStubs / tool, localBin / tool, fs::copy_options::overwrite_existing);
    }
    // wan-env as its own install would leave it.
    void haveWanEnv() {
        // These copies do not overwrite and throw if the files are there, so a second call within
        // a test needs wan-env removed first.
        fs::create_directories(where.modelsRoot + "/wan-env/bin");
        fs::copy_file(kStubs / "python", where.modelsRoot + "/wan-env/bin/python");
        fs::copy_file(kStubs / "hf", where.modelsRoot + "/wan-env/bin/hf");
    }
    // Submits without waiting, so a test can look at the job while it runs or pause it; settle
    // does the waiting.
    Job install(std::string_view id, int attempt = 1) {
        auto j = InstallAttempt(*jobs, where, id, attempt);
        EXPECT_TRUE(j) << j.error().text;
        return *j;
    }
    Job settle(const Job& j) {
        // If the wait gives nothing within 60 seconds, the default Job returned lets the caller's
        // own checks fail with their messages rather than dereferencing an empty result.
        auto done = jobs->Wait(j.id, 60s);
        EXPECT_TRUE(done);
        return done ? *done : Job{};
    }
    std::string log(const Job& j) { return jobs->Tail(j.id, 1 << 20); }
    // Reads the component headers back from the log in the order they were started. A line ending
    // in "] == ComfyUI (3/5)" gives "ComfyUI (3/5)"; the 5 skips the characters of the searched
    // text.
    std::vector<std::string> sections(const Job& j) {
        std::vector<std::string> out;
        std::istringstream in(log(j));
        for (std::string l; std::getline(in, l);)
            if (auto at = l.find("] == "); at != std::string::npos) out.push_back(l.substr(at + 5));
        return out;
    }

    // Declared first because the members below build their paths from it. Destruction runs in
    // reverse, so the job store goes first, then the environment is restored, and the home folder
    // goes last.
    testing::TempHome home;
    ScopedEnv env;
    fs::path localBin = home.Path() / ".local/bin";
    std::shared_ptr<Jobs> jobs = Jobs::Open(home.Path() / "support/jobs.json", home.Path() / "logs");
    // The tests' volume may be small: the installs here see a roomy one unless a test says otherwise.
    InstallPlace where{.modelsRoot = (home.Path() / "models dir").string(),
                       .scriptDir = home.Path() / "support",
                       .freeBytes = [](const fs::path&) { return std::optional<uint64_t>(uint64_t{1} << 50); }};

    // Expects the install of `id` to fail at once with `error`, having written nothing: no script,
    // no stub called, no folder of the component's.
    void expectRefused(std::string_view id, const std::string& error) {
        // Needs a test in which no install has run a stub yet and the component's own folders are
        // absent, since it checks that the script, the call log and the watched folders do not
        // exist at all.
        Job done = settle(install(id));
        EXPECT_EQ(done.status, "failed");
        EXPECT_EQ(done.error, error);
        // The space check runs before the first header is logged, so a refusal leaves no section.
        EXPECT_THAT(sections(done), ::testing::IsEmpty()) << "no component was started";
        EXPECT_FALSE(fs::exists(where.scriptDir / ("install-" + std::string(id) + ".sh")));
        EXPECT_FALSE(fs::exists(home.Path() / "calls.log"));
        for (auto& d : WatchDirs(id, where.modelsRoot)) EXPECT_FALSE(fs::exists(d)) << d;
    }
};

TEST_F(InstallTest, OrderPutsMissingDependenciesFirst) {
    // Reduces the order to IDs. Detection is run anew on each call, so tools added between two
    // calls change the answer.
    auto names = [&](std::string_view id) {
        std::vector<std::string> ids;
        for (auto& c : InstallOrder(*FindComponent(id), where.modelsRoot)) ids.push_back(c.id);
        return ids;
    };
    // With nothing installed, uv and wan-env are needed along more than one path but appear once,
    // ahead of what depends on them.
    EXPECT_THAT(names("qwen-edit"), ElementsAre("uv", "wan-env", "comfyui", "comfyui-gguf", "qwen-edit"));
    EXPECT_THAT(names("orchestrator"), ElementsAre("uv", "wan-env", "llm-env", "orchestrator"));
    // Making uv and wan-env detectable removes both from the next order, leaving llm-env as the
    // one missing dependency.
    provide("uv");
    haveWanEnv();
    EXPECT_THAT(names("orchestrator"), ElementsAre("llm-env", "orchestrator"));
    // The installed check applies to dependencies and not to the target, which is how a user can
    // run an install again.
    EXPECT_THAT(names("wan-env"), ElementsAre("wan-env")) << "an installed target is installed again";
    EXPECT_FALSE(InstallAttempt(*jobs, where, "nope", 1));
    EXPECT_EQ(InstallAttempt(*jobs, where, "nope", 1).error().text, "COMPONENT_UNKNOWN");
    EXPECT_TRUE(jobs->List("", 10).empty()) << "nothing submitted";
}

// Goes from a models folder that does not exist to a finished install with brew as the one package
// tool provided, then repeats it to see that existing work is kept.
TEST_F(InstallTest, FullInstallFromAnEmptyModelsFolder) {
    provide("brew");
    Job j = install("qwen-edit");
    EXPECT_EQ(j.lane, "net");
    EXPECT_EQ(j.type, "install");
    EXPECT_EQ(j.title, "Installation · Qwen-Image-Edit 2511 (Q8) + Lightning");
    EXPECT_EQ(j.engine, "qwen-edit");
    EXPECT_EQ(j.attempt, 1);
    Job done = settle(j);
    ASSERT_EQ(done.status, "done") << done.error << "\n" << log(j);
    // The watcher cannot produce this value: its cap gives at most (0.99 + 4) / 5 = 0.998 for the
    // last of five, so 1 has to come from the job's completion.
    EXPECT_EQ(done.progress, 1);
    EXPECT_THAT(sections(j), ElementsAre("uv (Python) (1/5)", "Moteur MLX (mlx-video) (2/5)", "ComfyUI (3/5)",
                                         "ComfyUI-GGUF (4/5)", "Qwen-Image-Edit 2511 (Q8) + Lightning (5/5)"));
    // Detects each component afresh from disk, so the check does not depend on the state held by
    // the job. The scripts are left in place afterwards and must be accessible to the owner alone.
    for (auto id : {"uv", "wan-env", "comfyui", "comfyui-gguf", "qwen-edit"}) {
        auto c = FindComponent(id);
        c->Detect(where.modelsRoot);
        EXPECT_TRUE(c->installed) << id;
        auto script = where.scriptDir / (std::string("install-") + id + ".sh");
        EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms::owner_all) << id;
    }
    std::string S = where.modelsRoot + "/studio-models";
    EXPECT_TRUE(fs::exists(S + "/loras/Qwen-Image-Edit-2511-Lightning-8steps-V1.0-bf16.safetensors"));
    // The size shows that the final file has its content, and the next check shows that the staged
    // copy is gone, so it was moved and not duplicated.
    EXPECT_EQ(fs::file_size(S + "/vae/qwen_image_vae.safetensors"), 4096u) << "moved from the staging folder";
    EXPECT_FALSE(fs::exists(S + "/.dl/qwen-edit/split_files/vae/qwen_image_vae.safetensors"));
    std::string calls = *ReadFile(home.Path() / "calls.log");
    EXPECT_THAT(calls, HasSubstr("brew install uv"));
    // Checks both the pinned commit and the working folder, since a checkout run elsewhere would
    // act on the wrong repository.
    EXPECT_THAT(calls, HasSubstr("git checkout -q a75193d3fb7218b5bc53d8be6f2542a6cbcc5def (in " + where.modelsRoot +
                                 "/comfyui)"));
    // The relative interpreter path belongs to the ComfyUI script, which changes folder first; the
    // add-on's script names the same environment by its absolute path.
    EXPECT_THAT(calls, HasSubstr("uv pip install --python .venv/bin/python -r requirements.txt\n"));
    EXPECT_THAT(calls, HasSubstr("uv pip install --python " + where.modelsRoot +
                                 "/comfyui/.venv/bin/python -r requirements.txt\n"));
    EXPECT_THAT(log(j), HasSubstr("$ /bin/zsh " + (where.scriptDir / "install-uv.sh").string() + "\n"));
    EXPECT_THAT(log(j), HasSubstr("\nINSTALL_OK\n"));

    // Again: the files already in place are not fetched a second time.
    Job again = settle(install("qwen-edit"));
    EXPECT_EQ(again.status, "done");
    // The four dependencies are now detected, so the second job has one section. The target's
    // script does run again, and its helper skips files that are already in place.
    EXPECT_THAT(sections(again), ElementsAre("Qwen-Image-Edit 2511 (Q8) + Lightning (1/1)"));
    EXPECT_THAT(log(again), HasSubstr(">> qwen-image-edit-2511-Q8_0.gguf déjà en place"));
}

// Each row prepares a setup, runs one install and compares the job's error and log. A script that
// exits nonzero reports the shell's status, while one that succeeds without leaving the component
// in place reports INSTALL_INCOMPLETE.
TEST_F(InstallTest, FailuresBecomeTheJobsError) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        const char* id;
        // An empty string means that the install is expected to succeed; `logged` is then not
        // checked.
        const char* error;
        const char* logged;
    };
    // The two config.json rows differ in the component alone: that single file is enough for
    // voice-local to be detected, but not for orchestrator, whose script ends well and whose job
    // still fails.
    const Case cases[] = {
        {"no Homebrew", [] {}, "ffmpeg", "zsh: exit status 2", "Homebrew est requis : https://brew.sh\n"},
        {"no Homebrew nor pipx for uv", [] {}, "uv", "zsh: exit status 2", "Homebrew est requis : https://brew.sh\n"},
        {"download fails",
         [&] {
             haveWanEnv(), provide("uv");
             env.set("HF_FAIL", "model.safetensors");
         },
         "orchestrator", "zsh: exit status 1", "Error: 500 Server Error"},
        {"one file is all the voice needs",
         [&] {
             haveWanEnv();
             env.set("HF_REPO_FILES", "config.json");
         },
         "voice-local", "", ""},
        {"succeeds without the index", [&] { haveWanEnv(), provide("uv"), env.set("HF_REPO_FILES", "config.json"); },
         "orchestrator", "INSTALL_INCOMPLETE:orchestrator", "INSTALL_OK"},
        {"a dependency fails: the rest is not tried", [&] { provide("uv"), env.set("UV_FAIL", "1"); }, "orchestrator",
         "zsh: exit status 2", "error: Failed to prepare distributions"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share one fixture, so tools, models and stub settings from the previous row are
        // cleared before setup runs. Without this, a wan-env left behind would change the next
        // install order.
        fs::remove_all(where.modelsRoot), fs::remove_all(localBin), fs::create_directories(localBin);
        provide("git");
        for (auto var : {"HF_FAIL", "HF_REPO_FILES", "UV_FAIL"}) ::unsetenv(var);
        c.setup();
        Job j = settle(install(c.id));
        if (!*c.error) {
            EXPECT_EQ(j.status, "done") << j.error;
            continue;
        }
        EXPECT_EQ(j.status, "failed");
        EXPECT_EQ(j.error, c.error);
        EXPECT_THAT(log(j), HasSubstr(c.logged));
        // With uv present, three components remain: wan-env, llm-env and orchestrator. One section
        // in the log shows that the failure of the first kept the other two from starting.
        if (std::string(c.name).starts_with("a dependency")) {
            EXPECT_THAT(sections(j), ElementsAre("Moteur MLX (mlx-video) (1/3)"));
        }
    }
    // The uv path without Homebrew goes through pipx.
    fs::remove_all(localBin), fs::create_directories(localBin);
    // pipx is now the sole installer available, so the script must take its second branch, and the
    // uv it leaves in the local folder is what detection then finds.
    provide("pipx");
    EXPECT_EQ(settle(install("uv")).status, "done");
    EXPECT_TRUE(fs::exists(localBin / "uv"));
}

// Follows one download through pause and retry, comparing the partial file's size at each stage to
// show that its bytes are kept and used.
TEST_F(InstallTest, PauseThenResumeContinuesThePartialFile) {
    haveWanEnv();
    // 1.7 GB expected; the stub writes 40 steps of 25 kB, 0.1 s apart.
    env.set("HF_BYTES", "1000000");
    // Forty steps at 0.1 s make the download last about 4 seconds, long enough for the watcher's
    // first reading at 2 seconds to fall in the middle.
    env.set("HF_CHUNKS", "40");
    env.set("HF_DELAY", "0.1");
    env.set("HF_REPO_FILES", "config.json");
    Job first = install("voice-local");
    fs::path part = where.modelsRoot + "/tts/qwen3-tts/.cache/huggingface/download/config.json.incomplete";
    // Wait for the watcher's first reading, well into the download.
    std::string detail;
    // An empty detail means that no reading has been reported yet. Six seconds leaves room for the
    // first reading on a slow machine.
    testing::WaitFor([&] { return !(detail = jobs->Get(first.id)->detail).empty(); }, 6s);
    // Around 500 kB after 2 seconds rounds to 0.0 Go, at a rate near 0.25 Mo/s. The pattern leaves
    // the rate's decimal open because timing varies.
    EXPECT_THAT(detail,
                ::testing::ContainsRegex(R"(Voix locale Qwen3-TTS 1\.7B \(MLX\) · 0\.0 / 1\.7 Go · 0\.[0-9] Mo/s)"))
        << detail;
    double p = jobs->Get(first.id)->progress;
    // Half a megabyte of 1.7 GB is about 0.0003, so the fraction must be known, hence not
    // negative, but still tiny.
    EXPECT_GE(p, 0);
    EXPECT_LT(p, 0.01);
    ASSERT_TRUE(jobs->Pause(first.id));
    Job paused = settle(first);
    EXPECT_EQ(paused.status, "paused");
    // A pause is not a failure, so the job carries no error text.
    EXPECT_EQ(paused.error, "");
    ASSERT_TRUE(fs::exists(part));
    auto partial = fs::file_size(part);
    // A size strictly between zero and the full megabyte shows that the pause came during the
    // transfer; otherwise the resume below would prove nothing.
    EXPECT_GT(partial, 0u);
    EXPECT_LT(partial, 1000000u);
    // Three times the delay between writes: a client that survived the pause would have made the
    // file grow by now.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fs::file_size(part), partial) << "the download stopped with the script";

    auto resumed = RetryDownload(*jobs, where, first.id);
    ASSERT_TRUE(resumed) << resumed.error().text;
    // The first job was attempt 1, so the new one is 2, and the old entry is hidden rather than
    // removed, which is why it can still be read below.
    EXPECT_EQ(resumed->attempt, 2);
    EXPECT_TRUE(jobs->Get(first.id)->hidden);
    Job done = settle(*resumed);
    EXPECT_EQ(done.status, "done") << done.error << log(done);
    // The offset in the client's message must equal the size measured after the pause, which rules
    // out a restart from zero.
    EXPECT_THAT(log(done), HasSubstr("Resuming download of config.json from " + std::to_string(partial) + " bytes"));
    EXPECT_EQ(fs::file_size(where.modelsRoot + "/tts/qwen3-tts/config.json"), 1000000u);

    // The three refusals cover a finished install, an unknown job ID and, below, a job of another
    // type.
    EXPECT_EQ(RetryDownload(*jobs, where, done.id).error().text, "JOB_NOT_RETRYABLE");
    EXPECT_EQ(RetryDownload(*jobs, where, "jmissing").error().text, "JOB_NOT_FOUND");
    // This job fails, a status that could be retried, so the JOB_NOT_FOUND that follows comes from
    // its type being checked first.
    Job other = jobs->Submit(
        {.lane = "net", .type = "backup", .title = "b", .run = [](JobCtx&) -> Result<> { return Fail("X"); }});
    settle(other);
    EXPECT_EQ(RetryDownload(*jobs, where, other.id).error().text, "JOB_NOT_FOUND");
}

// Replaces the free-space reading to test the limit without filling a disk. The two refusals come
// first, because they expect an empty call log and the last install runs the stubs.
TEST_F(InstallTest, RefusedAtOnceWhenTheModelsVolumeIsTooSmall) {
    provide("uv");
    haveWanEnv();
    where.freeBytes = [](const fs::path&) { return std::optional<uint64_t>(12'300'000'000); };
    // uv and wan-env are in place, so the 55.0 is wan5b's alone, set against the 12.3 GB reported
    // free.
    expectRefused("wan5b", "INSTALL_NO_SPACE:55.0:12.3");
    // Missing dependencies count too: 3 GB would hold the voice's 1.7 GB, not with wan-env's 1.5 GB.
    fs::remove_all(where.modelsRoot + "/wan-env");
    where.freeBytes = [](const fs::path&) { return std::optional<uint64_t>(3'000'000'000); };
    // 1.7 + 1.5 = 3.2 GB against 3.0. uv is provided, so it is not in the order and adds nothing.
    expectRefused("voice-local", "INSTALL_NO_SPACE:3.2:3.0");
    // What is on disk already is not needed again: a sparse file stands for 50 GB downloaded.
    haveWanEnv();
    fs::create_directories(where.modelsRoot + "/Wan2.2-TI2V-5B");
    std::ofstream(where.modelsRoot + "/Wan2.2-TI2V-5B/part").close();
    // Resizing sets the file's length without writing the data. DirSize adds lengths, so the file
    // counts as 50 GB and leaves 55 - 50 = 5 GB to fetch.
    fs::resize_file(where.modelsRoot + "/Wan2.2-TI2V-5B/part", 50'000'000'000);
    EXPECT_EQ(SpaceNeeded({*FindComponent("wan5b")}, where.modelsRoot), 5'000'000'000u);
    // 60 GB on disk exceeds the 55 expected; the result must be 0 and not an unsigned value
    // wrapped below zero.
    fs::resize_file(where.modelsRoot + "/Wan2.2-TI2V-5B/part", 60'000'000'000);
    EXPECT_EQ(SpaceNeeded({*FindComponent("wan5b")}, where.modelsRoot), 0u) << "more than expected needs nothing";
    // Tools go where their package manager puts them: none of them is counted on the models volume.
    EXPECT_EQ(SpaceNeeded({*FindComponent("ffmpeg"), *FindComponent("uv"), *FindComponent("rclone"),
                           *FindComponent("voice-local")},
                          where.modelsRoot),
              1'700'000'000u);
    // A volume whose free space cannot be read does not block the install.
    where.freeBytes = [](const fs::path&) { return std::optional<uint64_t>(); };
    // wan-env is present again at this point, so the voice is installed alone, and an unknown
    // amount of free space lets it go ahead.
    EXPECT_EQ(settle(install("voice-local")).status, "done");
}

// The real free-space reading, on a 1 MiB tmpfs when this machine lets the tests mount one.
TEST_F(InstallTest, RefusedOnARealSmallFilesystem) {
    fs::path small = home.Path() / "small";
    fs::create_directories(small);
    // Mounting usually needs privileges, so a nonzero status skips the test instead of failing it.
    if (::system(("mount -t tmpfs -o size=1m tmpfs '" + small.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Created once the mount has succeeded, so a skipped test does not try to unmount. It runs
    // when the test body ends, before the fixture deletes the home folder that holds the mount
    // point.
    struct Unmount {
        fs::path p;
        ~Unmount() { (void)::system(("umount '" + p.string() + "'").c_str()); }
    } unmount{small};
    where.modelsRoot = (small / "models").string();
    where.freeBytes = nullptr;
    // With uv and wan-env present, the voice is the one component counted. The small stub files
    // also create the models folder inside the mount, so the reading below is taken on that
    // volume.
    provide("uv");
    haveWanEnv();
    auto free = DiskFreeBytes(where.modelsRoot);
    ASSERT_TRUE(free);
    EXPECT_LE(*free, 1u << 20);
    // One mebibyte is about 0.001 GB, which prints as 0.0 in the error.
    expectRefused("voice-local", "INSTALL_NO_SPACE:1.7:0.0");
}

// Feeds fixed readings to the calculation, so rates and times are exact and no thread, clock or
// folder is involved.
TEST(InstallProgress, WatcherReadings) {
    const uint64_t GB = 1000000000;
    struct Case {
        const char* name;
        // Fields a row leaves out keep their defaults: first of one component, no folders, nothing
        // on disk at the start and no percentage seen.
        WatchReading r;
        double progress;
        std::string detail;
    };
    const std::string qwen = "Qwen-Image-Edit 2511 (Q8) + Lightning";
    // In the first row, 20.5 GB remain at 85.3 MB/s, about 240 s, shown as 4m0s. The slow row
    // gains 1 MB in 20 s, or 50 kB/s, below the limit for a time left. In the shared-folder row,
    // 9.9 of 10 GB exceeds 98 %, so the rate is 9.95 GB / 100 s and the fraction 0.995 is capped.
    // In the oversized row the time left comes out negative and is shown as 0s.
    const Case cases[] = {
        {"half of 41 GB at 85.3 MB/s",
         {.name = qwen, .hasDirs = true, .expected = 41 * GB, .current = 20500000000, .seconds = 20.5e9 / 85.3e6},
         0.5,
         qwen + " · 20.5 / 41.0 Go · 85.3 Mo/s · 4m0s restantes"},
        {"second of two components",
         {.name = "X", .index = 1, .count = 2, .hasDirs = true, .expected = 10 * GB, .current = 5 * GB, .seconds = 50},
         0.75,
         "X · 5.0 / 10.0 Go · 100.0 Mo/s · 50s restantes"},
        {"slow: no remaining time",
         {.name = "X", .hasDirs = true, .expected = 10 * GB, .current = 1000000, .seconds = 20},
         0.0001,
         "X · 0.0 / 10.0 Go · 0.1 Mo/s"},
        {"shared folder nearly full counts from zero",
         {.name = "X",
          .hasDirs = true,
          .expected = 10 * GB,
          .initial = 9900000000,
          .current = 9950000000,
          .seconds = 100},
         0.99,
         "X · 9.9 / 10.0 Go · 99.5 Mo/s · 0s restantes"},
        {"rate from the initial size",
         {.name = "X", .hasDirs = true, .expected = 10 * GB, .initial = 4 * GB, .current = 5 * GB, .seconds = 10},
         0.5,
         "X · 5.0 / 10.0 Go · 100.0 Mo/s · 50s restantes"},
        {"more than expected: no fraction",
         {.name = "X", .hasDirs = true, .expected = 1 * GB, .initial = 0, .current = 3 * GB, .seconds = 10},
         0.99,
         "X · 3.0 / 1.0 Go · 300.0 Mo/s · 0s restantes"},
        {"expected below the baseline",
         {.name = "X", .hasDirs = true, .expected = 0, .initial = 0, .current = 2 * GB, .seconds = 10},
         -1,
         "X · 2.0 Go"},
        {"no folders: the script's output",
         {.name = "FFmpeg", .index = 1, .count = 4, .lastLine = "==> Pouring ffmpeg 42%", .lastFraction = 0.42},
         (0.42 + 1) / 4,
         "FFmpeg · ==> Pouring ffmpeg 42%"},
        {"no folders, no percentage yet", {.name = "FFmpeg", .lastLine = "x"}, -1, "FFmpeg · x"},
        {"long lines are cut",
         {.name = "N", .lastLine = std::string(200, 'a'), .lastFraction = 0},
         0,
         "N · " + std::string(140, 'a') + "…"},
    };
    for (auto& c : cases) {
        auto s = ComputeWatchStep(c.r);
        // Progress is compared with a tolerance because divisions such as 1.42 / 4 need not be
        // exact in floating point; the text must match exactly.
        EXPECT_NEAR(s.progress, c.progress, 1e-9) << c.name;
        EXPECT_EQ(s.detail, c.detail) << c.name;
    }
    // 3723 = 3600 + 2 × 60 + 3. Once a larger unit appears, the smaller ones are written even when
    // zero, as in 1h0m0s.
    EXPECT_EQ(FormatSeconds(3723), "1h2m3s");
    EXPECT_EQ(FormatSeconds(3600), "1h0m0s");
    EXPECT_EQ(FormatSeconds(240), "4m0s");
    EXPECT_EQ(FormatSeconds(59), "59s");
    EXPECT_EQ(FormatSeconds(0), "0s");
}

// Also checks the folder table, whose entries DirSize receives during an install.
TEST(InstallProgress, DirSizeCountsFilesOnly) {
    testing::TempHome home;
    auto d = home.Path() / "d";
    fs::create_directories(d / "sub/deeper");
    std::ofstream(d / "a") << std::string(100, 'a');
    std::ofstream(d / "sub/deeper/b") << std::string(50, 'b');
    fs::create_directory_symlink("/usr", d / "link");  // not followed
    // A link counts for its own length, which is that of the path it stores: "/usr" has 4
    // characters, so the total is 100 + 50 + 4 = 154.
    auto linkSize = fs::read_symlink(d / "link").string().size();
    EXPECT_EQ(DirSize({d}), 150 + linkSize);
    // The missing folder adds nothing and does not spoil the 50 bytes found under the first.
    EXPECT_EQ(DirSize({d / "sub", home.Path() / "missing"}), 50u);
    EXPECT_EQ(DirSize({}), 0u);
    EXPECT_EQ(WatchDirs("qwen-edit", "/m").size(), 5u);
    EXPECT_EQ(WatchDirs("ace-step", "/m")[0], fs::path("/m/studio-models/.dl/ace-step"));
    // An ID without folders gives an empty list, which makes the watcher fall back on the script's
    // output.
    EXPECT_TRUE(WatchDirs("ffmpeg", "/m").empty());
}

}  // namespace
}  // namespace studio
