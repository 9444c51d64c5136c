// Thumbnails of 200 media files requested through the studio's whole handler over TCP, twice:
// cold (ffmpeg makes each one) and then cached (served from the preview cache on disk).
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "studio/app/studio.h"
#include "studio/core/process.h"
#include "studio/core/strings.h"
#include "studio/api/routes.h"
#include "studio/http/static_files.h"
#include "studio/projects/project.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace {

namespace fs = std::filesystem;

// libcurl treats any count other than the full one as a write error. Without a callback it would
// print the image bytes on stdout.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// The common options go in front of the caller's: errors only, and overwrite without asking. True
// needs both a successful launch and a successful exit.
bool ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"-v", "error", "-y"});
    auto r = studio::RunCapture(studio::Command{.program = "ffmpeg", .args = std::move(args)});
    return r && r->status.Ok();
}

// Every URL once, shared among `clients` kept-alive connections; seconds taken, failures counted.
double fetchAll(const std::vector<std::string>& urls, int clients, long& failed) {
    // The threads share this counter as their work queue, so a fast client takes more URLs instead
    // of waiting for a slow one.
    std::atomic<size_t> next{0};
    std::atomic<long> bad{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> ts;
    for (int c = 0; c < clients; ++c)
        ts.emplace_back([&] {
            // An easy handle must not be used by two threads at once, so each client has its own.
            // Reusing it across the loop is what keeps its connection alive.
            CURL* h = curl_easy_init();
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
            // Stops libcurl from using signals for timeouts, which is unsafe with several threads.
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            // The atomic post-increment gives each index to exactly one thread. With 200 URLs and
            // 4 clients, next ends at 204, as each client takes one index past the end before
            // stopping.
            for (size_t i; (i = next++) < urls.size();) {
                curl_easy_setopt(h, CURLOPT_URL, urls[i].c_str());
                // Stays 0 when the transfer itself fails, so a broken connection counts as a
                // failure just like a non-200 answer.
                long status = 0;
                if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
                if (status != 200) ++bad;
            }
            curl_easy_cleanup(h);
        });
    // The threads hold references to this function's locals, so they must all end before bad is
    // read and the function returns.
    for (auto& t : ts) t.join();
    failed = bad;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int files = argc > 1 ? std::atoi(argv[1]) : 200;
    int clients = argc > 2 ? std::atoi(argv[2]) : 4;
    // Done before any client thread exists, since global setup is not guaranteed to be
    // thread-safe.
    curl_global_init(CURL_GLOBAL_ALL);
    // Declared before the studio and the server, so it is destroyed after both.
    studio::testing::TempHome home;
    auto studio = studio::New();
    auto project = studio->projects->Create({.name = "Banc"});
    if (!project) {
        std::fprintf(stderr, "project: %s\n", project.error().text.c_str());
        return 1;
    }
    fs::path dir = *studio->projects->Dir(project->id);

    // Half videos, half images, as a media list shows them; copies are distinct files with
    // distinct cache keys, so each still needs its own ffmpeg run.
    fs::path video = home.Path() / "source.mp4", image = home.Path() / "source.png";
    // Two seconds at 25 frames per second make a 50-frame video. Each source is encoded once and
    // then copied, which keeps the setup short.
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1280x720:d=2:r=25", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                 "-preset", "ultrafast", video.string()}) ||
        !ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1024x1024", "-frames:v", "1", image.string()})) {
        std::fprintf(stderr, "ffmpeg could not make the sources\n");
        return 1;
    }
    // The handler refers to the studio by reference, so the server is declared after it and goes
    // away first.
    studio::testing::TestServer server(
        [&](int port) { return studio::api::BuildHandler(*studio, studio::http::EmbeddedTree(), port); }, 41100);
    std::vector<std::string> urls;
    for (int i = 0; i < files; ++i) {
        // Even indexes are videos: 200 files give 100 of each kind, and an odd total gives one
        // more video.
        bool isVideo = i % 2 == 0;
        std::string rel = std::string(isVideo ? "plans/" : "images-depart/") + "media-" + std::to_string(i) +
                          (isVideo ? ".mp4" : ".png");
        // copy_file creates no folders and throws if the target exists, so both folders must
        // already be in the project and the index keeps names unique.
        fs::copy_file(isVideo ? video : image, dir / rel);
        urls.push_back(server.Url("/api/projects/" + project->id + "/thumb?path=" + studio::QueryEscape(rel)));
    }

    long coldFailed = 0, cachedFailed = 0;
    // The order matters: this pass fills the cache that the next one reads, with the same URLs and
    // number of clients.
    double cold = fetchAll(urls, clients, coldFailed);
    double cached = fetchAll(urls, clients, cachedFailed);

    std::printf("GET /api/projects/{id}/thumb for %d files (half 1280x720 videos, half 1024x1024 images), %d clients\n",
                files, clients);
    std::printf("cold:   %.3f s (%.1f requests/s)%s\n", cold, files / cold, coldFailed ? " FAILURES" : "");
    std::printf("cached: %.3f s (%.0f requests/s)%s\n", cached, files / cached, cachedFailed ? " FAILURES" : "");
    // Below 1 means the cache helps; 0.01 would be a hundred times faster.
    std::printf("cached/cold time ratio: %.4f\n", cached / cold);
    if (coldFailed || cachedFailed)
        std::fprintf(stderr, "%ld cold and %ld cached requests failed\n", coldFailed, cachedFailed);
    // A failed request makes the exit status nonzero, so a script does not take the timings as
    // valid.
    return coldFailed || cachedFailed ? 1 : 0;
}
