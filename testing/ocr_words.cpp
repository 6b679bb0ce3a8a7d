#include "testing/ocr_words.h"

#include <chrono>
#include <sstream>

#include "testing/run_program.h"

namespace halvo::testing {

std::vector<OcrWord> ocr_words(const std::string& path, const char* segmentation, int scale) {
  auto tsv = run_program("/usr/bin/tesseract", {.args = {path, "stdout", "--psm", segmentation, "tsv"},
                                                .env = {{"OMP_THREAD_LIMIT", "1"}},
                                                .deadline = std::chrono::seconds(60)});
  std::vector<OcrWord> words;
  std::istringstream lines(tsv.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, '\t')) cells.push_back(cell);
    // Level 5 rows are words: left, top, width and height, then the text in the twelfth column.
    if (cells.size() < 12 || cells[0] != "5" || cells[11].empty()) continue;
    const int left = std::stoi(cells[6]), top = std::stoi(cells[7]), width = std::stoi(cells[8]),
              height = std::stoi(cells[9]);
    words.push_back({cells[11], (left + width / 2) / scale, (top + height / 2) / scale});
  }
  return words;
}

}  // namespace halvo::testing
