#pragma once
// The studio's one HTTP client (libcurl underneath, kept inside http_client.cpp).
//
//   net::Request r{.method = "POST", .url = base + "/v1/sound-generation"};
//   r.headers = {{"xi-api-key", key}, {"Content-Type", "application/json"}};
//   r.body = json::Encode(body);
//   r.cancel = ctx.Cancelled();
//   Result<net::Response> rep = net::Send(r);
//
// Behaviour every caller can rely on:
// - One transfer per call, run on the calling thread; any number of threads may call at once.
//   Connections, DNS answers and TLS sessions are shared between calls.
// - TLS is always verified (peer and host name). The trusted roots are the system's, or the
//   bundle named by the SSL_CERT_FILE environment variable when it is set. Only http and https
//   are spoken; redirects are not followed unless asked, and then only to https.
// - Overall time limit 600 s unless the request sets another.
// - A reply with any status is a Response; only transport faults (no connection, time-out, TLS,
//   a reply cut short, cancellation, a sink that failed) are errors.
// - Error texts name the method and the address without its query (signed download addresses
//   carry their tokens there), then libcurl's message. Header values never appear in them: keys
//   belong in headers, never in addresses, and any header value that shows up in libcurl's
//   message is masked.
// - Cancellation: the transfer is abandoned as soon as the request's signal fires and the call
//   fails with "CANCELLED". A signal fired before the call sends nothing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/core/cancel.h"
#include "studio/core/error.h"

namespace studio::net {

struct Header {
    std::string name, value;
};

// One part of a multipart/form-data body. A text field has a value; a file part names a file,
// which is opened before the transfer starts (an open error fails the call with its own text,
// before anything is sent) and streamed from disk.
struct FormPart {
    std::string name;
    std::string value;
    std::filesystem::path file;  // a file part when set
    std::string filename;        // sent as the part's file name; the file's own name when empty
    std::string contentType;     // libcurl guesses from the file name when empty
};

struct TransferProgress {
    int64_t downloaded = 0, downloadTotal = 0;  // totals are 0 while unknown
    int64_t uploaded = 0, uploadTotal = 0;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;  // sent in this order; "Expect" is suppressed unless given

    // The body: at most one of these. With none, nothing is sent.
    std::string body;                // bytes as given
    std::filesystem::path bodyFile;  // streamed from this file (opened before sending)
    std::vector<FormPart> form;      // multipart/form-data, parts in this order

    std::chrono::milliseconds timeout = std::chrono::seconds(600);  // whole transfer
    // Trusted roots for this request only (a server with its own authority); the usual ones when empty.
    std::filesystem::path caFile;
    bool followRedirects = false;  // only for requests that carry no key: headers follow redirects

    // Where the reply body goes. By default it is kept in Response::body (at most maxBody bytes;
    // more fails the call with "REPLY_TOO_LARGE"). With `toFile`, a reply with a 2xx status is
    // written there (created or truncated, mode 0666 less the umask) and only other replies are
    // kept in memory (their first maxBody bytes; the rest is read and dropped); a transfer that
    // fails after creating the file removes it. With `onBody`,
    // every byte of the reply goes to the callback; returning false abandons the transfer with
    // "ABORTED". onBody wins over toFile.
    std::filesystem::path toFile;
    std::function<bool(std::string_view chunk)> onBody;
    size_t maxBody = size_t(512) << 20;

    // Called from the transfer loop as bytes move (also when nothing moved for a while).
    std::function<void(const TransferProgress&)> onProgress;
    // The transfer is abandoned as soon as this fires (its descriptor wakes the wait at once).
    std::optional<CancelSignal> cancel;
};

struct Response {
    long status = 0;
    std::vector<Header> headers;  // of the final reply (after redirects), in order received
    std::string body;             // unless streamed (see Request)
    int64_t bodySize = 0;         // bytes of body received, wherever they went
    std::string url;              // final address (after redirects)

    bool Ok() const { return status >= 200 && status <= 299; }
    // First value of the header, names compared without case; empty when absent.
    std::string HeaderValue(std::string_view name) const;
};

Result<Response> Send(const Request& req);

// Scheme, host and port of an absolute address in lower case ("https://api.example.com:443"),
// with the scheme's default port filled in; empty when the text is not an http(s) address.
std::string Origin(std::string_view url);
// The address without its query and fragment, for messages.
std::string RedactURL(std::string_view url);

}  // namespace studio::net
