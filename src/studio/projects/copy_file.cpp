// CopyFile: a clone through the system's cp where the file system can make one, else a plain
// copy of the bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "studio/core/fd.h"
#include "studio/core/process.h"
#include "studio/projects/media_library.h"

namespace studio {

Command CloneCommand(const std::filesystem::path& from, const std::filesystem::path& to) {
    // "--" so that a source named like an option is still taken as a file.
#if defined(__APPLE__)
    return Command{.program = "/bin/cp", .args = {"-c", "--", from.string(), to.string()}};
#else
    return Command{.program = "/bin/cp", .args = {"--reflink=auto", "--", from.string(), to.string()}};
#endif
}

namespace {

Result<> copyBytes(const std::filesystem::path& from, const std::filesystem::path& to) {
    UniqueFd in = OpenFd(from.c_str(), O_RDONLY);
    if (!in) return Fail(SysError("open", from.string(), errno));
    UniqueFd out = OpenFd(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!out) return Fail(SysError("open", to.string(), errno));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ReadSome(in.Get(), buf, sizeof buf);
        if (n < 0) return Fail(SysError("read", from.string(), errno));
        if (n == 0) break;
        TRY(WriteAll(out.Get(), std::string_view(buf, static_cast<size_t>(n)), to.string()));
    }
    return out.Close(to.string());
}

}  // namespace

Result<> CopyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (auto r = RunCapture(CloneCommand(from, to)); r && r->status.Ok()) return {};
    return copyBytes(from, to);
}

}  // namespace studio
