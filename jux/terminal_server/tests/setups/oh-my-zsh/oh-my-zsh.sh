# Stands in for oh-my-zsh.sh, which Debian does not package: completion set up by compinit, its
# hooks through add-zsh-hook, prompt substitution, the plugins and the theme's prompt.
autoload -Uz add-zsh-hook compinit
ZSH_CACHE_DIR="$ZSH/cache"
mkdir -p "$ZSH_CACHE_DIR"
compinit -i -d "$ZSH_CACHE_DIR/zcompdump"
setopt prompt_subst auto_cd
_omz_termsupport_precmd() { print -Pn "\e]0;%n@%m: %~\a"; }
add-zsh-hook precmd _omz_termsupport_precmd
for plugin ($plugins); do
  [[ -f "$ZSH/plugins/$plugin/$plugin.plugin.zsh" ]] && source "$ZSH/plugins/$plugin/$plugin.plugin.zsh"
done
[[ -n $ZSH_THEME ]] && source "$ZSH/themes/$ZSH_THEME.zsh-theme"
