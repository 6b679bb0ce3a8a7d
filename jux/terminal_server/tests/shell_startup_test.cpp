// Readable shells over the start-up files developers really have, each written the way its
// tool's installer writes it, in the real daemon with real bash and zsh. Tools that Debian does
// not package are stand-in scripts (tests/setups) that do what their init does: child shells, a
// rehash lock, hooks on PROMPT_COMMAND, a DEBUG trap, precmd functions and a prompt of their own.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jux/terminal_server/hub.h"
#include "jux/test_support/tolv_fixture.h"
#include "jux/tolv_records/protocol.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace jux::testing {
namespace {
namespace shell_startup_test {

using halvo::json::Value;
using halvo::testing::TempDir;
namespace fs = std::filesystem;

std::string quoted(const std::string& text) { return halvo::json::write(Value(text)).value(); }

struct HomeFile {
  std::string path;  // below the home folder
  std::string text;  // "{home}" stands for the home folder
  unsigned mode = 0644;
};

// A stand-in from tests/setups, put where its installer puts the tool.
struct StandIn {
  std::string fixture;
  std::string path;  // below the home folder
};

struct StartupFiles {
  std::string name;
  std::string shell;
  std::vector<HomeFile> files;
  std::vector<StandIn> stand_ins;
  std::string prompt;  // what the user's own prompt shows once the start-up files have run
  std::string needs;   // a program the set-up uses, when the machine has to have it
};

void PrintTo(const StartupFiles& files, std::ostream* out) { *out << files.name; }

std::string with_home(std::string text, const std::string& home) {
  for (std::size_t at = text.find("{home}"); at != std::string::npos; at = text.find("{home}", at + home.size()))
    text.replace(at, 6, home);
  return text;
}

const std::string kPyenvLines =
    "export PYENV_ROOT=\"$HOME/.pyenv\"\n"
    "[[ -d $PYENV_ROOT/bin ]] && export PATH=\"$PYENV_ROOT/bin:$PATH\"\n"
    "eval \"$(pyenv init -)\"\n";

std::vector<StartupFiles> setups() {
  return {
      {"pyenv", "bash",
       {{".bashrc", "PS1='py> '\n" + kPyenvLines + "eval \"$(pyenv virtualenv-init -)\"\n"},
        {".pyenv/versions/3.12.1/bin/python3", "#!/bin/sh\necho Python 3.12.1\n", 0755}},
       {{"pyenv", ".pyenv/bin/pyenv"}}, "py>"},
      {"conda", "bash",
       {{".bashrc",
         "# >>> conda initialize >>>\n"
         "# !! Contents within this block are managed by 'conda init' !!\n"
         "__conda_setup=\"$('{home}/miniconda3/bin/conda' 'shell.bash' 'hook' 2> /dev/null)\"\n"
         "if [ $? -eq 0 ]; then\n"
         "    eval \"$__conda_setup\"\n"
         "else\n"
         "    if [ -f \"{home}/miniconda3/etc/profile.d/conda.sh\" ]; then\n"
         "        . \"{home}/miniconda3/etc/profile.d/conda.sh\"\n"
         "    else\n"
         "        export PATH=\"{home}/miniconda3/bin:$PATH\"\n"
         "    fi\n"
         "fi\n"
         "unset __conda_setup\n"
         "# <<< conda initialize <<<\n"}},
       {{"conda", "miniconda3/bin/conda"}}, "(base)"},
      {"nvm", "bash",
       {{".bashrc",
         "PS1='node> '\n"
         "export NVM_DIR=\"$HOME/.nvm\"\n"
         "[ -s \"$NVM_DIR/nvm.sh\" ] && \\. \"$NVM_DIR/nvm.sh\"  # This loads nvm\n"
         "[ -s \"$NVM_DIR/bash_completion\" ] && \\. \"$NVM_DIR/bash_completion\"  # This loads nvm bash_completion\n"},
        {".nvm/alias/default", "v20.11.0\n"},
        {".nvm/versions/node/v20.11.0/bin/node", "#!/bin/sh\necho v20.11.0\n", 0755}},
       {{"nvm.sh", ".nvm/nvm.sh"}}, "node>"},
      {"starship", "bash",
       {{".bashrc", "export PATH=\"$HOME/.local/bin:$PATH\"\neval \"$(starship init bash)\"\n"}},
       {{"starship", ".local/bin/starship"}}, "starship in"},
      {"direnv", "bash",
       {{".bashrc", "PS1='envs> '\neval \"$(direnv hook bash)\"\n"}, {".envrc", "export HALVO_FROM_ENVRC=1\n"}},
       {}, "envs>", "/usr/bin/direnv"},
      {"bash-preexec", "bash",
       {{".bashrc",
         "[[ -f ~/.bash-preexec.sh ]] && source ~/.bash-preexec.sh\n"
         "preexec() { LAST_COMMAND=$1; }\n"
         "precmd() { PS1=\"hooked> \"; }\n"}},
       {{"bash-preexec.sh", ".bash-preexec.sh"}}, "hooked>"},
      {"oh-my-zsh", "zsh",
       {{".zshrc",
         "export ZSH=\"$HOME/.oh-my-zsh\"\n"
         "ZSH_THEME=\"robbyrussell\"\n"
         "plugins=(git)\n"
         "source $ZSH/oh-my-zsh.sh\n"}},
       {{"oh-my-zsh/oh-my-zsh.sh", ".oh-my-zsh/oh-my-zsh.sh"},
        {"oh-my-zsh/themes/robbyrussell.zsh-theme", ".oh-my-zsh/themes/robbyrussell.zsh-theme"}},
       "omz"},
      {"bashrc-execs-zsh", "bash",
       {{".bashrc", "if [ -x /usr/bin/zsh ]; then\n  exec /usr/bin/zsh\nfi\n"}, {".zshrc", "PROMPT='from-bash %# '\n"}},
       {}, "from-bash"},
      {"strict-mode", "bash",
       {{".bashrc",
         "set -euo pipefail\n"
         "alias ll='ls -l'\n"
         "PS1='strict> '\n"
         "[ -f \"$HOME/.bashrc.local\" ] && . \"$HOME/.bashrc.local\"\n"}},
       {}, "strict>"},
      {"banner", "bash",
       {{".bashrc",
         "printf '\\033[1;32m%s\\033[0m\\n' 'Welcome back, developer'\n"
         "echo \"Today is $(date +%A).\"\n"
         "PS1='banner> '\n"}},
       {}, "banner>"},
      {"tmux-attach", "bash", {{".bashrc", "PS1='tmux> '\ntmux attach || true\n"}}, {}, "tmux>", "/usr/bin/tmux"},
  };
}

// The daemon's own environment is the test's, less what would bring the machine's own set-up in:
// the start-up files find their tools where the home has them.
DaemonProcess::Options daemon_options(const std::string& home) {
  DaemonProcess::Options options;
  options.env = {{"HOME", home},
                 {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                 {"TMUX_TMPDIR", home},
                 {"SHELL", "/bin/bash"}};
  for (const char* name : {"PYENV_ROOT", "PYENV_VERSION", "VIRTUAL_ENV", "CONDA_PREFIX", "CONDA_EXE", "CONDA_SHLVL",
                           "NVM_DIR", "STARSHIP_CONFIG", "BASH_ENV", "ENV", "ZDOTDIR", "PROMPT_COMMAND", "PS1", "TMUX",
                           "DIRENV_DIR", "DIRENV_FILE"})
    options.env[name] = std::nullopt;
  return options;
}

void make_home(const std::string& home, const StartupFiles& setup) {
  for (const auto& file : setup.files) {
    fs::path path = fs::path(home) / file.path;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << with_home(file.text, home);
    ::chmod(path.c_str(), file.mode);
  }
  for (const auto& stand_in : setup.stand_ins) {
    fs::path path = fs::path(home) / stand_in.path;
    fs::create_directories(path.parent_path());
    fs::copy_file(fs::path(HALVO_SHELL_SETUPS) / stand_in.fixture, path, fs::copy_options::overwrite_existing);
  }
}

class ShellSession {
 public:
  ShellSession(TolvClient& client, const std::string& shell, const std::string& home) : client_(client) {
    auto reply = client.request("session.create", R"({"name":"setup","readable_shell":true,"command":[")" + shell +
                                                      R"("],"cwd":)" + quoted(home) + "}");
    EXPECT_EQ(error_message(reply), "");
    if (const Value* id = data_of(reply).find("id")) id_ = id->as_string();
  }

