/*
 * Receives files sent as a multipart form and stores them in one folder of a project. The handler
 * checks the folder, the project and the content type first, so a bad request is answered before a
 * sink exists. The multipart reader then drives the sink through Begin, Data and End for a part,
 * and the sink gathers the paths of finished files. A refusal stays in the sink with its HTTP
 * status, because the handler answers only once the reader has returned.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "studio/api/media.h"

#include "studio/app/studio.h"
#include "studio/core/codes.h"
#include "studio/core/fd.h"
#include "studio/http/multipart.h"
#include "studio/projects/incoming.h"
#include "studio/projects/limits.h"
#include "studio/projects/media_library.h"
#include "studio/projects/naming.h"

namespace studio::api {
namespace {

// 4 × 2^30 = 4,294,967,296 bytes; the 64-bit operand matters, since the same shift on a 32-bit int
// would overflow.
constexpr uint64_t kMaxUpload = uint64_t{4} << 30;

struct SavedReply {
    std::vector<std::string> saved;
};

}  // namespace
}  // namespace studio::api

template <>
inline constexpr auto studio::json::fields<studio::api::SavedReply> = std::tuple{
    json::field("saved", &api::SavedReply::saved),
};

namespace studio::api {
namespace {

// The last element of a client's file name, as path.Base gives it.
std::string baseName(std::string_view name) {
    if (name.empty()) return ".";
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    if (name == "/") return "/";
    // "photos/a.png/" has lost its last slash by now, so cutting after the remaining one gives
    // "a.png".
    auto slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// Writes each file part under a hidden name in the folder and gives it its final name once the
// part is whole. A part that fails takes its file with it; the files of earlier parts stay.
class UploadSink : public http::PartHandler {
  public:
    // dest is copied into dest_ and only then moved into names_; members initialise in declaration
    // order, so dest_ must stay declared before names_.
    UploadSink(std::filesystem::path dest, std::string_view folder, std::filesystem::path base)
        : dest_(dest), folder_(folder), base_(std::move(base)), names_(std::move(dest)) {}

    Result<> Begin(const http::PartHeader& part) override {
        skipping_ = part.fileName.empty();  // an ordinary form field
        if (skipping_) return {};
        name_ = baseName(part.fileName);
        std::string_view kind = KindOf(name_);
        if (kind == "other" || (kind == "document" && folder_ != "connaissances"))
            return refuse(400, Error::Message(codes::kFileTypeRefused, name_));
        // Counts finished files only, so form fields take no place; checking before Create means a
        // refused part never gets a file.
        if (saved_.size() >= kMaxFilesPerRequest) return refuse(400, Error::Of(codes::kLimitExceeded, "files"));
        auto file = IncomingFile::Create(dest_);
        if (!file) return refuse(500, file.error());
        current_ = std::move(*file);
        return {};
    }

    Result<> Data(std::string_view bytes) override {
        if (skipping_) return {};
        if (!WriteAll(current_->Fd(), bytes, name_)) return refuse(400, Error::Of(codes::kUploadInterrupted));
        return {};
    }

    Result<> End() override {
        if (skipping_) return {};
        // Empties current_ before Commit, so the part's file object is destroyed on return
        // whichever way Commit went.
        auto file = std::exchange(current_, nullptr);
        auto path = file->Commit(names_, name_);
        if (!path) return refuse(400, Error::Of(codes::kUploadInterrupted));
        saved_.push_back(RelativeTo(base_, *path));
        return {};
    }

    // Removes the file of a part that did not end.
    void abandon() { current_.reset(); }

    const std::optional<std::pair<int, Error>>& failure() const { return failure_; }
    std::vector<std::string>& saved() { return saved_; }

  private:
    std::unexpected<Error> refuse(int status, Error e) {
        failure_ = {status, e};
        return std::unexpected(std::move(e));
    }

    std::filesystem::path dest_;
    std::string folder_;
    std::filesystem::path base_;
    FreeNames names_;  // one search per name for the whole request
    bool skipping_ = false;
    std::string name_;
    std::unique_ptr<IncomingFile> current_;
    std::vector<std::string> saved_;
    std::optional<std::pair<int, Error>> failure_;
};

}  // namespace

void UploadMedia(Studio& s, Request& req, Response& res) {
    const std::string id = req.Param("id");
    const std::string folder = req.Query("folder");
    if (!IsStandardFolder(folder)) return reply(res, Error::Of(codes::kFolderInvalid));
    auto dest = s.projects->Resolve(id, folder);
    if (!dest) return reply(res, dest.error());
    auto base = s.projects->Dir(id);
    if (!base) return reply(res, base.error());
    auto boundary = http::MultipartBoundary(req.Header("Content-Type"));
    if (!boundary) return reply(res, boundary.error());

    UploadSink sink(*dest, folder, *base);
    auto read = http::ReadMultipart(req, *boundary, kMaxUpload, sink);
    // Comes before either outcome is answered: a read cut off in the middle of a part still holds
    // its file, while after a part's End this does nothing.
    sink.abandon();
    if (!read) {
        if (auto& f = sink.failure()) return reply(res, f->second, f->first);
        return reply(res, Error::Of(codes::kUploadInterrupted));
    }
    // Must run before the reply, which moves the list out of the sink.
    TagImported(*s.projects, id, sink.saved(), req.Query("role"));
    reply(res, SavedReply{std::move(sink.saved())});
}

}  // namespace studio::api
