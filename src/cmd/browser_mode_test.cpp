// The orvalis executable in browser mode, as a real process on a private home folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <regex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "studio/core/fs.h"
#include "studio/core/json.h"
#include "studio/core/process.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

// Reads the child's output until it holds `want` or the time is up.
std::string readUntil(int fd, std::string_view want, int ms) {
    std::string out;
    char buf[4096];
    // The limit `ms` applies to each poll, not to the whole call, so output that trickles in can
    // keep this going for longer. A timeout, end of file or a read error ends the loop without a
    // failure: the caller gets whatever came so far, possibly an empty string, and has to check
    // it.
    while (out.find(want) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        // One read may bring more than `want`, and the surplus is returned too. Callers that
        // compare the result with a whole line therefore also check that nothing followed it in
        // the same chunk.
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

Result<Process> start(std::vector<std::string> args) {
    // `args` is a copy, so the mode flag can go in front without changing the caller's list.
    args.insert(args.begin(), "-browser");
    return Spawn({testing::StudioBinary(), std::move(args), std::nullopt, {}},
                 {.out = Stream::Pipe, .err = Stream::Pipe});
}

// server.json as the studio writes it: its port, its pid and the token of this run.
bool isServerInfo(const std::string& text, int port, int pid) {
    // regex_match must cover the whole text, so an extra key, another key order or a trailing
    // newline fails. For port 8080 and pid 42 the text has to be
    // {"port":8080,"pid":42,"token":"..."} with exactly 64 lowercase hex digits in the token.
    return std::regex_match(text, std::regex(R"(\{"port":)" + std::to_string(port) + R"(,"pid":)" +
                                             std::to_string(pid) + R"(,"token":"[0-9a-f]{64}"\})"));
}

TEST(BrowserMode, TakesTheNextFreePortWritesServerInfoAndStopsOnSIGTERM) {
    testing::TempHome home;
    // Two ports, because the test holds `first` itself and expects the studio on `first + 1`.
    int first = testing::FreePorts(2);
    testing::HeldPort taken(first);
    ASSERT_TRUE(taken.Ok());
    auto p = start({"-open=false", "-port", std::to_string(first)});
    ASSERT_TRUE(p) << p.error().text;
    std::string line = readUntil(p->StdoutFd(), "\n", 10000);
    EXPECT_EQ(line, "Orvalis : http://127.0.0.1:" + std::to_string(first + 1) + "/\n");

    // No wait is needed here: RunBrowser claims the server info before it prints the address, so
    // once the line has been read the file is already in place.
    auto info = ReadFile(home.Path() / ".config/com.quenmark.studio/server.json");
    ASSERT_TRUE(info);
    EXPECT_TRUE(isServerInfo(*info, first + 1, p->Pid())) << *info;

    auto page = testing::Get("http://127.0.0.1:" + std::to_string(first + 1) + "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Orvalis</title>"), std::string::npos);

    p->Signal(SIGTERM);
    auto st = p->Wait();
    ASSERT_TRUE(st);
    // Status 0 shows that the signal was taken by sigwait and the shutdown ran to its end; a
    // process killed by SIGTERM's default action would not exit normally.
    EXPECT_EQ(st->code, 0);
    // A clean exit takes the file along: it would name a port nobody listens on.
    EXPECT_FALSE(std::filesystem::exists(home.Path() / ".config/com.quenmark.studio/server.json"));
}

TEST(BrowserMode, ASecondInstanceLeavesServerInfoToTheFirst) {
    testing::TempHome home;
    const auto info = home.Path() / ".config/com.quenmark.studio/server.json";
    // One port for each instance: `first` for a, `first + 1` for b, which is pushed on by a, and
    // `first + 2` for c.
    int first = testing::FreePorts(3);
    auto a = start({"-open=false", "-port", std::to_string(first)});
    ASSERT_TRUE(a);
    // The first instance must have printed its address before the second starts, or the two would
    // race for both the port and the file.
    ASSERT_EQ(readUntil(a->StdoutFd(), "\n", 10000), "Orvalis : http://127.0.0.1:" + std::to_string(first) + "/\n");
    const std::string firstInfo = ReadFile(info).value_or("");
    ASSERT_TRUE(isServerInfo(firstInfo, first, a->Pid())) << firstInfo;

    // The second serves on the next port, says so, and neither its start nor its exit touches
    // the first one's file.
    auto b = start({"-open=false", "-port", std::to_string(first)});
    ASSERT_TRUE(b);
    EXPECT_EQ(readUntil(b->StdoutFd(), "\n", 10000), "Orvalis : http://127.0.0.1:" + std::to_string(first + 1) + "/\n");
    std::string said = readUntil(b->StderrFd(), "\n", 5000);
    EXPECT_NE(said.find("another studio (pid " + std::to_string(a->Pid()) + ", port " + std::to_string(first) + ")"),
              std::string::npos)
        << said;
    EXPECT_EQ(ReadFile(info).value_or(""), firstInfo);
    b->Signal(SIGTERM);
    auto bst = b->Wait();
    EXPECT_EQ(bst->code, 0) << bst->Describe();
    EXPECT_EQ(ReadFile(info).value_or(""), firstInfo);

    // A first instance that dies without cleaning up frees the file for the next one.
    a->Signal(SIGKILL);
    (void)a->Wait();
    // This port was used by neither earlier instance, so the start does not depend on how soon
    // theirs can be bound again.
    auto c = start({"-open=false", "-port", std::to_string(first + 2)});
    ASSERT_TRUE(c);
    ASSERT_FALSE(readUntil(c->StdoutFd(), "\n", 10000).empty());
    std::string third = ReadFile(info).value_or("");
    EXPECT_TRUE(isServerInfo(third, first + 2, c->Pid())) << third;
    // The comparison starts at the token, because the whole texts would differ anyway through the
    // port and the pid.
    EXPECT_NE(third.substr(third.find("token")), firstInfo.substr(firstInfo.find("token")))
        << "a new token at every start";
    c->Signal(SIGINT);
    EXPECT_EQ(c->Wait()->code, 0);
    EXPECT_FALSE(std::filesystem::exists(info));
}

// An upload cut by kill -9 leaves no file that looks finished: the listing after a restart does
// not show it, and the restart removes the hidden leftover.
TEST(BrowserMode, AnUploadKilledMidwayLeavesNothingListed) {
    namespace fs = std::filesystem;
    testing::TempHome home;
    const fs::path root = home.Path() / "projets";
    // Set before serve() spawns anything, and kept for the whole test, so that both runs work on
    // the same project folder.
    testing::ScopedEnv env("ORVALIS_PROJECTS", root.string());
    const int port = testing::FreePort();
    auto serve = [&] {
        auto p = start({"-open=false", "-port", std::to_string(port)});
        // EXPECT rather than ASSERT: ASSERT expands to a bare return, which does not compile in a
        // lambda that returns a Process.
        EXPECT_TRUE(p) << p.error().text;
        EXPECT_EQ(readUntil(p->StdoutFd(), "\n", 10000), "Orvalis : http://127.0.0.1:" + std::to_string(port) + "/\n");
        return std::move(*p);
    };
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    Process first = serve();
    ASSERT_EQ(testing::SendJSON("POST", base + "/api/projects", R"({"name":"Film"})").status, 201);

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The headers promise 300000000 bytes but only about 2 MiB follow, with no closing boundary,
    // so the server is left waiting in the middle of the file.
    const std::string req =
        "POST /api/projects/film/upload?folder=plans HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nX-Studio: 1\r\nContent-Type: multipart/form-data; boundary=B\r\n"
        "Content-Length: 300000000\r\n\r\n--B\r\nContent-Disposition: form-data; name=\"f\"; "
        "filename=\"film.mp4\"\r\n\r\n" +
        std::string(2 << 20, 'v');
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    const fs::path plans = root / "film/plans";
    auto entries = [&] {
        std::vector<std::string> names;
        // directory_iterator skips just "." and "..", so hidden files are counted here even though
        // the studio's listing leaves them out.
        for (auto& e : fs::directory_iterator(plans)) names.push_back(e.path().filename().string());
        return names;
    };
    // Waits until more than 1 MiB of the 2 MiB sent is on disk. This proves that the upload is
    // being written, and leaves room for a tail the server may still hold in memory.
    ASSERT_TRUE(testing::WaitFor(
        [&] {
            auto n = entries();
            return n.size() == 1 && fs::file_size(plans / n[0]) > (1 << 20);
        },
        std::chrono::seconds(10)));
    // The socket stays open until the process is dead. Closed earlier, it would let the server
    // notice the broken upload and clean up by itself, and the restart would have nothing to
    // remove.
    first.Signal(SIGKILL);
    (void)first.Wait();
    ::close(fd);
    const std::string leftover = entries().at(0);
    EXPECT_TRUE(leftover.starts_with(".")) << leftover;  // hidden, so not listed even before a restart

    Process second = serve();
    auto listing = testing::Get(base + "/api/projects/film/media");
    EXPECT_EQ(listing.status, 200);
    EXPECT_NE(listing.body.find("\"total\":0"), std::string::npos) << listing.body;
    EXPECT_TRUE(entries().empty()) << leftover;
    EXPECT_EQ(testing::Get(base + "/api/projects/film/file?path=plans/film.mp4").status, 404);
    second.Signal(SIGTERM);
    (void)second.Wait();
}

TEST(BrowserMode, FailsWithStatusOneWhenFortyPortsAreTaken) {
    testing::TempHome home;
    int first = testing::FreePorts(40);
    // The holders live until the end of the test, so that none of the forty ports comes free while
    // the studio tries them.
    std::vector<std::unique_ptr<testing::HeldPort>> all;
    for (int i = 0; i < 40; ++i) {
        all.push_back(std::make_unique<testing::HeldPort>(first + i));
        ASSERT_TRUE(all.back()->Ok()) << first + i;
    }
    auto p = start({"-open=false", "-port", std::to_string(first)});
    ASSERT_TRUE(p);
    std::string err = readUntil(p->StderrFd(), "\n", 10000);
    auto st = p->Wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 1);
    EXPECT_NE(err.find("bind: Address already in use"), std::string::npos) << err;
    // The process has exited, so its end of the pipe is closed and this normally returns at once
    // instead of waiting. The address is printed after a successful bind, hence the empty output.
    EXPECT_EQ(readUntil(p->StdoutFd(), "\n", 100), "");
    EXPECT_FALSE(std::filesystem::exists(home.Path() / ".config/com.quenmark.studio/server.json"));
}