  Value viewport() { return data_of(client_.request("session.viewport", R"({"session":")" + id_ + R"("})")); }
  Value command() {
    auto capture = viewport();
    const Value* command = capture.find("command");
    return command ? *command : Value();
  }
  std::string screen() { return scrolled_text(false); }
  std::string transcript() { return scrolled_text(true); }

  // Waits until the shell is set up or has given its integration up.
  Value settled() {
    Value last;
    halvo::testing::wait_for(
        [&] {
          last = command();
          const Value* ready = last.find("ready");
          const Value* error = last.find("error");
          return (ready && ready->is_bool() && ready->as_bool()) || (error && error->is_string());
        },
        30s, 20ms);
    return last;
  }

  void take_input() {
    auto reply = client_.request("session.select_input", R"({"session":")" + id_ + R"("})");
    if (const Value* token = data_of(reply).find("token")) lease_ = token->as_string();
  }
  Value submit_reply(const std::string& text) {
    return client_.request("session.submit", R"({"session":")" + id_ + R"(","lease":")" + lease_ +
                                                 R"(","text":)" + quoted(text) + "}");
  }
  std::string submit(const std::string& text) {
    auto reply = submit_reply(text);
    EXPECT_EQ(error_message(reply), "") << text;
    const Value* id = data_of(reply).find("id");
    return id ? id->as_string() : "";
  }
  std::string type(const std::string& bytes) {
    return error_message(client_.request("session.input", R"({"session":")" + id_ + R"(","lease":")" + lease_ +
                                                              R"(","data":)" + quoted(tolv_records::base64_encode(bytes)) +
                                                              "}"));
  }
  // The shell's own completions of `line` ("session.complete").
  Value complete(const std::string& line) {
    return client_.request("session.complete", R"({"session":")" + id_ + R"(","lease":")" + lease_ + R"(","line":)" +
                                                   quoted(line) + "}");
  }
  Value resize(const std::string& members) {
    return client_.request("session.resize", R"({"session":")" + id_ + R"(",)" + members + "}");
  }
  // The command's snapshot once it reached `phase`; null at the deadline.
  Value wait_phase(const std::string& command_id, const std::string& phase) {
    Value found;
    bool reached = halvo::testing::wait_for(
        [&] {
          found = command();
          const Value* id = found.find("id");
          const Value* at = found.find("phase");
          return id && id->is_string() && id->as_string() == command_id && at && at->is_string() &&
                 at->as_string() == phase;
        },
        30s, 20ms);
    return reached ? found : Value();
  }
  // Whether a program other than the shell holds the terminal's foreground.
  // True once `program` leads the terminal's foreground group. Another group can be in front
  // for a moment first (a prompt hook's helper, a child not yet exec'd), and a Ctrl+C typed then
  // would miss the program.
  bool program_in_front(const std::string& program = "sleep") {
    auto record = client_.request("session.get", R"({"session":")" + id_ + R"("})");
    const Value* shell = data_of(record).find("process_id");
    return shell && halvo::testing::wait_for(
                        [&] {
                          auto capture = viewport();
                          const Value* group = capture.find("foreground_group");
                          if (!group || !group->is_number() || group->as_unsigned() == shell->as_unsigned()) return false;
                          std::ifstream comm("/proc/" + std::to_string(group->as_unsigned()) + "/comm");
                          std::string name;
                          std::getline(comm, name);
                          return name == program;
                        },
                        30s, 20ms);
  }
  bool screen_shows(const std::string& text) {
    return halvo::testing::wait_for([&] { return screen().find(text) != std::string::npos; }, 30s, 20ms);
  }

 private:
  std::string scrolled_text(bool readable) {
    auto reply = client_.request("session.scroll", R"({"session":")" + id_ + R"(","prefer_readable":)" +
                                                       (readable ? "true" : "false") + "}");
    const Value* text = data_of(reply).find("text");
    return text && text->is_string() ? text->as_string() : "";
  }

  TolvClient& client_;
  std::string id_;
  std::string lease_;
};

