#pragma once
// Document text for the content index: text and Markdown read directly, PDF, RTF and Word
// converted by pdftotext, unrtf and docx2txt run as bounded child processes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/result.h"

namespace halvo::catalogue::content {

inline constexpr std::size_t kMaxDocumentText = 2'097'152;
inline constexpr std::size_t kMaxExtractorInput = 33'554'432;
inline constexpr std::size_t kCopyPieceBytes = 32'768;
inline constexpr std::chrono::seconds kExtractorDeadline{8};
inline constexpr std::uint64_t kExtractorAddressSpace = 268'435'456;
inline constexpr std::uint64_t kExtractorFileSize = 33'554'432;
inline constexpr std::uint64_t kExtractorCpuSeconds = 8;
inline constexpr char kOutputThreadName[] = "halvo-document-output";
inline constexpr char kCancelled[] = "Query interrupted by cancellation";

enum class DocumentKind { markdown, text, pdf, rtf, docx };

// The kind by the lower-cased extension; none for an unsupported one.
std::optional<DocumentKind> document_kind(std::string_view path);
// "content-v3-linux-unrtf-unicode1", "content-v3-linux-docx2txt-stdin1" or "content-v2".
std::string extractor_version_tag(std::string_view path);

struct ContentScope {
  std::string root;
  std::string kind;
  bool journal = false;
};
// The eight fields that decide whether a document must be read again, joined by ":".
std::string metadata_revision(std::string_view object_revision, std::uint64_t device, std::uint64_t inode,
                              std::string_view path, const ContentScope& scope);

struct ExtractedText {
  std::string text;
  bool truncated = false;
  std::string offset_basis;  // "source-file:utf8" or "extracted-text:utf8"
};
// A document that gave no text: the status its failure record carries.
struct ExtractionFailure {
  std::string status;
};
using Extraction = std::variant<ExtractedText, ExtractionFailure>;

// Reads or converts one document. Document faults come back as an ExtractionFailure; only a
// set cancel flag is an error.
Result<Extraction> extract_text(const std::string& path, const std::atomic<bool>* cancel);

// unrtf's output description and docx2txt's configuration, as written beside the copy.
std::string rtf_configuration();
std::string docx_configuration();
// Turns the RTF extractor's "&amp;" and "&#N;" references back into text; a failure status.
std::variant<std::string, ExtractionFailure> decode_rtf_references(std::string_view text, bool truncated);

// Removes a directory tree without following any link inside it (the child may have made some).
Status remove_tree(const std::string& path);

}  // namespace halvo::catalogue::content