TEST(BrowserMode, OpensTheAddressInTheBrowser) {
    testing::TempHome home;
    // A stand-in for xdg-open on PATH records what it was asked to open.
    auto bin = home.Path() / "bin";
    std::filesystem::create_directories(bin);
    ASSERT_TRUE(WriteFileAtomic(bin / "xdg-open", "#!/bin/sh\necho \"$@\" > \"$HOME/opened\"\n", 0755));
    // Copied into a string, because the pointer from getenv may become invalid with the setenv
    // below.
    std::string oldPath = std::getenv("PATH");
    // The script's folder comes first, so it is found before a real xdg-open. The child gets its
    // environment when it is spawned, so the old PATH can be put back right after.
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    int first = testing::FreePort();
    auto p = start({"-port", std::to_string(first)});
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(p);
    std::string line = readUntil(p->StdoutFd(), "\n", 10000);
    ASSERT_FALSE(line.empty());
    std::string url = line.substr(std::string("Orvalis : ").size());
    url.pop_back();
    std::string opened;
    // The opener runs detached, so the file may come after the printed line; this waits up to 100
    // times 50 ms, or 5 seconds. The shell creates the file before echo fills it, so an empty one
    // counts as not there yet.
    for (int i = 0; i < 100 && opened.empty(); ++i) {
        usleep(50000);
        opened = ReadFile(home.Path() / "opened").value_or("");
    }
    EXPECT_EQ(opened, url + "\n");
    p->Signal(SIGINT);
    EXPECT_EQ(p->Wait()->code, 0);
}

