/*
 * Turns a request and a piece of content into a full, partial, not-modified or error reply, and
 * supplies the byte sources such replies are streamed from. A caller wraps its bytes with one of
 * the source factories and passes them to ServeContent, which settles the preconditions, then the
 * Range header, then the body. Partial bodies copy no content: they are windows over the caller's
 * source, joined with owned header text when there are several. A Read may return fewer bytes than
 * asked, and 0 at the end, so readers have to loop.
 */
#include "studio/http/static_files.h"

#include "studio/core/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "studio/core/strings.h"

namespace studio::http {
namespace {

// Only views the bytes, so whoever supplies them must keep them alive as long as the source. The
// sources below also build one on the fly to reuse its bounds checks.
class Memory : public BodySource {
  public:
    explicit Memory(std::string_view d) : d_(d) {}
    uint64_t Size() const override { return d_.size(); }
    Result<size_t> Read(uint64_t off, char* buf, size_t n) override {
        if (off >= d_.size()) return size_t{0};
        n = std::min<size_t>(n, d_.size() - off);
        std::memcpy(buf, d_.data() + off, n);
        return n;
    }
    std::vector<std::string_view> InMemory() const override { return {d_}; }

  private:
    std::string_view d_;
};

// Holds a reference to the text, so a cache may drop its own while a reply is still being sent.
// The suffix is only viewed.
class Shared : public BodySource {
  public:
    Shared(std::shared_ptr<const std::string> t, std::string_view suffix) : t_(std::move(t)), suffix_(suffix) {}
    uint64_t Size() const override { return t_->size() + suffix_.size(); }
    // One read never crosses from the text into the suffix. With 10 bytes of text and a suffix of
    // 1, Read(8, buf, 16) gives 2 bytes, Read(10, ...) gives the suffix and Read(11, ...) gives 0.
    Result<size_t> Read(uint64_t off, char* buf, size_t n) override {
        if (off < t_->size()) return Memory(*t_).Read(off, buf, n);
        return Memory(suffix_).Read(off - t_->size(), buf, n);
    }
    std::vector<std::string_view> InMemory() const override { return {*t_, suffix_}; }

  private:
    std::shared_ptr<const std::string> t_;
    std::string_view suffix_;
};

// Keeps its own copy of the bytes, for text built during a call that has to outlive it, such as
// the part headers of a multipart reply.
class OwnedMemory : public BodySource {
  public:
    explicit OwnedMemory(std::string d) : d_(std::move(d)) {}
    uint64_t Size() const override { return d_.size(); }
    Result<size_t> Read(uint64_t off, char* buf, size_t n) override { return Memory(d_).Read(off, buf, n); }

  private:
    std::string d_;
};

// Owns the descriptor. The size is the one given at construction, and reads are clamped to it, so
// a file that grows meanwhile does not yield more bytes than Size() announced.
class File : public BodySource {
  public:
    File(UniqueFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
    uint64_t Size() const override { return size_; }
    Result<size_t> Read(uint64_t off, char* buf, size_t n) override {
        if (off >= size_) return size_t{0};
        n = std::min<uint64_t>(n, size_ - off);
        for (;;) {
            // pread takes its offset as an argument and leaves the file position alone, so several
            // slices can share this one source and read it in any order. A call interrupted by a
            // signal is repeated.
            ssize_t r = ::pread(fd_.Get(), buf, n, static_cast<off_t>(off));
            if (r >= 0) return static_cast<size_t>(r);
            if (errno != EINTR) return Fail(SysError("read", "file", errno));
        }
    }

  private:
    UniqueFd fd_;
    uint64_t size_;
};

// A window of another source.
class Slice : public BodySource {
  public:
    // The window must lie within the source; parseRanges ensures this for the ranges served here.
    // With start 800 and len 200, Read(150, buf, 100) becomes a read of 50 bytes at 950.
    Slice(std::shared_ptr<BodySource> s, uint64_t start, uint64_t len) : s_(std::move(s)), start_(start), len_(len) {}
    uint64_t Size() const override { return len_; }
    Result<size_t> Read(uint64_t off, char* buf, size_t n) override {
        if (off >= len_) return size_t{0};
        return s_->Read(start_ + off, buf, std::min<uint64_t>(n, len_ - off));
    }

