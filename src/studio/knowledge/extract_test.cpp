/*
 * Checks text extraction end to end, mostly with the real converter programs. Tests create
 * documents in a temporary project folder, pass them to ExtractText and look for known words in
 * the result. The fixture works out the cache file name by its own means, which lets a test
 * inspect, replace or rule out that file. Modification times are set by hand where a test depends
 * on the cache key changing, or on it changing through the size alone.
 */
#include "studio/knowledge/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "studio/core/fs.h"
#include "studio/knowledge/converter.h"
#include "studio/knowledge/converter_run.h"
#include "studio/knowledge/knowledge_testing.h"
#include "studio/testing/testing.h"

namespace studio {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;

class Extract : public ::testing::Test {
  protected:
    // The name the conversion cache must use, worked out with the sha256sum program.
    fs::path expectedCache(const fs::path& file) {
        // The file must exist when this is called, and the name holds only for its present size
        // and time: after a change, the same call gives another path.
        auto st = StampOf(file);
        // The path goes in as it stands, so it has to be absolute already to match the key of
        // ConversionCacheFile.
        std::string key = file.string() + "|" + std::to_string(st->size) + "|" + std::to_string(st->mtimeNanos);
        auto r = RunCapture({"sha256sum", {}}, key);
        // sha256sum prints the hexadecimal digest first; its first 24 characters are the 12 bytes
        // used in the name.
        return folder / ".studio/cache/kb" / (r->out.substr(0, 24) + ".txt");
    }

    // Sets access and modification time to a whole second, so two versions of a document can be
    // given the same time. An ASSERT needs a function returning void, and a failure leaves only
    // this helper.
    static void setMtime(const fs::path& p, long sec) {
        struct timespec ts[2] = {{sec, 0}, {sec, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
    }

    // Members are initialised in the order declared: dir needs box_, and folder needs dir.
    testing::Sandbox box_{"orvalis-kb"};
    const fs::path dir = box_.Path(), folder = dir / "film";
};

TEST(DocumentKind, ByLowerCaseExtension) {
    struct {
        std::string_view name;
        DocKind want;
    } cases[] = {
        {"notes.MD", DocKind::Plain},       {"sous-titres.srt", DocKind::Plain}, {"data.Yml", DocKind::Plain},
        {"guide.Docx", DocKind::Converted}, {"page.htm", DocKind::Converted},    {"a.webarchive", DocKind::Converted},
        {"spec.PDF", DocKind::Pdf},         {"photo.png", DocKind::Other},       {"LISEZMOI", DocKind::Other},
        {"archive.txt.gz", DocKind::Other}, {"v1.2.md", DocKind::Plain},
    };
    for (auto c : cases) EXPECT_EQ(KindOfDocument(c.name), c.want) << c.name;
}

TEST_F(Extract, ConvertedFormatsGiveTheirText) {
    // The accents show that the encoding survives the conversion, and the plain apostrophe that it
    // is not replaced by a curly one.
    const std::string md = "# Guide\n\nLe zeppelin survole la ville.\n\nCafé naïve, à l'écran.\n";
    struct {
        std::string name, to;
    } formats[] = {{"guide.docx", "docx"},
                   {"guide.odt", "odt"},
                   {"guide.html", "html"},
                   {"page.HTM", "html"},
                   {"guide.rtf", "rtf"}};
    for (const auto& f : formats) {
        fs::path p = folder / "connaissances" / f.name;
        testing::pandocWrite(p, md, f.to);
        std::string text = ExtractText(folder, p);
        EXPECT_NE(text.find("zeppelin survole"), std::string::npos) << f.name << ": " << text;
        EXPECT_NE(text.find("Café naïve, à l'écran"), std::string::npos) << f.name << ": " << text;
        // A leftover '<' would mean that markup came through with the text.
        EXPECT_EQ(text.find('<'), std::string::npos) << f.name << " is plain text";
    }
}

TEST_F(Extract, RichTextOfOtherWritersKeepsItsAccents) {
    // TextEdit writes 8-bit escapes, Word writes \u with a fallback character.
    struct {
        std::string name, rtf;
    } cases[] = {
        {"textedit.rtf",
         R"({\rtf1\ansi\ansicpg1252\cocoartf2709 {\fonttbl\f0\fswiss Helvetica;}\f0 Caf\'e9 na\'efve, \'e0 l'\'e9cran. \uc0\u8364 \par})"},
        {"word.rtf",
         R"({\rtf1\ansi\deff0 {\fonttbl{\f0 Calibri;}}\uc1 Caf\u233\'e9 na\u239\'efve, \u224\'e0 l'\u233\'e9cran.\par})"},
    };
    for (const auto& c : cases) {
        fs::path p = folder / "connaissances" / c.name;
        writeFile(p, c.rtf);
        EXPECT_NE(ExtractText(folder, p).find("Café naïve, à l'écran."), std::string::npos) << c.name;
    }
}

// The upper-case extension also checks that the PDF path is chosen without regard to case.
TEST_F(Extract, PdfThroughPdftotext) {
    fs::path p = folder / "connaissances" / "Plan.PDF";
    writeFile(p, testing::minimalPDF("Storyboard du zeppelin"));
    EXPECT_NE(ExtractText(folder, p).find("Storyboard du zeppelin"), std::string::npos);
}

// The literal is split after \xa9 because a hexadecimal escape takes every hexadecimal digit that
// follows, and the "c" of "collage" is one.
TEST_F(Extract, WebArchiveGivesItsPageText) {
    // The page's HTML is the WebResourceData of WebMainResource; a subresource holds other text.
    std::string page =
        "<html><body><h1>Aide</h1><p>Le d\xc3\xa9"
        "collage du zeppelin.</p></body></html>";
    std::string other = "<p>feuille de style</p>";
    // -w 0 turns off line wrapping, so the data is one unbroken line.
    auto b64 = [](const std::string& s) { return RunCapture({"base64", {"-w", "0"}}, s)->out; };
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>WebMainResource</key><dict>
<key>WebResourceData</key><data>)" +
                      b64(page) + R"(</data>
<key>WebResourceFrameName</key><string></string>
<key>WebResourceMIMEType</key><string>text/html</string>
<key>WebResourceTextEncodingName</key><string>UTF-8</string>
<key>WebResourceURL</key><string>https://example.com/aide</string>
</dict>
<key>WebSubresources</key><array><dict>
<key>WebResourceData</key><data>)" +
                      b64(other) + R"(</data>
<key>WebResourceMIMEType</key><string>text/html</string>
</dict></array>
</dict></plist>
)";
    fs::path x = dir / "page.xml", p = folder / "connaissances" / "aide.webarchive";
    writeFile(x, xml);
    // plistutil writes the document here, not writeFile, so the folder has to be made first.
    fs::create_directories(p.parent_path());
    auto conv = RunCapture({"plistutil", {"-i", x.string(), "-o", p.string(), "-f", "bin"}});
    ASSERT_TRUE(conv && conv->status.Ok()) << (conv ? conv->err : conv.error().text);
    ASSERT_NE(ReadFile(p)->substr(0, 8), "<?xml ve") << "a binary property list";
    std::string text = ExtractText(folder, p);
    EXPECT_NE(text.find("décollage du zeppelin"), std::string::npos) << text;
    // Only the main resource counts as the page; words from the subresource must not become
    // searchable.
    EXPECT_EQ(text.find("feuille"), std::string::npos) << text;
}

