// The TCP transport, the only file that sees Boost.Asio and Beast. Connections wait for their
// request headers asynchronously on a few event threads (each connection on one of them), so idle
// keep-alive clients and clients that trickle their headers cost a socket and no thread; a request
// whose headers are complete is served on a pool thread, which reads its body and writes its reply
// on the socket directly. A request the handler answers from memory at once (the interface's
// files) is answered on its event thread instead, its reply written asynchronously: a browser
// loading the interface then costs no thread hand-over per file.
//
// Time limits (ServerLimits): a request's headers must be complete within the header limit of the
// server starting to wait for them (in total, not per byte); a body or a reply may pause for a long
// time, and only a client that moves nothing at all for the idle limit is dropped.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>  // Boost 1.74's asio uses std::exchange without including it

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "studio/core/fd.h"
#include "studio/core/strings.h"
#include "studio/core/thread_pool.h"
#include "studio/http/server.h"

namespace studio::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kWriteIdleLimit = 24h;        // paused media in a browser stops reading for long
constexpr size_t kBufferSize = 1024 * 1024;  // bodies move in pieces of up to this size
// Buffers start at this size and grow while data flows, so that a slow client, which sends a few
// bytes at a time, holds little memory.
constexpr size_t kFirstBuffer = 64 * 1024;
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr auto kNextRequestGrace = 2ms;  // how long a served connection looks for its next request
constexpr unsigned kMostLoops = 4;       // event threads; more would mostly wait
// Every client is on 127.0.0.1 (one browser, the MCP bridge, scripts), so there is no bound per
// client: the bound of the server is the only one.

using Parser = bhttp::request_parser<bhttp::buffer_body>;

int toMillis(std::chrono::milliseconds d) { return static_cast<int>(std::min<int64_t>(d.count(), INT32_MAX)); }

// Reasons for the status lines the studio sends; any other status gets a neutral one.
std::string_view reason(int status) {
    auto r = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    return r.empty() || r == "<unknown-status>" ? std::string_view("Status") : std::string_view(r.data(), r.size());
}

// Raises the soft limit on open files towards the hard one: every held connection is a file.
void raiseFileLimit(size_t maxConnections) {
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) != 0) return;
    rlim_t want = std::min<rlim_t>(l.rlim_max, 2 * maxConnections + 1024);
    if (l.rlim_cur < want) {
        l.rlim_cur = want;
        (void)setrlimit(RLIMIT_NOFILE, &l);
    }
}

class AsioServer;
class Connection;

// One event thread; each connection waits for its requests on one of them.
struct Loop {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::jthread thread;
};

// A reply's status line and headers, and whether a body follows them.
struct ReplyHead {
    std::string text;
    bool withBody = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(AsioServer& server, Loop& loop, tcp::socket socket);
    ~Connection();
    void waitForRequest();  // on the connection's event thread
    void evict();           // on the connection's event thread
    // Evicts it, on its event thread, if it is still waiting for a request by then.
    void evictIfWaiting();
    Loop& loop() const { return loop_; }

  private:
    void onHeader(boost::system::error_code ec);
    // The request the parser holds, its body read through the connection when asked for.
    Request request(bool& consumed);
    // A request answered from memory, on the event thread: the reply is sent as far as the
    // socket takes it, the rest asynchronously, and then the next request is waited for.
    void answerHere(Request req);
    void afterReply(bool keepAlive);
    void serve();  // on a pool thread
    // One request; true when the connection stays open for another.
    bool serveOne();
    // A client under load sends its next request as soon as it has the reply: read here, on the
    // pool thread, it is served without two hand-overs to the event thread. A client that sends
    // nothing within a moment waits on the event thread, costing no thread.
    bool nextRequestArrived();
    void refuse(int status, std::string_view text);

    // Body and reply I/O on the pool thread, on the socket's descriptor; the event thread has
    // no operation pending on it meanwhile.
    Result<> fill(const std::function<void()>& beforeLongWait);
    Result<> readBody(const BodyChunk& chunk);
    Result<> sendAll(std::string_view data);
    // The pieces one after another, in as few calls as the socket takes them.
    Result<> sendPieces(std::vector<std::string_view> pieces);
    bool waitFor(short events, std::chrono::milliseconds limit);
    Result<> writeReply(const Request& req, Response& res, bool keepAlive);

