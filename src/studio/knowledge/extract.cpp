/*
 * Turns a document into text according to its extension: plain formats are read directly up to a
 * cap, while PDF and the convertible formats go through a converter whose result is kept in a
 * cache file. ExtractText looks for that file first; on a miss it passes the cache path and a
 * conversion callback to the process-wide Conversions object, where one thread converts and others
 * asking for the same path wait for its result. The cache name depends on path, size and time, so
 * a changed document simply misses its old file. Failures are remembered in memory only.
 */
#include "studio/knowledge/extract.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "studio/core/fd.h"
#include "studio/core/fs.h"
#include "studio/knowledge/converter.h"

namespace studio {
namespace fs = std::filesystem;
namespace {

// Entries are in lower case with their dot, the form LowerExtension returns, because the
// comparison is exact.
constexpr std::array<std::string_view, 8> kPlain = {".md", ".txt", ".csv", ".json", ".yaml", ".yml", ".srt", ".vtt"};
constexpr std::array<std::string_view, 7> kConverted = {".html", ".htm", ".docx",      ".doc",
                                                        ".rtf",  ".odt", ".webarchive"};

template <size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view ext) {
    for (auto e : set)
        if (e == ext) return true;
    return false;
}

// The conversions under way and the recent failures of this process, by cache file (whose name
// stands for the document's path, size and time).
class Conversions {
  public:
    // The first caller for a key puts a Flight in the map and converts; later callers find it and
    // wait. A failure and an empty text both come back as "".
    std::string Text(const fs::path& cache, const std::function<std::optional<std::string>()>& convert) {
        const std::string key = cache.string();
        std::shared_ptr<Flight> flight;
        bool mine = false;
        {
            std::unique_lock lock(mu_);
            if (auto f = failed_.find(key); f != failed_.end()) {
                // Until the retry time, a failed document answers empty at once, without running
                // the converter. After it, the record is dropped and this call may start a new
                // attempt.
                if (Clock::now() < f->second) return {};
                failed_.erase(f);
            }
            auto [it, fresh] = flights_.try_emplace(key);
            // The pointer is filled under the same lock that inserted the slot, so no other thread
            // can find it null.
            if (fresh) it->second = std::make_shared<Flight>();
            // This copy keeps the Flight alive for a waiter after land() has erased it from the
            // map.
            flight = it->second;
            mine = fresh;
            if (!mine) {
                // Waiting releases mu_, which the converting thread needs in land(). The predicate
                // also covers spurious wake-ups.
                flight->cv.wait(lock, [&] { return flight->done; });
                return flight->text.value_or("");
            }
        }
        // A conversion that ended between the caller's look at the cache and the claim wrote it.
        std::optional<std::string> text;
        try {
            if (auto cached = ReadFile(cache)) text = std::move(*cached);
            else {
                text = convert();
                // An empty text is still a value and is written; nullopt is not. If the write
                // fails, the text is returned all the same and a later call finds no cache file.
                if (text && MakeDirs(cache.parent_path(), 0755)) (void)WriteFileAtomic(cache, *text, 0644);
            }
        } catch (...) {
            land(key, *flight, std::nullopt);  // the waiters are not left waiting
            throw;
        }
        land(key, *flight, text);
        return text.value_or("");
    }

  private:
    using Clock = std::chrono::steady_clock;
    struct Flight {
        bool done = false;  // guarded by Conversions::mu_
        std::optional<std::string> text;
        std::condition_variable cv;
    };

    // Called once by the converting thread, on success and on failure. The result, the removal of
    // the flight and the failure record change under one lock, so a newcomer sees either the
    // flight or its outcome.
    void land(const std::string& key, Flight& flight, const std::optional<std::string>& text) {
        {
            std::lock_guard lock(mu_);
            flight.text = text;
            flight.done = true;
            flights_.erase(key);
            if (!text) failed_[key] = Clock::now() + kRetryFailedConversion;
        }
        // The lock is released first, so a woken waiter can take it. The caller's shared_ptr keeps
        // the Flight valid here.
        flight.cv.notify_all();
    }

    std::mutex mu_;  // guards everything below and each flight's state
    std::map<std::string, std::shared_ptr<Flight>> flights_;
    std::map<std::string, Clock::time_point> failed_;  // when a failed conversion may be tried again
};

// A single instance for the process, since threads can only share a conversion through the same
// maps. Initialisation of a local static is thread-safe.
Conversions& conversions() {
    static Conversions all;
    return all;
}

std::string readPrefix(const fs::path& file, size_t max) {
    UniqueFd fd = OpenFd(file.c_str(), O_RDONLY);
    if (!fd) return {};
    std::string out;
    char buf[65536];
    while (out.size() < max) {
        // The last read is shortened to the room left, so the result cannot exceed max. The cut is
        // made by bytes and may fall inside a UTF-8 character.
        ssize_t n = ReadSome(fd.Get(), buf, std::min(sizeof buf, max - out.size()));
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

std::string LowerExtension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(name.substr(dot));
    // Only ASCII letters are changed, whatever the locale: "Plan.PDF" gives ".pdf".
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return ext;
}

DocKind KindOfDocument(std::string_view name) {
    std::string ext = LowerExtension(name);
    if (among(kPlain, ext)) return DocKind::Plain;
    if (among(kConverted, ext)) return DocKind::Converted;
    if (ext == ".pdf") return DocKind::Pdf;
    return DocKind::Other;
}

fs::path ConversionCacheFile(const fs::path& folder, const fs::path& file, FileStamp stamp) {
    // The path is made absolute so that a relative and an absolute spelling of it share one key;
    // links are not resolved.
    std::string key = fmt::format("{}|{}|{}", fs::absolute(file).string(), stamp.size, stamp.mtimeNanos);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(key.data(), key.size(), digest, &len, EVP_sha256(), nullptr);
    std::string name;
    for (unsigned i = 0; i < 12 && i < len; ++i) name += fmt::format("{:02x}", digest[i]);
    return folder / ".studio" / "cache" / "kb" / (name + ".txt");
}

std::string ExtractText(const fs::path& folder, const fs::path& file) {
    return ExtractText(folder, file, DefaultConverter());
}

std::string ExtractText(const fs::path& folder, const fs::path& file, const DocumentConverter& converter) {
    auto stamp = StampOf(file);
    if (!stamp) return {};
    return ExtractText(folder, file, file, *stamp, converter);
}

std::string ExtractText(const fs::path& folder, const fs::path& file, const fs::path& source, FileStamp stamp,
                        const DocumentConverter& converter) {
    // The kind comes from the name of `file`, not of `source`: a link is treated by its own
    // extension even when its target has another.
    std::string name = file.filename().string();
    DocKind kind = KindOfDocument(name);
    if (kind == DocKind::Plain) return readPrefix(source, kPlainTextMax);
    if (kind == DocKind::Other) return {};
    fs::path cache = ConversionCacheFile(folder, file, stamp);
    // A cached empty text is a hit as well, because the test is on the optional and not on its
    // contents.
    if (auto cached = ReadFile(cache)) return std::move(*cached);
    // An empty text is cached too (no program for the format here): it is not tried again until
    // the file changes.
    return conversions().Text(cache, [&]() -> std::optional<std::string> {
        return kind == DocKind::Pdf ? PdfText(source) : converter.Convert(source, LowerExtension(name));
    });
}

}  // namespace studio
