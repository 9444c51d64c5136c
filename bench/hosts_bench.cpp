// Image jobs spread over ComfyUI hosts: 12 jobs on 1, 2 and 3 stand-in servers whose generation
// takes a fixed time (the fake ComfyUI on loopback ports), from submission until the last is done.
// Throughput should grow close to linearly with the hosts.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/core/fs.h"
#include "studio/core/process.h"
#include "studio/generate/image_generation.h"
#include "studio/jobs/jobs.h"
#include "studio/projects/project_store.h"
#include "studio/services/comfy_fake_testing.h"
#include "studio/services/services.h"
#include "studio/testing/testing.h"

using namespace studio;
using Clock = std::chrono::steady_clock;

constexpr int kJobs = 12;
// Sets the floor for each round: if a host runs its jobs one at a time, 12 jobs need at least 12 s
// on one host, 6 s on two and 4 s on three. Whatever is measured beyond that is overhead.
constexpr double kRunSeconds = 1.0;

int main() {
    testing::TempHome home;
    // Declared outside the rounds, so the same three servers outlive every studio that uses them;
    // a round with fewer hosts leaves the last ones idle.
    std::vector<std::unique_ptr<testing::FakeComfy>> fakes;
    std::vector<int> ports;
    for (int i = 0; i < 3; ++i) {
        auto f = std::make_unique<testing::FakeComfy>(home.Path() / ("host" + std::to_string(i)));
        // Each server has its own folder and gets its model files before it starts. They contain
        // only a placeholder word, so nothing here loads a real model.
        for (const char* m : {"diffusion_models/qwen-image-edit-2511-Q8_0.gguf", "vae/qwen_image_vae.safetensors",
                              "text_encoders/qwen_2.5_vl_7b.safetensors",
                              "loras/Qwen-Image-Edit-2511-Lightning-4steps-V1.0-bf16.safetensors"}) {
            auto p = f->Dir() / "models" / m;
            std::filesystem::create_directories(p.parent_path());
            if (!WriteFileAtomic(p, "stand-in", 0644)) return 1;
        }
        f->Control(json::Value::MakeObject({{"run_seconds", kRunSeconds}}));
        // Ports are kept in the order of the servers, so ports[i] below belongs to host i.
        ports.push_back(testing::FreePort());
        f->StartOutside(ports.back());
        fakes.push_back(std::move(f));
    }
    std::printf("%d image jobs, %.1f s of generation each\n", kJobs, kRunSeconds);
    double single = 0;
    for (int hosts = 1; hosts <= 3; ++hosts) {
        // Each round builds its own studio, destroyed at the end of the iteration, so no running
        // state passes from one host count to the next.
        auto s = New();
        Settings st = s->cfg->Get();
        st.comfyLocal = false;
        // Emptied first, so the list holds exactly this round's hosts whatever the settings
        // contained before.
        st.comfyHosts.clear();
        for (int i = 0; i < hosts; ++i)
            st.comfyHosts.push_back({.id = "h" + std::to_string(i),
                                     .name = "Host " + std::to_string(i),
                                     .url = "http://127.0.0.1:" + std::to_string(ports[i])});
        if (!s->cfg->Set(st)) return 1;
        auto project = s->projects->Create({.name = "Bench " + std::to_string(hosts)});
        if (!project) return 1;
        // The clock starts before the first submission, so the time spent submitting counts too.
        auto t0 = Clock::now();
        std::vector<Job> jobs;
        for (int i = 0; i < kJobs; ++i) {
            auto j = GenerateImage(s->Generation(), project->id,
                                   {.prompt = "Plan",
                                    .width = 256,
                                    .height = 256,
                                    .engine = "qwen-edit",
                                    .name = "b" + std::to_string(i)});
            if (!j) {
                std::fprintf(stderr, "submit: %s\n", j.error().text.c_str());
                return 1;
            }
            jobs.push_back(*j);
        }
        int done = 0;
        // Waiting in submission order is enough: the loop ends only when every job has finished or
        // run out its five minutes, whichever finished first.
        for (const auto& j : jobs) {
            auto end = s->jobs->Wait(j.id, std::chrono::minutes(5));
            // Only jobs that ended as done count towards the throughput; a failed or late one is
            // reported and lowers the figure.
            if (end && end->status == kJobDone) ++done;
            else std::fprintf(stderr, "job %s: %s\n", j.id.c_str(), end ? end->error.c_str() : "timed out");
        }
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        // For example, 12 jobs done in 4 s make 12 * 60 / 4 = 180 a minute.
        double perMin = done * 60.0 / secs;
        // The first round is the baseline for the others: 180 a minute against 60 prints x3.00. If
        // no job finished on one host, the factor prints as 0.00 rather than dividing by zero.
        if (hosts == 1) single = perMin;
        std::printf("%d host%s: %d/%d done in %.2f s, %.1f jobs/min (x%.2f of one host)\n", hosts, hosts > 1 ? "s" : "",
                    done, kJobs, secs, perMin, single > 0 ? perMin / single : 0.0);
    }
    return 0;
}
