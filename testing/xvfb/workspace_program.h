#pragma once
// `halvo-glaze` as a user runs it, for end-to-end tests: started on the test process's Xvfb with
// Mesa's software Vulkan over a private home, its window found by its class, driven with xdotool
// and read back from the X server (pixels, OCR, the state receipt). Every folder and socket the
// program uses lies under the test's own directory, so parallel tests never meet.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "glaze/renderer/tests/png_image.h"
#include "testing/ocr_words.h"
#include "testing/run_program.h"

namespace halvo::testing {

struct WorkspaceProgramOptions {
  // The test's folder: "state", "user" (HOME), "cache", "data", "config", "runtime" and
  // "display" are made below it when missing; the receipt is "receipt.json" there.
  std::filesystem::path root;
  std::vector<std::string> args;  // after --state-directory <root>/state
  // Added to the defaults or, with a value of none, removing one.
  std::map<std::string, std::optional<std::string>> env;
  std::chrono::seconds deadline{240};
  // A command that starts the program (its path and arguments follow), for a run inside a rig
  // of its own; the program itself when empty.
  std::vector<std::string> launcher;
};

class WorkspaceProgram {
 public:
  // Starts the program and waits up to 90 s for its window; `shown()` says whether it came.
  explicit WorkspaceProgram(WorkspaceProgramOptions options);
  ~WorkspaceProgram();  // quits it as a user would when it still runs
  WorkspaceProgram(const WorkspaceProgram&) = delete;
  WorkspaceProgram& operator=(const WorkspaceProgram&) = delete;

  bool shown() const { return window_.has_value(); }
  bool ended() const { return ended_; }
  std::uint32_t window() const { return window_.value_or(0); }
  // How the program ended, for failure messages (its standard error included).
  std::string errors() const;
  const ProgramRun& run() const { return run_; }
  const std::string& display() const;
  const std::filesystem::path& state() const { return state_; }
  const std::filesystem::path& receipt_path() const { return receipt_; }
  // How it was started, for a second invocation that must reach it (a control request).
  const ProgramOptions& options() const { return options_; }
  // The program's process id, as its window names it.
  std::optional<std::uint32_t> pid() const;

  void key(const std::vector<std::string>& keys, int delay_ms = 60) const;
  void key(const std::string& keys) const { key(std::vector<std::string>{keys}); }
  void type(const std::string& text, int delay_ms = 40) const;

  // The state receipt written after Ctrl+Shift+E (empty when none came within 20 s).
  std::string receipt() const;

  // The window's pixels as RGBA, read back from the X server.
  std::optional<glaze::gpu::testing::RgbaImage> grab() const;
  // What tesseract reads in the window (grey, dark text on light, scaled up); the image is kept
  // as the test artifact `name`.png. Segmentation 3 reads blocks of prose, 11 sparse short lines.
  std::string window_text(const std::string& name, const char* segmentation = "3") const;
  // The words of the same reading, each with its centre in window pixels.
  std::vector<OcrWord> window_words(const std::string& name, const char* segmentation = "11") const;
  bool window_shows(const std::string& words, const std::string& name,
                    std::chrono::seconds deadline = std::chrono::seconds(30)) const;
  // The last word of that reading which holds `text`, read again until it shows in the same place
  // in two readings in a row (at most a minute), so a click does not land where a word was before
  // the page finished moving; none when it never settled.
  std::optional<OcrWord> find_word(const std::string& text, const std::string& name) const;
  // A left click at a word's centre in the window.
  void click(const OcrWord& at) const;
  // Shows the Plugins mode (Alt+-), types `entry` into its search and presses Enter, which opens
  // the one entry left; `name` names the artifacts. Empty, or what went wrong.
  std::string open_from_plugins(const std::string& entry, const std::string& name) const;

  // Ctrl+Q, then the window manager's close as a last resort; waits for the end. True when the
  // program ended on Ctrl+Q.
  bool quit();
  // Ends the program with `signal` (SIGKILL for a crash) and waits for it.
  void kill(int signal);

 private:
  // The window as tesseract reads it best, written as the test artifact `name`.png; its path, or
  // nothing when the window could not be read.
  std::optional<std::string> ocr_image(const std::string& name) const;
  std::filesystem::path state_, receipt_;
  ProgramOptions options_;
  ProgramRun run_;
  std::atomic<bool> ended_{false};
  std::thread runner_;
  std::optional<std::uint32_t> window_;
};

// A string member of a state receipt; empty when the receipt or the member is not there.
std::string receipt_member(const std::string& receipt, const char* key);

// The first window below the root whose WM_CLASS names the workspace, over `display`.
std::optional<std::uint32_t> find_workspace_window(const std::string& display);

}  // namespace halvo::testing
