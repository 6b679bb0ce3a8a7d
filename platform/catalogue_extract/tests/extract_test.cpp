/*
 * Extracts text from real and made-up documents and checks the text, the status and the traces
 * left behind. Plain text and Markdown are read directly, while PDF, RTF and DOCX go through a
 * child program that an environment variable can replace, which lets small shell scripts play a
 * misbehaving extractor. The helpers build tiny valid PDF and DOCX files in memory. Results have
 * two layers: the outer one fails on cancellation, and the inner one holds either text or a
 * failure status.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/catalogue_extract/extract.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue::content {
namespace {
namespace extract_test {

using halvo::testing::TempDir;

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The prefix makes a failed extraction readable in assertion messages, so a test can search the
// text without checking the kind of result first.
std::string text_of(const Extraction& extraction) {
  if (auto* failure = std::get_if<ExtractionFailure>(&extraction)) return "failure: " + failure->status;
  return std::get<ExtractedText>(extraction).text;
}
// Success maps to the word "text", so one expected column in the case tables covers both outcomes.
std::string status_of(const Extraction& extraction) {
  if (auto* failure = std::get_if<ExtractionFailure>(&extraction)) return failure->status;
  return "text";
}

// Sets an environment variable for one scope.
struct ScopedEnv {
  std::string name;
  // setenv copies the value, so a temporary string will do. The destructor unsets the name instead
  // of restoring an earlier value, so two of these for the same name must not be nested.
  ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) { ::setenv(name.c_str(), value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

// The file is closed before its mode is changed, and it must be executable because extraction
// starts it as a program.
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  std::string path = dir / name;
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// What extraction could leave in /tmp: docx2txt's document copies and this process's working
// folders (other programs, and other test processes running at the same time, share /tmp, so
// only these names count).
std::set<std::string> tmp_entries() {
  // The closing dash keeps process 12 from counting the folders of process 123.
  const std::string own_folders = ".halvo-extract-" + std::to_string(::getpid()) + "-";
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
    std::string name = entry.path().filename();
    if (name.starts_with("dx2tTemp") || name.starts_with(own_folders)) names.insert(name);
  }
  return names;
}

// A one-page PDF showing `text`, with a correct cross-reference table.
std::string minimal_pdf(const std::string& text) {
  // The text goes between parentheses unescaped, so it must not contain a backslash or an
  // unbalanced parenthesis.
  std::string content = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the byte position where "1 0 obj" and its
    // successors begin.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  // Five objects give a count of 6, because entry 0 is the fixed head of the free list and real
  // objects are numbered from 1.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto o : offsets) {
    char line[32];
    // A cross-reference entry has to be exactly 20 bytes: ten digits, a space, five digits, a
    // space, the letter n, a space and a newline. Readers find entries by multiplying, so the
    // space before the newline matters.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  // The number after startxref is the position of the word xref, saved before the table was
  // written.
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Low byte first, as zip requires: 0x4b50 is written as 50 4B, the letters PK. Only the low 16
// bits survive.
void put16(std::string& s, unsigned v) { s.push_back(char(v & 0xFF)), s.push_back(char(v >> 8)); }
void put32(std::string& s, unsigned long v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }

// A zip archive of stored entries: enough for docx2txt's unzip.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& files) {
  // The central directory has to follow all the entries, so it is collected separately during the
  // loop and appended at the end.
  std::string zip, central;
  for (const auto& [name, data] : files) {
    unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
    // Read before the local header is written; the directory record for this entry ends with it so
    // that unzip can find the header.
    std::size_t offset = zip.size();
    put32(zip, 0x04034b50), put16(zip, 20), put16(zip, 0), put16(zip, 0), put16(zip, 0), put16(zip, 0x21);
    // The size appears twice because stored data is not compressed, so both lengths are equal.
    put32(zip, crc), put32(zip, data.size()), put32(zip, data.size()), put16(zip, name.size()), put16(zip, 0);
    zip += name + data;
    put32(central, 0x02014b50), put16(central, 20), put16(central, 20), put16(central, 0), put16(central, 0);
    put16(central, 0), put16(central, 0x21), put32(central, crc), put32(central, data.size());
    put32(central, data.size()), put16(central, name.size()), put16(central, 0), put16(central, 0);
    put16(central, 0), put16(central, 0), put32(central, 0), put32(central, offset);
    central += name;
  }
  // The end record needs the place where the directory begins, which is known only before the
  // directory is appended.
  std::size_t start = zip.size();
  zip += central;
  put32(zip, 0x06054b50), put16(zip, 0), put16(zip, 0), put16(zip, files.size()), put16(zip, files.size());
  put32(zip, central.size()), put32(zip, start), put16(zip, 0);
  return zip;
}

// Holds just the two parts needed here, the content types and the document body. The text is put
// into the XML as it is, so a caller must not pass "&" or "<".
std::string minimal_docx(const std::string& text) {
  return stored_zip(
      {{"[Content_Types].xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
       {"word/document.xml",
        R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>)" +
            text + "</w:t></w:r></w:p></w:body></w:document>"}});
}

TEST(DocumentText, TextAndMarkdownAreBoundedAndCheckedAsUtf8) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string status;
    bool truncated;
    std::size_t length;
  };
  // The two bytes of é fall on either side of the limit. Keeping the first alone would be invalid
  // UTF-8, so the result is expected to end one byte short, at kMaxDocumentText - 1.
  std::string cut_in_char = std::string(kMaxDocumentText - 1, 'a') + "é" + "tail";  // é spans the cut
  // Text of exactly the limit is not marked as truncated, but one byte more is. A bad byte is
  // reported even when the file is also too long, and extensions match in any case.
  const Case cases[] = {
      {"exact.md", std::string(kMaxDocumentText, 'a'), "text", false, kMaxDocumentText},
      {"over.md", std::string(kMaxDocumentText + 1, 'a'), "text", true, kMaxDocumentText},
      {"cut.txt", cut_in_char, "text", true, kMaxDocumentText - 1},
      {"bad.txt", "ok\xff then more", "invalid-utf8", false, 0},
      {"bad-then-long.TXT", "\xff" + std::string(kMaxDocumentText, 'a'), "invalid-utf8", false, 0},
      {"notes.odt", "x", "unsupported-format", false, 0},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    auto got = extract_text(dir / c.name, nullptr);
    // A document that cannot be used still gives a successful outer result; the reason is in the
    // inner status.
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(status_of(*got), c.status) << c.name;
    if (auto* text = std::get_if<ExtractedText>(&*got)) {
      EXPECT_EQ(text->truncated, c.truncated) << c.name;
      EXPECT_EQ(text->text.size(), c.length) << c.name;
      // The text is the file's own bytes, so offsets into it are offsets into the file. Converted
      // formats report another basis, since their offsets only fit the extracted text.
      EXPECT_EQ(text->offset_basis, "source-file:utf8");
    }
  }
  auto missing = extract_text(dir / "missing.md", nullptr);
  ASSERT_TRUE(missing);
  EXPECT_EQ(status_of(*missing), "read-error: No such file or directory");
  std::atomic<bool> cancel = true;
  // The file is one that was read successfully above, so only the flag can be the cause of the
  // error.
  auto cancelled = extract_text(dir / "exact.md", &cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, kCancelled);
}

TEST(DocumentText, RealExtractorsConvertPdfRtfAndDocx) {
  TempDir dir;
  write_file(dir / "report.pdf", minimal_pdf("Quarterly figures"));
  // U+20AC and U+1F600 (a surrogate pair in RTF's signed 16-bit form).
  write_file(dir / "letter.rtf", R"({\rtf1\ansi\deff0 {\fonttbl {\f0 Times;}}\f0 Price \u8364? and smile \u-10179?\u-8704? & done\par})");
  write_file(dir / "memo.DOCX", minimal_docx("Minutes of the meeting"));
  // Taken before any extraction, so that the comparison at the end shows only what these runs
  // left.
  auto before = tmp_entries();
  auto pdf = extract_text(dir / "report.pdf", nullptr);
  ASSERT_TRUE(pdf);
  EXPECT_NE(text_of(*pdf).find("Quarterly figures"), std::string::npos) << text_of(*pdf);
  auto rtf = extract_text(dir / "letter.rtf", nullptr);
  ASSERT_TRUE(rtf);
  // RTF writes UTF-16 units as signed numbers: -10179 + 65536 = 55357 and -8704 + 65536 = 56832,
  // the surrogate pair for U+1F600. The plain & must come through as itself too.
  EXPECT_NE(text_of(*rtf).find("Price \u20ac and smile \U0001F600 & done"), std::string::npos) << text_of(*rtf);
  // docx2txt's own copy of the document must not pass through /tmp, even briefly.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Added before the extractor starts. Comparing listings would miss a file that is created and
  // removed during the run, while the watch records it, also when it is moved in under its final
  // name.
  ASSERT_GE(inotify_add_watch(watch, "/tmp", IN_CREATE | IN_MOVED_TO), 0);
  auto docx = extract_text(dir / "memo.DOCX", nullptr);
  std::vector<std::string> created;
  // The events are read in place through a cast pointer, so the buffer needs their alignment.
  alignas(inotify_event) char events[65536];
  // The descriptor does not block, so once the queued events are used up the read returns an error
  // and the loop ends.
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
    for (char* p = events; p < events + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      if (event->len > 0 && std::string(event->name).starts_with("dx2tTemp")) created.emplace_back(event->name);
      // Events vary in length: a fixed header, then len bytes of name with padding. Stepping by
      // the header alone would land inside a name.
      p += sizeof(inotify_event) + event->len;
    }
  ::close(watch);
  EXPECT_TRUE(created.empty()) << created.front();
  ASSERT_TRUE(docx);
  EXPECT_NE(text_of(*docx).find("Minutes of the meeting"), std::string::npos) << text_of(*docx);
  EXPECT_EQ(std::get<ExtractedText>(*docx).offset_basis, "extracted-text:utf8");
  // docx2txt's document copy and our working folders stay out of /tmp once done.
  EXPECT_EQ(tmp_entries(), before);
}

TEST(DocumentText, ExtractorsRunClearedPrivateAndLimited) {
  TempDir dir;
  ScopedEnv secret("HALVO_CHAT_API_KEY", "sk-not-for-children");
  // The child reports on itself: file mask, folder, environment and limits. It then leaves a file
  // and tries to leave a link for the cleanup to deal with. The final true gives exit code 0
  // whatever ln did, since a nonzero code would turn the output into a failure status.
  std::string probe = script(dir, "probe",
                             "umask; pwd; env; grep -E 'Max (address space|file size|cpu time|core file size)' "
                             "/proc/self/limits; echo made > made; ln -s \"$OUTSIDE_TARGET\" link 2>/dev/null; true");
  // Stands outside the working folder, so the check at the end of each round can tell whether
  // cleanup strayed out of it.
  std::filesystem::create_directory(dir / "outside");
  write_file(dir / "outside/keep", "kept");
  ScopedEnv outside("OUTSIDE_TARGET", dir / "outside");
  for (const char* variable : {"HALVO_PDF_EXTRACTOR", "HALVO_DOCX_EXTRACTOR"}) {
    ScopedEnv extractor(variable, probe);
    write_file(dir / "doc.pdf", "%PDF");
    write_file(dir / "doc.docx", "PK");
    // The extension decides which extractor runs, so the document has to match the variable being
    // replaced. The contents hardly matter, as the probe never reads them.
    auto got = extract_text(dir / (std::string(variable).find("PDF") != std::string::npos ? "doc.pdf" : "doc.docx"), nullptr);
    ASSERT_TRUE(got);
    std::string out = text_of(*got);
    EXPECT_EQ(out.find("sk-not-for-children"), std::string::npos) << variable;
    EXPECT_EQ(out.find("OUTSIDE_TARGET"), std::string::npos) << variable;  // cleared, not inherited
    EXPECT_NE(out.find("0077"), std::string::npos) << out;
    EXPECT_NE(out.find("/.halvo-extract-"), std::string::npos) << out;
    EXPECT_NE(out.find("PATH=/usr/bin:/bin"), std::string::npos) << out;
    EXPECT_NE(out.find("LC_ALL=C.UTF-8"), std::string::npos) << out;
    // Matched as /proc/self/limits prints them: byte counts of 256 MiB and 32 MiB, and a CPU time
    // of 8 seconds with its column spacing, so the spaces are part of the match.
    for (const char* limit : {"268435456", "33554432", "Max cpu time              8"})
      EXPECT_NE(out.find(limit), std::string::npos) << limit << "\n" << out;
    EXPECT_TRUE(std::filesystem::exists(dir / "outside/keep")) << variable;
  }
}

TEST(DocumentText, FloodsTimeoutsAndRefusalsEndAsStatuses) {
  TempDir dir;
  write_file(dir / "doc.pdf", "%PDF");
  write_file(dir / "doc.rtf", "{\\rtf1 x}");
  {
    // Output without end. exec makes yes itself the child instead of a process under the shell.
    // Reaching the cap counts as truncated text and not as a failure, and because é takes two
    // bytes the cut may fall a little below the cap.
    ScopedEnv flood("HALVO_PDF_EXTRACTOR", script(dir, "flood", "exec yes 'é'"));
    auto start = std::chrono::steady_clock::now();
    auto got = extract_text(dir / "doc.pdf", nullptr);
    ASSERT_TRUE(got);
    auto* text = std::get_if<ExtractedText>(&*got);
    ASSERT_TRUE(text) << text_of(*got);
    EXPECT_TRUE(text->truncated);
    EXPECT_LE(text->text.size(), kMaxDocumentText);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));  // killed at the cap
  }
  {
    // Sleeps longer than an extractor may run, so the echo is never reached and the status is a
    // timeout.
    ScopedEnv slow("HALVO_RTF_EXTRACTOR", script(dir, "slow", "sleep 10; echo late"));
    auto got = extract_text(dir / "doc.rtf", nullptr);
    ASSERT_TRUE(got);
    EXPECT_EQ(status_of(*got), "document-extraction-timeout");
  }
  struct Case {
    const char* variable;
    std::string program;
    const char* document;
    std::string status;
  };
  // An override that names a missing absolute path gives the plain status, while the bare name is
  // repeated in it. A nonzero exit discards text already printed, a clean exit with no output has
  // its own status, and \377 is the byte 0xFF, which never occurs in UTF-8.
  const Case cases[] = {
      {"HALVO_PDF_EXTRACTOR", "/nonexistent/pdftotext", "doc.pdf", "document-extractor-unavailable"},
      {"HALVO_RTF_EXTRACTOR", "unrtf", "doc.rtf", "document-extractor-unavailable: unrtf"},
      {"HALVO_PDF_EXTRACTOR", script(dir, "fails", "echo partial; exit 3"), "doc.pdf", "document-extraction-failed"},
      {"HALVO_PDF_EXTRACTOR", script(dir, "silent", "true"), "doc.pdf", "Extractor produced no output"},
      {"HALVO_PDF_EXTRACTOR", script(dir, "binary", "printf 'a\\377b'"), "doc.pdf", "document-extraction-invalid-utf8"},
  };
  for (const auto& c : cases) {
    ScopedEnv program(c.variable, c.program);
    auto got = extract_text(dir / c.document, nullptr);
    ASSERT_TRUE(got);
    EXPECT_EQ(status_of(*got), c.status) << c.program;
  }
  // Too large to copy for a standard-input extractor: refused before any child starts.
  {
    std::ofstream(dir / "huge.docx").close();
    // One byte over the limit, reached by extending an empty file, so no content has to be
    // written.
    std::filesystem::resize_file(dir / "huge.docx", kMaxExtractorInput + 1);
    ScopedEnv never("HALVO_DOCX_EXTRACTOR", script(dir, "never", "touch \"$HOME/../started\"; echo x"));
    auto got = extract_text(dir / "huge.docx", nullptr);
    ASSERT_TRUE(got);
    EXPECT_EQ(status_of(*got), "document-extraction-input-exceeds-32MiB");
  }
}

TEST(DocumentText, RtfReferencesDecodeOnePass) {
  struct Case {
    std::string in;
    bool truncated;
    std::string out;
  };
  // 55357 and 56832 are D83D and DE00, which join as 10000 + 3D * 400 + 200 = 1F600, all in hex. A
  // high half without its partner, a lone low half and 1114112, one past the last code point, are
  // failures. Eight digits, hex and empty references stay as text. With the truncated flag an
  // unfinished reference or half pair at the end is dropped, because the cut may have taken the
  // rest.
  const Case cases[] = {
      {"a &amp; b &#8364; &#+65;", false, "a & b \u20ac A"},
      {"&#55357;&#56832;!", false, "\U0001F600!"},
      {"&#55357;x", false, "failure: document-extraction-invalid-unicode-surrogate"},
      {"&#56832;", false, "failure: document-extraction-invalid-unicode-scalar"},
      {"&#1114112;", false, "failure: document-extraction-invalid-unicode-scalar"},
      {"&#12345678; & &#x41; &#;", false, "&#12345678; & &#x41; &#;"},
      {"done &#5535", true, "done "},
      {"pair &#55357;", true, "pair "},
      {"pair &#55357;&#568", true, "pair "},
  };
  for (const auto& c : cases) {
    auto got = decode_rtf_references(c.in, c.truncated);
    std::string out = std::holds_alternative<std::string>(got) ? std::get<std::string>(got)
                                                               : "failure: " + std::get<ExtractionFailure>(got).status;
    EXPECT_EQ(out, c.out) << c.in;
  }
  // These sizes pin the generated configuration texts to the byte, so an edit to either one has to
  // be matched here.
  EXPECT_EQ(rtf_configuration().size(), 510u);
  EXPECT_EQ(docx_configuration().size(), 162u);
  EXPECT_EQ(extractor_version_tag("/a/B.RTF"), "content-v3-linux-unrtf-unicode1");
  // Everything that should cause a new reading is joined with colons: the object's revision, the
  // two numbers, a format tag, the scope's root, kind and flag, and the path without "/r/".
  // Changing one of them changes the string.
  EXPECT_EQ(metadata_revision("1:2:3", 8, 9, "/r/Notes.md", {"/r", "folder", true}),
            "1:2:3:8:9:content-v2:/r:folder:true:Notes.md");
}

}  // namespace extract_test
}  // namespace
}  // namespace halvo::catalogue::content
