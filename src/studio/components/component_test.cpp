/*
 * Checks the catalogue, the detection rules, the program lookup and the install scripts against a
 * temporary home. The fixture points PATH into that home and keeps the models root there as well,
 * so a test installs something by creating a file. Detection is tested through a table of cases
 * that share one home and wipe it between runs. The scripts are compared as text and parsed, not
 * executed.
 */
#include "studio/components/component.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "studio/components/install.h"
#include "studio/core/process.h"
#include "studio/core/which.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Sets PATH for the life of the object.
class ScopedPath {
  public:
    // The old value must be copied before setenv, which may invalidate the pointer that getenv
    // returned.
    explicit ScopedPath(const std::string& p) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", p.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }

  private:
    std::string old_;
};

// The default of 0 bytes matters: such a file counts as installed only if its name has no
// extension. Programs that are to be found through PATH need exec.
void touch(const fs::path& p, size_t bytes = 0, bool exec = false) {
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the mode changes.
    std::ofstream(p) << std::string(bytes, 'x');
    if (exec) ::chmod(p.c_str(), 0755);
}

class ComponentsTest : public ::testing::Test {
  protected:
    std::string m() const { return (home.Path() / "models").string(); }
    Component get(std::string_view id) {
        auto c = FindComponent(id);
        EXPECT_TRUE(c) << id;
        // Detection runs at this point, so a test must create its files before it calls get.
        c->Detect(m());
        return *c;
    }
    // The order of these members matters: bin is made from home and path from bin. They are
    // destroyed in reverse, so PATH is restored before the temporary home goes.
    testing::TempHome home;
    fs::path bin = home.Path() / "bin";  // stands in for the search path
    ScopedPath path{bin.string()};
};

TEST_F(ComponentsTest, CatalogueInOrderWithItsWireForm) {
    auto all = Components();
    std::vector<std::string> ids;
    for (auto& c : all) ids.push_back(c.id);
    EXPECT_THAT(ids,
                ElementsAre("ffmpeg", "uv", "rclone", "wan-env", "wan5b", "comfyui", "comfyui-gguf", "qwen-edit",
                            "ace-step", "wan-a14b", "llm-env", "orchestrator", "orchestrator-large", "voice-local"));
    for (auto& c : all) {
        // Every dependency must itself be in the catalogue.
        for (auto& d : c.deps) EXPECT_TRUE(FindComponent(d)) << c.id << " needs " << d;
        EXPECT_FALSE(c.InstallScript(m()).empty());
    }
    auto ffmpeg = get("ffmpeg");
    EXPECT_EQ(json::Encode(ffmpeg),
              R"({"id":"ffmpeg","kind":"tool","name":"FFmpeg","usage":"system","license":"LGPL/GPL","sizeGb":0.1,)"
              R"("deps":null,"installed":false,"missing":["ffmpeg","ffmpeg"],"location":""})");
    // Ten bytes and not zero, because an empty .json file would be reported as missing.
    touch(m() + "/llm/orchestrator/config.json", 10);
    touch(m() + "/llm/orchestrator/model.safetensors.index.json", 10);
    EXPECT_EQ(
        json::Encode(get("orchestrator")),
        R"J({"id":"orchestrator","kind":"model","name":"Assistant local Qwen3.5 9B (MLX 4 bits)","usage":"agent",)J"
        R"J("license":"Apache-2.0","sizeGb":6,"deps":["wan-env","llm-env"],"installed":true,"missing":null,)J"
        R"J("location":")J" +
            m() + R"J(/llm/orchestrator"})J");
}

// Each case creates files, detects one component and compares all three results. Location is
// expected even in cases where files are missing, since it comes from the first path alone.
TEST_F(ComponentsTest, DetectionRules) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        const char* id;
        bool installed;
        std::vector<std::string> missing;  // "$M" stands for the models root
        std::string location;
    };
    const Case cases[] = {
        {"nothing there", [] {}, "wan-env", false, {"$M/wan-env/bin/python", "$M/wan-env/bin/hf"}, "$M/wan-env/bin"},
        {"empty programs without an extension count",
         [&] { touch(m() + "/wan-env/bin/python"), touch(m() + "/wan-env/bin/hf"); },
         "wan-env",
         true,
         {},
         "$M/wan-env/bin"},
        {"empty file with an extension is missing",
         [&] {
             touch(m() + "/llm/orchestrator/config.json");
             touch(m() + "/llm/orchestrator/model.safetensors.index.json", 5);
         },
         "orchestrator",
         false,
         {"$M/llm/orchestrator/config.json"},
         "$M/llm/orchestrator"},
        {"a folder in place of a file counts",
         [&] { fs::create_directories(m() + "/tts/qwen3-tts/config.json"); },
         "voice-local",
         true,
         {},
         "$M/tts/qwen3-tts"},
        {"the 8-step LoRA is not checked",
         [&] {
             // Just four files are created, and the component must still count as installed with
             // nothing missing.
             for (auto f : {"unet/qwen-image-edit-2511-Q8_0.gguf",
                            "loras/Qwen-Image-Edit-2511-Lightning-4steps-V1.0-bf16.safetensors",
                            "vae/qwen_image_vae.safetensors", "text_encoders/qwen_2.5_vl_7b.safetensors"})
                 touch(m() + "/studio-models/" + f, 3);
         },
         "qwen-edit",
         true,
         {},
         "$M/studio-models/unet"},
        {"ffmpeg without ffprobe", [&] { touch(bin / "ffmpeg", 10, true); }, "ffmpeg", false, {"ffmpeg"}, bin.string()},
        {"ffmpeg and ffprobe",
         [&] { touch(bin / "ffmpeg", 10, true), touch(bin / "ffprobe", 10, true); },
         "ffmpeg",
         true,
         {},
         bin.string()},
        {"a tool in ~/.local/bin wins over the search path",
         [&] { touch(bin / "uv", 10, true), touch(home.Path() / ".local/bin/uv", 10, true); },
         "uv",
         true,
         {},
         (home.Path() / ".local/bin").string()},
        {"not found", [] {}, "rclone", false, {"rclone"}, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so whatever an earlier one left behind would change the
        // result of the next.
        fs::remove_all(m()), fs::remove_all(bin), fs::remove_all(home.Path() / ".local");
        c.setup();
        auto got = get(c.id);
        EXPECT_EQ(got.installed, c.installed);
        std::vector<std::string> want;
        // substr(2) drops the two characters of "$M", so "$M/wan-env/bin" becomes the models root
        // followed by "/wan-env/bin". Tool IDs such as "ffmpeg" pass through as they are.
        for (auto s : c.missing) want.push_back(s.starts_with("$M") ? m() + s.substr(2) : s);
        EXPECT_EQ(got.missing, want);
        std::string loc = c.location.starts_with("$M") ? m() + c.location.substr(2) : c.location;
        EXPECT_EQ(got.location, loc);
    }
}

