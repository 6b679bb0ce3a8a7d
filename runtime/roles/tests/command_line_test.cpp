/*
 * Pins how the main program's argument list becomes one parsed value: a print job, launch options,
 * a directory control request or a refusal. The cases call parse_arguments directly, without
 * starting a process, and compare whole values, so a field set by mistake fails as surely as a
 * missing one. Refusal sentences are compared word for word, because they are the text the user
 * reads.
 */
#include "runtime/roles/command_line.h"

#include <gtest/gtest.h>

namespace halvo::runtime {
namespace {
namespace command_line_test {

ParsedCommandLine parse(std::vector<std::string> args) { return parse_arguments(args); }

// Gives back the refusal sentence, or "<accepted>" when the line parsed. That marker matches none
// of the expected sentences, so a line accepted by mistake shows up as a plain mismatch.
std::string refusal(std::vector<std::string> args) {
  auto parsed = parse(std::move(args));
  auto* refused = std::get_if<Refused>(&parsed);
  return refused ? refused->message : "<accepted>";
}

TEST(MainCommandLine, HelpTextIsExact) {
  // The size and line count catch an edit in the middle of the text, which the two end checks
  // below would miss. The process test for --help expects the same 516 bytes, so both change
  // together.
  EXPECT_EQ(help_text().size(), 516u);
  EXPECT_EQ(std::count(help_text().begin(), help_text().end(), '\n'), 12);
  EXPECT_TRUE(help_text().starts_with("Halvo\n  --music-player       Open the independent Music player\n"));
  EXPECT_TRUE(help_text().ends_with("Protect option-like directory names\n  --identity\n"));
}

TEST(MainCommandLine, SoleArgumentJobs) {
  // Help and identity are jobs only when they stand alone; the refusal table shows "--help --help"
  // and "--identity --wide" being turned down as unknown options.
  EXPECT_EQ(parse({"--help"}), ParsedCommandLine{PrintHelp{}});
  EXPECT_EQ(parse({"--identity"}), ParsedCommandLine{PrintIdentity{}});
  EXPECT_EQ(parse({}), ParsedCommandLine{LaunchOptions{}});
}

TEST(MainCommandLine, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Several rows sit on a boundary. 2147483648 is one more than the largest signed 32-bit number,
  // and "+0" has a valid sign but is not positive. "--mode --wide" counts as a missing value,
  // because an option cannot serve as one. A lone process ID or a lone directory is refused, since
  // directory control needs both, and combining them with --wide or --state-directory is refused
  // as well.
  const std::vector<Case> cases = {
      {{"--help", "--help"}, "Unknown option or extra directory: --help"},
      {{"--identity", "--wide"}, "Unknown option or extra directory: --identity"},
      {{"models2"}, "Unknown option or extra directory: models2"},
      {{"--Models"}, "Unknown option or extra directory: --Models"},
      {{"--mode"}, "--mode requires a value"},
      {{"--mode", ""}, "--mode requires a value"},
      {{"--mode", "--wide"}, "--mode requires a value"},
      {{"--mode", "\xff"}, "--mode requires UTF-8 text"},
      {{"--files-root"}, "--files-root requires a value"},
      {{"--control-pid", "0", "--control-browse", "/tmp"}, "--control-pid requires a positive process ID"},
      {{"--control-pid", "-5"}, "--control-pid requires a positive process ID"},
      {{"--control-pid", "+0"}, "--control-pid requires a positive process ID"},
      {{"--control-pid", "+"}, "--control-pid requires a positive process ID"},
      {{"--control-pid", " 7"}, "--control-pid requires a positive process ID"},
      {{"--control-pid", "2147483648"}, "--control-pid requires a positive process ID"},
      {{"--control-pid", "7", "--control-pid", "8"}, "--control-pid may be specified only once"},
      {{"--control-browse", "/a", "--control-browse", "/b"}, "--control-browse accepts exactly one directory"},
      {{"--control-browse", "--", "/a", "extra"}, "--control-browse accepts exactly one directory"},
      {{"--control-browse", "--"}, "--control-browse requires one directory after --"},
      {{"--control-browse", "--", ""}, "--control-browse requires one directory after --"},
      {{"--control-browse", "--dashed"}, "Unknown option or extra directory: --dashed"},
      {{"--"}, "Unexpected positional arguments after --"},
      {{"--control-browse", "/a", "--", "/b"}, "Unexpected positional arguments after --"},
      {{"--control-pid", "7"},
       "--control-browse PATH requires --control-pid PID (use -- before a path beginning with --)"},
      {{"--control-browse", "/a"},
       "--control-browse PATH requires --control-pid PID (use -- before a path beginning with --)"},
      {{"--control-pid", "7", "--control-browse", "/a", "--wide"},
       "Headless directory control cannot be combined with GUI launch options"},
      {{"--control-pid", "7", "--control-browse", "/a", "--state-directory", "/s"},
       "Headless directory control cannot be combined with GUI launch options"},
      {{"--wide"}, "--wide requires --music-player"},
      {{"--catalogue-session", "/c", "--music-player"},
       "--catalogue-session selects full-catalogue Search and cannot be combined with --files-root or --music-player"},
      {{"--catalogue-session", "/c", "--files-root", "/f"},
       "--catalogue-session selects full-catalogue Search and cannot be combined with --files-root or --music-player"},
      {{"--music-player", "--mode", "notes"}, "The standalone player supports only --mode music"},
      {{"stray"}, "Unknown option or extra directory: stray"},
  };
  for (const auto& c : cases) {
    // Brackets keep empty and padded arguments visible in a failure: "--mode" with an empty value
    // prints as [--mode][].
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(refusal(c.args), c.message) << joined;
  }
}

TEST(MainCommandLine, LaunchOptionsAndControl) {
  LaunchOptions expected;
  // A repeated option keeps its last value: /first and chat are parsed and then replaced by
  // /second and notes. --control-pid differs, as repeating it is refused.
  expected.state_directory = "/second";
  expected.mode = "notes";
  // The explicit length 6 covers the five characters of "/raw/" and the byte 0xff. The same byte
  // given to --mode is refused, because a mode must be UTF-8 text while a path need not be.
  expected.files_root = std::string("/raw/\xff", 6);  // paths keep their bytes
  EXPECT_EQ(parse({"--state-directory", "/first", "--mode", "chat", "--state-directory", "/second", "--mode", "notes",
                   "--files-root", std::string("/raw/\xff", 6)}),
            ParsedCommandLine{expected});

  // With the player, --wide and --files-root are both accepted, and music is the one mode it
  // takes.
  LaunchOptions player;
  player.music_player = true;
  player.wide = true;
  player.mode = "music";
  player.files_root = "/f";
  EXPECT_EQ(parse({"--music-player", "--wide", "--mode", "music", "--files-root", "/f"}), ParsedCommandLine{player});

  // A leading plus sign is allowed, so "+7" gives process 7.
  EXPECT_EQ(parse({"--control-pid", "+7", "--control-browse", "/srv"}), ParsedCommandLine{(ControlBrowse{7, "/srv"})});
  // After "--" nothing is read as an option, so "--control-pid" and "9" become extra directories
  // and the line is refused. The next case puts the process ID first, and the same directory
  // "--odd" is accepted.
  EXPECT_EQ(parse({"--control-browse", "--", "--odd", "--control-pid", "9"}),
            ParsedCommandLine{(Refused{"--control-browse accepts exactly one directory"})});
  EXPECT_EQ(parse({"--control-pid", "9", "--control-browse", "--", "--odd"}),
            ParsedCommandLine{(ControlBrowse{9, "--odd"})});
  EXPECT_EQ(parse({"--control-pid", "9", "--control-browse", "--", std::string("\xfe", 1)}),
            ParsedCommandLine{(ControlBrowse{9, std::string("\xfe", 1)})});
  // A non-UTF-8 value that begins with two dashes is a path, not an option.
  EXPECT_EQ(parse({"--control-pid", "9", "--control-browse", std::string("--\xff", 3)}),
            ParsedCommandLine{(ControlBrowse{9, std::string("--\xff", 3)})});
}

}  // namespace command_line_test
}  // namespace
}  // namespace halvo::runtime
