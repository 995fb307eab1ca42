#!/usr/bin/env bash
# The man page of x35skin-cli, as the build makes it with help2man: every command of the program stands
# under COMMANDS, none under a section after it (a line of the help that help2man takes for a heading
# would carry the rest of the commands into EXAMPLES).
# Usage: man_page_test.sh HELP2MAN MAN_HELP_SH H2M X35SKIN-CLI
set -uo pipefail
help2man=$1 man_help=$2 include=$3 program=$4
page=$(mktemp)
trap 'rm -f "$page"' EXIT
X35_MAN_PROGRAM=$program "$help2man" --no-info --name=test --include="$include" --output="$page" "$man_help" ||
  { echo "FAIL: help2man"; exit 1; }
# The sections in order, and the commands' lines (".IP" or ".SS" items that start with the program's name).
sections=$(grep -n '^\.SH ' "$page")
commands_at=$(printf '%s\n' "$sections" | awk -F: '$2 ~ /COMMANDS/ { print $1 }')
next_at=$(printf '%s\n' "$sections" | awk -F: -v c="$commands_at" '$1 > c { print $1; exit }')
failures=0
commands=$("$program" --help | sed -n '/^Commands:$/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
count=0
for command in $commands; do
  count=$((count + 1))
  at=$(grep -n "^\.SS \"\?x35skin-cli $command \[" "$page" | head -1 | cut -d: -f1)
  if [ -z "$at" ] || [ -z "$commands_at" ] || [ "$at" -lt "$commands_at" ] || [ "$at" -gt "${next_at:-999999}" ]; then
    echo "FAIL: $command is not under COMMANDS (line ${at:-none}; COMMANDS ${commands_at:-none} to ${next_at:-end})"
    failures=$((failures + 1))
  fi
done
echo "$count commands checked; $failures failures"
[ "$count" -gt 10 ] && [ "$failures" -eq 0 ]
