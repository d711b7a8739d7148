#!/usr/bin/env bash
# `vesmo credenziali` through vesmo.exe under Wine, on the Credential
# Manager: saved from two lines of standard input, listed, refused without
# its second line (the saved one stays), removed once and only once; and the
# secret in no log file of the prefix.
# Usage: credenziali_exe.sh <wine-run> <vesmo.exe>
set -euo pipefail
wine_run="$1" exe="$2"
user="prova-exe-$$-$RANDOM"
secret="segreto-exe-$$-$RANDOM"

run() { "$wine_run" "$exe" "$@" | tr -d '\r'; }
fail() {
  echo "credenziali_exe: $*" >&2
  exit 1
}
trap '"$wine_run" "$exe" credenziali elimina -u "$user" >/dev/null 2>&1 || true' EXIT

out=$(printf '%s\r\n1234567890\r\n' "$secret" | run credenziali salva -u "$user") || fail "salva: status $?"
[ "$out" = "credenziali di $user salvate" ] || fail "salva printed: $out"
run credenziali elenco | grep -qx -- "$user" || fail "elenco without $user"

if printf 'solo-una-riga\n' | run credenziali salva -u "$user" >/dev/null 2>&1; then
  fail "salva with one line only succeeded"
fi
run credenziali elenco | grep -qx -- "$user" || fail "the refused salva lost $user"

out=$(run credenziali elimina -u "$user") || fail "elimina: status $?"
[ "$out" = "credenziali di $user eliminate" ] || fail "elimina printed: $out"
if run credenziali elenco | grep -qx -- "$user"; then fail "elenco still lists $user"; fi
if run credenziali elimina -u "$user" >/dev/null 2>&1; then fail "a second elimina succeeded"; fi

prefix="${VESMO_WINEPREFIX:-$HOME/.cache/vesmo-wine}"
if grep -rqsF -- "$secret" "$prefix/drive_c/users"; then fail "the secret is in a file of the prefix"; fi
echo "ok"
