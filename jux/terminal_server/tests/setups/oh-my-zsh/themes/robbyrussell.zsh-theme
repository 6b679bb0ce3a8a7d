git_prompt_info() { command git symbolic-ref --short HEAD 2>/dev/null; }
PROMPT='%(?:%{%F{green}%}➜ :%{%F{red}%}➜ ) %{%F{cyan}%}%c%{%f%} omz $(git_prompt_info)> '