TEST_F(ComponentsTest, EmptyModelsRootMakesRelativePaths) {
    auto c = FindComponent("comfyui");
    // The paths are then relative to the working directory, so this expects no comfyui folder
    // where the test runs.
    c->Detect("");
    EXPECT_FALSE(c->installed);
    EXPECT_THAT(c->missing, ElementsAre("comfyui/main.py", "comfyui/.venv/bin/python"));
    EXPECT_EQ(c->location, "comfyui");
    // Components that aren't installed are still listed, so the count doesn't depend on what the
    // machine has.
    EXPECT_EQ(DetectAll(m()).size(), 14u);
}

// The files stay in place from step to step, so each new expectation also proves precedence:
// ~/.local/bin wins over the search path, and /usr/local/bin wins over both.
TEST(Which, SearchesTheFixedFoldersBeforeThePath) {
    testing::TempHome home;
    auto pathDir = home.Path() / "path";
    ScopedPath path(pathDir.string());
    // The process ID keeps the name apart from real programs and from another run of this test,
    // which matters because one file goes into the shared /usr/local/bin.
    std::string name = "orvalis-which-" + std::to_string(::getpid());
    EXPECT_EQ(Which(name), "");

    touch(pathDir / name, 1, true);
    EXPECT_EQ(Which(name), (pathDir / name).string());
    touch(pathDir / (name + "-plain"), 1, false);
    EXPECT_EQ(Which(name + "-plain"), "") << "on the path only executables count";

    // Not executable on purpose: the same mode was refused on the search path just above.
    touch(home.Path() / ".local/bin" / name, 1, false);
    EXPECT_EQ(Which(name), (home.Path() / ".local/bin" / name).string()) << "an existing entry is enough there";

    // /usr/local/bin is searched although the search path does not name it.
    fs::path local = fs::path("/usr/local/bin") / name;
    std::error_code ec;
    // This step is skipped where the folder doesn't exist or can't be written to, as for an
    // ordinary user on many systems.
    if (fs::is_directory("/usr/local/bin") && ::access("/usr/local/bin", W_OK) == 0) {
        touch(local, 1, true);
        EXPECT_EQ(Which(name), local.string());
        // The temporary home doesn't cover this file, so it is removed by hand; with ec a failure
        // doesn't throw.
        fs::remove(local, ec);
    }
    fs::create_directories(home.Path() / ".local/bin" / "adir");
    EXPECT_EQ(Which("adir"), "") << "folders do not count";
    EXPECT_EQ(Which(""), "");
    // A name with a slash is a path and not a program name, so it finds nothing.
    EXPECT_EQ(Which("a/b"), "");
}

TEST(InstallScripts, PreludeAndBodies) {
    auto c = FindComponent("qwen-edit");
    std::string s = c->InstallScript("/unused");
    // Pins the shared prelude word for word. Bodies build on its variables, such as M for the
    // models root and HF for the download program inside wan-env.
    EXPECT_TRUE(
        s.starts_with("set -euo pipefail\nexport PATH=\"/opt/homebrew/bin:/usr/local/bin:$HOME/.local/bin:$PATH\"\n"
                      "export HF_HUB_DISABLE_XET=1\nM=\"$MODELS_ROOT\"\nmkdir -p \"$M\"\nHF=\"$M/wan-env/bin/hf\"\n"));
    EXPECT_TRUE(s.ends_with("\"$S/text_encoders/qwen_2.5_vl_7b.safetensors\"\necho INSTALL_OK\n"));
    // The script fetches the 8-step file although detection doesn't ask for it.
    EXPECT_THAT(s, HasSubstr("Lightning-8steps"));
    EXPECT_THAT(s, Not(HasSubstr("/unused"))) << "the models root reaches the script only through MODELS_ROOT";
    // Without Homebrew the script tells the user and stops with status 2.
    EXPECT_THAT(FindComponent("ffmpeg")->InstallScript(""),
                HasSubstr("Homebrew est requis : https://brew.sh\"\n  exit 2"));
    std::string uv = FindComponent("uv")->InstallScript("");
    EXPECT_THAT(uv, Not(HasSubstr("curl")));
    EXPECT_THAT(uv, Not(HasSubstr("| sh")));
    for (auto& comp : Components()) {
        // Every script must at least parse in zsh.
        auto r = RunCapture({.program = "zsh", .args = {"-n"}}, comp.InstallScript(""), true);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->status.Ok()) << comp.id << ": " << r->out;
    }
}

}  // namespace
}  // namespace studio