TEST_F(Extract, OldWordFilesGoThroughCatdoc) {
    // No writer of the old binary format runs here; catdoc reads a file that is not one as
    // 8-bit text, which still shows the .doc path reaches it.
    fs::path p = folder / "connaissances" / "memo.doc";
    writeFile(p, "Memo du zeppelin\n");
    EXPECT_NE(ExtractText(folder, p).find("Memo du zeppelin"), std::string::npos);
}

TEST_F(Extract, PlainTextIsCutAt8MiB) {
    fs::path p = folder / "connaissances" / "long.txt";
    // Ten bytes over the limit make the cut visible: the result must be exactly kPlainTextMax
    // long.
    writeFile(p, std::string(kPlainTextMax + 10, 'a'));
    EXPECT_EQ(ExtractText(folder, p).size(), kPlainTextMax);
    EXPECT_FALSE(fs::exists(folder / ".studio")) << "plain files are not cached";
    EXPECT_EQ(ExtractText(folder, folder / "connaissances" / "absent.txt"), "");
    // The contents are readable text, but the extension alone decides, so a .png gives nothing.
    writeFile(folder / "connaissances" / "photo.png", "not text");
    EXPECT_EQ(ExtractText(folder, folder / "connaissances" / "photo.png"), "");
}

TEST_F(Extract, ConversionsAreCachedUntilTheFileChanges) {
    fs::path p = folder / "connaissances" / "guide.docx";
    testing::pandocWrite(p, "Premier texte du guide.\n", "docx");
    // The same time is set again after the rewrite below, which leaves the size as the only part
    // of the key that differs.
    setMtime(p, 1700000000);
    std::string first = ExtractText(folder, p);
    ASSERT_NE(first.find("Premier texte"), std::string::npos);
    fs::path cache = expectedCache(p);
    ASSERT_TRUE(fs::exists(cache)) << cache;
    EXPECT_EQ(*ReadFile(cache), first);
    // The cache file is created with mode 0644, so other users cannot write to it.
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::others_write, fs::perms::none);

    // The cache is what is read while the document is unchanged...
    writeFile(cache, "texte du cache");
    EXPECT_EQ(ExtractText(folder, p), "texte du cache");
    // ...and a new size or time gives a new key and a new conversion; the old file stays.
    testing::pandocWrite(p, "Second texte du guide, avec bien plus de mots que le premier.\n", "docx");
    setMtime(p, 1700000000);
    EXPECT_NE(ExtractText(folder, p).find("Second texte"), std::string::npos);
    EXPECT_TRUE(fs::exists(cache));
    // With path and time equal, the longer document's size is enough to give another name.
    EXPECT_NE(expectedCache(p), cache);
}

