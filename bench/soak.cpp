// Soak: the studio executable in browser mode under a mixed concurrent load for a given time, on a
// private home. Normal clients list, read and update projects, set media notes, upload and ask for
// thumbnails over keep-alive connections (and some fresh ones); others send malformed requests;
// a crowd of slow sockets trickles headers and bodies. A probe client measures the latency of a
// project page, unloaded first, then while the slow sockets are held. Prints requests served, the
// status counts, connection failures and drops, and the resident memory at start, peak and end.
//
//   soak [-seconds 600] [-clients 8] [-slow 200] [-projects 20] [-fresh 10] [-uploads 1]
//
// -uploads 0: no uploads (the projects then stop growing, which tells a leak from more data).
// -fresh: the percentage of the normal clients' requests sent on a new connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/core/process.h"
#include "studio/testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Set once by main at the end of the run and polled by the load loops, which have no other signal
// to finish.
std::atomic<bool> stopping{false};
// main writes this and the two settings below before it starts a client thread, and they are only
// read after that, so they need no lock.
int port = 0;
int freshPercent = 10;
bool uploads = true;

// ---- counters ------------------------------------------------------------------------------

struct Stats {
    std::mutex mu;  // guards everything below
    std::map<int, int64_t> statuses;
    std::map<std::string, int64_t> byKind;
    // Status() raises this together with one entry of statuses and one of byKind under a single
    // lock, so the three totals agree.
    int64_t served = 0;
    int64_t connects = 0;
    int64_t connectFailed = 0;  // connect() refused or failed
    int64_t dropped = 0;        // the server closed or reset a connection before its reply
    int64_t droppedReused = 0;  // ... on a kept-alive connection, before any byte of the reply
    int64_t timedOut = 0;       // no reply within the client's limit
    int64_t malformedSent = 0;
    int64_t malformedUnanswered = 0;  // closed without a 4xx
    int64_t slowConnects = 0, slowClosedByServer = 0, slowConnectFailed = 0;
    std::map<std::string, int64_t> errors;           // connect errors by text
    std::vector<double> probeUnloaded, probeLoaded;  // milliseconds
    void Reset() {
        std::lock_guard l(mu);
        statuses.clear();
        byKind.clear();
        errors.clear();
        served = connects = connectFailed = dropped = droppedReused = timedOut = malformedSent = malformedUnanswered =
            0;
        slowConnects = slowClosedByServer = slowConnectFailed = 0;
    }
    void Status(std::string_view kind, int st) {
        std::lock_guard l(mu);
        ++statuses[st];
        ++byKind[std::string(kind)];
        ++served;
    }
    // The counter is passed as a member pointer, as in Add(&Stats::connects), so that one locked
    // method serves all the plain int64_t fields.
    void Add(int64_t Stats::*field, int64_t n = 1) {
        std::lock_guard l(mu);
        this->*field += n;
    }
    // Raises a counter and files the reason in errors under the same lock. Conn::Do passes the
    // request kind as the reason for drops and timeouts, so the map holds entries such as "thumb"
    // next to connect error texts.
    void Error(int64_t Stats::*field, const std::string& why) {
        std::lock_guard l(mu);
        ++(this->*field);
        ++errors[why];
    }
};
Stats stats;

// ---- a small HTTP/1.1 client on raw sockets ----------------------------------------------------

