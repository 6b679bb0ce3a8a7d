/*
 * Copies an existing program's bytes under the producer's name and writes a manifest whose digest,
 * size and provenance agree with them, so a test starts from an installation that verifies and
 * then spoils one thing.
 */
#pragma once
// Installs a program as the packaged catalogue producer, with its installation manifest, for
// the tests that verify and run it.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "platform/catalogue/producer.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue::producer::testing {

// A test that needs a mismatch copies this and changes one field.
inline const Provenance kProvenance{std::string(40, 'a'), std::string(64, 'b'), std::string(40, 'c')};

// A file that cannot be opened reads as an empty string, not as an error.
inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[32];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  // The two-digit format keeps leading zeros: a byte of 10 becomes "0a".
  for (unsigned char c : digest) out += fmt::format("{:02x}", c);
  return out;
}

// Installs `program` as the producer with a matching manifest into `dir`/`subdir`.
inline void install(const halvo::testing::TempDir& dir, const std::string& program, const std::string& subdir = "bin") {
  std::string bytes = read_all(program);
  std::filesystem::create_directories(dir / subdir);
  ::chmod((dir / subdir).c_str(), 0755);
  std::string exe = dir / (subdir + "/halvo-catalogue");
  { std::ofstream(exe, std::ios::binary) << bytes; }
  ::chmod(exe.c_str(), 0755);
  // Doubled braces are literal braces to fmt. Digest and size come from the same bytes that were
  // written, so the two files cannot disagree.
  std::string manifest = fmt::format(
      R"({{"schema_version":1,"kind":"native-catalogue-worker","name":"halvo-catalogue","executable":"halvo-catalogue","sha256":"{}","bytes":{},"source":{{"commit":"{}","source_sha256":"{}","upstream_commit":"{}"}}}})",
      sha256_hex(bytes), bytes.size(), kProvenance.commit, kProvenance.source_sha256, kProvenance.upstream_commit);
  std::string manifest_path = dir / (subdir + "/halvo-catalogue.producer.json");
  { std::ofstream(manifest_path) << manifest; }
  ::chmod(manifest_path.c_str(), 0644);
}

}  // namespace halvo::catalogue::producer::testing