  private:
    std::shared_ptr<BodySource> s_;
    uint64_t start_, len_;
};

// Pieces one after another (the parts of a multipart/byteranges reply).
class Concat : public BodySource {
  public:
    // The size is summed as parts arrive, so a part's Size() must not change afterwards.
    void add(std::shared_ptr<BodySource> s) {
        total_ += s->Size();
        parts_.push_back(std::move(s));
    }
    uint64_t Size() const override { return total_; }
    Result<size_t> Read(uint64_t off, char* buf, size_t n) override {
        // Walks the parts, making the offset relative to each in turn. With parts of 80 and 500
        // bytes, offset 100 skips the first and reads the second at 20. A read stops at the end of
        // its part.
        for (auto& p : parts_) {
            if (off < p->Size()) return p->Read(off, buf, n);
            off -= p->Size();
        }
        return size_t{0};
    }

  private:
    std::vector<std::shared_ptr<BodySource>> parts_;
    uint64_t total_ = 0;
};

// As filled by parseRanges, a range is never empty and ends within the content, so start + length
// - 1 is a valid last byte.
struct Range {
    uint64_t start, length;
};

// Invalid is a malformed header; NoOverlap is a well-formed one of which no range can be
// satisfied.
enum class RangeError { None, Invalid, NoOverlap };

// Digits as a number; a number too large for 64 bits is as large as can be, since a range past the
// end is clamped to the end anyway.
bool parseUint(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // The test comes before the multiplication, which could wrap. After 1844674407370955161 a
        // digit 5 gives exactly UINT64_MAX, while a 6 saturates; once saturated, the value stays
        // there whatever digits follow.
        out = out > (UINT64_MAX - d) / 10 ? UINT64_MAX : out * 10 + d;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The byte ranges of a "bytes=" header. Ranges that start past the end, and suffix ranges of an
// empty representation, cannot be satisfied; the rest are clamped to the end.
RangeError parseRanges(std::string_view h, uint64_t size, std::vector<Range>& out) {
    h.remove_prefix(h.find('=') + 1);
    bool noOverlap = false;
    size_t pos = 0;
    // pos may equal the size after a trailing comma or for an empty list; substr then gives an
    // empty element, which is skipped. After the last element pos is one past the size, which ends
    // the loop.
    while (pos <= h.size()) {
        size_t comma = h.find(',', pos);
        if (comma == std::string_view::npos) comma = h.size();
        std::string_view ra = trim(h.substr(pos, comma - pos));
        pos = comma + 1;
        if (ra.empty()) {
            if (comma == h.size()) break;
            continue;
        }
        size_t dash = ra.find('-');
        if (dash == std::string_view::npos) return RangeError::Invalid;
        std::string_view a = trim(ra.substr(0, dash)), b = trim(ra.substr(dash + 1));
        Range r{};
        if (a.empty()) {
            // "-N": the last N bytes, the whole when there are fewer.
            uint64_t n;
            if (b.empty() || !parseUint(b, n)) return RangeError::Invalid;
            if (n == 0 || size == 0) {
                noOverlap = true;
                continue;
            }
            // With a size of 1000, "-200" gives {800, 200} and "-5000" gives {0, 1000}.
            n = std::min(n, size);
            r = {size - n, n};
        } else {
            // The end starts at the maximum so that an open range such as "500-" is clamped to the
            // last byte like any other that runs too far.
            uint64_t s, e = UINT64_MAX;
            if (!parseUint(a, s)) return RangeError::Invalid;
            if (!b.empty() && (!parseUint(b, e) || e < s)) return RangeError::Invalid;
            if (s >= size) {
                noOverlap = true;
                continue;
            }
            // size is at least 1 here because s < size, so size - 1 cannot wrap. With a size of
            // 1000, "900-1500" becomes {900, 100}.
            e = std::min(e, size - 1);
            r = {s, e - s + 1};
        }
        out.push_back(r);
    }
    // An unsatisfiable range is dropped without harm to the others; it counts only when nothing
    // else is left. An empty list such as "bytes=" returns None with no ranges, and the whole
    // content is sent.
    if (out.empty() && noOverlap) return RangeError::NoOverlap;
    return RangeError::None;
}

// The unit of a Range header is matched without regard to case; any other unit is not ours.
bool isByteRange(std::string_view h) {
    auto eq = h.find('=');
    if (eq == std::string_view::npos) return false;
    std::string unit(trim(h.substr(0, eq)));
    for (auto& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return unit == "bytes";
}

std::string httpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// The inverse of httpDate: timegm reads the fields as UTC, where mktime would apply the local
// zone. Text after the date is refused. An empty string also gives nullopt, so callers need no
// separate test for an absent header.
std::optional<std::time_t> parseHttpDate(const std::string& s) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (!end || *end) return std::nullopt;
    return timegm(&tm);
}

bool isGetOrHead(const Request& req) { return req.method == "GET" || req.method == "HEAD"; }

}  // namespace

const EmbeddedFile* FileTree::Find(std::string_view name) const {
    for (auto& f : files_)
        if (f.name == name) return &f;
    return nullptr;
}

// Directories are not stored but inferred from file names. With "assets/index-1a2b.js" present,
// "assets" is a directory and "ass" is not, since the next character must be a slash. The empty
// name is the root, which always exists. The length test keeps the index in bounds.
bool FileTree::IsDir(std::string_view name) const {
    if (name.empty()) return true;
    for (auto& f : files_)
        if (f.name.size() > name.size() && f.name.starts_with(name) && f.name[name.size()] == '/') return true;
    return false;
}

std::string ContentTypeFor(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".md", "text/markdown; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".mp4", "video/mp4"},
        {".mov", "video/quicktime"},
        {".webm", "video/webm"},
        {".m4v", "video/x-m4v"},
        {".mkv", "video/x-matroska"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".m4a", "audio/mp4"},
        {".aac", "audio/aac"},
        {".ogg", "audio/ogg"},
        {".flac", "audio/flac"},
        {".opus", "audio/ogg"},
        {".xml", "text/xml; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".map", "application/json"},
        {".csv", "text/csv; charset=utf-8"},
        {".vtt", "text/vtt; charset=utf-8"},
        {".srt", "application/x-subrip; charset=utf-8"},
    };
    auto dot = name.rfind('.');
    auto slash = name.rfind('/');
    // A dot before the last slash belongs to a directory: "v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(name.substr(dot));
    // Table entries are lower case, so ".PNG" has to be folded to match. The cast matters because
    // tolower is undefined for negative char values.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& [e, t] : types)
        if (e == ext) return std::string(t);
    return "application/octet-stream";
}

std::shared_ptr<BodySource> MemorySource(std::string_view data) { return std::make_shared<Memory>(data); }

std::shared_ptr<BodySource> SharedSource(std::shared_ptr<const std::string> text, std::string_view suffix) {
    return std::make_shared<Shared>(std::move(text), suffix);
}

Result<std::shared_ptr<BodySource>> FileSource(const std::filesystem::path& path) {
    UniqueFd fd = OpenFd(path.c_str(), O_RDONLY);
    if (!fd) return Fail(SysError("open", path.string(), errno));
    // Queries the open descriptor rather than the path, so the size belongs to the very file that
    // will be read even if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(SysError("open", path.string(), S_ISDIR(st.st_mode) ? EISDIR : errno));
    return std::shared_ptr<BodySource>(std::make_shared<File>(std::move(fd), static_cast<uint64_t>(st.st_size)));
}

// The source must not be null, as its size is taken first. The order of the checks matters: each
// date header is consulted only when its ETag counterpart is absent, and ranges are looked at only
// once the preconditions have passed.
void ServeContent(const Request& req, Response& res, const Content& c) {
    const uint64_t size = c.source->Size();
    // Preconditions first: a failed If-Match is 412; a matching If-None-Match is 304 for reads.
    std::string ifMatch = req.Header("If-Match");
    if (!ifMatch.empty() && !ETagListMatches(ifMatch, c.etag, false)) return res.Text(412, "Precondition Failed");
    if (ifMatch.empty() && c.modified)
        if (auto t = parseHttpDate(req.Header("If-Unmodified-Since")); t && *c.modified > *t)
            return res.Text(412, "Precondition Failed");
    bool notModified = false;
    std::string ifNone = req.Header("If-None-Match");
    if (!ifNone.empty()) {
        if (ETagListMatches(ifNone, c.etag, true)) {
            if (!isGetOrHead(req)) return res.Text(412, "Precondition Failed");
            notModified = true;
        }
    } else if (isGetOrHead(req) && c.modified) {
        // Equality counts as unchanged, because clients send back the Last-Modified value they
        // were given.
        if (auto t = parseHttpDate(req.Header("If-Modified-Since")); t && *c.modified <= *t) notModified = true;
    }
    // Set before the 304 and 416 exits, so those replies carry the validators too.
    if (c.modified) res.headers.Set("Last-Modified", httpDate(*c.modified));
    if (!c.etag.empty()) res.headers.Set("ETag", c.etag);
    if (notModified) {
        res.status = 304;
        res.headers.Erase("Content-Type");
        res.body.clear();
        res.stream.reset();
        return;
    }

    std::string type = ContentTypeFor(c.name);
    // Ranges are defined for GET alone, and only in the unit understood here; any other Range
    // header is ignored and the whole content sent.
    std::string range = req.method == "GET" ? req.Header("Range") : std::string();
    if (!range.empty() && !isByteRange(range)) range.clear();
    if (!range.empty()) {
        // If-Range: the range applies only while the validator still names this content.
        std::string ifRange = req.Header("If-Range");
        if (!ifRange.empty()) {
            // A quoted value must equal the ETag exactly; anything else is taken as a date that
            // must equal the modification time, not merely be later. A weak tag (W/"...") fails to
            // parse as a date and so yields the whole content. Testing c.modified first keeps two
            // empty optionals from comparing equal.
            bool same = ifRange.starts_with("\"") ? (!c.etag.empty() && ifRange == c.etag)
                                                  : (c.modified && parseHttpDate(ifRange) == c.modified);
            if (!same) range.clear();
        }
    }
    res.headers.Set("Accept-Ranges", "bytes");
    std::vector<Range> ranges;
    if (!range.empty()) {
        RangeError e = parseRanges(range, size, ranges);
        if (e != RangeError::None) {
            res.Text(416, e == RangeError::NoOverlap ? "invalid range: failed to overlap" : "invalid range");
            res.headers.Set("Content-Range", fmt::format("bytes */{}", size));
            return;
        }
        // With a size of 1000, "0-499,-200" adds up to 700 and is served in parts, while "0-,0-"
        // adds up to 2000 and gets a plain 200.
        uint64_t sum = 0;
        for (auto& r : ranges) sum += r.length;
        if (sum > size) ranges.clear();  // asking for more than the whole: send the whole
    }
    res.stream.reset();
    res.body.clear();
    if (ranges.size() == 1) {
        auto& r = ranges[0];
        res.status = 206;
        res.headers.Set("Content-Type", type);
        res.headers.Set("Content-Range", fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size));
        res.stream = std::make_shared<Slice>(c.source, r.start, r.length);
        return;
    }
    if (ranges.size() > 1) {
        // The boundary must not occur in the content, which is not searched for it; 128 random
        // bits make a clash improbable.
        std::mt19937_64 rng(std::random_device{}());
        std::string boundary = fmt::format("{:016x}{:016x}", rng(), rng());
        auto body = std::make_shared<Concat>();
        // Parts keep the order of the request. Only their headers are built in memory, while the
        // content is read through slices as the body is streamed, and the total size is known
        // beforehand.
        for (auto& r : ranges) {
            body->add(std::make_shared<OwnedMemory>(
                fmt::format("\r\n--{}\r\nContent-Range: bytes {}-{}/{}\r\nContent-Type: {}\r\n\r\n", boundary, r.start,
                            r.start + r.length - 1, size, type)));
            body->add(std::make_shared<Slice>(c.source, r.start, r.length));
        }
        body->add(std::make_shared<OwnedMemory>(fmt::format("\r\n--{}--\r\n", boundary)));
        res.status = 206;
        res.headers.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
        res.stream = body;
        return;
    }
    // Reached without a Range header, and also when one was ignored, listed nothing or asked for
    // more than the whole.
    res.status = 200;
    res.headers.Set("Content-Type", type);
    res.stream = c.source;
}

}  // namespace studio::http
