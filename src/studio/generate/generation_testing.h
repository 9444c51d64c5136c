#pragma once
// Tests only: a whole studio in a private home (settings, projects, jobs, the ComfyUI service),
// with the fake engines where the studio looks for the real ones: the fake ComfyUI under the
// models root (started by the studio itself), the fake MLX interpreter at
// <models>/wan-env/bin/python, the fake cloud services behind the configured addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "studio/app/studio.h"
#include "studio/config/secrets.h"
#include "studio/config/settings.h"
#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/core/process.h"
#include "studio/core/strings.h"
#include "studio/generate/cloud_testing.h"
#include "studio/generate/image_generation.h"
#include "studio/jobs/jobs.h"
#include "studio/projects/project_store.h"
#include "studio/services/comfy_fake_testing.h"
#include "studio/services/services.h"
#include "studio/testing/records.h"
#include "studio/testing/testing.h"

namespace studio::testing {

// What ffprobe says of a media file's first stream and its container.
struct Probe {
    int width = 0, height = 0, frames = 0;
    double duration = 0;
    std::string codec;
};

inline Probe ProbeFile(const std::filesystem::path& p) {
    Probe out;
    auto r = RunCapture(
        {.program = "ffprobe",
         .args = {"-v", "error", "-count_packets", "-show_entries",
                  "stream=width,height,nb_read_packets,codec_name:format=duration", "-of", "json", p.string()}});
    if (!r || !r->status.Ok()) return out;
    auto v = json::Parse(r->out);
    if (!v) return out;
    const json::Value& doc = *v;
    if (doc["streams"].Items().empty()) return out;
    const json::Value& s = doc["streams"].Items().front();
    out.width = static_cast<int>(s["width"].Integer());
    out.height = static_cast<int>(s["height"].Integer());
    out.frames = std::atoi(s["nb_read_packets"].Str().c_str());
    out.codec = s["codec_name"].Str();
    out.duration = std::atof(doc["format"]["duration"].Str().c_str());
    return out;
}

class GenerationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        keys_ = {{"elevenlabs", FakeCloud::kElevenKey},
                 {"openai", FakeCloud::kOpenAIKey},
                 {"replicate", FakeCloud::kReplicateKey}};
        UseSecretStore(std::make_unique<MemorySecrets>(&keys_));
        s = New();
        // The fake engines need none of the memory the real ones wait for.
        s->jobs->SetMemorySource([] { return std::optional<uint64_t>(uint64_t{1} << 40); });
        Settings st = s->cfg->Get();
        st.comfyPort = FreePort();
        ASSERT_TRUE(s->cfg->Set(st));
        models = s->cfg->Get().modelsRoot;
        std::filesystem::create_directories(models);
        auto p = s->projects->Create({.name = "Film"});
        ASSERT_TRUE(p) << p.error().text;
        project = p->id;
        dir = *s->projects->Dir(project);
    }
    void TearDown() override {
        if (s) s->services->FreeAll();
        s.reset();
        comfy_.reset();
    }

    // The fake ComfyUI with the components of the three local graphs.
    FakeComfy& InstallComfy() {
        comfy_.emplace(models);
        for (const char* f :
             {"comfyui/custom_nodes/ComfyUI-GGUF/nodes.py", "studio-models/unet/qwen-image-edit-2511-Q8_0.gguf",
              "studio-models/loras/Qwen-Image-Edit-2511-Lightning-4steps-V1.0-bf16.safetensors",
              "studio-models/vae/qwen_image_vae.safetensors", "studio-models/text_encoders/qwen_2.5_vl_7b.safetensors",
              "studio-models/checkpoints/ace_step_1.5_turbo_aio.safetensors",
              "wan-a14b/unet/HighNoise/Wan2.2-I2V-A14B-HighNoise-Q6_K.gguf",
              "wan-a14b/unet/LowNoise/Wan2.2-I2V-A14B-LowNoise-Q6_K.gguf",
              "wan-a14b/loras/Wan2.2-I2V-A14B-4steps-lora-rank64-Seko-V1/high_noise_model.safetensors",
              "wan-a14b/loras/Wan2.2-I2V-A14B-4steps-lora-rank64-Seko-V1/low_noise_model.safetensors",
              "wan-a14b/text/umt5-xxl-encoder-Q8_0.gguf", "wan-a14b/vae/split_files/vae/wan_2.1_vae.safetensors"})
            Placeholder(models / f);
        comfy_->Control(json::Value::MakeObject({{"run_seconds", 0.2}}));
        return *comfy_;
    }

    // The fake MLX interpreter and the model folders of the video and voice tools.
    void InstallMLX() {
        auto script = std::filesystem::path(ORVALIS_SOURCE_DIR) / "tests/fakes/mlx/install.sh";
        auto r = RunCapture({.program = "/bin/sh", .args = {script.string(), models.string()}}, {}, true);
        ASSERT_TRUE(r && r->status.Ok()) << (r ? r->out : r.error().text);
    }
    // Knobs of the fake MLX interpreter (see tests/fakes/mlx/python).
    void MlxControl(const json::Value& knobs) const {
        ASSERT_TRUE(WriteFileAtomic(models / "wan-env/bin/fake_control.json", knobs.Dump(), 0644));
    }
    // The runs the fake MLX interpreter recorded, oldest first.
    json::Array MlxRecords(std::string_view kind) const {
        return RecordsOfKind(models / "wan-env/bin/requests.jsonl", kind);
    }

    static FakeCloud& Cloud() { return FakeCloud::Get(); }
    void UseCloud() {
        Cloud().Reset();
        Settings st = s->cfg->Get();
        st.openaiBaseUrl = Cloud().OpenaiBase();
        ASSERT_TRUE(s->cfg->Set(st));
    }

    void ChangeSettings(const std::function<void(Settings&)>& change) {
        Settings st = s->cfg->Get();
        change(st);
        ASSERT_TRUE(s->cfg->Set(st));
    }

    // An edit-engine image job from a reference of its own: the job the host tests spread over hosts.
    Result<Job> EditJob(int i) {
        std::string ref = fmt::format("references/r{}.png", i);
        Image(ref);
        return GenerateImage(s->Generation(), project,
                             {.prompt = "Plan",
                              .refs = {ref},
                              .width = 256,
                              .height = 256,
                              .engine = "qwen-edit",
                              .name = fmt::format("img{}", i)});
    }
    // A real picture or video inside the project, made by ffmpeg.
    std::filesystem::path Image(const std::string& rel, int w = 64, int h = 96) {
        return Media(rel, {"-f", "lavfi", "-i", fmt::format("color=c=teal:s={}x{}", w, h), "-frames:v", "1"});
    }
    std::filesystem::path Video(const std::string& rel, double seconds) {
        return Media(rel, {"-f", "lavfi", "-i", fmt::format("testsrc2=size=160x120:rate=25:duration={}", seconds),
                           "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"});
    }

    // The job once its body has returned.
    Job Finished(const Job& j, std::chrono::seconds limit = std::chrono::seconds(120)) {
        auto done = s->jobs->Wait(j.id, limit);
        EXPECT_TRUE(done) << "job " << j.id << " did not end";
        return done.value_or(j);
    }
    std::string Log(const Job& j) const { return s->jobs->Tail(j.id, 1 << 20); }

    Project LoadProject() const {
        auto p = s->projects->Load(project);
        EXPECT_TRUE(p) << p.error().text;
        return p.value_or(Project{});
    }
    // Every entry of a project folder (hidden ones included), by name.
    std::vector<std::string> Entries(const std::string& rel) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(dir / rel, ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempHome home_;
    std::map<std::string, std::string> keys_;
    std::unique_ptr<Studio> s;
    std::filesystem::path models, dir;
    std::string project;

  private:
    static void Placeholder(const std::filesystem::path& p) {
        std::filesystem::create_directories(p.parent_path());
        ASSERT_TRUE(WriteFileAtomic(p, "stand-in", 0644));
    }
    std::filesystem::path Media(const std::string& rel, std::vector<std::string> args) {
        auto p = dir / rel;
        std::filesystem::create_directories(p.parent_path());
        args.insert(args.begin(), {"-nostdin", "-v", "error", "-y"});
        args.push_back(p.string());
        auto r = RunCapture({.program = "ffmpeg", .args = args});
        EXPECT_TRUE(r && r->status.Ok()) << p;
        return p;
    }

    std::optional<FakeComfy> comfy_;
};

}  // namespace studio::testing