int connectTo(std::string* why) {
    // On success the caller owns the returned descriptor and must close it. On failure the result
    // is -1, the descriptor is already closed, and *why holds the errno text, taken before close()
    // can change errno.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        *why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // Without this, Nagle's algorithm could hold back small writes until earlier data is
    // acknowledged, which would distort the probe's latencies and the slow sockets' single bytes.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// send() may accept only part of the data, so the loop drops what was taken and goes on with the
// rest. False means the connection failed, possibly after some bytes had gone out. MSG_NOSIGNAL
// makes a closed peer an error return instead of a SIGPIPE.
bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The outcome starts as Ok and is changed only on a failure. A status of 0 means that no complete
// header was received.
struct Answer {
    enum Outcome { Ok, Dropped, TimedOut } outcome = Ok;
    int status = 0;
    bool close = false;
    // Conn::Do reads this to tell a kept-alive connection that closed before any reply byte from a
    // reply cut short.
    size_t got = 0;  // bytes of the reply received
    std::string body;
};

// Reads one reply (the studio always sends a length) within `limit`.
Answer readReply(int fd, bool head, std::chrono::milliseconds limit) {
    Answer a;
    std::string buf;
    // One deadline covers the whole reply. Each poll below waits only for the time left, so a
    // reply that arrives in small pieces cannot stretch the limit.
    auto end = Clock::now() + limit;
    // While headerEnd is npos the header is still incomplete. Once it is found, need is the full
    // reply size in bytes, header and body together.
    size_t headerEnd = std::string::npos, need = 0;
    char chunk[65536];
    for (;;) {
        if (headerEnd == std::string::npos) {
            headerEnd = buf.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                // "HTTP/1.1 " takes 9 characters, so the status digits start at offset 9.
                a.status = std::atoi(buf.c_str() + 9);
                std::string h = buf.substr(0, headerEnd);
                // Header names are case-insensitive, so the search runs on a lower-case copy and
                // leaves the body bytes in buf untouched.
                for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                auto cl = h.find("\r\ncontent-length:");
                // The searched text is 17 characters long with its leading CRLF, and strtoull
                // skips the space after the colon. With no such header the length counts as 0.
                size_t len = cl == std::string::npos ? 0 : std::strtoull(h.c_str() + cl + 17, nullptr, 10);
                a.close = h.find("\r\nconnection: close") != std::string::npos;
                // These replies have no body even when they state a length, as a reply to HEAD
                // may. Waiting for those bytes would end in a false timeout.
                if (head || a.status == 204 || a.status == 304 || a.status < 200) len = 0;
                // With the blank line found at 100 and a length of 50, need is 100 + 4 + 50 = 154,
                // and the body is the 50 bytes from offset 104.
                need = headerEnd + 4 + len;
            }
        }
        if (headerEnd != std::string::npos && buf.size() >= need) {
            a.body = buf.substr(headerEnd + 4, need - headerEnd - 4);
            return a;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // A deadline already passed, an expired wait and a failed poll all count as a timeout.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            a.outcome = Answer::TimedOut;
            return a;
        }
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // Zero is an orderly close and a negative value a reset or other error. Both came before
        // the reply was complete, so both count as a drop.
        if (n <= 0) {
            a.outcome = Answer::Dropped;
            return a;
        }
        buf.append(chunk, static_cast<size_t>(n));
        a.got = buf.size();
    }
}

// One client connection, kept alive between requests unless asked not to.
class Conn {
  public:
    ~Conn() { reset(); }
    // Sends a request and reads its reply; counts the outcome under `kind`.
    std::optional<Answer> Do(std::string_view kind, const std::string& method, const std::string& path,
                             const std::string& body = "", const std::string& type = "application/json",
                             bool fresh = false) {
        // Closing first makes the code below open a new connection, and reused then comes out
        // false.
        if (fresh) reset();
        // This must be read before the connect below, which would make every connection look like
        // a kept-alive one.
        bool reused = fd_ >= 0;
        if (fd_ < 0) {
            std::string why;
            // Counted before the attempt, so connects includes the attempts that fail.
            stats.Add(&Stats::connects);
            fd_ = connectTo(&why);
            if (fd_ < 0) {
                stats.Error(&Stats::connectFailed, "connect: " + why);
                return std::nullopt;
            }
        }
        std::string req = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", method, path, port);
        if (method != "GET" && method != "HEAD") req += "X-Studio: 1\r\n";
        if (!body.empty() || (method != "GET" && method != "HEAD"))
            req += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n", type, body.size());
        req += "\r\n";
        req += body;
        Answer a;
        if (!sendAll(fd_, req)) a.outcome = Answer::Dropped;
        else a = readReply(fd_, method == "HEAD", 30s);
        if (a.outcome != Answer::Ok) {
            // After a failure the connection cannot be used again: a late or partial reply still
            // in it would be read as the answer to the next request. The next Do() connects
            // afresh.
            reset();
            // A kept-alive connection that gave no byte was probably closed while idle, just as
            // the new request went out. It is counted apart from drops on new connections and from
            // replies that broke off.
            if (a.outcome == Answer::TimedOut) stats.Error(&Stats::timedOut, std::string(kind));
            else if (reused && a.got == 0) stats.Error(&Stats::droppedReused, std::string(kind));
            else stats.Error(&Stats::dropped, std::string(kind));
            return std::nullopt;
        }
        stats.Status(kind, a.status);
        // The reply announced a close, so the socket is given up now instead of failing under the
        // next request.
        if (a.close) reset();
        return a;
    }

