/*
 * Gives tests temporary folders, environment changes that undo themselves, reserved loopback
 * ports, a running HTTP server and a blocking HTTP client. A typical test builds a TestServer,
 * which takes a port from FreePorts unless given one, then passes Url() to Send and inspects the
 * Reply. Two things are shared by the whole process: its environment, which ScopedEnv puts back on
 * destruction, and the port cursor in FreePorts, guarded by a mutex. Setup failures mostly throw,
 * while HeldPort and Send report theirs through Ok() and Reply::error.
 */
#include "studio/testing/testing.h"

#include <curl/curl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "studio/core/strings.h"

namespace studio::testing {

std::string StudioBinary() {
    const char* b = std::getenv("ORVALIS_BIN");
    return b ? b : ORVALIS_BINARY_DIR "/orvalis";
}

namespace fs = std::filesystem;

Sandbox::Sandbox(std::string_view prefix, Place place) {
    fs::path base =
        place == Place::Memory && fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    // mkdtemp overwrites the six X's in place, so the template has to be a writable string, which
    // afterwards holds the real path.
    std::string tmpl = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("sandbox: mkdtemp failed");
    dir_ = tmpl;
}

Sandbox::~Sandbox() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir_, ec);
}

fs::path Sandbox::Write(const fs::path& rel, std::string_view data) const {
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return p;
}

// Only the first call for a name records anything: with HOME=/a, setting /b and then /c still
// restores /a. A variable that did not exist is kept as nullopt, distinct from one that was empty.
// The value is copied because a later setenv may invalidate getenv's pointer.
void ScopedEnv::save(const std::string& name) {
    for (auto& [k, v] : saved_)
        if (k == name) return;
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
    save(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::Unset(const std::string& name) {
    save(name);
    unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
        else unsetenv(it->first.c_str());
    }
}

// The class declares dir_ before env_, so on destruction the variables are restored first and the
// folder they pointed at is deleted after.
TempHome::TempHome() {
    env_.Set("HOME", dir_.Path());
    env_.Set("XDG_CONFIG_HOME", dir_ / ".config");
    env_.Set("XDG_STATE_HOME", dir_ / ".local/state");
    env_.Unset("ORVALIS_PROJECTS");
}

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The lock on one port, or -1 when another test program holds it or something listens there.
int lockPort(int port) {
    std::string path = "/tmp/orvalis-test-port-" + std::to_string(port) + ".lock";
    int lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0) return -1;
    // flock belongs to the open file description, so a second open of the same file conflicts even
    // within this process. That keeps a port already handed out from being given again once the
    // search wraps round.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return -1;
    }
    // The lock only speaks for test programs; a trial bind finds any other user of the port. It
    // comes after the lock so that two test programs never probe the same port at once.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    // No SO_REUSEADDR: a port whose connections linger in TIME_WAIT is refused too, as servers
    // that bind without it would find it.
    bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    if (free) return lock;
    ::close(lock);
    return -1;
}

}  // namespace

int FreePorts(int count) {
    // Above the studio's own default ports, below the ephemeral ones (32768 and up).
    constexpr int kLow = 10000, kHigh = 32000;
    static std::mutex mu;
    // For pid 4321 the start is 10000 + 321 * 20 = 16420; the highest possible start is 29980,
    // still below kHigh.
    static int next = kLow + static_cast<int>(getpid() % 1000) * 20;  // processes start apart
    std::lock_guard guard(mu);
    for (int scanned = 0; scanned < 2 * (kHigh - kLow);) {
        // The whole run must fit under kHigh: with count 3, 31998 + 3 passes 32000, so the search
        // returns to 10000.
        if (next + count > kHigh) next = kLow;
        const int first = next;
        std::vector<int> locks;
        int port = first;
        for (; port < first + count; ++port) {
            int lock = lockPort(port);
            if (lock < 0) break;
            locks.push_back(lock);
        }
        if (port == first + count) {
            next = port;
            return first;  // the locks stay held (their descriptors open) until the process ends
        }
        // No run containing the refused port can succeed, so the search resumes just past it. With
        // first 10000, count 3 and 10001 refused, the lock on 10000 is released, scanned grows by
        // 2 and next becomes 10002.
        for (int lock : locks) ::close(lock);
        scanned += port - first + 1;
        next = port + 1;
    }
    throw std::runtime_error("no " + std::to_string(count) + " free ports in a row");
}

bool WaitForPort(int port, std::chrono::milliseconds limit) {
    return WaitFor(
        [port] {
            // Each attempt needs a new socket, since one whose connect failed cannot be portably
            // reused.
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = loopback(port);
            bool up = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (fd >= 0) ::close(fd);
            return up;
        },
        limit, std::chrono::milliseconds(20));
}

TestServer::TestServer(const http::HandlerFactory& make, int firstPort) {
    if (firstPort == 0) firstPort = FreePort();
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
    // Unlike the probe in lockPort, this bind should succeed even while old connections on the
    // port linger in TIME_WAIT.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(port);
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

// libcurl may deliver the body in several pieces, so each is appended. Returning any count other
// than size * n would abort the transfer.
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
    // A header with no value removes libcurl's own "Expect: 100-continue", which could hold a
    // large body back while waiting for the server's go-ahead.
    hs = curl_slist_append(hs, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, hs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, call.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Without this libcurl would collapse "/../" and "/./" before sending, and the server would
    // never see such a path.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    // HEAD needs NOBODY: as a mere custom method name, libcurl would wait for a body that never
    // comes.
    if (call.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (call.method != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    if (!call.body.empty() || (call.method != "GET" && call.method != "HEAD")) {
        // libcurl keeps only this pointer, so call.body must stay unchanged until the transfer
        // ends. The explicit size lets a body contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    CURLcode rc = curl_easy_perform(c);
    // An HTTP error such as 404 is still CURLE_OK and lands in status; error is set only when the
    // transfer itself fails.
    if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    else r.error = curl_easy_strerror(rc);
    curl_slist_free_all(hs);
    curl_easy_cleanup(c);
    return r;
}

Reply SendJSON(std::string_view method, const std::string& url, std::string body) {
    return Send({.method = std::string(method),
                 .url = url,
                 .body = std::move(body),
                 .headers = {"Content-Type: application/json"}});
}

}  // namespace studio::testing
