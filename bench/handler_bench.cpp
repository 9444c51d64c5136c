// Requests per second of GET /logo.svg through the studio's whole handler over TCP, against a
// bare cpp-httplib server answering the same bytes, measured in the same run.
#include <curl/curl.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "studio/app/studio.h"
#include "studio/api/routes.h"
#include "studio/http/static_files.h"
#include "studio/testing/testing.h"

namespace {

// libcurl takes any count other than size * n as a write error, so claiming the whole block lets
// the transfer succeed while the body is dropped.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// Several clients, each on one kept-alive connection, for `seconds`.
double requestsPerSecond(const std::string& url, int clients, double seconds) {
    std::atomic<long> done{0}, failed{0};
    // One deadline is set before the threads start and shared by them, so the clients stop
    // together and thread start-up counts in the window.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> ts;
    for (int c = 0; c < clients; ++c)
        ts.emplace_back([&] {
            // One handle per thread, reused for every request: that is what keeps the connection
            // alive between requests.
            CURL* h = curl_easy_init();
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
            // libcurl must not use signals for its timeouts in a program with several threads.
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            long n = 0;
            while (std::chrono::steady_clock::now() < until) {
                // Reset on each turn, so a transfer that fails leaves 0 and counts as failed
                // rather than repeating the last 200.
                long status = 0;
                if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
                if (status == 200) ++n;
                else ++failed;
            }
            curl_easy_cleanup(h);
            // Each thread counts in its own n and adds it once, so the loop does not contend for
            // the shared counter.
            done += n;
        });
    for (auto& t : ts) t.join();
    if (failed) std::fprintf(stderr, "%ld failed requests on %s\n", failed.load(), url.c_str());
    return static_cast<double>(done) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    int clients = argc > 2 ? std::atoi(argv[2]) : 4;
    // Done before any client thread exists, because global initialisation is not thread-safe in
    // every libcurl build.
    curl_global_init(CURL_GLOBAL_ALL);
    studio::testing::TempHome home;

    const auto* logo = studio::http::EmbeddedTree().Find("logo.svg");
    if (!logo) {
        std::fprintf(stderr, "the embedded interface has no logo.svg\n");
        return 1;
    }

    auto studio = studio::New();
    studio::testing::TestServer full(
        [&](int port) { return studio::api::BuildHandler(*studio, studio::http::EmbeddedTree(), port); }, 41000);

    httplib::Server bare;
    // cpp-httplib keeps a worker busy for as long as a connection is kept alive, so 64 workers
    // serve up to 64 clients at once.
    bare.new_task_queue = [] { return new httplib::ThreadPool(64); };
    bare.set_tcp_nodelay(true);  // as the studio sets it, so only the handler differs
    std::string bytes(logo->data);
    bare.Get("/logo.svg",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(bytes, "image/svg+xml"); });
    // Binding here rather than in the thread makes the port known before the URL is built.
    int barePort = bare.bind_to_any_port("127.0.0.1");
    std::thread bareThread([&] { bare.listen_after_bind(); });

    std::string fullURL = full.Url("/logo.svg");
    std::string bareURL = "http://127.0.0.1:" + std::to_string(barePort) + "/logo.svg";
    requestsPerSecond(fullURL, clients, 0.3);  // warm both up
    requestsPerSecond(bareURL, clients, 0.3);
    double f = requestsPerSecond(fullURL, clients, seconds);
    double b = requestsPerSecond(bareURL, clients, seconds);

    std::printf("GET /logo.svg, %d clients, %.1f s each\n", clients, seconds);
    std::printf("full handler: %.0f requests/s\n", f);
    std::printf("bare server:  %.0f requests/s\n", b);
    // For example, 3000 requests/s against 5000 prints 0.60, which meets the target; a bare rate
    // of zero prints 0.00 instead of dividing by it.
    std::printf("ratio: %.2f (target at least 0.5)\n", b > 0 ? f / b : 0.0);

    // listen_after_bind returns only once the server is stopped, so the stop must come before the
    // join.
    bare.stop();
    bareThread.join();
    return 0;
}
