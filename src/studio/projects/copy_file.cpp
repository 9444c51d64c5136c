// CopyFile: a clone through the system's cp where the file system can make one, else a plain
// copy of the bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "studio/core/process.h"
#include "studio/projects/media_library.h"

namespace studio {
namespace {

Command cloneCommand(const std::filesystem::path& from, const std::filesystem::path& to) {
    // "--" so that a source named like an option is still taken as a file.
#if defined(__APPLE__)
    return Command{.program = "/bin/cp", .args = {"-c", "--", from.string(), to.string()}};
#else
    return Command{.program = "/bin/cp", .args = {"--reflink=auto", "--", from.string(), to.string()}};
#endif
}

Result<> copyBytes(const std::filesystem::path& from, const std::filesystem::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail(SysError("open", from.string(), errno));
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        int e = errno;
        ::close(in);
        return Fail(SysError("open", to.string(), e));
    }
    Result<> result;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = Fail(SysError("read", from.string(), errno));
            break;
        }
        if (n == 0) break;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                result = Fail(SysError("write", to.string(), errno));
                break;
            }
            off += w;
        }
        if (!result) break;
    }
    ::close(in);
    if (::close(out) != 0 && result) result = Fail(SysError("close", to.string(), errno));
    return result;
}

}  // namespace

Result<> CopyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (auto r = RunCapture(cloneCommand(from, to)); r && r->status.Ok()) return {};
    return copyBytes(from, to);
}

}  // namespace studio
