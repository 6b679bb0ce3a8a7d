# Stands in for bash-preexec, which Debian does not package: sourced from ~/.bashrc, it installs
# itself at the first prompt, rewriting PROMPT_COMMAND and setting a DEBUG trap, and then runs
# preexec_functions before every command typed and precmd_functions (and a function named
# precmd) before every prompt.
[[ -n "${bash_preexec_imported:-}" ]] && return 0
bash_preexec_imported=defined
precmd_functions=()
preexec_functions=()
__bp_preexec_interactive_mode=""
__bp_precmd_invoke_cmd() {
  local __bp_status=$? __bp_each
  for __bp_each in precmd "${precmd_functions[@]}"; do
    if type -t "$__bp_each" >/dev/null; then (exit "$__bp_status"); "$__bp_each"; fi
  done
}
__bp_interactive_mode() { __bp_preexec_interactive_mode=on; }
__bp_preexec_invoke_exec() {
  [[ -n "${__bp_preexec_interactive_mode:-}" ]] || return 0
  __bp_preexec_interactive_mode=""
  local this_command __bp_each
  this_command=$(HISTTIMEFORMAT='' builtin history 1 | sed '1 s/^ *[0-9][0-9]*[* ] //')
  for __bp_each in preexec "${preexec_functions[@]}"; do
    if type -t "$__bp_each" >/dev/null; then "$__bp_each" "$this_command"; fi
  done
  return 0
}
__bp_install() {
  trap '__bp_preexec_invoke_exec "$_"' DEBUG
  PROMPT_COMMAND=$'__bp_precmd_invoke_cmd\n__bp_interactive_mode'
  # This prompt's own turn of what it just put in place.
  __bp_precmd_invoke_cmd
  __bp_interactive_mode
}
PROMPT_COMMAND="__bp_install"