// A socket on the studio that sends `data` and then nothing.
int holdSocket(int port, std::string_view data) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(data.size())) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and closes it.
    return fd;
}

// Whether the server closed the socket within `ms`.
bool closedWithin(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    char c;
    // A closed connection also makes the socket readable, and recv then gives 0, or -1 after a
    // reset. If the server sends a byte before closing, this returns false, so it holds for a
    // silent close alone.
    return ::poll(&p, 1, ms) > 0 && ::recv(fd, &c, 1, 0) <= 0;
}

// The slow-client limits are flags: the header time limit, and the bound on open connections,
// past which the connection that has waited longest for its headers makes room.
TEST(BrowserMode, SlowClientLimitsAreFlags) {
    testing::TempHome home;
    const int port = testing::FreePort();
    auto serve = [&](std::vector<std::string> limits) {
        limits.insert(limits.end(), {"-open=false", "-port", std::to_string(port)});
        auto p = start(limits);
        EXPECT_TRUE(p);
        EXPECT_EQ(readUntil(p->StdoutFd(), "\n", 10000), "Orvalis : http://127.0.0.1:" + std::to_string(port) + "/\n");
        return std::move(*p);
    };
    const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/api/projects";
    {
        Process p = serve({"-header-timeout", "1"});
        // The blank line that ends the headers is missing, so the request stays incomplete and the
        // header time limit applies.
        int fd = holdSocket(port, "GET / HTTP/1.1\r\nHost: x\r\n");
        ASSERT_GE(fd, 0);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(closedWithin(fd, 5000));
        // The clock starts after the data was sent, when the server's one second may already be
        // running, hence the lower bound of 800 ms.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(800));
        ::close(fd);
        p.Signal(SIGTERM);
        (void)p.Wait();
    }
    {
        Process p = serve({"-max-connections=3"});
        std::vector<int> held;
        for (int i = 0; i < 3; ++i) {
            // Three unfinished requests fill the bound, so the Get below is the connection that
            // needs room.
            held.push_back(holdSocket(port, "GET / HTTP/1.1\r\n"));
            ASSERT_GE(held.back(), 0);
            usleep(50000);  // in this order
        }
        EXPECT_EQ(testing::Get(page).status, 200);  // served: the oldest held one made room
        EXPECT_TRUE(closedWithin(held[0], 2000));
        // The newest of the three must survive; this check takes its full 300 ms when it passes.
        EXPECT_FALSE(closedWithin(held[2], 300));
        for (int fd : held) ::close(fd);
        p.Signal(SIGTERM);
        (void)p.Wait();
    }
}

