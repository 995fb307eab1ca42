#!/usr/bin/env bash
# The bash completion of x35skin-cli: its tables against the program's own --help (a command or an
# option the tables lack, or an option whose value they would take for an argument), and what it
# offers in a folder of dumps, skins and pictures.
# Usage: completion_test.sh COMPLETION_FILE X35SKIN_CLI
set -uo pipefail
completion=$1
cli=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# shellcheck source=/dev/null
source "$completion"

# --- The tables cover the program, and offer nothing it lacks.
commands=$("$cli" --help | sed -n '/^Commands:$/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
[ -n "$commands" ] || fail "no commands found in x35skin-cli --help"
for command in $commands; do
  if [[ ! -v _x35skin_cli_options[$command] ]]; then
    fail "command $command has no line in _x35skin_cli_options"
    continue
  fi
  known=""
  # CLI11 lists "  -q,--quiet TYPE   description"; a TYPE after the names means the option takes a value.
  # The type stands one space after the names; the description is further off.
  while IFS= read -r line; do
    [[ $line =~ ^\ *([^ ]+)(\ ([^ ]+))? ]] || continue
    names=${BASH_REMATCH[1]}
    [ "$names" = "-h,--help" ] && continue
    takesValue=no
    # "Excludes:" and "Needs:" name other options; they are no type.
    case "${BASH_REMATCH[3]}" in
      "" | Excludes: | Needs:) ;;
      *) takesValue=yes ;;
    esac
    IFS=, read -ra each <<<"$names"
    for name in "${each[@]}"; do
      known+=" $name "
      [[ " ${_x35skin_cli_options[$command]} " == *" $name "* ]] ||
        fail "option $name of $command is not in _x35skin_cli_options[$command]"
      hasValue=no
      _x35skin_cli_takes_value "$command" "$name" && hasValue=yes
      [ "$takesValue" = "$hasValue" ] ||
        fail "option $name of $command: takes a value: $takesValue, in _x35skin_cli_values: $hasValue"
    done
  done < <("$cli" "$command" --help | sed -n '/^Options:$/,/^$/p' | grep '^ *-')
  # ... and the program has every option the tables offer.
  for name in ${_x35skin_cli_options[$command]}; do
    [[ $known == *" $name "* ]] || fail "_x35skin_cli_options[$command] offers $name, which $command does not take"
  done
done

# --- What it offers, in a folder of every kind of file.
folder=$(mktemp -d)
# What the completion says on stderr is not looked at; it goes to a file of the test's own, outside
# the folder whose names it offers.
said=$(mktemp)
trap 'rm -rf "$folder" "$said"' EXIT
cd "$folder" || exit 1
touch dump.bin OLD.BIN mine.skn five.bmp six.png notes.txt
mkdir pics

# Completes the words of LINE (the last one may be empty) and prints the offers sorted, on one line.
# Like bash, it makes "=" a word of its own.
offers() {
  read -ra COMP_WORDS <<<"${1//=/ = }"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _x35skin_cli 2>>"$said"
  printf '%s\n' "${COMPREPLY[@]}" | sort | xargs
}

cases=(
  # line|offers
  "x35skin-cli sk|skin-export skin-info skin-insert"
  "x35skin-cli --|--help --version"
  "x35skin-cli info |OLD.BIN dump.bin pics"
  "x35skin-cli info --|--help --json --quiet --version"
  "x35skin-cli skin-insert dump.bin |mine.skn pics"
  "x35skin-cli skin-insert --no-crc dump.bin |mine.skn pics"
  "x35skin-cli skin-insert dump.bin mine.skn --sheet |pics six.png"
  "x35skin-cli skin-insert dump.bin mine.skn |"
  "x35skin-cli demo x.bin --model |c35i c3i cm35 s35"
  "x35skin-cli demo x.bin --model c|c35i c3i cm35"
  "x35skin-cli demo --firmware 24 |OLD.BIN dump.bin pics"
  "x35skin-cli export dump.bin --format |bmp png"
  "x35skin-cli export dump.bin --format=|bmp png"
  "x35skin-cli export dump.bin --format=p|png"
  "x35skin-cli export dump.bin --format=png 5 |five.bmp pics six.png"
  "x35skin-cli export --all=pics |OLD.BIN dump.bin pics"
  "x35skin-cli export dump.bin --all |pics"
  "x35skin-cli export dump.bin 5 |five.bmp pics six.png"
  "x35skin-cli export dump.bin --format png 5 |five.bmp pics six.png"
  "x35skin-cli gallery |OLD.BIN dump.bin mine.skn pics"
  "x35skin-cli diff dump.bin |OLD.BIN dump.bin mine.skn pics"
  "x35skin-cli help sk|skin-export skin-info skin-insert"
  "x35skin-cli import dump.bin 5 five.bmp --threshold |"
  "x35skin-cli restore --all |OLD.BIN dump.bin pics"
  "x35skin-cli history |OLD.BIN dump.bin pics show"
  "x35skin-cli history show |OLD.BIN dump.bin pics"
  "x35skin-cli nonsense |"
)
for entry in "${cases[@]}"; do
  line=${entry%%|*}
  want=${entry#*|}
  got=$(offers "$line")
  [ "$got" = "$want" ] || fail "'$line' offers '$got', expected '$want'"
done

echo "$(( ${#cases[@]} )) completion cases and $(wc -w <<<"$commands") commands checked; $failures failures"
[ "$failures" -eq 0 ]
