#include "studio/core/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace studio {

void UniqueFd::Reset(int fd) noexcept {
    // close(2) is not retried on EINTR: on Linux the descriptor is already gone then, and a second
    // close could take one another thread has just opened.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

Result<> UniqueFd::Close(std::string_view path) {
    int fd = Release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return Fail(SysError("close", path, errno));
    return {};
}

UniqueFd OpenFd(const char* path, int flags, unsigned mode) { return UniqueFd(::open(path, flags | O_CLOEXEC, mode)); }

Result<> WriteAll(int fd, std::string_view data, std::string_view path) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(SysError("write", path, errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

ssize_t ReadSome(int fd, void* buf, size_t n) {
    for (;;) {
        ssize_t r = ::read(fd, buf, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}

Result<std::string> ReadAll(int fd, std::string_view path) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ReadSome(fd, buf, sizeof buf);
        if (n < 0) return Fail(SysError("read", path, errno));
        if (n == 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace studio
