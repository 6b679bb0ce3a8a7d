#pragma once
// A stand-in for ssh that logs every argument list and plays the remote side: it prints a
// runtime directory, takes the start-up line and forwards the local socket with socat to a
// scripted peer (a shell script run per connection, the connection on its standard streams).

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/remote_desktop/transport/transport.h"
#include "testing/temp_dir.h"

namespace halvo::remote_desktop::testing {

using halvo::testing::TempDir;

inline constexpr char kStandIn[] = R"sh(#!/bin/bash
dir=$(dirname "$0")
{ printf '%s\x1f' "$@"; printf '\n'; } >> "$dir/calls"
last="${@: -1}"
case "$last" in
  "printf '/run/user/%s' \"\$(id -u)\"")
    [ -f "$dir/discovery-sleep" ] && { echo $$ > "$dir/discovery-pid"; sleep 30; }
    cat "$dir/discovery"; exit "$(cat "$dir/discovery-status")" ;;
  "sh -s")
    cat > "$dir/startup"; exit "$(cat "$dir/startup-status")" ;;
  "cat >/dev/null")
    [ -f "$dir/tunnel-exits" ] && exit 1
    while [ $# -gt 0 ]; do [ "$1" = -L ] && forward=$2; shift; done
    exec socat UNIX-LISTEN:"${forward%%:*}",fork EXEC:"$dir/peer" ;;
esac
exit 0
)sh";

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::vector<std::string>> read_calls(const std::string& path) {
  std::vector<std::vector<std::string>> calls;
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t end; (end = line.find('\x1f', start)) != std::string::npos; start = end + 1)
      args.push_back(line.substr(start, end - start));
    calls.push_back(args);
  }
  return calls;
}

class Remote {
 public:
  Remote() {
    dir_.write("ssh", kStandIn, 0755);
    dir_.write("discovery", "/run/user/1000");
    dir_.write("discovery-status", "0");
    dir_.write("startup-status", "0");
    peer("printf 'RFB 003.008\\n'; sleep 5");
    settings.ssh_program = dir_ / "ssh";
    settings.destination = "omarchy";
    settings.session_directory = dir_ / "devices";
  }
  void peer(const std::string& script) { dir_.write("peer", "#!/bin/sh\n" + script + "\n", 0755); }
  void set(const std::string& name, const std::string& value) { dir_.write(name, value); }
  std::string path(const std::string& name) const { return dir_ / name; }
  std::vector<std::vector<std::string>> calls() const { return read_calls(dir_ / "calls"); }

  transport::TransportSettings settings;

 private:
  TempDir dir_;
};

}  // namespace halvo::remote_desktop::testing
