/*
 * Sends one HTTP request through libcurl and blocks until there is a reply, an error or a
 * cancellation. Send prepares an easy handle with its headers and body source, and perform drives
 * it while libcurl calls back into one Transfer. That object routes the reply to a callback, a
 * file or memory, and notes the cause whenever it stops the transfer. Afterwards Send and
 * failureOf turn those notes into the result. The Transfer, the headers and the body sources must
 * stay alive until perform returns; the DNS and TLS session caches are shared between calls.
 */
#include "studio/net/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "studio/core/codes.h"
#include "studio/core/fd.h"
#include "studio/core/strings.h"

namespace studio::net {

namespace {

// DNS answers and TLS sessions are shared between transfers; connections are not, so that no
// transfer can inherit a connection another thread is tearing down.
struct Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;  // one per kind of shared data
};

// Built on first use, which the language makes thread-safe for a local static. It is never freed,
// so its locks stay valid for a transfer still running at exit.
Shared& shared() {
    static Shared* s = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        auto* sh = new Shared;
        sh->share = curl_share_init();
        curl_share_setopt(sh->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(sh->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(sh->share, CURLSHOPT_USERDATA, sh);
        // libcurl passes the kind of data to lock, so DNS and TLS session access take different
        // mutexes. Both callbacks reach them through the pointer set as USERDATA.
        curl_share_setopt(
            sh->share, CURLSHOPT_LOCKFUNC,
            +[](CURL*, curl_lock_data d, curl_lock_access, void* p) { static_cast<Shared*>(p)->locks[d].lock(); });
        curl_share_setopt(
            sh->share, CURLSHOPT_UNLOCKFUNC,
            +[](CURL*, curl_lock_data d, void* p) { static_cast<Shared*>(p)->locks[d].unlock(); });
        return sh;
    }();
    return *s;
}

struct EasyFree {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiFree {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeFree {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct FileClose {
    void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

// A file opened for upload, with what its read callback saw.
struct Upload {
    FilePtr f;
    std::filesystem::path path;
    int64_t size = 0;
    int readErrno = 0;
};

// The size comes from the open descriptor and not from the path, so it belongs to the very file
// that will be read. Anything but a regular file is refused, since its size would not tell how
// many bytes follow.
Result<std::unique_ptr<Upload>> openUpload(const std::filesystem::path& path) {
    auto u = std::make_unique<Upload>();
    u->path = path;
    u->f.reset(fopen(path.c_str(), "rbe"));
    if (!u->f) return Fail(SysError("open", path.string(), errno));
    struct stat st {};
    if (fstat(fileno(u->f.get()), &st) != 0) return Fail(SysError("stat", path.string(), errno));
    if (!S_ISREG(st.st_mode)) return Fail(SysError("open", path.string(), EISDIR));
    u->size = st.st_size;
    return u;
}

// Returning 0 tells libcurl that the body has ended, so a read error has to abort instead, or a
// cut-off body would pass for a whole one. The errno is kept for failureOf, with EIO standing in
// when none was set.
size_t readUpload(char* buf, size_t size, size_t n, void* p) {
    auto* u = static_cast<Upload*>(p);
    size_t got = fread(buf, 1, size * n, u->f.get());
    if (got == 0 && ferror(u->f.get())) {
        u->readErrno = errno ? errno : EIO;
        return CURL_READFUNC_ABORT;
    }
    return got;
}

// libcurl calls this to rewind when it must send the body again, for example after some redirects.
// Without clearerr, an old error flag would make readUpload take the normal end of the file for a
// new failure.
int seekUpload(void* p, curl_off_t offset, int origin) {
    auto* u = static_cast<Upload*>(p);
    clearerr(u->f.get());
    return fseeko(u->f.get(), offset, origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// Everything the callbacks of one transfer touch.
struct Transfer {
    const Request* req = nullptr;
    // Lets toFileNow ask for the status from inside a callback.
    CURL* easy = nullptr;
    Response rep;
    UniqueFd fd;           // the toFile sink, once opened
    bool created = false;  // we created (or truncated) toFile
    int writeErrno = 0;
    bool tooLarge = false;
    bool aborted = false;    // onBody said stop
    bool cancelled = false;  // the watch fired

    // Once the watch has fired the answer stays true and the watch is not asked again; Send reads
    // the flag after the transfer.
    bool cancelFired() {
        if (!cancelled && req->cancel && req->cancel->Fired()) cancelled = true;
        return cancelled;
    }

    // Only a 2xx reply goes to the file, so the body of a 404 ends up in memory and leaves an
    // existing file untouched. The answer holds only once the status line has arrived, and onBody
    // takes precedence over toFile.
    bool toFileNow() {
        if (req->onBody || req->toFile.empty()) return false;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        return status >= 200 && status <= 299;
    }

    // Called as late as possible because O_TRUNC destroys the old content. From then on `created`
    // tells Send to remove the file if the transfer fails.
    bool openFile() {
        fd = OpenFd(req->toFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (!fd) {
            writeErrno = errno;
            return false;
        }
        created = true;
        return true;
    }

    // A return other than n makes libcurl end the transfer with a write error, so each stopping
    // branch first records its cause for failureOf. bodySize also counts bytes that are refused or
    // dropped below.
    size_t write(const char* data, size_t n) {
        rep.bodySize += static_cast<int64_t>(n);
        if (req->onBody) {
            if (!req->onBody(std::string_view(data, n))) {
                aborted = true;
                return 0;
            }
            return n;
        }
        if (toFileNow()) {
            if (!fd && !openFile()) return 0;
            if (!WriteAll(fd.Get(), std::string_view(data, n), req->toFile.string())) {
                writeErrno = errno;
                return 0;
            }
            return n;
        }
        // With maxBody 100 and 80 bytes held, a chunk of 50 stops a plain request as too large;
        // with toFile set, the first 20 are kept and the rest dropped. The body never exceeds
        // maxBody, so the subtraction cannot wrap.
        if (rep.body.size() + n > req->maxBody) {
            // A file transfer's error reply is only wanted for its message: keep its start.
            if (!req->toFile.empty()) {
                rep.body.append(data, std::min(n, req->maxBody - rep.body.size()));
                return n;
            }
            tooLarge = true;
            return 0;
        }
        rep.body.append(data, n);
        return n;
    }

    void header(std::string_view line) {
        line = TrimSpace(line);
        if (line.empty()) return;
        // Each status line starts a new reply (100 Continue, redirects): keep the last one's.
        if (line.starts_with("HTTP/")) {
            rep.headers.clear();
            return;
        }
        // The first colon splits the line, so colons inside the value, as in an address with a
        // port, are kept.
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        rep.headers.push_back(
            {std::string(TrimSpace(line.substr(0, colon))), std::string(TrimSpace(line.substr(colon + 1)))});
    }
};

size_t onWrite(char* data, size_t size, size_t n, void* p) { return static_cast<Transfer*>(p)->write(data, size * n); }

// Reports every byte as taken, even for ignored lines, since libcurl ends the transfer on any
// other count.
size_t onHeader(char* data, size_t size, size_t n, void* p) {
    static_cast<Transfer*>(p)->header(std::string_view(data, size * n));
    return size * n;
}

// A non-zero return makes libcurl end the transfer with its own abort code, which Send does not
// report because it tests `cancelled` first. A total is 0 while its size is unknown.
int onProgress(void* p, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
    auto* t = static_cast<Transfer*>(p);
    if (t->cancelFired()) return 1;
    if (t->req->onProgress) t->req->onProgress({dlNow, dlTotal, ulNow, ulTotal});
    return 0;
}

// Replaces every header value that libcurl may have echoed with "***".
std::string maskHeaders(std::string text, const std::vector<Header>& headers) {
    for (auto& h : headers) {
        std::string_view v = TrimSpace(h.value);
        // Very short values are skipped, as replacing something like "1" would garble unrelated
        // text. The limit also makes the loops end: each replacement puts 3 characters in place of
        // at least 4, so the text shrinks every time. For "Bearer abcd", the size 11 less the
        // space's position 6 is 5, so the tail "abcd" is masked too.
        if (v.size() < 4) continue;
        for (size_t at; (at = text.find(v)) != std::string::npos;) text.replace(at, v.size(), "***");
        // "Bearer <key>": the key alone may appear too.
        if (auto sp = v.find(' '); sp != std::string_view::npos && v.size() - sp > 4) {
            std::string_view tail = v.substr(sp + 1);
            for (size_t at; (at = text.find(tail)) != std::string::npos;) text.replace(at, tail.size(), "***");
        }
    }
    return text;
}

}  // namespace

// The first match wins when a name repeats. A missing header gives the same empty string as a
// header without a value.
std::string Response::HeaderValue(std::string_view name) const {
    for (auto& h : headers)
        if (EqualFoldASCII(h.name, name)) return h.value;
    return {};
}

std::string RedactURL(std::string_view url) {
    auto cut = url.find_first_of("?#");
    return std::string(url.substr(0, cut));
}

std::string Origin(std::string_view url) {
    std::string lower = ToLowerASCII(url);
    std::string_view u = lower;
    std::string scheme;
    if (u.starts_with("https://")) scheme = "https";
    else if (u.starts_with("http://")) scheme = "http";
    else return {};
    u.remove_prefix(scheme.size() + 3);
    std::string_view authority = u.substr(0, u.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return {};  // no credentials in addresses
    if (authority.empty()) return {};
    std::string host(authority), port;
    // "[::1]:8080", "host:443", "host"
    size_t hostEnd = authority.starts_with('[') ? authority.find(']') : std::string_view::npos;
    // In "[::1]" the last colon lies before the closing bracket and belongs to the address, so no
    // port is split off. In "[::1]:8080" it lies after the bracket and the port is 8080.
    size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && (hostEnd == std::string_view::npos || colon > hostEnd)) {
        host = std::string(authority.substr(0, colon));
        port = std::string(authority.substr(colon + 1));
    }
    // This also covers a colon with nothing after it, as in "host:".
    if (port.empty()) port = scheme == "https" ? "443" : "80";
    return scheme + "://" + host + ":" + port;
}

namespace {

using EasyPtr = std::unique_ptr<CURL, EasyFree>;
using MultiPtr = std::unique_ptr<CURLM, MultiFree>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

bool hasBody(const Request& req) { return !req.body.empty() || !req.bodyFile.empty() || !req.form.empty(); }

// What every transfer sets: address, verified TLS, limits and the callbacks into `t`.
void setCommon(CURL* e, const Request& req, Transfer& t, char* errbuf) {
    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(e, CURLOPT_SHARE, shared().share);
    // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // libcurl writes here during the transfer, so the buffer must live as long. It starts zeroed,
    // which lets failureOf see whether a detailed message was given.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // The request's own certificate file wins over the environment; with neither, libcurl's
    // default applies.
    if (!req.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, req.caFile.c_str());
    else if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(e, CURLOPT_CAINFO, ca);
    // Limits the whole transfer and not a single wait; libcurl takes 0 as no limit.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Orvalis");
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // Without this a 3xx reply is returned as it is. Redirects may lead only to https, even from
    // an http address, and an eleventh one fails.
    if (req.followRedirects) {
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    // libcurl leaves progress calls off by default, and then onProgress could not notice a
    // cancellation.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
}

// The request's headers; curl's own Expect and form Content-Type are suppressed unless the caller
// set them. The list must live as long as the transfer.
SlistPtr setHeaders(CURL* e, const Request& req) {
    SlistPtr headers;
    bool hasExpect = false, hasType = false;
    for (auto& h : req.headers) {
        hasExpect |= EqualFoldASCII(h.name, "Expect");
        hasType |= EqualFoldASCII(h.name, "Content-Type");
        // libcurl reads "Name:" as an order to leave the header out; "Name;" sends it with an
        // empty value.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        // Appending returns the head of the same list, so ownership is released first; a plain
        // reset would free the list that was just extended.
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }
    if (!hasExpect) headers.reset(curl_slist_append(headers.release(), "Expect:"));
    // With a body, libcurl's own Content-Type stays, as a multipart form needs the boundary it
    // carries.
    if (!hasType && !hasBody(req)) headers.reset(curl_slist_append(headers.release(), "Content-Type:"));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    return headers;
}

// The body's sources, alive for the whole transfer, and whose read faults explain a failure.
struct Body {
    std::unique_ptr<Upload> file;
    std::vector<std::unique_ptr<Upload>> formFiles;
    // Declared last and so destroyed first, before the files its parts read from.
    std::unique_ptr<curl_mime, MimeFree> mime;

    // Entries of formFiles are null for form parts that hold a plain value.
    const Upload* failedRead() const {
        if (file && file->readErrno) return file.get();
        for (auto& u : formFiles)
            if (u && u->readErrno) return u.get();
        return nullptr;
    }
};

Result<> setForm(CURL* e, const Request& req, Body& b) {
    // Every file first, so a missing one fails before a byte is sent.
    for (auto& p : req.form) b.formFiles.push_back(p.file.empty() ? nullptr : TRY(openUpload(p.file)));
    b.mime.reset(curl_mime_init(e));
    // formFiles has one entry per form part in the same order, so one index serves both: a text
    // part followed by a file part gives null, then the file.
    for (size_t i = 0; i < req.form.size(); ++i) {
        const FormPart& p = req.form[i];
        curl_mimepart* part = curl_mime_addpart(b.mime.get());
        curl_mime_name(part, p.name.c_str());
        if (Upload* u = b.formFiles[i].get()) {
            // No free callback is passed, since Body owns the Upload and closes it.
            curl_mime_data_cb(part, u->size, readUpload, seekUpload, nullptr, u);
            std::string fname = p.filename.empty() ? p.file.filename().string() : p.filename;
            curl_mime_filename(part, fname.c_str());
        } else {
            // libcurl copies the value here, and the explicit length lets it contain zero bytes.
            curl_mime_data(part, p.value.data(), p.value.size());
        }
        if (!p.contentType.empty()) curl_mime_type(part, p.contentType.c_str());
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, b.mime.get());
    return {};
}

Result<> setFileBody(CURL* e, const Request& req, Body& b) {
    b.file = TRY(openUpload(req.bodyFile));
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // With POST set and no POSTFIELDS, libcurl pulls the body from this callback.
    curl_easy_setopt(e, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(e, CURLOPT_READDATA, b.file.get());
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, seekUpload);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, b.file.get());
    // Without a size libcurl could not announce the length up front.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.file->size));
    return {};
}

// The body (a form, a file or bytes) and the method.
Result<> setBody(CURL* e, const Request& req, Body& b) {
    // Only one source is used: a form wins over a file, and a file over bytes.
    if (!req.form.empty()) {
        TRY(setForm(e, req, b));
    } else if (!req.bodyFile.empty()) {
        TRY(setFileBody(e, req, b));
    } else if (hasBody(req) || (req.method != "GET" && req.method != "HEAD")) {
        // POSTFIELDS also for an empty POST, so that Content-Length: 0 is sent.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        // libcurl keeps this pointer without copying, so the request's body must not change or go
        // away before the transfer ends.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    }
    // Setting a body makes libcurl send a POST, so other methods then need their name put in its
    // place. A PUT takes the last branch, and so does a GET that has a body.
    if (req.method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    else if (req.method == "GET" && !hasBody(req)) curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    else if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    return {};
}

// Runs the transfer through a multi handle, so that the wait can include the cancellation
// descriptor. Its result, or nothing when it was stopped before it finished.
std::optional<CURLcode> perform(CURLM* multi, CURL* e, Transfer& t) {
    const Request& req = *t.req;
    curl_multi_add_handle(multi, e);
    int running = 1;
    // Tested before the first step, so a request that is already cancelled never connects.
    while (!t.cancelFired()) {
        if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) break;
        int fd = req.cancel ? req.cancel->Fd() : -1;
        curl_waitfd extra{fd, CURL_WAIT_POLLIN, 0};
        bool withFd = fd >= 0;
        // A cancellation descriptor wakes the poll at once, so a wait of 1000 ms is fine. Without
        // one the watch is only asked between waits, which are therefore kept to 50 ms.
        curl_multi_poll(multi, withFd ? &extra : nullptr, withFd ? 1 : 0, withFd ? 1000 : 50, nullptr);
    }
    std::optional<CURLcode> code;
    int left = 0;
    // The result must be read before the handle is removed, as removal discards its message. When
    // the loop ended by a cancellation between steps or by a multi error, there is no finished
    // message and the code stays empty.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) code = msg->data.result;
    curl_multi_remove_handle(multi, e);
    return code;
}

// Why a transfer that libcurl ended with `code` failed: our own sinks and sources first, as
// libcurl only says that a callback stopped it.
std::string failureOf(const Transfer& t, const Body& body, CURLcode code, const char* errbuf) {
    const Request& req = *t.req;
    if (t.tooLarge) return std::string(codes::kReplyTooLarge.text);
    if (t.aborted) return std::string(codes::kAborted.text);
    if (t.writeErrno) return SysError("write", req.toFile.string(), t.writeErrno);
    if (const Upload* u = body.failedRead()) return SysError("read", u->path.string(), u->readErrno);
    // The buffer may be empty even after a failure; the general text for the code then serves.
    std::string msg = *errbuf ? std::string(TrimSpace(errbuf)) : curl_easy_strerror(code);
    return maskHeaders(fmt::format("{} {}: {}", req.method, RedactURL(req.url), msg), req.headers);
}

// A finished transfer's reply; its file, when it went to one, complete and closed.
Result<Response> finish(CURL* e, Transfer& t) {
    const Request& req = *t.req;
    // Any status counts as a reply here, so a 404 or 500 is a success of Send and the caller has
    // to check the status.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t.rep.status);
    // After redirects this is the last address, not the requested one.
    if (char* eff = nullptr; curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) t.rep.url = eff;
    // A 2xx reply without a body still produces its (empty) file.
    if (!t.created && t.toFileNow() && !t.openFile()) return Fail(SysError("open", req.toFile.string(), t.writeErrno));
    // Some write errors show up only on closing, so a failed close fails the transfer and Send
    // removes the file.
    TRY(t.fd.Close(req.toFile.string()));
    return std::move(t.rep);
}

}  // namespace

Result<Response> Send(const Request& req) {
    (void)shared();  // curl's global set-up comes before any handle
    EasyPtr easy(curl_easy_init());
    MultiPtr multi(curl_multi_init());
    if (!easy || !multi) return Fail("HTTP client unavailable");
    CURL* e = easy.get();
    Transfer t;
    t.req = &req;
    t.easy = e;
    char errbuf[CURL_ERROR_SIZE] = {};
    setCommon(e, req, t, errbuf);
    SlistPtr headers = setHeaders(e, req);
    Body body;
    // A body file that cannot be opened returns here, before any connection and with toFile
    // untouched.
    TRY(setBody(e, req, body));

    std::optional<CURLcode> code = perform(multi.get(), e, t);
    // The order matters: a cancellation can come with an abort code or with none, so it is tested
    // first, and a missing code must be ruled out before it is read. finish can still fail after a
    // CURLE_OK.
    Result<Response> r = t.cancelled         ? Fail(codes::kCancelled)
                         : !code             ? Failf("{} {}: transfer stopped", req.method, RedactURL(req.url))
                         : *code != CURLE_OK ? Fail(failureOf(t, body, *code, errbuf))
                                             : finish(e, t);
    if (!r) {
        // A failed transfer leaves no file behind.
        t.fd.Reset();
        // Only a file this transfer opened is removed; a failure before that leaves an existing
        // one as it was.
        if (t.created) unlink(req.toFile.c_str());
    }
    return r;
}

}  // namespace studio::net
