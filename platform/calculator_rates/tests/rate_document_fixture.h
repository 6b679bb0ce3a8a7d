/*
 * Assembles the XML as text, with one dated element around one child for each pair. Values go in
 * unescaped, unchecked and in the order given, so a test can ask for a repeated code, a rate such
 * as "one" or an impossible date. The euro appears only when a test passes it.
 */
#pragma once
// The bank's daily document as it is published, with the rates and date a test chooses.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvo::calculator::testing {

inline std::string rate_document(std::string_view date, const std::vector<std::pair<std::string, std::string>>& rates) {
  std::string cubes;
  for (const auto& [code, rate] : rates) cubes += "\t\t\t<Cube currency='" + code + "' rate='" + rate + "'/>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<gesmes:Envelope xmlns:gesmes=\"http://www.gesmes.org/xml/2002-08-01\" "
         "xmlns=\"http://www.ecb.int/vocabulary/2002-08-01/eurofxref\">\n"
         "\t<gesmes:subject>Reference rates</gesmes:subject>\n"
         "\t<gesmes:Sender>\n\t\t<gesmes:name>European Central Bank</gesmes:name>\n\t</gesmes:Sender>\n"
         "\t<Cube>\n\t\t<Cube time='" + std::string(date) + "'>\n" + cubes + "\t\t</Cube>\n\t</Cube>\n"
         "</gesmes:Envelope>\n";
}

// Four currencies without the euro, so a reader that adds it ends with five rates.
inline std::string usual_rate_document(std::string_view date = "2026-12-16") {
  return rate_document(date, {{"USD", "1.0850"}, {"JPY", "162.45"}, {"GBP", "0.8412"}, {"CHF", "0.9371"}});
}

}  // namespace halvo::calculator::testing
