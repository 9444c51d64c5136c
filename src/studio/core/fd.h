#pragma once
// A file descriptor with one owner, closed once when the owner goes, and the read and write loops
// every caller of a raw descriptor needs (short writes, interrupted calls).
#include <sys/types.h>

#include <string>
#include <string_view>

#include "studio/core/error.h"

namespace studio {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) Reset(o.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int Release() noexcept {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor (if any) and holds `fd` instead.
    void Reset(int fd = -1) noexcept;
    // Closes now and says whether the close failed: for a file just written, a late write-back
    // error shows only here. Empty afterwards in any case.
    Result<> Close(std::string_view path);

  private:
    int fd_ = -1;
};

// open(2) with close-on-exec; an empty UniqueFd and errno set on failure.
UniqueFd OpenFd(const char* path, int flags, unsigned mode = 0);

// Writes the whole of `data`, retrying short and interrupted writes. `path` names the target in
// the error ("write /x: No space left on device").
Result<> WriteAll(int fd, std::string_view data, std::string_view path);
// read(2) retried while interrupted: bytes read, 0 at the end, -1 with errno on failure.
ssize_t ReadSome(int fd, void* buf, size_t n);
// Reads to the end of the stream.
Result<std::string> ReadAll(int fd, std::string_view path);

}  // namespace studio
