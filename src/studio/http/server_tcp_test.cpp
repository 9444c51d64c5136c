// The TCP transport over raw sockets: how it frames requests and bodies, and how it holds up
// against clients that send nothing, trickle, pause or hang up halfway.
#include "studio/http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "studio/api/reply.h"
#include "studio/testing/testing.h"

namespace studio::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One client connection spoken to byte by byte.
class Raw {
  public:
    explicit Raw(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Raw() {
        if (fd_ >= 0) ::close(fd_);
    }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    bool Ok() const { return ok_; }
    bool Send(std::string_view s) {
        return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    void HalfClose() { ::shutdown(fd_, SHUT_WR); }

    // Reads until one whole reply (by its Content-Length) is in, the peer closes or time is up.
    std::string ReadReply(std::chrono::milliseconds limit = 5s, bool toHead = false) {
        auto end = Clock::now() + limit;
        for (;;) {
            if (auto n = replyLength(toHead); n && buf_.size() >= *n) {
                std::string r = buf_.substr(0, *n);
                buf_.erase(0, *n);
                return r;
            }
            if (!readSome(end)) return std::exchange(buf_, {});
        }
    }
    // True when the server closed the connection within the time.
    bool ClosedWithin(std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        while (readSome(end)) {}
        return closed_;
    }

  private:
    bool readSome(Clock::time_point end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char b[65536];
        ssize_t n = ::recv(fd_, b, sizeof b, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        buf_.append(b, static_cast<size_t>(n));
        return true;
    }
    std::optional<size_t> replyLength(bool toHead) const {
        auto end = buf_.find("\r\n\r\n");
        if (end == std::string::npos) return std::nullopt;
        if (toHead || buf_.starts_with("HTTP/1.1 100 ")) return end + 4;
        auto cl = buf_.find("Content-Length: ");
        size_t len = cl != std::string::npos && cl < end ? std::stoul(buf_.substr(cl + 16)) : 0;
        return end + 4 + len;
    }

    int fd_ = -1;
    bool ok_ = false;
    bool closed_ = false;
    std::string buf_;
};

// The body of a reply without the newline that plain-text replies end with.
std::string bodyOf(const std::string& reply) {
    auto p = reply.find("\r\n\r\n");
    std::string b = p == std::string::npos ? "" : reply.substr(p + 4);
    if (b.ends_with('\n')) b.pop_back();
    return b;
}

class TcpTransport : public ::testing::Test {
  protected:
    TcpTransport()
        : server_([this](int port) {
              Router r;
              r.Handle("GET /api/hello", [](Request&, Response& res) { res.Text(200, "hello"); });
              // Answers with the length of the body and a sum over its bytes.
              auto echo = [](Request& req, Response& res) {
                  auto body = req.ReadBody(size_t{64} << 20);
                  if (!body) return api::reply(res, Error{"BODY_INVALID"});
                  uint64_t sum = 0;
                  for (unsigned char c : *body) sum = sum * 31 + c;
                  res.Text(200, fmt::format("{} {}", body->size(), sum));
              };
              r.Handle("POST /api/echo", echo);
              r.Handle("PUT /api/echo", echo);
              r.Handle("PATCH /api/echo", echo);
              r.Handle("POST /api/json", [](Request& req, Response& res) {
                  auto v = api::ReadJSONValue(req);
                  if (!v) return api::reply(res, v.error());
                  api::WriteJSONText(res, 200, v->Dump());
              });
              // Replies without looking at the body.
              r.Handle("POST /api/ignore", [](Request&, Response& res) { res.Text(200, "ignored"); });
              r.Handle("GET /api/plain", [this](Request& req, Response& res) {
                  if (req.mustNotWait) ++plainWaitless_;
                  res.Text(200, "plain");
              });
              // From memory at once: larger than a socket takes in one go.
              r.GetAtOnce("/api/kept", [this](Request& req, Response& res) {
                  if (req.mustNotWait) ++waitless_;
                  res.Text(200, big_);
              });
              // Would wait: deferred where it must not, answered where it may.
              r.GetAtOnce("/api/later", [](Request& req, Response& res) {
                  if (req.mustNotWait) res.deferred = true;
                  else res.Text(200, "waited");
              });
              return std::make_shared<const Handler>(std::move(r), tree_, port);
          }) {}

    std::string head(std::string_view method, std::string_view path, std::string_view extra = "") const {
        return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Studio: 1\r\n{}\r\n", method, path,
                           server_.Port(), extra);
    }

    static uint64_t sumOf(std::string_view s) {
        uint64_t sum = 0;
        for (unsigned char c : s) sum = sum * 31 + c;
        return sum;
    }

    FileTree tree_{std::span<const EmbeddedFile>{}};
    const std::string big_ = [] {
        std::string b(8 << 20, '\0');
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + i % 26);
        return b;
    }();
    std::atomic<int> waitless_{0}, plainWaitless_{0};  // calls told they must not wait
    studio::testing::TestServer server_;
};

TEST_F(TcpTransport, BodilessStateChangingRequestsAreAnsweredAtOnce) {
    for (auto method : {"POST", "PUT", "PATCH"}) {
        Raw c(server_.Port());
        ASSERT_TRUE(c.Ok());
        auto start = Clock::now();
        ASSERT_TRUE(c.Send(head(method, "/api/echo")));
        std::string r = c.ReadReply(5s);
        EXPECT_TRUE(r.starts_with("HTTP/1.1 200 ")) << method << ": " << r;
        EXPECT_EQ(bodyOf(r), "0 0") << method;
        EXPECT_LT(Clock::now() - start, 5s) << method;
        // The connection stays usable for the next request.
        ASSERT_TRUE(c.Send(head("GET", "/api/hello")));
        EXPECT_EQ(bodyOf(c.ReadReply()), "hello") << method;
    }
}

TEST_F(TcpTransport, BodiesInEveryFramingArriveWhole) {
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
    std::string chunked = "5\r\nhello\r\n1;ext=1\r\n \r\n5\r\nworld\r\n0\r\n\r\n";
    struct Case {
        std::string name, request, wantBody;
    } cases[] = {
        {"length", head("POST", "/api/echo", "Content-Length: 5\r\n") + "abcde", fmt::format("5 {}", sumOf("abcde"))},
        {"large", head("PUT", "/api/echo", fmt::format("Content-Length: {}\r\n", big.size())) + big,
         fmt::format("{} {}", big.size(), sumOf(big))},
        {"chunked", head("POST", "/api/echo", "Transfer-Encoding: chunked\r\n") + chunked,
         fmt::format("11 {}", sumOf("hello world"))},
        {"continue", head("POST", "/api/echo", "Content-Length: 3\r\nExpect: 100-continue\r\n"),
         fmt::format("3 {}", sumOf("xyz"))},
    };
    for (const auto& c : cases) {
        Raw r(server_.Port());
        ASSERT_TRUE(r.Send(c.request)) << c.name;
        if (c.name == "continue") {
            EXPECT_EQ(r.ReadReply(), "HTTP/1.1 100 Continue\r\n\r\n");
            ASSERT_TRUE(r.Send("xyz"));
        }
        std::string reply = r.ReadReply(10s);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << c.name << ": " << reply.substr(0, 200);
        EXPECT_EQ(bodyOf(reply), c.wantBody) << c.name;
    }
}

TEST_F(TcpTransport, PipelinedAndUnreadBodiesDoNotLeakIntoTheNextRequest) {
    Raw c(server_.Port());
    // A body the handler never reads, then two requests sent in one go.
    ASSERT_TRUE(c.Send(head("POST", "/api/ignore", "Content-Length: 12\r\n") + "GET /x HTTP/" +
                       head("GET", "/api/hello") + head("POST", "/api/echo", "Content-Length: 2\r\n") + "ok"));
    EXPECT_EQ(bodyOf(c.ReadReply()), "ignored");
    EXPECT_EQ(bodyOf(c.ReadReply()), "hello");
    EXPECT_EQ(bodyOf(c.ReadReply()), fmt::format("2 {}", sumOf("ok")));
    // HEAD has the length of the GET reply and no body; the next reply follows it directly.
    ASSERT_TRUE(c.Send(head("HEAD", "/api/hello") + head("GET", "/api/hello")));
    std::string both = c.ReadReply(5s, true);
    EXPECT_NE(both.find("Content-Length: 6\r\n"), std::string::npos) << both;
    EXPECT_EQ(bodyOf(both), "");
    EXPECT_EQ(bodyOf(c.ReadReply()), "hello");
}

TEST_F(TcpTransport, MalformedFramingIsRefusedWith400) {
    struct Case {
        std::string name, extra;
    } cases[] = {
        {"two different lengths", "Content-Length: 5\r\nContent-Length: 6\r\n"},
        {"a list of lengths", "Content-Length: 5, 6\r\n"},
        {"length and chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"},
        {"a length that is no number", "Content-Length: 5x\r\n"},
    };
    for (const auto& c : cases) {
        Raw r(server_.Port());
        ASSERT_TRUE(r.Send(head("POST", "/api/echo", c.extra) + "abcdef"));
        std::string reply = r.ReadReply();
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << c.name << ": " << reply;
        EXPECT_TRUE(r.ClosedWithin(2s)) << c.name;
    }
}

TEST_F(TcpTransport, ABodyMayPauseLongerThanTheHeaderLimit) {
    Raw c(server_.Port());
    ASSERT_TRUE(c.Send(head("POST", "/api/echo", "Content-Length: 10\r\n") + "01234"));
    std::this_thread::sleep_for(12s);
    ASSERT_TRUE(c.Send("56789"));
    std::string r = c.ReadReply();
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200 ")) << r;
    EXPECT_EQ(bodyOf(r), fmt::format("10 {}", sumOf("0123456789")));
}

TEST_F(TcpTransport, AShortBodyFollowedByAHalfCloseGetsTheErrorReply) {
    for (auto path : {"/api/json", "/api/echo"}) {
        Raw c(server_.Port());
        ASSERT_TRUE(c.Send(head("POST", path, "Content-Length: 100\r\n") + R"({"a":1})"));
        c.HalfClose();
        std::string r = c.ReadReply();
        EXPECT_TRUE(r.starts_with("HTTP/1.1 400 ")) << path << ": " << r;
        EXPECT_NE(bodyOf(r).find("BODY_INVALID"), std::string::npos) << r;
    }
}

TEST_F(TcpTransport, HeadersHaveTenSecondsInTotalEvenWhenTrickled) {
    Raw c(server_.Port());
    std::string h = head("GET", "/api/hello");
    auto start = Clock::now();
    bool closed = false;
    // One byte every second, as a slow-header attack sends them: the limit is not reset by each.
    for (size_t i = 0; i < h.size() - 1 && !closed; ++i) {
        closed = !c.Send(h.substr(i, 1)) || c.ClosedWithin(1s);
    }
    EXPECT_TRUE(closed || c.ClosedWithin(3s));
    EXPECT_LT(Clock::now() - start, 14s);
    EXPECT_GE(Clock::now() - start, 9s);
}

TEST_F(TcpTransport, HundredsOfIdleAndTricklingClientsDoNotStarveANewRequest) {
    std::vector<std::unique_ptr<Raw>> idle, trickling;
    for (int i = 0; i < 400; ++i) {
        idle.push_back(std::make_unique<Raw>(server_.Port()));
        ASSERT_TRUE(idle.back()->Ok());
    }
    // Keep-alive clients that made a request and now wait.
    for (int i = 0; i < 50; ++i) {
        idle.push_back(std::make_unique<Raw>(server_.Port()));
        ASSERT_TRUE(idle.back()->Send(head("GET", "/api/hello")));
        ASSERT_EQ(bodyOf(idle.back()->ReadReply()), "hello");
    }
    for (int i = 0; i < 100; ++i) {
        trickling.push_back(std::make_unique<Raw>(server_.Port()));
        ASSERT_TRUE(trickling.back()->Send("GET /api/hel"));
    }
    for (int round = 0; round < 3; ++round) {
        for (auto& t : trickling) t->Send("l");
        auto start = Clock::now();
        auto r = studio::testing::Get(server_.Url("/api/hello"));
        EXPECT_EQ(r.status, 200) << r.error;
        EXPECT_EQ(r.body, "hello\n");
        EXPECT_LT(Clock::now() - start, 3s);
    }
    // A new keep-alive client is served repeatedly too, and the held ones are still connected.
    Raw fresh(server_.Port());
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(fresh.Send(head("GET", "/api/hello")));
        EXPECT_EQ(bodyOf(fresh.ReadReply(3s)), "hello");
    }
    EXPECT_FALSE(idle.front()->ClosedWithin(10ms));
    EXPECT_FALSE(idle.back()->ClosedWithin(10ms));
}

