// The exchange-rate document read into a snapshot, and the refresh against a loopback HTTPS
// server with its own authority: status, size bounds, redirects and the stored file.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/calculator_rates/rate_document.h"
#include "platform/calculator_rates/rate_feed.h"
#include "platform/calculator_rates/tests/rate_document_fixture.h"
#include "testing/chat_server/chat_server.h"
#include "testing/chat_server/test_certificates.h"
#include "testing/temp_dir.h"

namespace halvo::calculator {
namespace {
namespace rate_feed_test {

using halvo::testing::ChatServer;
using halvo::testing::ScriptedResponse;
using halvo::testing::ServerRequest;
using testing::rate_document;
using testing::usual_rate_document;

// The feed's clock is fixed to this value, so fetched_at can be compared exactly.
constexpr std::int64_t kNow = 1'800'000'000;

// The document names no euro; the reader adds it at 1.0, which the snapshot rule requires.
TEST(RateDocument, ReadsTheReferenceDateAndEveryRate) {
  auto snapshot = read_rate_document(usual_rate_document(), kNow);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_EQ(snapshot->reference_date, "2026-12-16");
  EXPECT_EQ(snapshot->fetched_at, kNow);
  EXPECT_EQ(snapshot->rates,
            (std::map<std::string, double>{{"EUR", 1.0}, {"USD", 1.085}, {"JPY", 162.45}, {"GBP", 0.8412}, {"CHF", 0.9371}}));
}

// The unclosed document also holds a bad rate, yet the expected sentence is the one for malformed
// XML: a broken document is reported as such whatever its rates say. An 0xff byte cannot occur in
// UTF-8, so that case gets the encoding sentence.
TEST(RateDocument, RefusesEachFaultWithItsSentence) {
  const struct {
    const char* name;
    std::string body;
    // The sentence shows which check refused. "one" is not a number at all, while "NaN" reads as
    // one and fails on its value, together with zero, negative and repeated rates. An empty rate
    // list and an impossible date both count as an incomplete response.
    std::string_view error;
  } cases[] = {
      {"not UTF-8", "<Cube time='2026-12-16'>\xff</Cube>", kInvalidEncoding},
      {"not well-formed", "<Cube time='2026-12-16'><Cube currency='USD' rate='1.1'></Cube>", kInvalidResponse},
      {"an unclosed document with a bad rate", "<Cube time='2026-12-16'><Cube currency='USD' rate='x'/>", kInvalidResponse},
      {"no dated element", "<Envelope><Cube><Cube currency='USD' rate='1.1'/></Cube></Envelope>", kNoReferenceDate},
      {"rate not a number", rate_document("2026-12-16", {{"USD", "one"}}), kInvalidRate},
      {"rate with a trailing unit", rate_document("2026-12-16", {{"USD", "1.1 EUR"}}), kInvalidRate},
      {"second USD", rate_document("2026-12-16", {{"USD", "1.1"}, {"USD", "1.2"}}), kInvalidOrDuplicatedRate},
      {"EUR given", rate_document("2026-12-16", {{"EUR", "1"}}), kInvalidOrDuplicatedRate},
      {"zero rate", rate_document("2026-12-16", {{"USD", "0"}}), kInvalidOrDuplicatedRate},
      {"negative rate", rate_document("2026-12-16", {{"USD", "-1.1"}}), kInvalidOrDuplicatedRate},
      {"NaN rate", rate_document("2026-12-16", {{"USD", "NaN"}}), kInvalidOrDuplicatedRate},
      {"lower-case code", rate_document("2026-12-16", {{"usd", "1.1"}}), kInvalidOrDuplicatedRate},
      {"no usable rate", rate_document("2026-12-16", {}), kIncompleteResponse},
      {"30 February", rate_document("2024-02-30", {{"USD", "1.1"}}), kIncompleteResponse},
  };
  for (const auto& c : cases) {
    auto snapshot = read_rate_document(c.body, kNow);
    ASSERT_FALSE(snapshot) << c.name;
    EXPECT_EQ(snapshot.error().message, c.error) << c.name;
  }
}

TEST(RateDocument, PassesOverCubesWithoutBothAttributesAndThoseOutsideTheDatedOne) {
  // GBP stands before the dated element and JPY after its end, so neither counts. Inside it, the
  // USD without a rate is skipped and does not make the later, complete USD a duplicate.
  const std::string body =
      "<Envelope><Cube><Cube currency='GBP' rate='0.8'/><Cube time='2026-12-16'>"
      "<Cube currency='USD'/><Cube rate='3'/><Cube currency='USD' rate='1.1'/></Cube>"
      "<Cube currency='JPY' rate='160'/><Cube time='2026-12-15'/></Cube></Envelope>";
  auto snapshot = read_rate_document(body, kNow);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_EQ(snapshot->rates, (std::map<std::string, double>{{"EUR", 1.0}, {"USD", 1.1}}));
  // The later element dated 2026-12-15 does not replace the first date.
  EXPECT_EQ(snapshot->reference_date, "2026-12-16");
}

// The bank on loopback over HTTPS, reached by a host name pinned to 127.0.0.1.
class RateFeedServer : public ::testing::Test {
 protected:
  static constexpr const char* kHost = "rates.test";

