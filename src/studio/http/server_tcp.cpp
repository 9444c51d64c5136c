// The only file that sees cpp-httplib: it translates between its types and the studio's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <httplib.h>

#include "studio/core/strings.h"
#include "studio/core/json.h"
#include "studio/http/server.h"

namespace studio::http {
namespace {

// Kept beside the real one while cpp-httplib reads the body, so that it hands multipart bodies to
// us raw instead of parsing them itself; our own reader parses them from the stream.
constexpr const char* kHiddenContentType = "X-Orvalis-Original-Content-Type";

int probeBind(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int err = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

void translate(const std::shared_ptr<const Handler>& h, const httplib::Request& hreq, httplib::Response& hres,
               const httplib::ContentReader* reader) {
    Request req;
    req.method = hreq.method;
    std::string_view target = hreq.target;
    auto q = target.find('?');
    req.rawPath = std::string(target.substr(0, q));
    if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
    req.path = PercentDecode(req.rawPath);
    for (auto& [k, v] : hreq.headers) {
        if (k == kHiddenContentType) req.headers.Set("Content-Type", v);
        else if (!(EqualFoldASCII(k, "Content-Type") && hreq.has_header(kHiddenContentType))) req.headers.Add(k, v);
    }
    bool consumed = reader == nullptr;
    if (reader)
        req.body = [&](const BodyChunk& chunk) -> Result<> {
            consumed = true;
            bool stopped = false;
            bool ok = (*reader)([&](const char* data, size_t n) {
                if (!chunk(std::string_view(data, n))) {
                    stopped = true;
                    return false;
                }
                return true;
            });
            if (!ok && !stopped) return Fail("unexpected EOF");
            return {};
        };

    Response res;
    h->Serve(req, res);
    // An unread body would be taken for the next request on this connection.
    if (!consumed && reader) (*reader)([](const char*, size_t) { return true; });

    hres.status = res.status;
    std::string type;
    for (auto& [k, v] : res.headers.All()) {
        if (EqualFoldASCII(k, "Content-Type")) type = v;
        else if (!EqualFoldASCII(k, "Content-Length")) hres.set_header(k, v);
    }
    if (res.stream) {
        auto src = res.stream;
        hres.set_content_provider(
            src->Size(), type.empty() ? "application/octet-stream" : type,
            [src](size_t offset, size_t length, httplib::DataSink& sink) {
                char buf[256 * 1024];
                auto n = src->Read(offset, buf, std::min(length, sizeof buf));
                if (!n || *n == 0) return false;
                return sink.write(buf, *n);
            });
    } else if (!res.body.empty() || !type.empty()) {
        hres.set_content(std::move(res.body), type.empty() ? "text/plain; charset=utf-8" : type);
    }
}

class HttplibServer : public TcpServer {
public:
    HttplibServer(std::shared_ptr<const Handler> h, int port) : handler_(std::move(h)), port_(port) {
        // Every connection holds a worker until its keep-alive ends: the default pool of a few
        // threads would stall new requests behind idle browser connections.
        svr_.new_task_queue = [] { return new httplib::ThreadPool(64); };
        svr_.set_read_timeout(10, 0);           // headers must arrive within 10 s
        svr_.set_write_timeout(24 * 3600, 0);   // long downloads and paused media must not be cut
        svr_.set_payload_max_length(std::numeric_limits<size_t>::max());
        svr_.set_keep_alive_max_count(1000);
        svr_.set_tcp_nodelay(true);  // headers and body go out in separate writes
        svr_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            // cpp-httplib has no route for TRACE and would answer 400 itself; the handler's guard
            // and router answer it as any other method (403, or 405 with Allow). Such a request
            // has no body to read, so the connection is not reused after it.
            if (req.method == "TRACE") {
                translate(handler_, req, res, nullptr);
                res.set_header("Connection", "close");
                return httplib::Server::HandlerResponse::Handled;
            }
            // cpp-httplib would apply ranges and parse multipart bodies itself; both are ours.
            auto& r = const_cast<httplib::Request&>(req);
            r.ranges.clear();
            if (r.is_multipart_form_data()) {
                auto ct = r.get_header_value("Content-Type");
                r.headers.erase("Content-Type");
                r.headers.emplace(kHiddenContentType, ct);
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        auto plain = [this](const httplib::Request& q, httplib::Response& s) { translate(handler_, q, s, nullptr); };
        auto withBody = [this](const httplib::Request& q, httplib::Response& s, const httplib::ContentReader& r) {
            translate(handler_, q, s, &r);
        };
        svr_.Get(".*", plain);
        svr_.Options(".*", plain);
        svr_.Post(".*", withBody);
        svr_.Put(".*", withBody);
        svr_.Patch(".*", withBody);
        svr_.Delete(".*", withBody);
    }
    bool bind() { return svr_.bind_to_port("127.0.0.1", port_); }
    void start() {
        thread_ = std::jthread([this] { svr_.listen_after_bind(); });
    }
    ~HttplibServer() override {
        svr_.stop();
        if (thread_.joinable()) thread_.join();
    }
    int Port() const override { return port_; }

private:
    std::shared_ptr<const Handler> handler_;
    int port_;
    httplib::Server svr_;
    std::jthread thread_;
};

}  // namespace

Result<std::unique_ptr<TcpServer>> Serve(const HandlerFactory& makeHandler, int firstPort) {
    int lastErr = 0;
    int lastPort = firstPort;
    for (int p = firstPort; p < firstPort + 40; ++p) {
        lastPort = p;
        if (p <= 0 || p > 65535) {
            lastErr = EINVAL;
            continue;
        }
        if ((lastErr = probeBind(p)) != 0) continue;
        auto srv = std::make_unique<HttplibServer>(makeHandler(p), p);
        if (!srv->bind()) {
            lastErr = EADDRINUSE;
            continue;
        }
        srv->start();
        return std::unique_ptr<TcpServer>(std::move(srv));
    }
    return Failf("listen tcp 127.0.0.1:{}: bind: {}", lastPort, std::strerror(lastErr));
}

}  // namespace studio::http
