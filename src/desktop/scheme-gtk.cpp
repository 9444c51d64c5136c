#include "desktop/scheme-gtk.h"

#include <webkit2/webkit2.h>

#include <string>

#include "desktop/body_pipe-gtk.h"
#include "desktop/main_loop-gtk.h"
#include "desktop/shell.h"
#include "desktop/source_stream-gtk.h"
#include "studio/core/log.h"
#include "studio/core/strings.h"
#include "studio/http/handler.h"

namespace studio::desktop {
namespace {

// As many requests at once as the TCP server allows, so that long ones (a dialog, an upload)
// never hold up the page's other requests.
constexpr size_t kMaxThreads = 64;

// The request as the handler expects it from any transport. WebKit sends no Host header for a
// custom scheme; the host of the address is what the page asked for, so it stands in for it.
http::Request translate(WebKitURISchemeRequest* r) {
    http::Request req;
    const char* method = webkit_uri_scheme_request_get_http_method(r);
    req.method = method && *method ? method : "GET";
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(r))
        soup_message_headers_foreach(
            h, [](const char* name, const char* value, gpointer out) { static_cast<http::Headers*>(out)->add(name, value); },
            &req.headers);
    std::string host;
    if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(r), G_URI_FLAGS_ENCODED, nullptr)) {
        if (const char* h = g_uri_get_host(uri)) host = h;
        if (g_uri_get_port(uri) > 0) host += ":" + std::to_string(g_uri_get_port(uri));
        req.rawPath = g_uri_get_path(uri);
        if (const char* q = g_uri_get_query(uri)) req.rawQuery = q;
        g_uri_unref(uri);
    }
    if (req.rawPath.empty()) req.rawPath = "/";
    req.path = http::PercentDecode(req.rawPath);
    req.headers.set("Host", host);
    return req;
}

void finish(WebKitURISchemeRequest* r, const http::Response& res, bool head) {
    GInputStream* body = nullptr;
    gint64 length = 0;
    if (head) {
        body = g_memory_input_stream_new();
    } else if (res.stream) {
        length = static_cast<gint64>(res.stream->size());
        body = NewSourceStream(res.stream);
    } else {
        length = static_cast<gint64>(res.body.size());
        GBytes* bytes = g_bytes_new(res.body.data(), res.body.size());
        body = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
    }
    WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(body, length);
    webkit_uri_scheme_response_set_status(out, static_cast<guint>(res.status), soup_status_get_phrase(res.status));
    // Content-Type goes in with the other headers: once headers are set, WebKit ignores the
    // separate content-type setter.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : res.headers.all())
        if (!EqualFoldASCII(name, "Content-Length")) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(r, out);
    g_object_unref(out);
    g_object_unref(body);
}

void finishCancelled(WebKitURISchemeRequest* r) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the window is closing");
    webkit_uri_scheme_request_finish_error(r, e);
    g_error_free(e);
}

}  // namespace

std::string SchemeStartURL() { return std::string(kScheme) + "://" + std::string(http::kShellHost) + "/"; }

SchemeBridge::SchemeBridge(std::shared_ptr<const http::Handler> handler) : handler_(std::move(handler)), pool_(kMaxThreads) {}

SchemeBridge::~SchemeBridge() { Close(); }

void SchemeBridge::Register(WebKitWebContext* context) {
    std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &SchemeBridge::onRequest, this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
}

void SchemeBridge::Close() {
    std::vector<std::weak_ptr<BodyPipe>> pipes;
    {
        std::lock_guard lock(mu_);
        pipes.swap(pipes_);
    }
    for (auto& w : pipes)
        if (auto p = w.lock()) p->Close();
    pool_.Stop();
}

void SchemeBridge::onRequest(WebKitURISchemeRequest* request, void* self) { static_cast<SchemeBridge*>(self)->start(request); }

void SchemeBridge::start(WebKitURISchemeRequest* request) {
    auto req = std::make_shared<http::Request>(translate(request));
    auto pipe = BodyPipe::Start(webkit_uri_scheme_request_get_http_body(request));
    {
        std::lock_guard lock(mu_);
        std::erase_if(pipes_, [](const std::weak_ptr<BodyPipe>& w) { return w.expired(); });
        pipes_.push_back(pipe);
    }
    req->body = [pipe](const http::BodyChunk& chunk) { return pipe->Read(chunk); };
    g_object_ref(request);
    bool posted = pool_.Post([this, request, req, pipe] {
        auto res = std::make_shared<http::Response>();
        try {
            handler_->serve(*req, *res);
        } catch (const std::exception& e) {
            LogLine(fmt::format("panic on {} {}: {}", req->method, req->path, e.what()));
            *res = http::Response{};
            res->text(500, "internal error");
        }
        pipe->Close();  // the handler is done with the body, read or not
        bool head = req->method == "HEAD";
        OnMainLoop([request, res, head] {
            finish(request, *res, head);
            g_object_unref(request);
        });
    });
    if (!posted) {
        pipe->Close();
        finishCancelled(request);
        g_object_unref(request);
    }
}

}  // namespace studio::desktop
