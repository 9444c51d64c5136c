#include "studio/testing/testing.h"

#include <curl/curl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "studio/core/strings.h"

namespace studio::testing {

namespace fs = std::filesystem;

TempHome::TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "orvalis-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    const std::pair<const char*, fs::path> vars[] = {
        {"HOME", dir_}, {"XDG_CONFIG_HOME", dir_ / ".config"}, {"XDG_STATE_HOME", dir_ / ".local/state"}};
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::string(old) : std::string(1, '\0'));
        setenv(name, value.c_str(), 1);
    }
    const char* old = std::getenv("ORVALIS_PROJECTS");
    saved_.emplace_back("ORVALIS_PROJECTS", old ? std::string(old) : std::string(1, '\0'));
    unsetenv("ORVALIS_PROJECTS");
}

TempHome::~TempHome() {
    for (const auto& [name, value] : saved_) {
        if (value == std::string(1, '\0')) unsetenv(name.c_str());
        else setenv(name.c_str(), value.c_str(), 1);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

TestServer::TestServer(const http::HandlerFactory& make, int firstPort) {
    // Spread the processes of a parallel test run over distinct port ranges, below the
    // ephemeral ports that outgoing connections take.
    if (firstPort == 0) firstPort = 10000 + static_cast<int>(getpid() % 400) * 40;
    auto s = http::Serve(make, firstPort);
    if (!s) throw std::runtime_error("test server: " + s.error().text);
    server_ = std::move(*s);
}

std::string TestServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + std::string(path);
}

HeldPort::HeldPort(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 1) == 0;
}

HeldPort::~HeldPort() {
    if (fd_ >= 0) close(fd_);
}

std::string Reply::Header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (EqualFoldASCII(k, name)) return v;
    return {};
}

namespace {

size_t onBody(char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

size_t onHeader(char* p, size_t size, size_t n, void* out) {
    std::string_view line(p, size * n);
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(out);
    if (line.starts_with("HTTP/")) headers->clear();  // a new response (after 100 Continue)
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        headers->emplace_back(std::string(line.substr(0, colon)), std::string(TrimSpace(line.substr(colon + 1))));
    return size * n;
}

}  // namespace

Reply Send(const Call& call) {
    Reply r;
    CURL* c = curl_easy_init();
    curl_slist* hs = nullptr;
    for (const auto& h : call.headers) hs = curl_slist_append(hs, h.c_str());
    if (call.studioHeader && call.method != "GET" && call.method != "HEAD") hs = curl_slist_append(hs, "X-Studio: 1");
    hs = curl_slist_append(hs, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, hs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, call.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    if (call.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (call.method != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    if (!call.body.empty() || (call.method != "GET" && call.method != "HEAD")) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    else r.error = curl_easy_strerror(rc);
    curl_slist_free_all(hs);
    curl_easy_cleanup(c);
    return r;
}

Reply SendJSON(std::string_view method, const std::string& url, std::string body) {
    return Send({.method = std::string(method), .url = url, .body = std::move(body),
                 .headers = {"Content-Type: application/json"}});
}

}  // namespace studio::testing
