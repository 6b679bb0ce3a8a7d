#pragma once
#include <string>

namespace halvo::testing {

// A private (0700) temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes a file below the directory (parents created) and returns its path.
  std::string write(const std::string& name, const std::string& bytes, unsigned mode = 0644) const;

 private:
  std::string path_;
};

}  // namespace halvo::testing
