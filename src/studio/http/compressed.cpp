// zlib and the brotli encoder stay in this file.
#include "studio/http/compressed.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "studio/core/strings.h"

namespace studio::http {
namespace {

bool compressible(std::string_view name) {
    std::string type = ContentTypeFor(name);
    return type.starts_with("text/") || type.starts_with("application/json") || type == "image/svg+xml" ||
           type == "application/wasm";
}

std::optional<std::string> gzip(std::string_view in) {
    z_stream z{};
    // 16 + window bits: a gzip wrapper rather than a bare zlib stream.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

std::optional<std::string> brotli(std::string_view in) {
    size_t size = BrotliEncoderMaxCompressedSize(in.size());
    if (size == 0) return std::nullopt;
    std::string out(size, '\0');
    // Quality 9: within a few per cent of the slowest setting, in milliseconds rather than a
    // second for the interface's script, which the first request waits for.
    if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                               reinterpret_cast<const uint8_t*>(in.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return std::nullopt;
    out.resize(size);
    return out;
}

struct Forms {
    std::once_flag once[2];
    std::unique_ptr<const std::string> form[2];  // gzip, brotli; null: none
};

Forms& formsOf(const EmbeddedFile& file) {
    static std::mutex mu;
    static std::map<const char*, Forms> all;  // by the file's bytes, which live as long as the process
    std::lock_guard lock(mu);
    return all[file.data.data()];
}

// The q-value a coding is given, -1 when the header does not name it (nor "*").
double qualityOf(std::string_view header, std::string_view coding) {
    double star = -1, named = -1;
    for (auto& part : Split(header, ',')) {
        std::string_view item = TrimSpace(part);
        std::string_view name = TrimSpace(item.substr(0, item.find(';')));
        double q = 1;
        if (auto semi = item.find(';'); semi != std::string_view::npos) {
            std::string_view param = TrimSpace(item.substr(semi + 1));
            if (param.starts_with("q=") || param.starts_with("Q=")) q = std::atof(std::string(param.substr(2)).c_str());
        }
        if (EqualFoldASCII(name, coding)) named = q;
        else if (name == "*") star = q;
    }
    return named >= 0 ? named : star;
}

}  // namespace

Encoding ChooseEncoding(std::string_view acceptEncoding) {
    if (acceptEncoding.empty()) return Encoding::Identity;
    double br = qualityOf(acceptEncoding, "br"), gz = qualityOf(acceptEncoding, "gzip");
    if (br > 0 && br >= gz) return Encoding::Brotli;
    if (gz > 0) return Encoding::Gzip;
    if (br > 0) return Encoding::Brotli;
    return Encoding::Identity;
}

std::string_view EncodingName(Encoding e) {
    switch (e) {
        case Encoding::Gzip:
            return "gzip";
        case Encoding::Brotli:
            return "br";
        default:
            return "";
    }
}

const std::string* CompressedForm(const EmbeddedFile& file, Encoding e) {
    if (e == Encoding::Identity || file.data.size() < 1024 || !compressible(file.name)) return nullptr;
    Forms& forms = formsOf(file);
    const int i = e == Encoding::Gzip ? 0 : 1;
    std::call_once(forms.once[i], [&] {
        auto out = i == 0 ? gzip(file.data) : brotli(file.data);
        if (out && out->size() < file.data.size()) forms.form[i] = std::make_unique<const std::string>(std::move(*out));
    });
    return forms.form[i].get();
}

}  // namespace studio::http
