#!/usr/bin/env bash
# Stands in for a program when help2man asks it for --help and --version, so that the man page is made
# from the program's own help: the program is $X35_MAN_PROGRAM. For a program with commands (the
# "Commands:" list) the help of every command follows as one COMMANDS section, so a command or an
# option added to the program shows up in the next man page without anyone editing it.
set -euo pipefail
program="${X35_MAN_PROGRAM:?X35_MAN_PROGRAM names the program}"
name=$(basename "$program")
# The usage lines show the name as installed, not the build folder's path.
run() { (exec -a "$name" "$program" "$@"); }

if [ "${1:-}" != "--help" ]; then
  run "$@"
  exit
fi

top=$(run --help)
commands=$(printf '%s\n' "$top" | sed -n '/^Commands:$/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
if [ -z "$commands" ]; then
  printf '%s\n' "$top"
  exit
fi

# The top-level help without its command list, which the COMMANDS section below replaces.
printf '%s\n' "$top" | sed '/^Commands:$/,/^$/d'
printf '\n*Commands*\n'
# CLI11 prints: description, "Usage: NAME COMMAND ...", then "Arguments:" and "Options:" lists.
# help2man makes a sub-section of a line ending in ':' followed by an indented one.
section() {
  run "$@" --help | awk '
    NR == 1 { description = $0; next }
    /^Usage: / { sub(/^Usage: /, ""); printf "%s:\n  %s\n\n", $0, description; next }
    /^(Arguments|Options):$/ || /^ *-h,--help / || /^ *--version / || !NF { next }
    # A line "Examples:" at the left would start a section of the page of its own (EXAMPLES), taking the
    # commands after it along; indented, it stays the command'"'"'s.
    /^Examples:$/ { print "  Examples:"; next }
    /^  x35skin/ { print "    " $0; next }
    { print }
  '
  printf '\n'
}
for command in $commands; do
  section "$command"
  # A command's own commands (history show) follow it, each a section of its own.
  subcommands=$(run "$command" --help | sed -n '/^Commands:$/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
  for sub in $subcommands; do
    section "$command" "$sub"
  done
done