TEST_F(Extract, PdfWithoutPdftotextStaysEmptyUntilItChanges) {
    fs::path p = folder / "connaissances" / "spec.pdf";
    writeFile(p, testing::minimalPDF("Cahier des charges"));
    {
        // No pdftotext anywhere `which` looks.
        ASSERT_FALSE(fs::exists("/usr/local/bin/pdftotext"));
        // Both variables are changed for this block only; the calls after it find pdftotext again.
        testing::ScopedEnv path("PATH", (dir / "empty").string());
        testing::ScopedEnv home("HOME", dir.string());
        EXPECT_EQ(ExtractText(folder, p), "");
    }
    EXPECT_TRUE(fs::exists(expectedCache(p))) << "a conversion impossible here is cached as empty";
    EXPECT_EQ(ExtractText(folder, p), "") << "pdftotext is found now, but the PDF did not change";
    // A new time gives a new key, so the empty cache file no longer applies and the PDF is
    // converted.
    setMtime(p, 1700000001);
    EXPECT_NE(ExtractText(folder, p).find("Cahier des charges"), std::string::npos);
}

// Every converter runs under the time limit and the memory bound; a failed run gives nothing.
TEST(RunConverter, BoundsAndOutcomes) {
    // The shell's ulimit -v reports KiB, hence the limit in bytes divided by 1024. The output
    // shows that the bound reaches the child process.
    EXPECT_EQ(RunConverter({"sh", {"-c", "ulimit -v"}}), std::to_string(kConvertMemoryLimit / 1024) + "\n");
    EXPECT_EQ(RunConverter({"sh", {"-c", "printf ''"}}), "") << "an empty text is a text";
    // Output printed before an error exit is discarded, so a truncated text cannot pass for the
    // document's.
    EXPECT_EQ(RunConverter({"sh", {"-c", "echo partial; exit 1"}}), std::nullopt);
    EXPECT_EQ(RunConverter({"/nonexistent/converter", {}}), std::nullopt);
}

// textutil does not exist here: a stub in its place records what it is given.
TEST_F(Extract, TextutilConverterRunsTextutil) {
    // The stub writes one argument per line to `args`. The document's path is the fourth argument,
    // after -convert, txt and -stdout, so a path containing "broken" makes it exit with 1.
    fs::path stub = dir / "textutil", args = dir / "args";
    writeFile(stub, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() +
                        "'\ncase \"$4\" in *broken*) exit 1;; esac\nprintf 'Texte converti\\n'\n");
    fs::permissions(stub, fs::perms::owner_all);
    auto conv = on_macos::TextutilConverter(stub);
    fs::path doc = folder / "connaissances" / "guide.docx";
    // The contents do not matter, as the stub looks only at its arguments.
    writeFile(doc, "PK");
    EXPECT_EQ(ExtractText(folder, doc, *conv), "Texte converti\n");
    // Checked before the second conversion, which overwrites the recorded arguments.
    EXPECT_EQ(*ReadFile(args), "-convert\ntxt\n-stdout\n" + doc.string() + "\n");

    fs::path broken = folder / "connaissances" / "broken.rtf";
    writeFile(broken, "{\\rtf1");
    EXPECT_EQ(ExtractText(folder, broken, *conv), "") << "a failed conversion gives no text";
    EXPECT_FALSE(fs::exists(expectedCache(broken))) << "and is not kept as the document's text";
    // The converter is called directly here because ExtractText returns "" for a failure and for
    // an empty text alike; only the optional tells them apart.
    EXPECT_FALSE(on_macos::TextutilConverter(dir / "missing")->Convert(doc, ".docx").has_value());
}

}  // namespace
}  // namespace studio
