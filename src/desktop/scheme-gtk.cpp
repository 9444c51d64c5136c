/*
 * Serves the web view's custom scheme with the same kind of handler that answers HTTP. WebKit
 * calls OnRequest on the main loop; Start copies the request into plain data, opens a BodyPipe for
 * its body and submits a job to the pool. The job runs the handler off the main loop, then hands
 * the response back to it, where finish turns it into a WebKit response. A script added to the
 * pages turns Blob bodies and forms holding them into plain bytes before they are sent.
 */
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
    // Filled on the main loop, so that the handler's thread works on this copy and does not touch
    // the WebKit request.
    http::Request req;
    const char* method = webkit_uri_scheme_request_get_http_method(r);
    // A missing or empty method counts as GET.
    req.method = method && *method ? method : "GET";
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(r))
        soup_message_headers_foreach(
            h,
            [](const char* name, const char* value, gpointer out) {
                static_cast<http::Headers*>(out)->Add(name, value);
            },
            &req.headers);
    std::string host;
    // The ENCODED flag keeps percent escapes, so that rawPath stays as sent. A host "app" with
    // port 8080, path "/a%20b" and query "x=1" gives Host "app:8080", rawPath "/a%20b" and
    // rawQuery "x=1".
    if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(r), G_URI_FLAGS_ENCODED, nullptr)) {
        if (const char* h = g_uri_get_host(uri)) host = h;
        // GLib gives -1 when the address names no port; Host is then the bare host.
        if (g_uri_get_port(uri) > 0) host += ":" + std::to_string(g_uri_get_port(uri));
        req.rawPath = g_uri_get_path(uri);
        if (const char* q = g_uri_get_query(uri)) req.rawQuery = q;
        g_uri_unref(uri);
    }
    // Also covers an address that does not parse: the path becomes "/" and Host stays empty.
    if (req.rawPath.empty()) req.rawPath = "/";
    req.path = http::PercentDecode(req.rawPath);
    req.headers.Set("Host", host);
    return req;
}

// Main loop only. Answers the request from a stream or from the body in memory; a streamed
// response is not read into memory here first.
void finish(WebKitURISchemeRequest* r, const http::Response& res, bool head) {
    GInputStream* body = nullptr;
    gint64 length = 0;
    if (head) {
        // A HEAD request gets the status and headers of the response with an empty body, even when
        // the handler produced one.
        body = g_memory_input_stream_new();
    } else if (res.stream) {
        length = static_cast<gint64>(res.stream->Size());
        body = NewSourceStream(res.stream);
    } else {
        length = static_cast<gint64>(res.body.size());
        // Copies the body, because WebKit may still be reading it after the response object has
        // been released.
        GBytes* bytes = g_bytes_new(res.body.data(), res.body.size());
        body = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
    }
    WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(body, length);
    webkit_uri_scheme_response_set_status(out, static_cast<guint>(res.status), soup_status_get_phrase(res.status));
    // Content-Type goes in with the other headers, where fetch reads it, and through its own
    // setter, from which WebKit takes the type of a page it loads.
    std::string type = res.headers.Get("Content-Type");
    if (!type.empty()) webkit_uri_scheme_response_set_content_type(out, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Content-Length is left out because the length already went to WebKit with the stream. The
    // others are appended, not replaced, so a repeated name keeps each of its values.
    for (const auto& [name, value] : res.headers.All())
        if (!EqualFoldASCII(name, "Content-Length")) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(r, out);
    // Drops the references made here; WebKit holds its own for as long as it needs them.
    g_object_unref(out);
    g_object_unref(body);
}

// Replaces fetch and XMLHttpRequest's send for pages on the scheme only. A FormData is encoded as fetch would (multipart
// with the same part headers; WebKit cannot read its blobs through new Response(form) either), so
// the handler sees the same request; the cost is the body held in memory while it is sent.
constexpr const char* kBlobBodies = R"js((() => {
  if (location.protocol !== 'orvalis:') return;
  const send = window.fetch.bind(window);
  const holdsBlob = (form) => { for (const [, v] of form) if (v instanceof Blob) return true; return false; };
  const quote = (s) => s.replace(/"/g, '%22').replace(/\r/g, '%0D').replace(/\n/g, '%0A');
  const multipart = (form) => {
    const boundary = '----OrvalisFormBoundary' + Math.random().toString(36).slice(2) + Date.now().toString(36);
    const parts = [];
    for (const [name, v] of form) {
      let head = '--' + boundary + '\r\nContent-Disposition: form-data; name="' + quote(name) + '"';
      if (v instanceof Blob) {
        head += '; filename="' + quote(v.name === undefined ? 'blob' : v.name) + '"\r\nContent-Type: ' +
                (v.type || 'application/octet-stream') + '\r\n\r\n';
        parts.push(head, v, '\r\n');
      } else {
        parts.push(head + '\r\n\r\n' + String(v).replace(/\r\n|\r|\n/g, '\r\n') + '\r\n');
      }
    }
    parts.push('--' + boundary + '--\r\n');
    return {blob: new Blob(parts), type: 'multipart/form-data; boundary=' + boundary};
  };
  window.fetch = async (input, init) => {
    const body = init && init.body;
    if (body instanceof Blob || (body instanceof FormData && holdsBlob(body))) {
      const headers = new Headers(init.headers);
      let blob = body;
      if (body instanceof FormData) {
        const m = multipart(body);
        blob = m.blob;
        headers.set('Content-Type', m.type);
      } else if (body.type && !headers.has('Content-Type')) {
        headers.set('Content-Type', body.type);
      }
      init = Object.assign({}, init, {headers, body: await blob.arrayBuffer()});
    }
    return send(input, init);
  };
  // The same for XMLHttpRequest (its send then goes out once the bytes are read).
  const setHeader = XMLHttpRequest.prototype.setRequestHeader;
  const xsend = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.setRequestHeader = function (name, value) {
    if (String(name).toLowerCase() === 'content-type') this.orvalisTyped = true;
    return setHeader.call(this, name, value);
  };
  XMLHttpRequest.prototype.send = function (body) {
    if (!(body instanceof Blob || (body instanceof FormData && holdsBlob(body)))) return xsend.call(this, body);
    let blob = body;
    let type = body.type;
    if (body instanceof FormData) {
      const m = multipart(body);
      blob = m.blob;
      type = m.type;
    }
    if (type && !this.orvalisTyped) setHeader.call(this, 'Content-Type', type);
    blob.arrayBuffer().then((bytes) => xsend.call(this, bytes));
  };
})();)js";

