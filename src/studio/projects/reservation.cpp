#include "studio/projects/reservation.h"

#include <unistd.h>

#include <fcntl.h>

#include "studio/core/fd.h"
#include "studio/projects/naming.h"

namespace studio {
namespace {
constexpr std::string_view kMarkerSuffix = ".reserved";
}

std::filesystem::path ReservationMarker(const std::filesystem::path& file) {
    return file.parent_path() / ("." + file.filename().string() + std::string(kMarkerSuffix));
}

std::string ReservedName(std::string_view marker) {
    if (marker.size() <= 1 + kMarkerSuffix.size() || marker[0] != '.' || !marker.ends_with(kMarkerSuffix)) return {};
    return std::string(marker.substr(1, marker.size() - 1 - kMarkerSuffix.size()));
}

Result<std::shared_ptr<Reservation>> Reservation::Claim(const std::filesystem::path& folder, std::string_view name) {
    auto path = TRY(ReservePath(folder, name));
    auto marker = ReservationMarker(path);
    UniqueFd fd = OpenFd(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!fd) {
        Error e{SysError("open", marker.string(), errno)};
        ::unlink(path.c_str());
        return std::unexpected(std::move(e));
    }
    // The claimer's process id: a claim left by a studio that is gone is removed at the next start.
    (void)WriteAll(fd.Get(), std::to_string(::getpid()), marker.string());
    return std::shared_ptr<Reservation>(new Reservation(std::move(path)));
}

Reservation::~Reservation() { Release(); }

void Reservation::Commit() {
    if (!open_) return;
    open_ = false;
    ::unlink(ReservationMarker(path_).c_str());
}

void Reservation::Release() {
    if (!open_) return;
    open_ = false;
    // The file first: while the marker exists the name never shows as a finished file.
    ::unlink(path_.c_str());
    ::unlink(ReservationMarker(path_).c_str());
}

}  // namespace studio
