/*
 * Converts documents on macOS by running one textutil command per file and returning its standard
 * output through RunConverter.
 */
#include "studio/knowledge/converter.h"
#include "studio/knowledge/converter_run.h"

namespace studio::on_macos {
namespace {

class Textutil : public DocumentConverter {
  public:
    explicit Textutil(std::filesystem::path p) : program_(std::move(p)) {}

    // The extension is ignored, as the command line is the same for every format; a failed run
    // gives nullopt.
    std::optional<std::string> Convert(const std::filesystem::path& file, std::string_view) const override {
        return RunConverter({program_, {"-convert", "txt", "-stdout", file.string()}});
    }

  private:
    std::filesystem::path program_;
};

}  // namespace

std::unique_ptr<DocumentConverter> TextutilConverter(std::filesystem::path program) {
    return std::make_unique<Textutil>(std::move(program));
}

}  // namespace studio::on_macos