  // The order matters: the server needs the certificate files, and its port, known once it exists,
  // goes into both the host and the pinned entry.
  void SetUp() override {
    certificates_ = halvo::testing::make_test_certificates(dir_.path(), {kHost});
    server_.emplace(halvo::testing::TlsIdentity{certificates_.certificate_file, certificates_.key_file});
    feed_.host = fmt::format("{}:{}", kHost, server_->port());
    feed_.ca_bundle = certificates_.ca_file;
    // Host, port and address together let the test name resolve without a DNS lookup, while the
    // certificate is still checked against that name.
    feed_.pinned = {fmt::format("{}:{}:127.0.0.1", kHost, server_->port())};
    feed_.now = [] { return kNow; };
    auto opened = private_storage::PrivateStore::open(dir_ / "state/Calculator", kMaxStoreFileBytes);
    ASSERT_TRUE(opened);
    store_.emplace(std::move(*opened), std::vector<HistoryEntry>{});
  }

  // The handler keeps its own copy of the response and gives it to every request. Tests call this
  // again to change the answer.
  void serve(ScriptedResponse response) {
    server_->route("GET", std::string(kRateDocumentPath), [response](const ServerRequest&) { return response; });
  }

  // With `chunked` set, the response states no total length in advance, so a client learns the
  // size only by counting what arrives.
  static ScriptedResponse body(std::string bytes, bool chunked) {
    ScriptedResponse response;
    response.headers = {{"Content-Type", "text/xml"}};
    response.pieces = {{std::move(bytes), {}, {}}};
    response.chunked = chunked;
    return response;
  }

  // A failed read and a read that finds nothing both come back as none, so tests that expect no
  // file cannot tell the two apart.
  std::optional<std::string> stored() const {
    auto bytes = private_store::read_private_data(store_->store(), kRatesFile);
    if (!bytes || !*bytes) return std::nullopt;
    return std::string((*bytes)->view());
  }

