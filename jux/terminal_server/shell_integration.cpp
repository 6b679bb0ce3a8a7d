#include "jux/terminal_server/shell_integration.h"

#include <algorithm>
#include <charconv>

#include "foundation/utf8.h"
#include "jux/tolv/uuid.h"
#include "jux/tolv_records/protocol.h"

namespace jux::terminal_server {
namespace {

constexpr std::string_view kMalformedFrame = "malformed or oversized shell control frame";

std::string file_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool allowed_flag(ShellDialect dialect, std::string_view flag) {
  static constexpr std::string_view kBash[] = {"-i", "-l", "-il", "-li", "--login", "--noprofile", "--norc"};
  static constexpr std::string_view kZsh[] = {"-i", "-l", "-il", "-li", "-f"};
  if (dialect == ShellDialect::Bash) return std::find(std::begin(kBash), std::end(kBash), flag) != std::end(kBash);
  return std::find(std::begin(kZsh), std::end(kZsh), flag) != std::end(kZsh);
}

std::optional<std::string> decode_cwd(std::string_view base64) {
  auto bytes = tolv_records::base64_decode(base64);
  if (!bytes || !halvo::is_valid_utf8(*bytes) || bytes->find('\0') != std::string::npos) return std::nullopt;
  return bytes;
}

}  // namespace

std::string make_shell_token() { return tolv::random_uuid_simple() + tolv::random_uuid_simple(); }

std::string shell_quote(std::string_view bytes) {
  std::string quoted = "$'";
  for (unsigned char byte : bytes) {
    if (byte == '\'') {
      quoted += "\\'";
    } else if (byte == '\\') {
      quoted += "\\\\";
    } else if (byte >= 0x20 && byte <= 0x7e) {
      quoted += static_cast<char>(byte);
    } else {
      quoted += '\\';
      quoted += static_cast<char>('0' + ((byte >> 6) & 7));
      quoted += static_cast<char>('0' + ((byte >> 3) & 7));
      quoted += static_cast<char>('0' + (byte & 7));
    }
  }
  quoted += "'";
  return quoted;
}

std::optional<ShellIntegration> ShellIntegration::detect_shell(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::string name = file_name(argv[0]);
  ShellDialect dialect;
  if (name == "bash")
    dialect = ShellDialect::Bash;
  else if (name == "zsh")
    dialect = ShellDialect::Zsh;
  else
    return std::nullopt;
  bool startup_files = true;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (!allowed_flag(dialect, argv[i])) return std::nullopt;
    if (argv[i] == (dialect == ShellDialect::Bash ? "--norc" : "-f")) startup_files = false;
  }
  ShellIntegration integration(dialect, make_shell_token());
  integration.startup_files_ = startup_files;
  return integration;
}

ShellIntegration::ShellIntegration(ShellDialect dialect, std::string session_token)
    : dialect_(dialect), ready_marker_(std::string(kReadyPrefix) + session_token) {}

std::vector<std::string> ShellIntegration::launch_argv(const std::vector<std::string>& argv) const {
  std::vector<std::string> launched;
  launched.push_back(argv.at(0));
  if (dialect_ == ShellDialect::Bash) {
    launched.insert(launched.end(), {"--noprofile", "--norc", "--noediting"});
    launched.insert(launched.end(), argv.begin() + 1, argv.end());
    launched.push_back("-i");
  } else {
    launched.insert(launched.end(), argv.begin() + 1, argv.end());
    launched.insert(launched.end(), {"-f", "-i", "-o", "no_zle"});
  }
  return launched;
}