TEST(Flags, UsageAndUnknownFlags) {
    // Usage asked for is the output (status 0); a mistake is an error (status 2, standard error).
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string inOut, inErr;
    } cases[] = {
        {{"-h"}, 0, "Usage of orvalis:", ""},
        {{"--help"}, 0, "Usage of orvalis:", ""},
        {{"-bogus"}, 2, "", "flag provided but not defined: -bogus"},
        {{"-port", "x"}, 2, "", "invalid value \"x\" for flag -port"},
        {{"-port"}, 2, "", "flag needs an argument: -port"},
        {{"-header-timeout", "0"}, 2, "", "invalid value \"0\" for flag -header-timeout: must be positive"},
        {{"-body-timeout=-5"}, 2, "", "invalid value \"-5\" for flag -body-timeout: must be positive"},
        {{"-max-connections", "many"}, 2, "", "invalid value \"many\" for flag -max-connections"},
    };
    for (const auto& c : cases) {
        auto r = RunCapture({testing::StudioBinary(), c.args, std::nullopt, {}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status.code, c.code) << c.args[0];
        // An empty expectation means that the stream must be empty, not that it goes unchecked:
        // usage must leave standard error alone, and a mistake must leave standard output alone.
        if (c.inOut.empty()) EXPECT_EQ(r->out, "") << c.args[0];
        else EXPECT_NE(r->out.find(c.inOut), std::string::npos) << r->out;
        if (c.inErr.empty()) EXPECT_EQ(r->err, "") << c.args[0];
        else EXPECT_NE(r->err.find(c.inErr), std::string::npos) << r->err;
    }
}

}  // namespace
}  // namespace studio