class ShellStartup : public ::testing::TestWithParam<StartupFiles> {};

// Each set-up comes up ready, a submitted command runs and its output is kept, Ctrl+C interrupts
// a command, and the pane shows the user's own prompt before the first command.
TEST_P(ShellStartup, ComesUpReadyAndRunsCommands) {
  const StartupFiles& setup = GetParam();
  if (::access(("/usr/bin/" + setup.shell).c_str(), X_OK) != 0) GTEST_SKIP() << setup.shell << " is not installed";
  if (!setup.needs.empty() && ::access(setup.needs.c_str(), X_OK) != 0) GTEST_SKIP() << setup.needs << " is not installed";
  TempDir dir;
  const std::string home = dir / "home";
  make_home(home, setup);
  DaemonProcess daemon(dir, daemon_options(home));
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  ShellSession shell(*client, setup.shell, home);

  const auto started = std::chrono::steady_clock::now();
  Value settled = shell.settled();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(settled.find("error")->is_null()) << halvo::json::write(settled).value() << "\n" << shell.screen();
  ASSERT_TRUE(settled.find("ready")->as_bool()) << "not ready after " << took.count() << " ms";
  EXPECT_TRUE(shell.screen_shows(setup.prompt)) << shell.screen();
  // Nothing of the set-up itself is on the screen: only what the user's own files showed, and
  // their prompt once.
  const std::string shown = shell.screen();
  std::size_t prompts = 0;
  for (auto at = shown.find(setup.prompt); at != std::string::npos; at = shown.find(setup.prompt, at + 1)) ++prompts;
  EXPECT_EQ(prompts, 1u) << shown;
  EXPECT_EQ(shell.screen().find("__halvo"), std::string::npos) << shell.screen();
  EXPECT_EQ(shell.screen().find("ZSH_VERSION"), std::string::npos) << shell.screen();

  shell.take_input();
  std::string echo = shell.submit("echo halvo-$((6*7))");
  Value done = shell.wait_phase(echo, "completed");
  ASSERT_FALSE(done.is_null()) << halvo::json::write(shell.command()).value() << "\n" << shell.screen();
  EXPECT_EQ(done.find("exit_code")->as_unsigned(), 0u);
  EXPECT_NE(shell.transcript().find("halvo-42"), std::string::npos) << shell.transcript();

  std::string sleeper = shell.submit("sleep 100");
  ASSERT_FALSE(shell.wait_phase(sleeper, "running").is_null());
  ASSERT_TRUE(shell.program_in_front());
  EXPECT_EQ(shell.type("\x03"), "");
  Value interrupted = shell.wait_phase(sleeper, "completed");
  ASSERT_FALSE(interrupted.is_null()) << halvo::json::write(shell.command()).value();
  EXPECT_EQ(interrupted.find("exit_code")->as_unsigned(), 130u);

  std::string after = shell.submit("echo after-$((1+1))");
  ASSERT_FALSE(shell.wait_phase(after, "completed").is_null());
  EXPECT_NE(shell.transcript().find("after-2"), std::string::npos) << shell.transcript();
}