  private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

// ---- the studio process ------------------------------------------------------------------------

int64_t residentKiB(pid_t pid) {
    // Returns the kB figure that follows the 6 characters of "VmRSS:", or -1 if the file or the
    // line is absent. A process that has exited but has not been waited for keeps its status file
    // without this line, so main can take -1 as a sign of death.
    auto text = studio::ReadFile(fmt::format("/proc/{}/status", pid));
    if (!text) return -1;
    auto at = text->find("VmRSS:");
    return at == std::string::npos ? -1 : std::strtoll(text->c_str() + at + 6, nullptr, 10);
}

int64_t threadsOf(pid_t pid) {
    auto text = studio::ReadFile(fmt::format("/proc/{}/status", pid));
    if (!text) return -1;
    auto at = text->find("Threads:");
    return at == std::string::npos ? -1 : std::strtoll(text->c_str() + at + 8, nullptr, 10);
}

// Counts the entries of the process's fd directory. The error_code forms keep a process that
// vanishes from throwing, and an unreadable directory gives 0.
int64_t openFiles(pid_t pid) {
    std::error_code ec;
    int64_t n = 0;
    for (auto it = fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

// ---- the load ----------------------------------------------------------------------------------

struct Setup {
    std::vector<std::string> projects;
    std::vector<std::string> images;  // project-relative paths present in every project
    // These are the file contents, not paths, read once at setup and shared read-only by the
    // clients.
    std::vector<std::string> pngs;    // real images to upload
};

// The boundary must match the one in the Content-Type that normalClient sends, and it must not
// occur inside the content.
std::string multipart(const std::string& name, const std::string& content) {
    return "--SoakBoundary\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + name +
           "\"\r\nContent-Type: image/png\r\n\r\n" + content + "\r\n--SoakBoundary--\r\n";
}

void normalClient(const Setup& setup, int index) {
    // A fixed seed per client starts each one on the same random sequence in every run, and the
    // separate bases 1000, 5000 and 9000 set the kinds of client apart.
    std::mt19937 rng(1000 + static_cast<uint32_t>(index));
    Conn conn;
    // Each entry is the project id, a newline and the saved path. The list belongs to this thread,
    // so it needs no lock.
    std::vector<std::string> uploaded;
    int n = 0;
    while (!stopping) {
        const std::string& id = setup.projects[rng() % setup.projects.size()];
        bool fresh = static_cast<int>(rng() % 100) < freshPercent;  // a browser opens new connections now and then
        int pick = static_cast<int>(rng() % 100);
        ++n;
        // The limits are cumulative: pick < 20 gives the page 20% of requests, the next one gives
        // the list 5%, then reads get 15% and updates 10%. With uploads off, picks 70 to 72 fall
        // through to the thumbnails, whose share rises from 17% to 20%.
        if (pick < 20) {
            conn.Do("page", "GET", "/api/projects/page?limit=24", "", "", fresh);
        } else if (pick < 25) {
            conn.Do("list", "GET", "/api/projects", "", "", fresh);
        } else if (pick < 40) {
            conn.Do("read", "GET", "/api/projects/" + id, "", "", fresh);
        } else if (pick < 50) {
            conn.Do("update", "PUT", "/api/projects/" + id,
                    fmt::format(R"({{"name":"Soak {}","description":"client {} change {}"}})", id, index, n),
                    "application/json", fresh);
        } else if (pick < 58) {
            conn.Do("note", "PATCH", "/api/projects/" + id + "/media",
                    fmt::format(R"({{"path":"{}","note":"note {} {}"}})", setup.images[rng() % setup.images.size()],
                                index, n),
                    "application/json", fresh);
        } else if (pick < 70) {
            conn.Do("media", "GET", "/api/projects/" + id + "/media?limit=60", "", "", fresh);
        } else if (pick < 73 && uploads) {
            const std::string& png = setup.pngs[rng() % setup.pngs.size()];
            auto a = conn.Do("upload", "POST", "/api/projects/" + id + "/upload?folder=plans",
                             multipart(fmt::format("soak-{}.png", index), png),
                             "multipart/form-data; boundary=SoakBoundary", fresh);
            // The paths come from the reply's "saved" list and not from the name sent, so later
            // thumbnail requests ask for what the server says it stored.
            if (a && a->status == 200)
                if (auto v = studio::json::ParseExact(a->body))
                    for (auto& p : (*v)["saved"].Items()) uploaded.push_back(id + "\n" + p.Str());
        } else if (pick < 90) {
            std::string pid = id, path = setup.images[rng() % setup.images.size()];
            // Once this client has uploads, about half of its thumbnail requests go to one of
            // them, in the project that received it, and not to a setup image.
            if (!uploaded.empty() && rng() % 2 == 0) {
                const std::string& u = uploaded[rng() % uploaded.size()];
                pid = u.substr(0, u.find('\n'));
                path = u.substr(u.find('\n') + 1);
            }
            conn.Do("thumb", "GET", "/api/projects/" + pid + "/thumb?path=" + path, "", "", fresh);
        } else if (pick < 95) {
            conn.Do("jobs", "GET", "/api/jobs/page?limit=20", "", "", fresh);
        } else {
            conn.Do("static", "GET", "/", "", "", fresh);
        }
    }
}

// Requests that are no HTTP, or HTTP the studio must refuse; each on its own connection.
void malformedClient(int index) {
    std::mt19937 rng(5000 + static_cast<uint32_t>(index));
    // The cases cover text that is no HTTP, two conflicting lengths, a length that is no number, a
    // bad chunk size, a 70000-byte header value and bytes of another protocol.
    const std::vector<std::string> raw = {
        "GARBAGE\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
        "POST /api/projects HTTP/1.1\r\nHost: x\r\nX-Studio: 1\r\nContent-Length: abc\r\n\r\n",
        "POST /api/projects HTTP/1.1\r\nHost: x\r\nX-Studio: 1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n",
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",  // a TLS hello
    };
    Conn conn;
    while (!stopping) {
        int pick = static_cast<int>(rng() % 10);
        // About 60% of rounds send raw bytes on a socket of their own, because Conn can only build
        // well-formed requests.
        if (pick < 6) {
            std::string why;
            stats.Add(&Stats::connects);
            int fd = connectTo(&why);
            if (fd < 0) {
                stats.Error(&Stats::connectFailed, "connect: " + why);
                continue;
            }
            stats.Add(&Stats::malformedSent);
            const std::string& r = raw[rng() % raw.size()];
            Answer a;
            if (sendAll(fd, r)) a = readReply(fd, false, 15s);
            else a.outcome = Answer::Dropped;
            // A complete reply of any status counts as answered here. A send failure, a drop or a
            // timeout counts as unanswered.
            if (a.outcome == Answer::Ok) stats.Status("malformed", a.status);
            else stats.Add(&Stats::malformedUnanswered);
            ::close(fd);
        } else if (pick < 8) {
            // Well-formed HTTP with a broken JSON body, on a new connection. The two kinds below
            // use conn without asking for a new one, so they can reuse a kept-alive connection.
            conn.Do("bad-json", "PUT", "/api/projects/soak-1", "{\"name\": ", "application/json", true);
        } else if (pick < 9) {
            conn.Do("traversal", "GET", "/api/projects/soak-1/file?path=../../../etc/passwd");
        } else {
            conn.Do("unknown", "GET", "/api/nothing-here");
        }
        std::this_thread::sleep_for(20ms);
    }
}

// A slow socket: trickles a request's headers, or a body, a byte at a time, for as long as the
// server keeps it; then connects again.
void slowClient(int index) {
    // Odd indexes trickle a body and even ones headers, so 200 sockets split into 100 of each.
    const bool body = index % 2 == 1;
    std::mt19937 rng(9000 + static_cast<uint32_t>(index));
    while (!stopping) {
        std::string why;
        int fd = connectTo(&why);
        if (fd < 0) {
            stats.Error(&Stats::slowConnectFailed, "slow connect: " + why);
            std::this_thread::sleep_for(500ms);
            continue;
        }
        stats.Add(&Stats::slowConnects);
        // Neither request is meant to complete. The first announces 100000 body bytes and sends
        // one, and at about a byte a second the rest would take over a day. The second leaves out
        // the blank line that ends the headers.
        bool ok =
            body ? sendAll(fd, fmt::format("PUT /api/projects/soak-1 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Studio: 1\r\n"
                                           "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{{",
                                           port))
                 : sendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        while (ok && !stopping) {
            // The pause varies from 800 to 1199 ms so that the sockets do not all send in step.
            std::this_thread::sleep_for(std::chrono::milliseconds(800 + rng() % 400));
            ok = sendAll(fd, body ? " " : "X");
            // A closed socket shows on the next send; a reply or a close is readable at once.
            pollfd p{fd, POLLIN, 0};
            // The zero timeout makes this a check without waiting. Anything readable means the
            // server has answered or closed, and either one ends this connection.
            if (::poll(&p, 1, 0) > 0) ok = false;
        }
        // Connections that end because the run is over are left out, so the count covers those the
        // server ended.
        if (!stopping) stats.Add(&Stats::slowClosedByServer);
        ::close(fd);
    }
}

// `count` requests one after the other (at most for 30 s), or until the soak stops when negative.
std::vector<double> probe(int count, std::chrono::milliseconds pause, const std::string& id) {
    Conn conn;
    std::vector<double> ms;
    const auto end = Clock::now() + 30s;
    // A negative count ignores both the number and the 30 s limit and runs until stopping is set.
    // Otherwise whichever limit comes first ends the loop.
    for (int i = 0; count < 0 ? !stopping : i < count && Clock::now() < end; ++i) {
        auto t0 = Clock::now();
        auto a = conn.Do(count < 0 ? "probe" : "probe-unloaded", "GET", "/api/projects/" + id);
        // Only 200 replies give a sample, so the result can be shorter than count. The first
        // sample also includes the time to connect.
        if (a && a->status == 200) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::this_thread::sleep_for(pause);
    }
    return ms;
}

// Takes its own copy because it sorts the values. A quantile reads the element at q times the
// size, rounded down: with 400 samples, p50 is v[200] and p99 is v[396].
std::string summary(std::vector<double> v) {
    if (v.empty()) return "none";
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
    };
    return fmt::format("p50 {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms ({} requests)", at(0.5), at(0.99), v.back(),
                       v.size());
}

// The first match wins. A flag given last with no value after it is ignored and leaves the
// default, and text that is no number reads as 0.
int intFlag(int argc, char** argv, std::string_view name, int def) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == std::string("-") + std::string(name)) return std::atoi(argv[i + 1]);
    return def;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = intFlag(argc, argv, "seconds", 600);
    const int clients = intFlag(argc, argv, "clients", 8);
    const int slow = intFlag(argc, argv, "slow", 200);
    const int projectCount = intFlag(argc, argv, "projects", 20);
    freshPercent = intFlag(argc, argv, "fresh", 10);
    uploads = intFlag(argc, argv, "uploads", 1) != 0;
    const char* bin = std::getenv("ORVALIS_BIN");
    const std::string binary = bin ? bin : ORVALIS_BINARY_DIR "/orvalis";
    // Sends on the client sockets already suppress this signal. Ignoring it for the whole process
    // covers writes made without that flag.
    signal(SIGPIPE, SIG_IGN);