// Ends a request that the pool did not accept, so that the page sees a failed load and does not
// wait for an answer.
void finishCancelled(WebKitURISchemeRequest* r) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the window is closing");
    webkit_uri_scheme_request_finish_error(r, e);
    g_error_free(e);
}

}  // namespace

std::string SchemeStartURL() { return std::string(kScheme) + "://" + std::string(http::kShellHost) + "/"; }

SchemeBridge::SchemeBridge(std::shared_ptr<const http::Handler> handler)
    : handler_(std::move(handler)), pool_(kMaxThreads, kMaxThreads) {}

// Closing first means that no job is left using this object when its members are destroyed.
SchemeBridge::~SchemeBridge() { Close(); }

void SchemeBridge::Register(WebKitWebContext* context) {
    std::string scheme(kScheme);
    // WebKit keeps the bare pointer to this bridge, with no destroy callback, so the bridge must
    // outlive the requests made through the context.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &SchemeBridge::OnRequest, this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
}

void SchemeBridge::AddPageScripts(WebKitUserContentManager* content) {
    // Injected at document start, before the page's own scripts can send anything or keep a
    // reference to the original fetch. It goes into frames as well, and the script itself checks
    // the protocol.
    WebKitUserScript* script = webkit_user_script_new(kBlobBodies, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager holds its own reference to the script.
    webkit_user_script_unref(script);
}

// Order matters: a handler waiting in a pipe's Read is woken with an error first, so that it can
// return when the pool stops. Calling it again is harmless for the pipes, as the list is empty by
// then.
void SchemeBridge::Close() {
    std::vector<std::weak_ptr<BodyPipe>> pipes;
    {
        std::lock_guard lock(mu_);
        // Taken out under the lock, so that the pipes are closed without holding it.
        pipes.swap(pipes_);
    }
    for (auto& w : pipes)
        if (auto p = w.lock()) p->Close();
    pool_.Stop();
}

// The C callback WebKit was given at registration; it recovers the bridge from the user data.
void SchemeBridge::OnRequest(WebKitURISchemeRequest* request, void* self) {
    static_cast<SchemeBridge*>(self)->Start(request);
}

void SchemeBridge::Start(WebKitURISchemeRequest* request) {
    auto req = std::make_shared<http::Request>(translate(request));
    // The pipe takes over the stream's reference. A request without a body gives a null stream,
    // and the pipe then starts at its end.
    auto pipe = BodyPipe::Start(webkit_uri_scheme_request_get_http_body(request));
    {
        std::lock_guard lock(mu_);
        // Finished requests leave expired entries behind; clearing them on each new request keeps
        // the list near the number still alive.
        std::erase_if(pipes_, [](const std::weak_ptr<BodyPipe>& w) { return w.expired(); });
        // Held weakly, so that the list does not prolong a pipe's life; the job and the request's
        // body function own it.
        pipes_.push_back(pipe);
    }
    req->body = [pipe](const http::BodyChunk& chunk) { return pipe->Read(chunk); };
    // Keeps the request alive until it is finished. The reference is dropped on the main loop
    // after finish, or below when the job is refused.
    g_object_ref(request);
    bool posted = pool_.Submit([this, request, req, pipe] {
        auto res = std::make_shared<http::Response>();
        try {
            handler_->Serve(*req, *res);
        } catch (const std::exception& e) {
            LogLine(fmt::format("panic on {} {}: {}", req->method, req->path, e.what()));
            *res = http::Response{};
            res->Text(500, "internal error");
        }
        // Stops WebKit's stream from being read further, for example when the handler refused an
        // upload after its first chunk.
        pipe->Close();  // the handler is done with the body, read or not
        bool head = req->method == "HEAD";
        // WebKit objects may only be touched on the main loop. The response is shared with the
        // lambda because this job has usually ended when the lambda runs.
        OnMainLoop([request, res, head] {
            finish(request, *res, head);
            g_object_unref(request);
        });
    });
    // The job will not run, so the cleanup it would have done happens here: close the pipe, answer
    // the request and drop the reference.
    if (!posted) {
        pipe->Close();
        finishCancelled(request);
        g_object_unref(request);
    }
}

}  // namespace studio::desktop