    AsioServer& server_;
    Loop& loop_;
    tcp::socket socket_;
    asio::steady_timer deadline_;
    boost::beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    std::list<Connection*>::iterator waitingAt_;
    bool waiting_ = false;
    bool continueSent_ = false;   // "100 Continue", for a client that waits for it
    bool bodyBroken_ = false;     // the stream cannot carry another request
    bool bodyStopped_ = false;    // the handler stopped reading before the end
    size_t room_ = kFirstBuffer;  // what the next read from the socket may take
    // A reply being written asynchronously by answerHere, kept until it is sent.
    std::string pendingHead_;
    Response pending_;
};

ReplyHead headOf(const Request& req, const Response& res, bool keepAlive);

class AsioServer : public TcpServer {
  public:
    explicit AsioServer(const ServerLimits& limits)
        : limits_(limits),
          loops_(makeLoops()),
          acceptor_(loops_[0]->io),
          retry_(loops_[0]->io),
          pool_(limits.maxConnections) {}
    ~AsioServer() override {
        uint64_t one = 1;
        if (stopFd_) (void)::write(stopFd_.Get(), &one, sizeof one);  // wakes every pool thread's wait
        asio::post(loops_[0]->io, [this] {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            retry_.cancel();
        });
        for (auto& loop : loops_)
            asio::post(loop->io, [this, l = loop.get()] {
                for (auto& c : waitingOn(*l)) c->evict();
                l->io.stop();
            });
        for (auto& loop : loops_)
            if (loop->thread.joinable()) loop->thread.join();
        pool_.Stop();
        stopFd_.Reset();
    }
    int Port() const override { return port_; }

    Result<> listen(int port) {
        boost::system::error_code ec;
        tcp::endpoint ep(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
        if (acceptor_.is_open()) acceptor_.close(ec);
        // SO_REUSEADDR: a restart right after traffic binds its own port again despite the old
        // connections in TIME_WAIT. On Linux it never lets two servers listen on one port.
        if (!acceptor_.open(ep.protocol(), ec) && !acceptor_.set_option(tcp::acceptor::reuse_address(true), ec) &&
            !acceptor_.bind(ep, ec) && !acceptor_.listen(asio::socket_base::max_listen_connections, ec)) {
            port_ = port;
            return {};
        }
        std::string why = ec.message();
        acceptor_.close(ec);
        return Fail(why);
    }

    void start(std::shared_ptr<const Handler> h) {
        handler_ = std::move(h);
        stopFd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        accept();
        for (auto& loop : loops_) loop->thread = std::jthread([l = loop.get()] { l->io.run(); });
    }

    ThreadPool& pool() { return pool_; }

    // The connections waiting for headers, oldest first, on every loop.
    std::list<Connection*>::iterator enlist(Connection* c) {
        std::lock_guard lock(waitingMu_);
        return waiting_.insert(waiting_.end(), c);
    }
    void delist(std::list<Connection*>::iterator it) {
        std::lock_guard lock(waitingMu_);
        waiting_.erase(it);
    }
    const Handler& handler() const { return *handler_; }
    int stopFd() const { return stopFd_.Get(); }
    const ServerLimits& limits() const { return limits_; }
    std::atomic<size_t>& open() { return open_; }

  private:
    // A waiting connection is held by its pending read, so it is alive while listed.
    void evictOldest() {
        std::shared_ptr<Connection> oldest;
        {
            std::lock_guard lock(waitingMu_);
            if (!waiting_.empty()) oldest = waiting_.front()->shared_from_this();
        }
        if (oldest) oldest->evictIfWaiting();
    }
    std::vector<std::shared_ptr<Connection>> waitingOn(const Loop& loop);

    static std::vector<std::unique_ptr<Loop>> makeLoops() {
        std::vector<std::unique_ptr<Loop>> loops(std::clamp(std::thread::hardware_concurrency(), 1u, kMostLoops));
        for (auto& l : loops) l = std::make_unique<Loop>();
        return loops;
    }

    // Accepts on the first loop's thread; each new connection goes to the next loop in turn.
    void accept() {
        Loop& loop = *loops_[next_++ % loops_.size()];
        acceptor_.async_accept(loop.io, [this, &loop](boost::system::error_code ec, tcp::socket s) {
            if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
            if (ec) {
                // Out of descriptors, most likely: try again shortly instead of spinning.
                retry_.expires_after(100ms);
                retry_.async_wait([this](boost::system::error_code e) {
                    if (!e) accept();
                });
                return;
            }
            if (open_.load() >= limits_.maxConnections) evictOldest();
            if (open_.load() < limits_.maxConnections + 64) {
                boost::system::error_code ignored;
                s.set_option(tcp::no_delay(true), ignored);
                asio::post(loop.io,
                           [c = std::make_shared<Connection>(*this, loop, std::move(s))] { c->waitForRequest(); });
            }
            accept();
        });
    }

    const ServerLimits limits_;
    // Declared before the loop: connections still queued in it end as it is destroyed.
    std::shared_ptr<const Handler> handler_;
    std::atomic<size_t> open_{0};
    std::mutex waitingMu_;  // guards waiting_
    std::list<Connection*> waiting_;
    // Declared before what lives on them: their queued handlers (and connections) end with them.
    std::vector<std::unique_ptr<Loop>> loops_;
    size_t next_ = 0;  // the loop the next connection goes to; on the first loop's thread
    tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    int port_ = 0;
    UniqueFd stopFd_;
    ThreadPool pool_;  // a thread for each connection the bound allows, so none waits for one
};

Connection::Connection(AsioServer& server, Loop& loop, tcp::socket socket)
    : server_(server), loop_(loop), socket_(std::move(socket)), deadline_(loop.io) {
    ++server_.open();
}

Connection::~Connection() { --server_.open(); }

void Connection::waitForRequest() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    // Endpoints set their own limits. (Not boost::none: Beast 1.74 compares a length above none.)
    parser_->body_limit(std::numeric_limits<uint64_t>::max());
    continueSent_ = bodyBroken_ = bodyStopped_ = false;
    room_ = kFirstBuffer;
    // What a large body left behind goes: an idle connection keeps a small buffer.
    if (buffer_.capacity() > kFirstBuffer && buffer_.size() <= kFirstBuffer) buffer_.shrink_to_fit();
    waiting_ = true;
    waitingAt_ = server_.enlist(this);
    deadline_.expires_after(server_.limits().headerTimeout);
    deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec && self->waiting_) self->evict();
    });
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this()](boost::system::error_code ec, size_t) { self->onHeader(ec); });
}

