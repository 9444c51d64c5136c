// POST /api/projects/{id}/upload of many parts that all bear one file name, through the studio's
// handler over a real loopback connection: 1 000 parts, then 10 000, each into an empty folder.
// Prints the time of each, the files saved per second, and the ratio of the two times (10 when
// the cost grows linearly with the number of parts, 100 when it grows with its square).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "studio/api/routes.h"
#include "studio/app/studio.h"
#include "studio/config/settings.h"
#include "studio/projects/project_store.h"
#include "studio/testing/testing.h"

namespace fs = std::filesystem;
using namespace studio;

namespace {

std::string body(int parts) {
    std::string b;
    for (int i = 0; i < parts; ++i)
        b += "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"Prise du jour.mp4\"\r\n\r\n"
             "0123456789abcdef\r\n";
    return b + "--B--\r\n";
}

double uploadSeconds(const testing::TestServer& server, Studio& s, const std::string& name, int parts) {
    auto p = s.projects->Create({.name = name});
    if (!p) {
        std::fprintf(stderr, "create: %s\n", p.error().text.c_str());
        std::exit(1);
    }
    std::string b = body(parts);
    auto t0 = std::chrono::steady_clock::now();
    auto r = testing::Send({.method = "POST",
                            .url = server.Url("/api/projects/" + p->id + "/upload?folder=plans"),
                            .body = b,
                            .headers = {"Content-Type: multipart/form-data; boundary=B"},
                            .timeoutSeconds = 600});
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto last =
        fs::path(s.cfg->Get().projectsRoot) / p->id / "plans" / ("prise-du-jour-" + std::to_string(parts) + ".mp4");
    if (r.status != 200 || !fs::exists(last)) {
        std::fprintf(stderr, "upload of %d parts: %ld %s\n", parts, r.status, r.body.substr(0, 200).c_str());
        std::exit(1);
    }
    return secs;
}

}  // namespace

int main() {
    testing::TempHome home;
    auto studio = New();
    http::FileTree tree{std::span<const http::EmbeddedFile>{}};
    testing::TestServer server([&](int port) { return api::BuildHandler(*studio, tree, port); });
    double small = uploadSeconds(server, *studio, "Mille", 1000);
    double large = uploadSeconds(server, *studio, "Dix mille", 10000);
    std::printf("same-name parts in one upload\n");
    std::printf("  1 000 parts:  %8.3f s  (%6.0f files/s)\n", small, 1000 / small);
    std::printf("  10 000 parts: %8.3f s  (%6.0f files/s)\n", large, 10000 / large);
    std::printf("  ratio 10 000 / 1 000: %.1f (linear: 10, quadratic: 100)\n", large / small);
}