INSTANTIATE_TEST_SUITE_P(Setups, ShellStartup, ::testing::ValuesIn(setups()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// pyenv's rehash waits up to a minute for the lock on its shims folder, which a rehash that was
// killed leaves behind: a shell whose start-up never finishes says so after the bound and goes
// on as a plain terminal, where Ctrl+C stops the start-up and typed lines run.
TEST(ShellStartupBound, AShellThatNeverSetsUpRunsAsAPlainTerminal) {
  if (::access("/usr/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  TempDir dir;
  const std::string home = dir / "home";
  StartupFiles stuck{"stale-lock", "bash",
              {{".bashrc", "PS1='stuck> '\n" + kPyenvLines}, {".pyenv/shims/.pyenv-shim", ""}},
              {{"pyenv", ".pyenv/bin/pyenv"}}, "stuck>"};
  make_home(home, stuck);
  DaemonProcess daemon(dir, daemon_options(home));
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  ShellSession shell(*client, "bash", home);
  shell.take_input();
  // A command submitted meanwhile waits for the shell to be set up.
  EXPECT_FALSE(shell.submit("echo queued").empty());

  Value settled = shell.settled();
  EXPECT_FALSE(settled.find("ready")->as_bool());
  ASSERT_TRUE(settled.find("error")->is_string()) << halvo::json::write(settled).value();
  EXPECT_EQ(settled.find("error")->as_string(), terminal_server::kShellNotReady);
  // Nothing waits for a shell that will never run it.
  EXPECT_EQ(settled.find("queued")->as_unsigned(), 0u);
  EXPECT_EQ(error_message(shell.submit_reply("true")), terminal_server::kShellNotReady);

  // As in any terminal: Ctrl+C ends the start-up program in front, the user's prompt shows, a
  // typed line runs, and Ctrl+C interrupts a command.
  EXPECT_EQ(shell.type("\x03"), "");
  EXPECT_TRUE(shell.screen_shows("stuck>")) << shell.screen();
  EXPECT_EQ(shell.type("echo halvo-$((6*7))\r"), "");
  // What is typed shows as it is typed.
  EXPECT_TRUE(shell.screen_shows("stuck> echo halvo-$((6*7))")) << shell.screen();
  EXPECT_TRUE(shell.screen_shows("halvo-42")) << shell.screen();
  EXPECT_EQ(shell.type("sleep 100\r"), "");
  EXPECT_TRUE(shell.program_in_front());
  EXPECT_EQ(shell.type("\x03"), "");
  EXPECT_EQ(shell.type("echo after-$((1+1))\r"), "");
  EXPECT_TRUE(shell.screen_shows("after-2")) << shell.screen();
  // The hook's own lines never ran: no control frame reached the screen.
  EXPECT_EQ(shell.screen().find("HALVO_"), std::string::npos) << shell.screen();
  EXPECT_EQ(shell.screen().find("__halvo"), std::string::npos) << shell.screen();
}

// A shell asked for without start-up files (the chat harness's bash --norc, zsh -f) gets none.
TEST(ShellStartupFiles, AShellAskedForWithoutThemRunsNone) {
  for (const auto& [argv, rc] : std::vector<std::pair<std::string, std::string>>{{R"("bash","--norc")", ".bashrc"},
                                                                                  {R"("zsh","-f")", ".zshrc"}}) {
    TempDir dir;
    const std::string home = dir / "home";
    dir.write("home/" + rc, "touch \"$HOME/rc-ran\"\n");
    DaemonProcess daemon(dir, daemon_options(home));
    auto client = TolvClient::connect(daemon.socket_path());
    ASSERT_TRUE(client);
    auto reply = client->request("session.create", R"({"name":"bare","readable_shell":true,"command":[)" + argv +
                                                       R"(],"cwd":)" + quoted(home) + "}");
    ASSERT_EQ(error_message(reply), "") << argv;
    const std::string id = data_of(reply).find("id")->as_string();
    ASSERT_TRUE(halvo::testing::wait_for(
        [&] {
          auto capture = client->request("session.viewport", R"({"session":")" + id + R"("})");
          const Value* command = data_of(capture).find("command");
          return command && command->find("ready")->as_bool();
        },
        30s, 20ms))
        << argv;
    EXPECT_FALSE(fs::exists(fs::path(home) / "rc-ran")) << argv;
  }
}

// Tab asks the session's own shell, at its prompt, over the start-up files a developer has:
// git's completion, a function, an alias, a variable and the home folder's files, as bash at its
// own prompt offers them.
TEST(ShellCompletion, TheSessionsShellCompletesAsAtItsPrompt) {
  if (::access("/usr/share/bash-completion/completions/git", R_OK) != 0) GTEST_SKIP() << "git's completion is not installed";
  TempDir dir;
  const std::string home = dir / "home";
  make_home(home, {"completion", "bash",
                   {{".bashrc",
                     "PS1='dev> '\n"
                     ". /usr/share/bash-completion/completions/git\n"
                     "halvo_greet() { echo hello; }\n"
                     "alias halvo_ll='ls -l'\n"
                     "export HALVO_PROJECT=/srv\n"},
                    {"notes folder/a.txt", "a\n"}},
                   {}, "dev>"});
  DaemonProcess daemon(dir, daemon_options(home));
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  ShellSession shell(*client, "bash", home);
  ASSERT_TRUE(shell.settled().find("ready")->as_bool());
  shell.take_input();

  struct Case {
    std::string line, kind;
    std::vector<std::string> candidates;  // all of them, in order
  };
  const std::vector<Case> cases = {
      {"git chec", "words", {"checkout "}},
      {"echo $HALVO_PRO", "words", {"$HALVO_PROJECT"}},
      {"halvo_gr", "words", {"halvo_greet"}},
      {"halvo_l", "words", {"halvo_ll"}},
      {"ls ~/.bashr", "files", {"~/.bashrc"}},
      {"cat notes", "files", {"notes folder/"}},
  };
  for (const Case& c : cases) {
    const Value reply = shell.complete(c.line);
    ASSERT_EQ(error_message(reply), "") << c.line;
    const Value data = data_of(reply);
    EXPECT_EQ(data.find("kind")->as_string(), c.kind) << c.line;
    std::vector<std::string> got;
    for (const Value& v : data.find("candidates")->as_array()) got.push_back(v.as_string());
    EXPECT_EQ(got, c.candidates) << c.line;
  }
  // Nothing of the asking reached the screen, and the shell still runs commands.
  EXPECT_EQ(shell.screen().find("HALVO_"), std::string::npos) << shell.screen();
  EXPECT_EQ(shell.screen().find("__halvo"), std::string::npos) << shell.screen();
  const std::string echo = shell.submit("halvo_greet");
  ASSERT_FALSE(shell.wait_phase(echo, "completed").is_null());
  EXPECT_NE(shell.transcript().find("hello"), std::string::npos) << shell.transcript();

  // A shell running a command cannot be asked; a shell without an integration has none.
  const std::string sleeper = shell.submit("sleep 100");
  ASSERT_FALSE(shell.wait_phase(sleeper, "running").is_null());
  EXPECT_EQ(error_message(shell.complete("ech")), std::string(terminal_server::kShellBusy));
}

// The queries programs send (vim and neovim the colours, test suites the sizes) are answered as
// xterm answers them, from the size and look the pane gave: each reply, byte for byte, is what a
// program reads back from the terminal.
TEST(TerminalQueries, AreAnsweredAsXtermAnswersThem) {
  TempDir dir;
  const std::string home = dir / "home";
  make_home(home, {"queries", "bash", {{".bashrc", "PS1='q> '\n"}}, {}, "q>"});
  DaemonProcess daemon(dir, daemon_options(home));
  auto client = TolvClient::connect(daemon.socket_path());
  ASSERT_TRUE(client);
  ShellSession shell(*client, "bash", home);
  ASSERT_TRUE(shell.settled().find("ready")->as_bool());
  shell.take_input();
  ASSERT_EQ(error_message(shell.resize(
                R"("rows":31,"cols":97,"cell_width":9,"cell_height":18,"foreground":"#e0e1e2","background":"#10203a")")),
            "");

  struct Case {
    std::string query;  // as printf writes it
    std::string end;    // the reply's last byte, where `read` stops, as $'...' writes it
    std::string reply;  // xterm's answer
  };
  const std::vector<Case> cases = {
      {"\\033[5n", "n", "\x1b[0n"},
      {"\\033[18t", "t", "\x1b[8;31;97t"},
      {"\\033[14t", "t", "\x1b[4;558;873t"},
      {"\\033[16t", "t", "\x1b[6;18;9t"},
      {"\\033]10;?\\007", "\\a", "\x1b]10;rgb:e0e0/e1e1/e2e2\a"},
      {"\\033]11;?\\033\\\\", "\\\\", "\x1b]11;rgb:1010/2020/3a3a\x1b\\"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string out = home + "/reply-" + std::to_string(i);
    // Raw, so that the reply is read as it came and never echoed; `read` keeps all but its end.
    const std::string id = shell.submit("stty raw -echo; printf '" + c.query + "'; IFS= read -r -s -d $'" + c.end +
                                        "' -t 5 r; stty sane; printf '%s' \"$r\" > " + out);
    ASSERT_FALSE(shell.wait_phase(id, "completed").is_null()) << c.query;
    std::ifstream in(out, std::ios::binary);
    const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(got, c.reply.substr(0, c.reply.size() - 1)) << c.query;
  }
}

}  // namespace shell_startup_test
}  // namespace
}  // namespace jux::testing