void Connection::evictIfWaiting() {
    asio::post(loop_.io, [self = shared_from_this()] {
        if (self->waiting_) self->evict();
    });
}

std::vector<std::shared_ptr<Connection>> AsioServer::waitingOn(const Loop& loop) {
    std::vector<std::shared_ptr<Connection>> out;
    std::lock_guard lock(waitingMu_);
    for (auto* c : waiting_)
        if (&c->loop() == &loop) out.push_back(c->shared_from_this());
    return out;
}

void Connection::evict() {
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
}

void Connection::onHeader(boost::system::error_code ec) {
    waiting_ = false;
    server_.delist(waitingAt_);
    deadline_.cancel();
    if (ec) {
        // A client that went away or timed out is simply closed; one that sent something that is
        // no HTTP request gets a plain 400 (431 for oversized headers) first.
        if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
            ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
            refuse(ec == bhttp::error::header_limit ? 431 : 400, ec.message());
        return;
    }
    if (const auto& msg = parser_->get(); parser_->is_done()) {
        std::string_view target(msg.target().data(), msg.target().size());
        if (server_.handler().AnswersAtOnce(std::string_view(msg.method_string().data(), msg.method_string().size()),
                                            target.substr(0, target.find('?')))) {
            bool consumed = false;
            return answerHere(request(consumed));
        }
    }
    auto self = shared_from_this();
    if (!server_.pool().Submit([self] { self->serve(); })) evict();
}

