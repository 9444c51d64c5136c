/*
 * Makes the documents the knowledge tests read: raw files, pandoc conversions, a DOCX that is tiny
 * on disk but huge once unpacked, and a hand-built PDF. The helpers that write a file create its
 * parent folders first, while minimalPDF only returns bytes for the caller to write. Those that
 * run a program throw when it cannot start or exits with an error, so a broken tool is not
 * mistaken for a document without text.
 */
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

// An existing file is replaced, which tests use to change a document or its cache file. Binary
// mode keeps the bytes as given.
inline void writeFile(const std::filesystem::path& p, std::string_view data) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Writes `markdown` converted by pandoc to the format of the file's extension (docx, odt, html,
// rtf).
inline void pandocWrite(const std::filesystem::path& out, std::string_view markdown, std::string_view to) {
    std::filesystem::create_directories(out.parent_path());
    // "markdown-smart" turns pandoc's smart typography off, so straight apostrophes in the source
    // stay straight and tests can search for them. -s asks for a complete document, not a
    // fragment.
    auto r =
        RunCapture({"pandoc", {"-s", "-f", "markdown-smart", "-t", std::string(to), "-o", out.string()}}, markdown);
    if (!r || !r->status.Ok()) throw std::runtime_error("pandoc: " + (r ? r->err : r.error().text));
}

// A 60 KB DOCX whose document.xml unpacks to 20 MB: enough to make pandoc take gigabytes.
inline void conversionBomb(const std::filesystem::path& out) {
    std::filesystem::create_directories(out.parent_path());
    // One 38-byte paragraph is repeated 551,882 times to fill 20 MiB. Such repetition is what lets
    // deflate shrink it so far.
    auto r = RunCapture({"python3",
                         {"-c", R"(
import sys, zipfile
w = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'
types = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" '
         'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
        'Target="word/document.xml"/></Relationships>')
para = '<w:p><w:r><w:t>bombe</w:t></w:r></w:p>'
doc = ('<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="' + w + '"><w:body>' +
       para * ((20 << 20) // len(para)) + '</w:body></w:document>')
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr('[Content_Types].xml', types)
    z.writestr('_rels/.rels', rels)
    z.writestr('word/document.xml', doc)
)",
                          out.string()}});
    if (!r || !r->status.Ok()) throw std::runtime_error("python3: " + (r ? r->err : r.error().text));
}

// A one-page PDF whose text is `line` (ASCII), with a correct cross-reference table.
inline std::string minimalPDF(std::string_view line) {
    // The line goes unescaped into a PDF string, so it must not contain a backslash or unbalanced
    // parentheses.
    std::string stream = "BT /F1 18 Tf 72 700 Td (" + std::string(line) + ") Tj ET";
    // Position fixes the object number: entry 0 is object 1. References such as "4 0 R" rely on
    // this order.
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
        // Taken before the object is appended, so it is the offset of its first byte: 9 for object
        // 1, just after "%PDF-1.4\n".
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    // Six entries: the free object 0 and the five objects above. Adding an object means changing
    // this count and /Size.
    pdf += "xref\n0 6\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char buf[32];
        // A cross-reference entry must be exactly 20 bytes, so the space before the newline
        // counts: 10 digits, a space, 5 digits, a space, "n", a space and the newline.
        std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", o);
        pdf += buf;
    }
    pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace studio::testing
