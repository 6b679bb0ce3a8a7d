#pragma once
// A real PDF for the tests of the document tools: one page per text, each line drawn large in
// DejaVu Sans through cairo's PDF surface, so Poppler renders it and Tesseract can read it back.
#include <string>
#include <vector>

namespace halvo::testing {

void write_text_pdf(const std::string& path, const std::vector<std::string>& page_texts);

}  // namespace halvo::testing
