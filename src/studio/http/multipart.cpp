/*
 * Turns a multipart/form-data body that arrives in arbitrary pieces into Begin, Data and End calls
 * on a handler. ReadMultipart counts the request's chunks against the limit and passes them to
 * Feed, which appends them to one buffer and runs Step until it can go no further. Step moves
 * through preamble, boundary line, headers and body, then back to the boundary line, erasing what
 * it has consumed. Finish has to come last, since it tells a complete body from a truncated one.
 */
#include "studio/http/multipart.h"

#include <algorithm>
#include <map>
#include <optional>

#include "studio/core/codes.h"
#include "studio/core/strings.h"

namespace studio::http {
namespace {

// Pieces are taken in at most this much at a time, so one huge piece (the desktop window may
// hand over a whole body at once) is not copied whole.
constexpr size_t kWindow = 1024 * 1024;  // file parts reach the disk in writes of this size
constexpr size_t kMaxHeaderBlock = 16 * 1024;
constexpr size_t kMaxBoundary = 200;  // the standard allows 70; this only bounds the window

std::string_view trimWS(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The parameters of a header value such as `form-data; name="f"; filename="a.png"`, keys in
// lower case; quoted values may escape characters with a backslash. Nothing when malformed.
std::optional<std::map<std::string, std::string>> parseParams(std::string_view v, std::string* type) {
    std::map<std::string, std::string> out;
    size_t semi = v.find(';');
    if (type) *type = ToLowerASCII(trimWS(v.substr(0, semi)));
    if (semi == std::string_view::npos) return out;
    size_t i = semi + 1;
    while (i < v.size()) {
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == ';')) ++i;
        if (i >= v.size()) break;
        size_t eq = v.find('=', i);
        if (eq == std::string_view::npos) return std::nullopt;
        std::string key = ToLowerASCII(trimWS(v.substr(i, eq - i)));
        if (key.empty()) return std::nullopt;
        i = eq + 1;
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
        std::string value;
        if (i < v.size() && v[i] == '"') {
            ++i;
            bool closed = false;
            for (; i < v.size(); ++i) {
                // A backslash takes the next character as it is, so an escaped quote does not
                // close the value. A backslash that is the very last character is kept as text,
                // and the value then counts as unclosed.
                if (v[i] == '\\' && i + 1 < v.size()) {
                    value += v[++i];
                } else if (v[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    value += v[i];
                }
            }
            if (!closed) return std::nullopt;
        } else {
            size_t end = v.find(';', i);
            if (end == std::string_view::npos) end = v.size();
            value = std::string(trimWS(v.substr(i, end - i)));
            i = end;
        }
        if (out.contains(key)) return std::nullopt;  // a repeated parameter is ambiguous
        out.emplace(std::move(key), std::move(value));
    }
    return out;
}

// An extended parameter value: charset'language'percent-encoded text.
std::optional<std::string> decodeExtended(std::string_view v) {
    // Both quotes must be present, but the language between them is skipped: UTF-8''%C3%A9 has an
    // empty one and gives the two bytes C3 A9.
    size_t a = v.find('\'');
    if (a == std::string_view::npos) return std::nullopt;
    size_t b = v.find('\'', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    std::string charset = ToLowerASCII(v.substr(0, a));
    std::string bytes;
    for (size_t i = b + 1; i < v.size(); ++i) {
        if (v[i] == '%') {
            if (i + 2 >= v.size() || hexValue(v[i + 1]) < 0 || hexValue(v[i + 2]) < 0) return std::nullopt;
            bytes += static_cast<char>(hexValue(v[i + 1]) * 16 + hexValue(v[i + 2]));
            i += 2;
        } else {
            bytes += v[i];
        }
    }
    if (charset == "utf-8" || charset == "us-ascii") return bytes;
    if (charset == "iso-8859-1") {
        std::string utf8;
        for (unsigned char c : bytes) {
            if (c < 0x80) {
                utf8 += static_cast<char>(c);
            } else {
                // Latin-1 byte values equal their code points, so the upper half needs two UTF-8
                // bytes: E9 gives C0|3 = C3 and 80|29 = A9, which is é.
                utf8 += static_cast<char>(0xC0 | (c >> 6));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return utf8;
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> MultipartBoundary(std::string_view contentType) {
    std::string type;
    auto params = parseParams(contentType, &type);
    if (!params || type != "multipart/form-data") return Fail(codes::kMultipartRequired);
    auto it = params->find("boundary");
    if (it == params->end() || it->second.empty() || it->second.size() > kMaxBoundary)
        return Fail(codes::kMultipartRequired);
    return it->second;
}

// The handler is kept by reference and has to outlive the parser.
MultipartParser::MultipartParser(std::string_view boundary, PartHandler& handler)
    : delimiter_("\r\n--" + std::string(boundary)), handler_(handler), buf_("\r\n") {
    // The leading CRLF lets the first boundary, at the very start of the body, be found like
    // every later one.
}

Result<> MultipartParser::Feed(std::string_view bytes) {
    while (!bytes.empty()) {
        if (state_ == State::Done) return {};  // the epilogue is ignored
        size_t n = std::min(bytes.size(), kWindow);
        buf_.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        // One piece may hold several parts, so Step runs until it reports no progress, meaning
        // that it needs more bytes or the body is done.
        for (bool progressed = true; progressed;) {
            progressed = false;
            TRY(Step(progressed));
        }
    }
    return {};
}

Result<> MultipartParser::Finish() const {
    if (state_ != State::Done) return Fail("multipart: unexpected end of body");
    return {};
}

Result<> MultipartParser::Step(bool& progressed) {
    // With the boundary abc the delimiter is 7 bytes long, so 6 are held back: they could begin a
    // delimiter whose end comes in the next piece. Holding back fewer could hand part of a
    // boundary on as data.
    const size_t keep = delimiter_.size() - 1;  // a delimiter may begin in these last bytes
    switch (state_) {
        case State::Preamble: {
            size_t pos = buf_.find(delimiter_);
            if (pos == std::string::npos) {
                if (buf_.size() > keep) buf_.erase(0, buf_.size() - keep);
                return {};
            }
            buf_.erase(0, pos + delimiter_.size());
            state_ = State::BoundaryLine;
            progressed = true;
            return {};
        }
        case State::BoundaryLine: {
            if (buf_.size() < 2) return {};
            if (buf_.starts_with("--")) {
                state_ = State::Done;
                buf_.clear();
                progressed = true;
                return {};
            }
            size_t eol = buf_.find("\r\n");
            if (eol == std::string::npos) {
                if (buf_.size() > 1024) return Fail("multipart: malformed boundary line");
                return {};
            }
            // Only transport padding may follow the boundary on its line.
            if (!trimWS(std::string_view(buf_).substr(0, eol)).empty())
                return Fail("multipart: malformed boundary line");
            buf_.erase(0, eol + 2);
            state_ = State::Headers;
            progressed = true;
            return {};
        }
        case State::Headers: {
            // A CRLF right away is the blank line itself, so the part has no headers; searching
            // for the double CRLF there would run on into the body.
            size_t end = buf_.starts_with("\r\n") ? 0 : buf_.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (buf_.size() > kMaxHeaderBlock) return Fail("multipart: part header too large");
                return {};
            }
            // The check above covers a block that is still incomplete; one that arrived whole in a
            // single piece can also be too long, so the found length is tested as well.
            if (end > kMaxHeaderBlock) return Fail("multipart: part header too large");
            TRY(StartPart(std::string_view(buf_).substr(0, end)));
            // The block passed to StartPart is a view into buf_, so the erase has to come after
            // it. An empty block is followed by one CRLF, 2 bytes; otherwise the end of the last
            // header line and the blank line make 4.
            buf_.erase(0, end == 0 ? 2 : end + 4);
            state_ = State::Body;
            progressed = true;
            return {};
        }
        case State::Body: {
            size_t pos = buf_.find(delimiter_);
            if (pos == std::string::npos) {
                if (buf_.size() > keep) {
                    // The view points into buf_, which changes right after the call, so a handler
                    // that needs the bytes later has to copy them.
                    TRY(handler_.Data(std::string_view(buf_).substr(0, buf_.size() - keep)));
                    buf_.erase(0, buf_.size() - keep);
                }
                return {};
            }
            // The CRLF before the boundary belongs to the delimiter and is not data. With pos 0
            // nothing is left to pass on, so an empty part gets Begin and End without Data.
            if (pos > 0) TRY(handler_.Data(std::string_view(buf_).substr(0, pos)));
            TRY(handler_.End());
            buf_.erase(0, pos + delimiter_.size());
            state_ = State::BoundaryLine;
            progressed = true;
            return {};
        }
        case State::Done:
            buf_.clear();
            return {};
    }
    return {};
}

Result<> MultipartParser::StartPart(std::string_view block) {
    PartHeader part;
    std::string lastName;
    size_t pos = 0;
    while (pos < block.size()) {
        size_t eol = block.find("\r\n", pos);
        if (eol == std::string_view::npos) eol = block.size();
        std::string_view line = block.substr(pos, eol - pos);
        pos = eol + 2;
        if (line.empty()) continue;
        if ((line.front() == ' ' || line.front() == '\t') && !lastName.empty()) {
            // A folded continuation of the previous header.
            part.headers.Set(lastName, part.headers.Get(lastName) + " " + std::string(trimWS(line)));
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return Fail("multipart: malformed part header");
        lastName = std::string(trimWS(line.substr(0, colon)));
        part.headers.Add(lastName, trimWS(line.substr(colon + 1)));
    }
    // A missing or malformed Content-Disposition is not an error here: name and fileName stay
    // empty and Begin is still called.
    if (auto params = parseParams(part.headers.Get("Content-Disposition"), nullptr)) {
        if (auto n = params->find("name"); n != params->end()) part.name = n->second;
        if (auto f = params->find("filename"); f != params->end()) part.fileName = f->second;
        // Comes after the plain filename so that it wins when it decodes; otherwise fileName keeps
        // the plain one.
        if (auto f = params->find("filename*"); f != params->end())
            if (auto decoded = decodeExtended(f->second)) part.fileName = *decoded;
    }
    return handler_.Begin(part);
}

Result<> ReadMultipart(const Request& req, std::string_view boundary, uint64_t limit, PartHandler& handler) {
    MultipartParser parser(boundary, handler);
    if (!req.body) return parser.Finish();
    uint64_t total = 0;
    std::optional<Error> failure;
    auto r = req.body([&](std::string_view chunk) {
        total += chunk.size();
        // Tested before Feed, so the chunk that crosses the limit never reaches the parser; a body
        // of exactly limit bytes passes.
        if (total > limit) {
            failure = Error{"multipart: body larger than the limit"};
            return false;
        }
        if (auto f = parser.Feed(chunk); !f) {
            failure = f.error();
            return false;
        }
        return true;
    });
    // Looked at before r, because a stream may report success after the callback has stopped it,
    // and the real cause would be lost.
    if (failure) return std::unexpected(*failure);
    if (!r) return std::unexpected(r.error());
    return parser.Finish();
}

}  // namespace studio::http