namespace {

constexpr std::string_view kBashCompletion =
    R"(__halvo_complete() { local COMP_LINE=$1 COMP_POINT=${#1} COMP_TYPE=9 COMP_KEY=9 COMP_CWORD __halvo_cur __halvo_cmd __halvo_spec='' __halvo_tries=0 __halvo_kind=words __halvo_each; local -a COMP_WORDS=() COMPREPLY=(); read -ra COMP_WORDS <<< "$COMP_LINE"; [[ -z $COMP_LINE || $COMP_LINE == *[[:space:]] ]] && COMP_WORDS+=(''); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); __halvo_cur=${COMP_WORDS[COMP_CWORD]}; __halvo_cmd=${COMP_WORDS[0]}; if [[ $__halvo_cur == '$'* && $__halvo_cur != '${'* ]]; then echo words; compgen -v -P '$' -- "${__halvo_cur#?}"; return; fi; if (( COMP_CWORD == 0 )) && [[ $__halvo_cur != */* ]]; then echo words; compgen -c -- "$__halvo_cur"; return; fi; if (( COMP_CWORD > 0 )); then while :; do __halvo_spec=$(complete -p -- "$__halvo_cmd" 2>/dev/null) || __halvo_spec=$(complete -p -D 2>/dev/null) || __halvo_spec=''; [[ -n $__halvo_spec ]] || break; COMPREPLY=(); if [[ $__halvo_spec =~ \ -F\ ([^ ]+) ]]; then "${BASH_REMATCH[1]}" "$__halvo_cmd" "$__halvo_cur" "${COMP_WORDS[COMP_CWORD-1]}"; (( $? == 124 && __halvo_tries++ < 2 )) && continue; else __halvo_each=${__halvo_spec#complete }; mapfile -t COMPREPLY < <(eval "compgen ${__halvo_each% *} -- \"\$__halvo_cur\""); fi; break; done; fi; if (( ${#COMPREPLY[@]} == 0 )) && [[ -z $__halvo_spec || $__halvo_spec == *'-o default'* || $__halvo_spec == *'-o bashdefault'* ]]; then mapfile -t COMPREPLY < <(compgen -f -- "$__halvo_cur"); __halvo_kind=files; fi; if [[ $__halvo_kind == words ]] && (( ${#COMPREPLY[@]} )); then __halvo_kind=files; for __halvo_each in "${COMPREPLY[@]}"; do [[ -e ${__halvo_each/#\~/$HOME} ]] || { __halvo_kind=words; break; }; done; fi; echo "$__halvo_kind"; for __halvo_each in "${COMPREPLY[@]}"; do if [[ $__halvo_kind == files && $__halvo_each != */ && -d ${__halvo_each/#\~/$HOME} ]]; then printf '%s/\n' "$__halvo_each"; else printf '%s\n' "$__halvo_each"; fi; done; })";
constexpr std::string_view kZshCompletion =
    R"(__halvo_complete() { local __halvo_line=$1 __halvo_cur; local -a __halvo_words; __halvo_words=(${(z)__halvo_line}); [[ -z $__halvo_line || $__halvo_line == *[[:space:]] ]] && __halvo_words+=(''); __halvo_cur=${__halvo_words[-1]}; if [[ $__halvo_cur == '$'* && $__halvo_cur != '${'* ]]; then print words; print -rl -- ${(M)${(k)parameters/#/\$}:#${__halvo_cur}*}; elif (( ${#__halvo_words} == 1 )) && [[ $__halvo_cur != */* ]]; then print words; print -rl -- ${(M)${(ok)commands}:#${__halvo_cur}*} ${(M)${(k)functions}:#${__halvo_cur}*} ${(M)${(k)aliases}:#${__halvo_cur}*} ${(M)${(k)builtins}:#${__halvo_cur}*} ${(M)${(k)reswords}:#${__halvo_cur}*}; else print fallback; fi; })";

// What the hook sets up once the user's start-up files have run: the dialect's own settings, the
// command's terminal modes, the END printer and the prompt hook.
std::string hook_body(ShellDialect dialect) {
  std::string body;
  // The user's prompt hooks as they stand after their first prompt (bash-preexec, for one, puts
  // its own in place then).
  if (dialect == ShellDialect::Bash) {
    body += " set +e +u; __halvo_user_prompt_command=(\"${PROMPT_COMMAND[@]}\"); stty -echo -echonl -echoctl; "
            "PS1=''; PS2=''\n";
    body += " set +o history; set +H; set +e; set +u; set +x; set +v\n";
    body += "PS1=''; PS2=''; PS0=''; PROMPT_COMMAND=''; __halvo_active_end=''; __halvo_tty=''\n";
    body += "trap - DEBUG RETURN ERR; export TERM=xterm-256color\n";
  } else {
    body += " unsetopt zle; unsetopt errexit nounset xtrace verbose; unsetopt promptsubst; "
            "(( $+functions[precmd] )) && functions[__halvo_user_precmd]=$functions[precmd]; "
            "stty -echo -echonl -echoctl; PS1=''; PS2=''\n";
    // PROMPT_SP is an option, not a parameter: left on, it pads a line without a final line feed
    // with blanks to the right margin.
    body += "PS1=''; PS2=''; RPS1=''; RPS2=''; PROMPT_EOL_MARK=''; unsetopt PROMPT_SP\n";
    body += "precmd_functions=(); preexec_functions=(); __halvo_active_end=''; __halvo_tty=''; export TERM=xterm-256color\n";
  }
  // The hook's own lines are typed with echo off (the daemon turns it off before it types them),
  // but a command gets the terminal as the user left it: a program that reads keys (cat, read,
  // a [Y/n] prompt) shows them as they are typed. The modes are kept when a command ends, so an
  // `stty` of the user's lasts as it would in any terminal; before the first command they are
  // the terminal's own, with echo.
  body += " __halvo_user_tty() { if [[ -n $__halvo_tty ]]; then stty \"$__halvo_tty\"; else stty echo echoctl; fi; }\n";
  body +=
      " __halvo_finish() { local __halvo_result=$1; [[ -n $__halvo_active_end ]] || return 0; local __halvo_path; "
      "__halvo_tty=$(stty -g 2>/dev/null); "
      "__halvo_path=$(printf '%s' \"$PWD\" | /usr/bin/base64 | /usr/bin/tr -d '\\n'); printf '%s%d:%s%s' "
      "\"$__halvo_active_end\" \"$__halvo_result\" \"$__halvo_path\" '__HALVO_FRAME_END__'; __halvo_active_end=''; }\n";
  // Completion as the shell's own prompt would give it: the first word's commands, functions,
  // aliases and keywords, variables after a "$", and past the first word the command's own
  // completion (bash's `complete` specs, loaded on demand as bash-completion does), else file
  // names. The first line says whether the candidates are file names. zsh's completion system
  // lives in its line editor, which the structured shell runs without: past the first word it
  // answers "fallback", and the caller completes file names itself.
  if (dialect == ShellDialect::Bash)
    body += " " + std::string(kBashCompletion) + "\n";
  else
    body += " " + std::string(kZshCompletion) + "\n";
  body += " __halvo_complete_reply() { local __halvo_c; __halvo_c=$(__halvo_complete \"$3\" 2>/dev/null </dev/null | "
          "/usr/bin/head -c " + std::to_string(kMaxCompletionBytes) + " | /usr/bin/base64 | /usr/bin/tr -d '\\n'); "
          "printf '%s%s:%s%s' \"$1\" \"$2\" \"$__halvo_c\" '__HALVO_FRAME_END__'; }\n";
  // The user's own prompt hooks still run after the hook's END frame, seeing the command's status
  // in $? as they would without it.
  body += " __halvo_status() { return \"$1\"; }\n";
  if (dialect == ShellDialect::Bash) {
    body +=
        " __halvo_user_prompt() { local __halvo_each; for __halvo_each in \"${__halvo_user_prompt_command[@]}\"; do "
        "[[ -n $__halvo_each ]] || continue; __halvo_status \"$1\"; eval -- \"$__halvo_each\"; done; PS1=''; PS2=''; }\n";
    body += " PROMPT_COMMAND='__halvo_last=$?; __halvo_finish \"$__halvo_last\"; __halvo_user_prompt \"$__halvo_last\"'\n";
  } else {
    body +=
        " precmd() { local __halvo_last=$?; __halvo_finish \"$__halvo_last\"; if (( $+functions[__halvo_user_precmd] )); "
        "then __halvo_status \"$__halvo_last\"; __halvo_user_precmd; fi; PS1=''; PS2=''; }\n";
  }
  return body;
}

}  // namespace

std::string ShellIntegration::setup_script() const {
  // The shell prints its own prompt before each line it reads until the prompts are blank: they
  // are blanked on the first line, so a new shell shows one prompt while it sets up.
  // zsh's mark for a line without a final line feed would stay on that line.
  std::string script = dialect_ == ShellDialect::Bash ? " PS1=''; PS2=''\n" : " PS1=''; PS2=''; unsetopt prompt_sp\n";
  // The user's start-up files (unless the command asked for none) run before the hook, so their
  // aliases, functions, PATH and prompt hooks are there, while the hook's own settings win over
  // theirs. They run with echo off (the
  // daemon typed the hook so); the terminal is otherwise as usual. Some stop early without a
  // prompt, so the usual one is in place while they run, and a failure in them under their own
  // `set -e` leaves the shell running. Once they are done the shell shows the user's own prompt
  // on a clean line, and only the next line takes it away: a shell whose integration is given up
  // while they still run is left at that prompt, as in any terminal.
  if (dialect_ == ShellDialect::Bash) {
    // A ~/.bashrc may `exec zsh`: zsh then reads the rest, and sets itself up as zsh. Its line
    // editor shows what it reads (and leaves the terminal echoing), and its continuation prompt
    // each line of the set-up: all go at the first line it reads, kept short so that it stays on
    // its prompt's row, which is then wiped from the screen (the prompt is drawn again as zsh
    // reads the next line). What that line runs comes along in the environment. bash holds its
    // prompt and prompt hooks back over that line, so that the user's prompt shows once.
    script += " export __halvo_z=" + shell_quote("unset __halvo_z; unsetopt zle; stty -echo; PS2=''; print -n '\\r\\e[A\\e[K'") +
              "; __halvo_b() { PS1=${__halvo_ps1-}; PROMPT_COMMAND=(\"${__halvo_pc[@]}\"); unset __halvo_ps1 __halvo_pc __halvo_z; }\n";
    if (startup_files_)
      script +=
          " PS1='\\s-\\v\\$ '; [[ -r /etc/bash.bashrc ]] && { . /etc/bash.bashrc || true; }; "
          "[[ -r ~/.bashrc ]] && { . ~/.bashrc || true; }; builtin printf '\\r\\033[K'; "
          "__halvo_ps1=$PS1; __halvo_pc=(\"${PROMPT_COMMAND[@]}\"); PS1=''; PROMPT_COMMAND=''\n";
    script += " [[ ${ZSH_VERSION-} ]]&&eval \"$__halvo_z\"||__halvo_b\n";
    script += " if [[ -n ${ZSH_VERSION-} ]]; then eval -- " + shell_quote(hook_body(ShellDialect::Zsh)) + "; else\n" +
              hook_body(ShellDialect::Bash) + " fi\n";
  } else {
    if (startup_files_)
      script +=
          " PS1='%n@%m %~ %# '; [[ -r ${ZDOTDIR:-$HOME}/.zshrc ]] && { . ${ZDOTDIR:-$HOME}/.zshrc || true; }; "
          "unsetopt prompt_sp; builtin printf '\\r\\033[K'\n";
    script += hook_body(ShellDialect::Zsh);
  }
  // The marker is typed in two pieces that the shell joins: should the terminal still echo
  // this line, the echo never holds the marker itself.
  script += " __halvo_pwd64=$(printf '%s' \"$PWD\" | /usr/bin/base64 | /usr/bin/tr -d '\\n'); printf '%s%s:%s%s' " +
            shell_quote(kReadyPrefix) + " " + shell_quote(std::string_view(ready_marker_).substr(kReadyPrefix.size())) +
            " \"$__halvo_pwd64\" '__HALVO_FRAME_END__'\n";
  return script;
}

bool ShellIntegration::can_start_command() const {
  return ready_ && !closed_ && !failure_ && !completion_in_flight() &&
         (!active_ || active_->phase == CommandPhase::completed);
}

std::optional<std::string> ShellIntegration::start_completion(std::string_view line) {
  if (!can_start_command() || !queue_.empty() || completion_ || line.size() > kMaxCompletionLineBytes)
    return std::nullopt;
  const std::string token = make_shell_token();
  completion_ = Completion{std::string(kCompletePrefix) + token, std::nullopt, false};
  // The marker in two pieces, as the ready frame's: an echo of this line never holds it.
  return " __halvo_complete_reply " + shell_quote(kCompletePrefix) + " " + shell_quote(token) + " " +
         shell_quote(line) + "\n";
}

std::optional<std::string> ShellIntegration::take_completion() {
  if (!completion_ || !completion_->answer) return std::nullopt;
  std::optional<std::string> answer = std::move(completion_->answer);
  completion_.reset();
  return answer;
}

void ShellIntegration::abandon_completion() {
  if (!completion_) return;
  if (completion_->answer)
    completion_.reset();
  else
    completion_->abandoned = true;
}

std::optional<std::string> ShellIntegration::start_next_command() {
  if (!can_start_command() || queue_.empty()) return std::nullopt;
  QueuedCommand next = std::move(queue_.front());
  queue_.pop_front();
  std::string begin = std::string(kBeginPrefix) + next.token;
  std::string end = std::string(kEndPrefix) + next.token;
  std::string script = " __halvo_command=''\n";
  std::string_view command = next.command;
  for (std::size_t at = 0; at < command.size(); at += kCommandPieceBytes)
    script += " __halvo_command+=" + shell_quote(command.substr(at, kCommandPieceBytes)) + "\n";
  script += " __halvo_active_end=" + shell_quote(end + ":") + "; __halvo_user_tty; printf '%s__' " +
            shell_quote(begin) + "; eval -- \"$__halvo_command\"; __halvo_status=$?; __halvo_finish \"$__halvo_status\"\n";
  active_ = ActiveCommand{std::move(next.id), std::move(next.command), std::move(begin), std::move(end),
                          std::nullopt, false, CommandPhase::awaiting_begin};
  return script;
}

std::vector<std::pair<std::string_view, ShellIntegration::FrameKind>> ShellIntegration::candidates() const {
  std::vector<std::pair<std::string_view, FrameKind>> list{{ready_marker_, FrameKind::Ready}};
  if (active_) {
    list.emplace_back(active_->begin_marker, FrameKind::Begin);
    list.emplace_back(active_->end_marker, FrameKind::End);
  }
  if (completion_in_flight()) list.emplace_back(completion_->marker, FrameKind::Complete);
  return list;
}

std::size_t ShellIntegration::held_tail(std::string_view bytes) const {
  std::size_t best = 0;
  for (const auto& [marker, kind] : candidates()) {
    std::size_t longest = std::min(bytes.size(), marker.size() - 1);
    for (std::size_t n = longest; n > best; --n) {
      if (bytes.substr(bytes.size() - n) == marker.substr(0, n)) {
        best = n;
        break;
      }
    }
  }
  return best;
}

void ShellIntegration::emit_output(std::string_view bytes, std::vector<ShellEvent>& events) {
  if (bytes.empty()) return;
  if (!events.empty())
    if (auto* last = std::get_if<ShellOutput>(&events.back())) {
      last->bytes.append(bytes);
      return;
    }
  events.emplace_back(ShellOutput{std::string(bytes)});
}

void ShellIntegration::parse_shell_frame(std::string_view chunk, std::vector<ShellEvent>& events) {
  std::size_t at = 0;
  while (at < chunk.size()) {
    if (failure_) {
      if (!buffer_.empty()) emit_output(buffer_, events);
      buffer_.clear();
      kind_ = FrameKind::None;
      emit_output(chunk.substr(at), events);
      return;
    }
    if (kind_ != FrameKind::None) {
      frame_byte(chunk[at++], events);
      continue;
    }
    if (!buffer_.empty()) {
      buffer_ += chunk[at++];
      bool prefix = false;
      for (const auto& [marker, kind] : candidates()) {
        if (buffer_ == marker) {
          kind_ = kind;
          break;
        }
        if (marker.starts_with(buffer_)) prefix = true;
      }
      if (kind_ != FrameKind::None || prefix) continue;
      std::size_t keep = held_tail(buffer_);
      emit_output(std::string_view(buffer_).substr(0, buffer_.size() - keep), events);
      buffer_.erase(0, buffer_.size() - keep);
      continue;
    }
    std::string_view rest = chunk.substr(at);
    std::size_t earliest = std::string_view::npos;
    std::string_view found;
    FrameKind found_kind = FrameKind::None;
    for (const auto& [marker, kind] : candidates()) {
      std::size_t position = rest.find(marker);
      if (position < earliest) {
        earliest = position;
        found = marker;
        found_kind = kind;
      }
    }
    if (earliest != std::string_view::npos) {
      emit_output(rest.substr(0, earliest), events);
      buffer_.assign(found);
      kind_ = found_kind;
      at += earliest + found.size();
      continue;
    }
    std::size_t keep = held_tail(rest);
    emit_output(rest.substr(0, rest.size() - keep), events);
    buffer_.assign(rest.substr(rest.size() - keep));
    return;
  }
}

void ShellIntegration::frame_byte(char byte, std::vector<ShellEvent>& events) {
  std::size_t marker_length = kind_ == FrameKind::Ready      ? ready_marker_.size()
                              : kind_ == FrameKind::Begin    ? active_->begin_marker.size()
                              : kind_ == FrameKind::Complete ? completion_->marker.size()
                                                             : active_->end_marker.size();
  buffer_ += byte;
  std::size_t position = buffer_.size() - 1;  // index of the byte within the frame
  if (buffer_.size() > kMaxShellFrameBytes) return fail_integration(std::string(kMalformedFrame), events);
  if (kind_ == FrameKind::Begin) {
    if (byte != '_') return fail_integration(std::string(kMalformedFrame), events);
    if (buffer_.size() == marker_length + 2) complete_frame(events);
    return;
  }
  if (position == marker_length && byte != ':') return fail_integration(std::string(kMalformedFrame), events);
  if (buffer_.size() >= marker_length + 1 + kFrameEnd.size() && std::string_view(buffer_).ends_with(kFrameEnd))
    complete_frame(events);
}

void ShellIntegration::complete_frame(std::vector<ShellEvent>& events) {
  FrameKind kind = kind_;
  std::string frame = std::move(buffer_);
  buffer_.clear();
  kind_ = FrameKind::None;
  if (kind == FrameKind::Ready) {
    if (ready_seen_) return fail_integration("unexpected duplicate shell READY frame", events);
    std::string_view body = std::string_view(frame).substr(ready_marker_.size() + 1);
    body.remove_suffix(kFrameEnd.size());
    auto cwd = decode_cwd(body);
    if (!cwd) return fail_integration("invalid cwd in shell READY frame", events);
    ready_seen_ = true;
    ready_ = !closed_;
    events.emplace_back(ShellReady{std::move(*cwd)});
    return;
  }
  if (kind == FrameKind::Complete) {
    std::string_view body = std::string_view(frame).substr(completion_->marker.size() + 1);
    body.remove_suffix(kFrameEnd.size());
    auto answer = tolv_records::base64_decode(body);
    if (!answer) return fail_integration("invalid shell COMPLETE frame", events);
    if (completion_->abandoned)
      completion_.reset();
    else
      completion_->answer = std::move(*answer);
    return;
  }
  if (kind == FrameKind::Begin) {
    if (active_->begun || active_->phase == CommandPhase::running || active_->phase == CommandPhase::completed)
      return fail_integration("unexpected shell BEGIN frame", events);
    active_->begun = true;
    active_->phase = closed_ ? CommandPhase::interrupted : CommandPhase::running;
    events.emplace_back(ShellBegin{active_->id, std::move(active_->command)});
    active_->command.clear();
    return;
  }
  if (!active_->begun || !(active_->phase == CommandPhase::running || active_->phase == CommandPhase::interrupted))
    return fail_integration("shell END frame without a running command", events);
  std::string_view body = std::string_view(frame).substr(active_->end_marker.size() + 1);
  body.remove_suffix(kFrameEnd.size());
  auto colon = body.find(':');
  constexpr std::string_view kBadEnd = "invalid exit status or cwd in shell END frame";
  if (colon == std::string_view::npos) return fail_integration(std::string(kBadEnd), events);
  std::string_view status_text = body.substr(0, colon);
  if (status_text.empty() || !std::all_of(status_text.begin(), status_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail_integration(std::string(kBadEnd), events);
  unsigned status = 0;
  auto [end, error] = std::from_chars(status_text.data(), status_text.data() + status_text.size(), status);
  if (error != std::errc() || status > 255) return fail_integration(std::string(kBadEnd), events);
  auto cwd = decode_cwd(body.substr(colon + 1));
  if (!cwd) return fail_integration(std::string(kBadEnd), events);
  active_->phase = CommandPhase::completed;
  active_->exit_status = static_cast<std::int32_t>(status);
  events.emplace_back(ShellEnd{active_->id, std::move(*cwd), static_cast<std::int32_t>(status)});
}

void ShellIntegration::fail_integration(std::string message, std::vector<ShellEvent>& events) {
  failure_ = message;
  ready_ = false;
  queue_.clear();
  completion_.reset();
  if (active_ && (active_->phase == CommandPhase::awaiting_begin || active_->phase == CommandPhase::running)) {
    active_->phase = CommandPhase::interrupted;
    active_->exit_status.reset();
  }
  events.emplace_back(ShellFailed{std::move(message)});
  if (!buffer_.empty()) emit_output(buffer_, events);
  buffer_.clear();
  kind_ = FrameKind::None;
}

void ShellIntegration::close_integration() {
  closed_ = true;
  ready_ = false;
  queue_.clear();
  completion_.reset();
  if (active_ && (active_->phase == CommandPhase::awaiting_begin || active_->phase == CommandPhase::running)) {
    active_->phase = CommandPhase::interrupted;
    active_->exit_status.reset();
  }
}

std::string ShellIntegration::take_buffer() {
  kind_ = FrameKind::None;
  return std::exchange(buffer_, {});
}

capture::CommandSnapshot ShellIntegration::command_snapshot() const {
  capture::CommandSnapshot snapshot;
  snapshot.ready = ready_;
  if (active_) {
    snapshot.id = active_->id;
    snapshot.phase = active_->phase;
    snapshot.exit_code = active_->exit_status;
  }
  snapshot.queued = queue_.size();
  snapshot.error = failure_;
  return snapshot;
}

}  // namespace jux::terminal_server
