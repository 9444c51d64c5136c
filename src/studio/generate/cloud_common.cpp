#include "studio/generate/cloud_common.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>

#include "studio/core/codes.h"
#include "studio/core/fs.h"
#include "studio/core/strings.h"
#include "studio/jobs/job_ctx.h"
#include "studio/projects/incoming.h"

namespace studio {

namespace {

std::string baseFromEnv(const char* var, std::string_view fallback) {
    const char* v = std::getenv(var);
    std::string base = v && *v ? std::string(TrimSpace(v)) : std::string(fallback);
    while (base.ends_with('/')) base.pop_back();
    return base;
}

// A hidden sibling of the destination, unique per call and named for its writer: media listings
// skip it, two transfers never share one, and the next start removes what a killed one left.
std::filesystem::path partPath(const std::filesystem::path& dest) {
    return ScratchPath(dest, dest.extension().string());
}

// Cuts at a byte limit without leaving half of a UTF-8 sequence at the end (the text may
// already have been cut by the transfer).
std::string_view cutUTF8(std::string_view s, size_t limit) {
    s = s.substr(0, limit);
    limit = s.size();
    auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    size_t j = limit;  // the start of the character that the limit falls in or after
    while (j > 0 && limit - j < 3 && (at(j - 1) & 0xC0) == 0x80) --j;
    if (j == 0) return s.substr(0, limit);
    unsigned char lead = at(j - 1);
    size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return (j - 1) + len <= limit ? s.substr(0, limit) : s.substr(0, j - 1);
}

bool isTextReply(std::string_view contentType) {
    std::string t = ToLowerASCII(TrimSpace(contentType.substr(0, contentType.find(';'))));
    return t == "application/json" || t.ends_with("+json") || t == "text/html";
}

std::string readStart(const std::filesystem::path& p, size_t n) {
    std::ifstream f(p, std::ios::binary);
    std::string s(n, '\0');
    f.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(f.gcount()));
    return s;
}

}  // namespace

std::string ElevenLabsBaseURL() { return baseFromEnv("ORVALIS_ELEVENLABS_BASE_URL", "https://api.elevenlabs.io"); }
std::string ReplicateBaseURL() { return baseFromEnv("ORVALIS_REPLICATE_BASE_URL", "https://api.replicate.com"); }

std::string MaskKey(std::string text, std::string_view key) {
    if (key.empty()) return text;
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), "***");
    return text;
}

Error HttpError(long status, std::string_view body, size_t limit, std::string_view key) {
    // Masked before the cut, so that no piece of a key survives at the end.
    std::string masked = MaskKey(std::string(body), key);
    return Error{fmt::format("{}{}: {}", codes::kHTTPStatus.text, status, TrimSpace(cutUTF8(masked, limit)))};
}

Result<> SaveBody(net::Request req, const std::filesystem::path& dest, std::string_view key, JobCtx* ctx,
                  size_t errorBytes) {
    const std::filesystem::path part = partPath(dest);
    req.toFile = part;
    req.onBody = nullptr;
    // Error replies are kept a little past the cut, so that a key straddling it is masked whole.
    req.maxBody = errorBytes + 1024;
    if (ctx) {
        // Whole percents only: each report takes the engine's lock.
        req.onProgress = [ctx, last = -1](const net::TransferProgress& p) mutable {
            if (p.downloadTotal <= 0) return;
            int pct = static_cast<int>(100 * p.downloaded / p.downloadTotal);
            if (pct == last) return;
            last = pct;
            ctx->Progress(pct / 100.0, "");
        };
    }
    auto rep = net::Send(req);
    if (!rep) return Fail(MaskKey(rep.error().text, key));
    auto discard = [&] {
        std::error_code ec;
        std::filesystem::remove(part, ec);
    };
    if (!rep->Ok()) {
        discard();
        return std::unexpected(HttpError(rep->status, rep->body, errorBytes, key));
    }
    if (rep->bodySize == 0) {
        discard();
        return Fail(codes::kNoOutput);
    }
    if (isTextReply(rep->HeaderValue("Content-Type"))) {
        std::string start = MaskKey(readStart(part, errorBytes + 1024), key);
        discard();
        return FailMessage(codes::kNoOutput, TrimSpace(cutUTF8(start, errorBytes)));
    }
    std::error_code ec;
    std::filesystem::rename(part, dest, ec);
    if (ec) {
        discard();
        return Fail(SysError("rename", dest.string(), ec.value()));
    }
    return {};
}

Result<> Download(std::string_view url, const std::filesystem::path& dest, JobCtx* ctx) {
    if (url.size() < 8 || !url.starts_with("https://")) return Fail(codes::kDownloadURLNotHTTPS);
    net::Request req{.url = std::string(url), .followRedirects = true};
    if (ctx) req.cancel = ctx->Cancelled();
    return SaveBody(std::move(req), dest, {}, ctx);
}

std::string HostOf(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    return std::string(url.substr(0, url.find_first_of("/?#")));
}

std::string ImageMediaType(const std::filesystem::path& path) {
    std::string ext = ToLowerASCII(path.extension().string());
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".webp") return "image/webp";
    return "image/png";
}

Result<std::string> DataURI(const std::filesystem::path& path) {
    std::string data = TRY(ReadFile(path));
    return "data:" + ImageMediaType(path) + ";base64," + Base64Encode(data);
}

std::string Base64Encode(std::string_view data) {
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

Result<std::string> Base64Decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    auto illegal = [](size_t at) {
        return FailMessagef(codes::kReplyInvalid, "illegal base64 data at input byte {}", at);
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned acc = 0;
    int have = 0;     // sextets in acc
    int padding = 0;  // '=' seen
    size_t lastPos = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') continue;  // line breaks are ignored, as in MIME
        lastPos = i;
        if (c == '=') {
            // Only in the last one or two places of a group of four.
            if (have < 2 || have + padding >= 4) return illegal(i);
            ++padding;
            continue;
        }
        if (padding > 0) return illegal(i);
        int v = value(c);
        if (v < 0) return illegal(i);
        acc = acc << 6 | static_cast<unsigned>(v);
        if (++have == 4) {
            out += static_cast<char>(acc >> 16 & 0xFF);
            out += static_cast<char>(acc >> 8 & 0xFF);
            out += static_cast<char>(acc & 0xFF);
            acc = 0;
            have = 0;
        }
    }
    if (have == 0 && padding == 0) return out;
    if (have + padding != 4) return illegal(have == 0 ? lastPos : text.size());
    if (have == 2) out += static_cast<char>(acc >> 4 & 0xFF);
    if (have == 3) {
        out += static_cast<char>(acc >> 10 & 0xFF);
        out += static_cast<char>(acc >> 2 & 0xFF);
    }
    return out;
}

}  // namespace studio
