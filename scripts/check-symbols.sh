#!/usr/bin/env bash
# check-symbols.sh LIBRARY INCLUDE_DIR: fails when the shared library
# exports a symbol outside namespace OracleVMSDKWrapper, or one whose names
# the installed headers (INCLUDE_DIR/OracleVMSDKWrapper/*.h) do not declare.
# Weak instances of the standard library's and Boost's own templates (a
# vector of our records) are the compiler's copies, which every program
# that uses them makes alike; they are passed over.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 LIBRARY INCLUDE_DIR" >&2; exit 2; }
library="$1"
headers="$2/OracleVMSDKWrapper"
[ -f "$library" ] || { echo "check-symbols: no library $library" >&2; exit 2; }
words="$(mktemp)"
trap 'rm -f "$words"' EXIT
cat "$headers"/*.h | grep -o '[A-Za-z_][A-Za-z0-9_]*' | sort -u >"$words"

ours=0
bad=0
while IFS= read -r line; do
  kind="${line%% *}"
  name="${line#* }"
  # What a special symbol is for.
  name="$(sed -E 's/^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for) //' <<<"$name")"
  name="${name//\[abi:cxx11\]/}"
  # A template function's name starts with its return type.
  bare="$(sed -E 's/^[A-Za-z_][A-Za-z0-9_:]*( const)?[ *&]* ((OracleVMSDKWrapper|std|boost|__gnu_cxx)::)/\2/' <<<"$name")"
  case "$bare" in
    OracleVMSDKWrapper::*) ;;
    *)
      case "$kind:$(sed -E 's/^(void|bool|int|unsigned|long|char) //' <<<"$bare")" in
        [WVu]:std::* | [WVu]:boost::* | [WVu]:__gnu_cxx::*) continue ;;
      esac
      echo "outside the namespace: $name"
      bad=$((bad + 1))
      continue
      ;;
  esac
  ours=$((ours + 1))
  # Every name of its qualified name, up to its parameters or template
  # arguments, is declared by an installed header.
  qualified="${bare%%(*}"
  qualified="${qualified%%<*}"
  IFS=':' read -r -a parts <<<"${qualified//::/:}"
  for part in "${parts[@]}"; do
    part="${part#\~}"
    case "$part" in "" | OracleVMSDKWrapper | Platform | operator*) continue ;; esac
    if ! grep -qxF -- "$part" "$words"; then
      echo "not in the installed headers ($part): $name"
      bad=$((bad + 1))
      break
    fi
  done
done < <(nm -D --defined-only -C "$library" | cut -d' ' -f2-)

[ "$ours" -gt 0 ] || { echo "check-symbols: no symbol of the namespace exported" >&2; exit 1; }
if [ "$bad" -gt 0 ]; then
  echo "check-symbols: $bad exported symbols outside the interface" >&2
  exit 1
fi
echo "check-symbols: $ours symbols exported, all of namespace OracleVMSDKWrapper and its headers"