void Connection::answerHere(Request req) {
    req.body = nullptr;  // there is none
    req.mustNotWait = true;
    // The reply is made where it stays while it is written: the pieces point into it.
    Response& res = pending_;
    res = Response{};
    try {
        server_.handler().Serve(req, res);
    } catch (...) {
        res = Response{};
        res.Text(500, "internal error");
    }
    if (res.deferred) {
        // It would wait: served from a pool thread after all, from the parser's request.
        pending_ = Response{};
        auto self = shared_from_this();
        if (!server_.pool().Submit([self] { self->serve(); })) evict();
        return;
    }
    const bool keepAlive = parser_->get().keep_alive() && !EqualFoldASCII(res.headers.Get("Connection"), "close");
    ReplyHead head = headOf(req, res, keepAlive);
    pendingHead_ = std::move(head.text);
    std::vector<std::string_view> pieces{pendingHead_};
    if (head.withBody) {
        if (!res.stream) {
            pieces.push_back(res.body);
        } else if (auto body = res.stream->InMemory(); !body.empty()) {
            pieces.insert(pieces.end(), body.begin(), body.end());
        } else {
            // Not in memory after all: written from a pool thread, as any other reply.
            auto self = shared_from_this();
            auto work = std::make_shared<std::pair<Request, Response>>(std::move(req), std::move(res));
            pending_ = Response{};
            if (!server_.pool().Submit([self, work, keepAlive]() mutable {
                    bool open = self->writeReply(work->first, work->second, keepAlive).has_value() && keepAlive;
                    work.reset();
                    asio::post(self->loop_.io, [self, open] { self->afterReply(open); });
                }))
                evict();
            return;
        }
    }
    // As much as the socket takes now: most replies go at once.
    iovec iov[16];
    int n = 0;
    for (auto p : pieces)
        if (!p.empty() && n < 16) iov[n++] = {const_cast<char*>(p.data()), p.size()};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = static_cast<size_t>(n);
    ssize_t r;
    do r = ::sendmsg(socket_.native_handle(), &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (r < 0 && errno == EINTR);
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return afterReply(false);
    size_t sent = r < 0 ? 0 : static_cast<size_t>(r);
    std::vector<asio::const_buffer> rest;
    for (auto p : pieces) {
        if (sent >= p.size()) {
            sent -= p.size();
            continue;
        }
        rest.emplace_back(p.data() + sent, p.size() - sent);
        sent = 0;
    }
    if (rest.empty()) {
        pending_ = Response{};
        return afterReply(keepAlive);
    }
    // The rest as the client reads it.
    asio::async_write(socket_, rest, [self = shared_from_this(), keepAlive](boost::system::error_code ec, size_t) {
        self->pendingHead_.clear();
        self->pending_ = Response{};
        self->afterReply(!ec && keepAlive);
    });
}

void Connection::afterReply(bool keepAlive) {
    if (keepAlive) return waitForRequest();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

void Connection::refuse(int status, std::string_view text) {
    std::string msg = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        status, reason(status), text.size() + 1, fmt::format("{}\n", text));
    // An empty socket buffer takes these few bytes at once; a client that reads nothing loses them.
    (void)::send(socket_.native_handle(), msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

bool Connection::waitFor(short events, std::chrono::milliseconds limit) {
    pollfd p[2] = {{socket_.native_handle(), events, 0}, {server_.stopFd(), POLLIN, 0}};
    for (;;) {
        int n = ::poll(p, 2, toMillis(limit));
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && p[1].revents == 0;
    }
}

Result<> Connection::fill(const std::function<void()>& beforeLongWait) {
    auto room = buffer_.prepare(room_);
    bool waited = false;
    for (;;) {
        ssize_t n = ::recv(socket_.native_handle(), room.data(), room.size(), MSG_DONTWAIT);
        if (n > 0) {
            buffer_.commit(static_cast<size_t>(n));
            if (static_cast<size_t>(n) == room.size()) room_ = std::min(kBufferSize, 2 * room_);  // data flows
            return {};
        }
        if (n == 0) return Fail("unexpected EOF");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(std::strerror(errno));
        // A short pause first: the pieces stay large while data flows, and what arrived is
        // handed on before a long wait.
        if (!waited && waitFor(POLLIN, 20ms)) {
            waited = true;
            continue;
        }
        if (!waited) beforeLongWait();
        waited = true;
        if (!waitFor(POLLIN, server_.limits().bodyIdleTimeout)) return Fail("i/o timeout");
    }
}

Result<> Connection::readBody(const BodyChunk& chunk) {
    auto& p = *parser_;
    if (p.is_done()) return {};
    if (!continueSent_ && EqualFoldASCII(std::string(p.get()[bhttp::field::expect]), "100-continue")) {
        continueSent_ = true;
        TRY(sendAll("HTTP/1.1 100 Continue\r\n\r\n"));
    }
    continueSent_ = true;
    // The pieces handed on grow with the data that arrives: a large upload moves in pieces of
    // kBufferSize, a body trickled by a slow client holds a small buffer.
    std::string out(std::min<uint64_t>(kFirstBuffer, p.content_length().value_or(kFirstBuffer) + 1), '\0');
    size_t filled = 0;
    auto flush = [&] {
        if (filled > 0 && !bodyStopped_ && !chunk(std::string_view(out.data(), filled))) bodyStopped_ = true;
        if (filled == out.size() && out.size() < kBufferSize) out.resize(std::min(kBufferSize, 2 * out.size()));
        filled = 0;
    };
    bool needInput = buffer_.size() == 0;
    while (!p.is_done() && !bodyStopped_) {
        if (needInput) {
            if (auto r = fill(flush); !r) {
                bodyBroken_ = true;
                return r;
            }
            needInput = false;
        }
        p.get().body().data = out.data() + filled;
        p.get().body().size = out.size() - filled;
        boost::system::error_code ec;
        size_t used = p.put(buffer_.data(), ec);
        buffer_.consume(used);
        filled = out.size() - p.get().body().size;
        if (ec == bhttp::error::need_more) needInput = true, ec = {};
        else if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) {
            bodyBroken_ = true;
            return Fail(ec.message());
        }
        if (buffer_.size() == 0) needInput = true;
        if (filled == out.size()) flush();
    }
    flush();
    return {};
}

Result<> Connection::sendPieces(std::vector<std::string_view> pieces) {
    size_t at = 0;  // the first piece not sent whole
    while (at < pieces.size()) {
        iovec iov[16];
        int n = 0;
        for (size_t i = at; i < pieces.size() && n < 16; ++i)
            if (!pieces[i].empty()) iov[n++] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
        if (n == 0) return {};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(n);
        ssize_t sent = ::sendmsg(socket_.native_handle(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail(std::strerror(errno));
        if (sent < 0) {
            if (!waitFor(POLLOUT, kWriteIdleLimit)) return Fail("i/o timeout");
            continue;
        }
        auto left = static_cast<size_t>(sent);
        while (at < pieces.size() && left >= pieces[at].size()) left -= pieces[at++].size();
        if (at < pieces.size()) pieces[at].remove_prefix(left);
    }
    return {};
}

Result<> Connection::sendAll(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(socket_.native_handle(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail(std::strerror(errno));
        if (!waitFor(POLLOUT, kWriteIdleLimit)) return Fail("i/o timeout");
    }
    return {};
}

// A header line, its name and value kept on one line whatever a handler put in them.
void putHeader(std::string& head, std::string_view name, std::string_view value) {
    size_t at = head.size();
    head.append(name).append(": ").append(value);
    for (size_t i = at; i < head.size(); ++i)
        if (head[i] == '\r' || head[i] == '\n') head[i] = ' ';
    head += "\r\n";
}

ReplyHead headOf(const Request& req, const Response& res, bool keepAlive) {
    ReplyHead out;
    std::string& head = out.text;
    head.reserve(512);
    head += "HTTP/1.1 ";
    head += std::to_string(res.status);
    head += ' ';
    head += reason(res.status);
    head += "\r\n";
    std::string_view type;
    for (auto& [k, v] : res.headers.All()) {
        if (EqualFoldASCII(k, "Content-Type")) type = v;
        else if (!EqualFoldASCII(k, "Content-Length") && !EqualFoldASCII(k, "Connection") &&
                 !EqualFoldASCII(k, "Transfer-Encoding"))
            putHeader(head, k, v);
    }
    bool bodiless = (res.status >= 100 && res.status < 200) || res.status == 204 || res.status == 304;
    uint64_t size = res.stream ? res.stream->Size() : res.body.size();
    if (!bodiless) {
        if (res.stream && type.empty()) type = "application/octet-stream";
        if (!res.stream && !res.body.empty() && type.empty()) type = "text/plain; charset=utf-8";
        if (!type.empty()) putHeader(head, "Content-Type", type);
        putHeader(head, "Content-Length", std::to_string(size));
    }
    if (!keepAlive) head += "Connection: close\r\n";
    head += "\r\n";
    out.withBody = !bodiless && req.method != "HEAD";
    return out;
}

Result<> Connection::writeReply(const Request& req, Response& res, bool keepAlive) {
    auto [head, withBody] = headOf(req, res, keepAlive);
    uint64_t size = res.stream ? res.stream->Size() : res.body.size();
    if (withBody && !res.stream && res.body.size() <= 64 * 1024) return sendAll(head + res.body);
    if (withBody && !res.stream) return sendPieces({head, res.body});
    if (withBody) {
        // A body held in memory (a kept reply, an embedded file) goes out as it lies, no copy.
        if (auto pieces = res.stream->InMemory(); !pieces.empty()) {
            pieces.insert(pieces.begin(), head);
            return sendPieces(std::move(pieces));
        }
    }
    TRY(sendAll(head));
    if (!withBody) return {};
    std::string buf(static_cast<size_t>(std::min<uint64_t>(kBufferSize, size)), '\0');
    for (uint64_t off = 0; off < size;) {
        auto n = res.stream->Read(off, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), size - off)));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return Fail("unexpected end of the reply body");
        TRY(sendAll(std::string_view(buf.data(), *n)));
        off += *n;
    }
    return {};
}

bool Connection::nextRequestArrived() {
    const auto until = std::chrono::steady_clock::now() + kNextRequestGrace;
    auto fresh = [&] {
        parser_.emplace();
        parser_->header_limit(kMaxHeaderBytes);
        parser_->body_limit(std::numeric_limits<uint64_t>::max());
    };
    fresh();
    continueSent_ = bodyBroken_ = bodyStopped_ = false;
    room_ = kFirstBuffer;
    for (;;) {
        if (buffer_.size() > 0) {
            // Nothing is consumed until the whole header is there: the event thread starts over
            // from the same bytes otherwise.
            boost::system::error_code ec;
            size_t used = parser_->put(buffer_.data(), ec);
            if (!ec && parser_->is_header_done()) {
                buffer_.consume(used);
                return true;
            }
            if (ec != bhttp::error::need_more) return false;  // the event thread answers it
            fresh();
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || buffer_.size() >= kMaxHeaderBytes) return false;
        if (!waitFor(POLLIN, left)) return false;
        auto room = buffer_.prepare(room_);
        ssize_t n = ::recv(socket_.native_handle(), room.data(), room.size(), MSG_DONTWAIT);
        if (n > 0) buffer_.commit(static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    }
}

void Connection::serve() {
    bool open = serveOne();
    while (open && nextRequestArrived()) open = serveOne();
    auto self = shared_from_this();
    if (open) {
        asio::post(loop_.io, [self] { self->waitForRequest(); });
    } else {
        asio::post(loop_.io, [self] {
            boost::system::error_code ignored;
            self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
        });
    }
}

Request Connection::request(bool& consumed) {
    const auto& msg = parser_->get();
    Request req;
    req.method = std::string(msg.method_string());
    std::string_view target(msg.target().data(), msg.target().size());
    auto q = target.find('?');
    req.rawPath = std::string(target.substr(0, q));
    if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
    req.path = PercentDecode(req.rawPath);
    for (const auto& f : msg)
        req.headers.Add(std::string_view(f.name_string().data(), f.name_string().size()),
                        std::string_view(f.value().data(), f.value().size()));
    req.body = [this, &consumed](const BodyChunk& chunk) -> Result<> {
        if (consumed) return Fail("the body was read already");
        consumed = true;
        return readBody(chunk);
    };
    return req;
}

bool Connection::serveOne() {
    const auto& msg = parser_->get();
    bool consumed = false;
    Request req = request(consumed);

    Response res;
    try {
        server_.handler().Serve(req, res);
    } catch (...) {
        // The handler recovers from its routes' faults; this is a fault of its own.
        res = Response{};
        res.Text(500, "internal error");
    }
    bool keepAlive = msg.keep_alive() && !EqualFoldASCII(res.headers.Get("Connection"), "close");
    if (!parser_->is_done()) {
        // An unread body would be taken for the next request. A client waiting for "100 Continue"
        // has not sent it: the reply goes first and the connection ends.
        if (!continueSent_ && !msg[bhttp::field::expect].empty()) keepAlive = false;
        else if (!consumed) (void)readBody([](std::string_view) { return true; });
        if (bodyBroken_ || bodyStopped_ || !parser_->is_done()) keepAlive = false;
    }
    bool written = writeReply(req, res, keepAlive).has_value();
    req = Request{};  // what the handler captured goes with the request
    res = Response{};
    return written && keepAlive;
}

}  // namespace

Result<std::unique_ptr<TcpServer>> Serve(const HandlerFactory& makeHandler, int firstPort, const ServerLimits& limits) {
    raiseFileLimit(limits.maxConnections);
    auto srv = std::make_unique<AsioServer>(limits);
    std::string lastErr;
    int lastPort = firstPort;
    for (int p = firstPort; p < firstPort + 40; ++p) {
        lastPort = p;
        if (p <= 0 || p > 65535) {
            lastErr = std::strerror(EINVAL);
            continue;
        }
        auto bound = srv->listen(p);
        if (!bound) {
            lastErr = bound.error().text;
            continue;
        }
        srv->start(makeHandler(p));
        return std::unique_ptr<TcpServer>(std::move(srv));
    }
    return Failf("listen tcp 127.0.0.1:{}: bind: {}", lastPort, lastErr);
}

}  // namespace studio::http
