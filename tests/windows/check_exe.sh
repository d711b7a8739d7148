#!/usr/bin/env bash
# vesmo.exe as a user gets it: it needs no DLL that Windows does not ship,
# and under Wine `vesmo.exe version` names the Windows build.
# Usage: check_exe.sh <objdump> <wine-run> <vesmo.exe> <version text>
set -euo pipefail
objdump="$1" wine_run="$2" exe="$3" version="$4"

# Lower-case DLL names the program imports, one a line.
dlls=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$dlls" ] || { echo "no imports found in $exe"; exit 1; }
bad=0
for d in $dlls; do
  case "$d" in
    kernel32.dll | user32.dll | advapi32.dll | shell32.dll | ole32.dll | ws2_32.dll | winhttp.dll | \
      bcrypt.dll | crypt32.dll | msvcrt.dll | api-ms-win-crt-*.dll) ;;
    *) echo "imports $d, which Windows does not ship"; bad=1 ;;
  esac
done
[ "$bad" = 0 ] || exit 1

out=$("$wine_run" "$exe" version | tr -d '\r')
want="vesmo $version compiled with g++ "
case "$out" in
  "$want"*" on windows/amd64") echo "$out" ;;
  *) echo "unexpected version line: $out"; exit 1 ;;
esac