    studio::testing::TempHome home;
    studio::testing::Sandbox work("orvalis-soak");

    // Real images: uploads and thumbnails run ffmpeg on them.
    Setup setup;
    // The six sizes run from 320x180 to 640x360 in steps of 64x36.
    for (int i = 0; i < 6; ++i) {
        auto out = work / fmt::format("img{}.png", i);
        auto r = studio::RunCapture(
            {.program = "ffmpeg",
             .args = {"-v", "error", "-f", "lavfi", "-i", fmt::format("testsrc=size={}x{}", 320 + 64 * i, 180 + 36 * i),
                      "-frames:v", "1", out.string()}});
        if (!r || !r->status.Ok()) {
            std::fprintf(stderr, "ffmpeg could not make the test images\n");
            return 1;
        }
        setup.pngs.push_back(studio::ReadFile(out).value_or(""));
    }

    auto proc = studio::Spawn(
        {binary, {"-browser", "-open=false", "-port", std::to_string(studio::testing::FreePort())}, std::nullopt, {}},
        {.out = studio::Stream::Pipe, .err = studio::Stream::Pipe});
    if (!proc) {
        std::fprintf(stderr, "cannot start %s: %s\n", binary.c_str(), proc.error().text.c_str());
        return 1;
    }
    std::string line;
    // Reading byte by byte stops exactly at the end of the first line. If the studio exits first,
    // read returns 0, the loop ends and port stays 0.
    for (char c; line.find('\n') == std::string::npos && ::read(proc->StdoutFd(), &c, 1) == 1;) line += c;
    // The port follows the last colon, and atoi stops at the first non-digit, so a line ending in
    // ":8123/" gives 8123.
    if (auto at = line.rfind(':'); at != std::string::npos) port = std::atoi(line.c_str() + at + 1);
    if (port == 0) {
        std::fprintf(stderr, "the studio did not start: %s\n", line.c_str());
        return 1;
    }
    // Its log, kept for the end.
    std::mutex logMu;
    std::vector<std::string> logLines;
    int64_t logCount = 0;
    // The pipe must be drained for the whole run: once its buffer filled, the studio would block
    // on its next log write. Every line is counted, but only the first 20 are kept, which bounds
    // the memory used.
    std::jthread logReader([&, fd = proc->StderrFd()] {
        std::string buf;
        char c[4096];
        for (ssize_t n; (n = ::read(fd, c, sizeof c)) > 0;) {
            buf.append(c, static_cast<size_t>(n));
            // Takes out each complete line. An unfinished one stays in buf until the next read
            // brings its end.
            for (size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1)) {
                std::lock_guard l(logMu);
                ++logCount;
                if (logLines.size() < 20) logLines.push_back(buf.substr(0, nl));
            }
        }
    });
    const pid_t pid = proc->Pid();

    // Projects with images in them.
    {
        Conn c;
        for (int i = 0; i < projectCount; ++i) {
            auto a = c.Do("setup", "POST", "/api/projects", fmt::format(R"({{"name":"Soak {}"}})", i + 1));
            if (!a || a->status != 201) {
                std::fprintf(stderr, "cannot create a project: %s\n", a ? a->body.c_str() : "no reply");
                return 1;
            }
            std::string id = (*studio::json::ParseExact(a->body))["id"].Str();
            setup.projects.push_back(id);
            for (size_t k = 0; k < setup.pngs.size(); ++k) {
                auto rel = fmt::format("images-depart/img{}.png", k);
                (void)studio::WriteFileAtomic(home.Path() / "Documents/Vellumo/projets" / id / rel, setup.pngs[k],
                                              0644);
                // Every project gets the same relative paths, so they are recorded for the first
                // one only.
                if (i == 0) setup.images.push_back(rel);
            }
        }
    }
    stats.Reset();  // the setup's requests are not the soak's

    std::printf("studio pid %d on port %d: %d s, %d normal clients, %d slow sockets, %d projects\n", pid, port, seconds,
                clients, slow, projectCount);
    // Warm: every project read once, then the unloaded latency.
    (void)probe(50, 2ms, setup.projects[0]);
    auto unloaded = probe(400, 5ms, setup.projects[0]);
    const int64_t rssStart = residentKiB(pid);
    std::atomic<int64_t> rssPeak{rssStart};
    std::printf("unloaded: %s; resident %.1f MB, %lld threads, %lld files\n", summary(unloaded).c_str(),
                static_cast<double>(rssStart) / 1024, (long long)threadsOf(pid), (long long)openFiles(pid));
    std::fflush(stdout);

    const auto start = Clock::now();
    // The load functions watch stopping and not the jthread's stop token, so stopping must be set
    // before these threads are destroyed, or their joins would not return.
    std::vector<std::jthread> load;
    for (int i = 0; i < slow; ++i) load.emplace_back(slowClient, i);
    std::this_thread::sleep_for(2s);  // the slow sockets are all held before the probe starts
    auto held = probe(400, 5ms, setup.projects[0]);
    std::printf("with %d slow sockets held: %s; resident %.1f MB, %lld threads, %lld files\n", slow,
                summary(held).c_str(), static_cast<double>(residentKiB(pid)) / 1024, (long long)threadsOf(pid),
                (long long)openFiles(pid));
    std::fflush(stdout);
    // Written by the prober thread alone. main may read it only after that thread has been joined.
    std::vector<double> loaded;
    std::jthread prober([&] { loaded = probe(-1, 20ms, setup.projects[0]); });
    for (int i = 0; i < clients; ++i) load.emplace_back(normalClient, std::cref(setup), i);
    for (int i = 0; i < 2; ++i) load.emplace_back(malformedClient, i);

    std::vector<std::pair<int, int64_t>> rssSeries;
    bool died = false;
    // The time is counted from before the slow sockets were started, so the 2 s wait and the held
    // probe are part of the run's seconds.
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(1s);
        int64_t rss = residentKiB(pid);
        // No resident size means the studio has gone, so the run ends early and is reported as a
        // death.
        if (rss < 0) {
            died = true;
            break;
        }
        rssPeak = std::max<int64_t>(rssPeak, rss);
        int t = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
        // The first sample is kept whatever its second, so a short run still has a series.
        if (t % 10 == 0 || rssSeries.empty()) rssSeries.emplace_back(t, rss);
        if (t % 60 == 0) {
            std::lock_guard l(stats.mu);
            std::printf("  %4d s: %lld served, resident %.1f MB, %lld threads, %lld files\n", t,
                        (long long)stats.served, static_cast<double>(rss) / 1024, (long long)threadsOf(pid),
                        (long long)openFiles(pid));
            std::fflush(stdout);
        }
    }
    // The flag comes first, then clear() and the assignment to prober join the threads by
    // destroying or replacing them. After that no client changes stats or loaded.
    stopping = true;
    load.clear();
    prober = {};
    // Taken with all the clients gone but before the studio is told to stop, so that memory,
    // threads or files that were not given back still show.
    const int64_t rssEnd = residentKiB(pid), threadsEnd = threadsOf(pid), filesEnd = openFiles(pid);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::lock_guard l(stats.mu);
    int64_t fivexx = 0;
    for (auto& [st, n] : stats.statuses)
        if (st >= 500) fivexx += n;
    std::printf("\n%s after %.0f s\n", died ? "THE STUDIO DIED" : "done", elapsed);
    std::printf("requests answered: %lld (%.0f/s); 5xx: %lld\n", (long long)stats.served,
                static_cast<double>(stats.served) / elapsed, (long long)fivexx);
    std::printf("statuses:");
    for (auto& [st, n] : stats.statuses) std::printf(" %d×%lld", st, (long long)n);
    std::printf("\nby kind:");
    for (auto& [k, n] : stats.byKind) std::printf(" %s %lld", k.c_str(), (long long)n);
    std::printf(
        "\nconnections: %lld opened, %lld failed to connect, %lld dropped before the reply, %lld kept-alive "
        "ones closed under a new request, %lld timed out\n",
        (long long)stats.connects, (long long)stats.connectFailed, (long long)stats.dropped,
        (long long)stats.droppedReused, (long long)stats.timedOut);
    std::printf("malformed: %lld sent, %lld closed without an answer\n", (long long)stats.malformedSent,
                (long long)stats.malformedUnanswered);
    std::printf("slow sockets: %lld connections, %lld closed by the server (time limits), %lld failed to connect\n",
                (long long)stats.slowConnects, (long long)stats.slowClosedByServer, (long long)stats.slowConnectFailed);
    for (auto& [why, n] : stats.errors) std::printf("  %s: %lld\n", why.c_str(), (long long)n);
    std::printf("probe unloaded:                   %s\n", summary(unloaded).c_str());
    std::printf("probe with the slow sockets held: %s\n", summary(held).c_str());
    std::printf("probe under the whole mix:        %s\n", summary(loaded).c_str());
    std::printf("resident: start %.1f MB, peak %.1f MB, end %.1f MB\n", static_cast<double>(rssStart) / 1024,
                static_cast<double>(rssPeak.load()) / 1024, static_cast<double>(rssEnd) / 1024);
    std::printf("at the end: %lld threads, %lld open files\n", (long long)threadsEnd, (long long)filesEnd);
    std::printf("resident over time (s: MB):");
    for (auto& [t, kb] : rssSeries) std::printf(" %d:%.1f", t, static_cast<double>(kb) / 1024);
    std::printf("\n");
    {
        // The log reader is still running at this point, so its lines and count are read under the
        // lock.
        std::lock_guard g(logMu);
        std::printf("studio log: %lld lines\n", (long long)logCount);
        for (auto& s : logLines) std::printf("  | %s\n", s.c_str());
    }
    if (!died) {
        proc->Signal(SIGTERM);
        (void)proc->Wait();
    }
    // The reader ends when the pipe reports end of file, which needs the studio to have exited.
    // That is why the signal and the wait come before this join.
    logReader.join();
    // Only the studio's death or a 5xx reply fails the run. Drops, timeouts and unanswered
    // malformed requests are printed but do not change the exit status.
    return died || fivexx > 0 ? 1 : 0;
}