  // Declared first and therefore destroyed last, after the server and the store that use files
  // inside it.
  halvo::testing::TempDir dir_;
  halvo::testing::TestCertificates certificates_;
  std::optional<ChatServer> server_;
  RateFeed feed_;
  std::optional<CalculatorStore> store_;
};

// A valid document padded with a comment to exactly `size` bytes.
std::string document_of_size(std::size_t size) {
  std::string document = usual_rate_document();
  const std::string open = "<!--", close = "-->";
  // The subtraction is unsigned, so `size` must be at least the document's length plus 7 for the
  // comment marks. For a document of 600 bytes and a size of 1,000, the padding is 393. A comment
  // after the root element keeps the XML well-formed.
  const std::size_t padding = size - document.size() - open.size() - close.size();
  return document + open + std::string(padding, 'x') + close;
}

TEST_F(RateFeedServer, StoresTheFetchedSnapshotAsItsFile) {
  serve(body(usual_rate_document(), true));
  auto snapshot = refresh_rates(*store_, feed_);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_EQ(snapshot->reference_date, "2026-12-16");
  EXPECT_EQ(snapshot->fetched_at, kNow);
  auto file = stored();
  ASSERT_TRUE(file);
  // Decoding applies the snapshot rule again, so this shows that the file is one a later start can
  // load, with the same fetch time.
  EXPECT_EQ(decode_snapshot(*file), *snapshot);
  ASSERT_EQ(server_->request_count(), 1u);
  EXPECT_EQ(server_->requests()[0].method, "GET");
}

TEST_F(RateFeedServer, AnyStatusButOkRefreshesNothingAndNoRedirectIsFollowed) {
  // The redirect target holds a good document, so following the redirect would show up both as a
  // success and as an extra request.
  server_->route("GET", "/elsewhere.xml", [](const ServerRequest&) { return body(usual_rate_document(), true); });
  for (int status : {301, 304, 500}) {
    ScriptedResponse response = status == 301 ? ChatServer::redirect(301, "/elsewhere.xml") : ChatServer::json(status, "{}");
    serve(response);
    // The server's count runs on across the loop, so each round compares with its own starting
    // point.
    const std::size_t before = server_->request_count();
    auto snapshot = refresh_rates(*store_, feed_);
    ASSERT_FALSE(snapshot) << status;
    EXPECT_EQ(snapshot.error().message, kRatesNotRefreshed) << status;
    EXPECT_EQ(server_->request_count(), before + 1) << status;
  }
  // The statuses share one error message, so the recorded paths are what prove that the target was
  // never asked for.
  for (const auto& request : server_->requests()) EXPECT_EQ(request.path, kRateDocumentPath);
  EXPECT_FALSE(stored());
}

TEST_F(RateFeedServer, TakesABodyOfExactlyTheBoundAndRefusesOneByteMore) {
  // Both forms are tried because the excess is found differently: a stated length can be judged
  // from the headers, a chunked body only while it is being received.
  for (bool chunked : {false, true}) {
    serve(body(document_of_size(kMaxRateDocumentBytes), chunked));
    auto taken = fetch_rates(feed_);
    EXPECT_TRUE(taken) << (taken ? "" : taken.error().message) << " chunked " << chunked;
    serve(body(document_of_size(kMaxRateDocumentBytes + 1), chunked));
    auto refused = fetch_rates(feed_);
    ASSERT_FALSE(refused) << "chunked " << chunked;
    EXPECT_EQ(refused.error().message, kRatesTooLarge) << "chunked " << chunked;
  }
}

TEST_F(RateFeedServer, AnAnnouncedExcessIsRefusedBeforeTheBodyArrives) {
  ScriptedResponse response = body(usual_rate_document(), false);
  // The body itself is small and valid, so only the announced length can cause this refusal.
  response.announced_length = kMaxRateDocumentBytes + 1;
  serve(response);
  auto refused = fetch_rates(feed_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kRatesTooLarge);
}

TEST_F(RateFeedServer, ABrokenBodyCannotBeRead) {
  // The first 100 bytes arrive and the connection drops before the chunked body is ended. The
  // expected sentence is the one for a failed transfer, not for bad XML, so the fragment is not
  // judged as a document.
  ScriptedResponse response = body(usual_rate_document().substr(0, 100), true);
  response.ending = ScriptedResponse::Ending::abrupt_close;
  serve(response);
  auto refused = fetch_rates(feed_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kRatesUnreadable);
}

// The transfer and the rate are good and only the date is impossible, which shows that the
// document is checked before anything is written.
TEST_F(RateFeedServer, AnIncompleteDocumentStoresNothing) {
  serve(body(rate_document("2024-02-30", {{"USD", "1.1"}}), true));
  auto refused = refresh_rates(*store_, feed_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kIncompleteResponse);
  EXPECT_FALSE(stored());
}

TEST_F(RateFeedServer, AnUntrustedServerIsNotReached) {
  serve(body(usual_rate_document(), true));
  feed_.ca_bundle.clear();  // the system's authorities do not know the test one
  auto refused = fetch_rates(feed_);
  ASSERT_FALSE(refused);
  // A failed certificate check gives the same sentence as an unwanted status.
  EXPECT_EQ(refused.error().message, kRatesNotRefreshed);
}

}  // namespace rate_feed_test
}  // namespace
}  // namespace halvo::calculator
