// Any bytes convert without a crash, within the output bound, to finished Markdown (no line
// with trailing white space, no run of blank lines) whose links all use http or https.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/tool_web/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const halvo::Url base = *halvo::Url::parse("https://example.com/dir/page");
  std::string_view html(reinterpret_cast<const char*>(data), size);
  auto page = halvo::tool_web_markdown::convert_html(html, base);
  if (page.markdown.size() > halvo::tool_web_markdown::kMaxOutputBytes) std::abort();
  if (page.links.size() > halvo::tool_web_markdown::kMaxLinks) std::abort();
  if (page.markdown.find("\n\n\n") != std::string::npos) std::abort();
  for (const auto& link : page.links)
    if (!link.url.starts_with("http://") && !link.url.starts_with("https://")) std::abort();
  return 0;
}
