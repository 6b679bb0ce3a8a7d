/*
 * Turns a search answer into title and address pairs by walking its "suggestions" array and giving
 * up at the first element that does not fit.
 */
#include "ui/workspace/web_results.h"

namespace halvo::workspace {

std::expected<std::vector<WebResult>, std::string> decode_web_results(const tools::Tree& answer) {
  const tools::Tree* suggestions = answer.find("suggestions");
  if (!suggestions || !suggestions->is_array()) return std::unexpected(std::string(kUnreadableResults));
  std::vector<WebResult> results;
  results.reserve(suggestions->as_array().size());
  for (const tools::Tree& element : suggestions->as_array()) {
    const tools::Tree* title = element.find("title");
    const tools::Tree* url = element.find("url");
    if (!title || !url || !title->is_string() || !url->is_string()) return std::unexpected(std::string(kUnreadableResults));
    results.push_back({title->as_string(), url->as_string()});
  }
  // An empty "suggestions" array arrives here and yields an empty list, not an error.
  return results;
}

}  // namespace halvo::workspace
