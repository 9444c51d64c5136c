#pragma once
// What tells whether a file changed since it was read: its identity, size and times. Kept beside
// what was parsed from the file, so that the file is parsed again only when it changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <optional>

namespace studio {

struct DocumentStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeNs = 0, ctimeNs = 0;
    bool operator==(const DocumentStamp&) const = default;
};

inline int64_t StampNanos(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

inline int64_t NowNanos() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return StampNanos(t);
}

// The stamp of `path` (relative to `dirfd`, links followed), nullopt when it cannot be read.
inline std::optional<DocumentStamp> StampOf(int dirfd, const char* path) {
    struct stat st;
    if (::fstatat(dirfd, path, &st, 0) != 0) return std::nullopt;
    return DocumentStamp{st.st_dev, st.st_ino, st.st_size, StampNanos(st.st_mtim), StampNanos(st.st_ctim)};
}

// File times advance in coarse steps: a file read this soon after its last change may change
// again without its times moving, so what was read from it is not trusted the next time.
inline bool ReadTooSoon(const DocumentStamp& s, int64_t readAtNs) {
    constexpr int64_t kClockStepNs = 100'000'000;
    return readAtNs - (s.mtimeNs > s.ctimeNs ? s.mtimeNs : s.ctimeNs) < kClockStepNs;
}

}  // namespace studio