// A route that answers from memory is served where the request arrived, its reply written as the
// client reads it, and the connection goes on in order; one that would wait is served again where
// it may; other routes are never told they must not wait.
TEST_F(TcpTransport, RoutesThatAnswerAtOnceAreServedWhereTheyArriveInOrder) {
    Raw c(server_.Port());
    ASSERT_TRUE(c.Send(head("GET", "/api/kept") + head("GET", "/api/later") + head("GET", "/api/kept") +
                       head("GET", "/api/plain")));
    std::this_thread::sleep_for(200ms);  // the first reply fills the socket and waits for the reader
    EXPECT_EQ(bodyOf(c.ReadReply()), big_);
    EXPECT_EQ(bodyOf(c.ReadReply()), "waited");
    EXPECT_EQ(bodyOf(c.ReadReply()), big_);
    EXPECT_EQ(bodyOf(c.ReadReply()), "plain");
    // The first at least where it arrived (a request read on after a deferred one is served on
    // that one's thread).
    EXPECT_GE(waitless_.load(), 1);
    EXPECT_EQ(plainWaitless_.load(), 0);
    // A client that goes away in the middle of such a reply leaves the server serving.
    {
        Raw gone(server_.Port());
        ASSERT_TRUE(gone.Send(head("GET", "/api/kept")));
        std::this_thread::sleep_for(50ms);
    }
    auto r = studio::testing::Get(server_.Url("/api/kept"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), big_.size() + 1);
}

TEST(TcpTransportRestart, BindsItsOwnPortAgainRightAfterTraffic) {
    FileTree tree{std::span<const EmbeddedFile>{}};
    auto make = [&](int port) {
        Router r;
        r.Handle("GET /api/hello", [](Request&, Response& res) { res.Text(200, "hello"); });
        return std::make_shared<const Handler>(std::move(r), tree, port);
    };
    auto first = Serve(make, testing::FreePort());
    ASSERT_TRUE(first) << first.error().text;
    int port = (*first)->Port();
    // Replies with "Connection: close" end on the server's side, which leaves its port's
    // connections in TIME_WAIT.
    for (int i = 0; i < 20; ++i) {
        Raw c(port);
        ASSERT_TRUE(
            c.Send(fmt::format("GET /api/hello HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port)));
        EXPECT_EQ(bodyOf(c.ReadReply()), "hello");
        EXPECT_TRUE(c.ClosedWithin(2s));
    }
    first->reset();
    auto second = Serve(make, port);
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ((*second)->Port(), port);
}

}  // namespace
}  // namespace studio::http
