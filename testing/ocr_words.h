#pragma once
// The words tesseract reads in an image, each with where it stands, so an end-to-end test can
// find a label on the screen and click it.

#include <string>
#include <vector>

namespace halvo::testing {

struct OcrWord {
  std::string text;
  int x = 0, y = 0;  // the word's centre, in the image's pixels divided by the scale
};

// Runs tesseract over the PNG at `path` with the page segmentation `segmentation` ("3" blocks of
// prose, "11" sparse short lines); `scale` is how many times the image was enlarged.
std::vector<OcrWord> ocr_words(const std::string& path, const char* segmentation, int scale);

}  // namespace halvo::testing
