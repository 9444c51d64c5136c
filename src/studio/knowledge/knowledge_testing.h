#pragma once
// Shared by the knowledge tests: documents made with the real converters.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "studio/core/process.h"

namespace studio::testing {

inline void writeFile(const std::filesystem::path& p, std::string_view data) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Writes `markdown` converted by pandoc to the format of the file's extension (docx, odt, html,
// rtf).
inline void pandocWrite(const std::filesystem::path& out, std::string_view markdown, std::string_view to) {
    std::filesystem::create_directories(out.parent_path());
    auto r = RunCapture({"pandoc", {"-s", "-f", "markdown-smart", "-t", std::string(to), "-o", out.string()}}, markdown);
    if (!r || !r->status.Ok()) throw std::runtime_error("pandoc: " + (r ? r->err : r.error().text));
}

// A one-page PDF whose text is `line` (ASCII), with a correct cross-reference table.
inline std::string minimalPDF(std::string_view line) {
    std::string stream = "BT /F1 18 Tf 72 700 Td (" + std::string(line) + ") Tj ET";
    std::string objs[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < std::size(objs); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 6\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", o);
        pdf += buf;
    }
    pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace studio::testing
