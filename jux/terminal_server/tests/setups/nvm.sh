# Stands in for nvm.sh, which Debian does not package: sourced from ~/.bashrc, it defines nvm's
# functions, finds the default version through its alias files in subshells and puts that
# version's bin folder on PATH.
nvm_resolve_alias() {
  [ -f "$NVM_DIR/alias/$1" ] && command cat "$NVM_DIR/alias/$1"
}
nvm_version_path() { echo "$NVM_DIR/versions/node/$1"; }
nvm() {
  case "${1-}" in
    use)
      local version
      version="$(nvm_resolve_alias "${2:-default}")" || return 3
      [ -d "$(nvm_version_path "$version")" ] || return 3
      export NVM_BIN="$(nvm_version_path "$version")/bin"
      PATH="$NVM_BIN:$PATH"
      ;;
    current) echo "${NVM_BIN:-none}" ;;
    *) echo "Node Version Manager" ;;
  esac
}
nvm_auto() {
  local version
  version="$(nvm_resolve_alias default 2>/dev/null || true)"
  if [ -n "$version" ]; then nvm use default >/dev/null 2>&1 || true; fi
}
nvm_auto
