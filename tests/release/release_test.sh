#!/usr/bin/env bash
# scripts/release with a throw-away key, judged by the updater itself.
#
#   release_test.sh WINDOWS-BUILD RELEASE-CHECK OUT-DIR
#
# Makes a key pair (no password) outside the checkout, cuts the release of the
# program's own version from WINDOWS-BUILD into OUT-DIR, and checks: the
# manifest's form, minisign's own verdict and trusted comment, and
# velmora-release-check (the updater's check, download and verification over
# HTTPS) accepting it, and refusing a changed installer or a changed version.
# The release command itself refuses a version other than the program's and
# a key inside the checkout.
set -euo pipefail

BUILD_DIR="$1" CHECK="$2" OUT="$3"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
VERSION="$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
SETUP="Velmora-$VERSION-setup.exe"
passed=0 failed=0
TMP="$(mktemp -d /tmp/velmora-release.XXXXXX)"
trap 'rm -rf "$TMP"' EXIT

ok() { echo "ok: $1"; passed=$((passed + 1)); }
bad() { echo "FAILED: $1"; [ -z "${2:-}" ] || sed 's/^/    /' <<<"$2"; failed=$((failed + 1)); }
# expect NAME WANT GOT
expect() { if [ "$3" = "$2" ]; then ok "$1"; else bad "$1" "want: $2
got:  $3"; fi; }

minisign -G -W -p "$TMP/test.pub" -s "$TMP/test.key" >/dev/null
NOTES='Что нового: "кавычки" и \ обратная черта'
if ! log="$("$ROOT/scripts/release" "$VERSION" --key "$TMP/test.key" --build "$BUILD_DIR" \
    --out "$OUT" --notes "$NOTES" 2>&1)"; then
  bad "scripts/release $VERSION" "$log"
  echo "$passed passed, $failed failed"
  exit 1
fi
ok "scripts/release $VERSION"

manifest="$OUT/latest.json"
expect "manifest version" "$VERSION" "$(jq -r .version "$manifest")"
expect "manifest notes, quotes and backslash kept" "$NOTES" "$(jq -r .notes "$manifest")"
expect "manifest installer url" "https://updates.velmora.example/files/$SETUP" \
  "$(jq -r '.platforms["windows-x86_64"].url' "$manifest")"
expect "manifest members" '["notes","platforms","pub_date","version"]' "$(jq -c 'keys' "$manifest")"
if [[ "$(jq -r .pub_date "$manifest")" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$ ]]; then
  ok "manifest pub_date is an RFC 3339 UTC time"
else
  bad "manifest pub_date" "$(jq -r .pub_date "$manifest")"
fi
expect "manifest signature is the .minisig file" "$(base64 -w0 "$OUT/$SETUP.minisig")" \
  "$(jq -r '.platforms["windows-x86_64"].signature' "$manifest")"
if verdict="$(minisign -V -p "$TMP/test.pub" -m "$OUT/$SETUP" -x "$OUT/$SETUP.minisig" 2>&1)"; then
  expect "trusted comment names the version" "Trusted comment: Velmora $VERSION" \
    "$(grep '^Trusted comment' <<<"$verdict")"
else
  bad "minisign verifies the installer" "$verdict"
fi

# The updater's verdict.
expect "the updater accepts the release" "ok $VERSION" \
  "$("$CHECK" "$manifest" "$OUT/$SETUP" "$TMP/test.pub" 2>&1 || true)"
cp "$OUT/$SETUP" "$TMP/changed.exe"
printf 'x' >>"$TMP/changed.exe"
expect "the updater refuses a changed installer" \
  "err обновление отклонено: подпись файла не прошла проверку" \
  "$("$CHECK" "$manifest" "$TMP/changed.exe" "$TMP/test.pub" 2>&1 || true)"
jq '.version = "99.0.0"' "$manifest" >"$TMP/newer.json"
expect "the updater refuses the installer offered as another version" \
  "err обновление отклонено: подпись выдана не для версии 99.0.0" \
  "$("$CHECK" "$TMP/newer.json" "$OUT/$SETUP" "$TMP/test.pub" 2>&1 || true)"
minisign -G -W -p "$TMP/other.pub" -s "$TMP/other.key" >/dev/null
got="$("$CHECK" "$manifest" "$OUT/$SETUP" "$TMP/other.pub" 2>&1 || true)"
if [[ "$got" == "err обновление отклонено: подпись сделана другим ключом"* ]]; then
  ok "the updater refuses the release under another key"
else
  bad "the updater refuses the release under another key" "$got"
fi

# What the release command refuses before it builds anything.
refuses() {  # refuses NAME WANT-IN-ERROR ARGS...
  local name="$1" want="$2"; shift 2
  local out
  if out="$("$ROOT/scripts/release" "$@" 2>&1)"; then
    bad "$name" "it succeeded: $out"
  elif [[ "$out" == *"$want"* ]]; then
    ok "$name"
  else
    bad "$name" "$out"
  fi
}
refuses "refuses another version than the program's" "is not the program's own version" \
  9.9.9 --key "$TMP/test.key" --build "$BUILD_DIR" --out "$TMP/o1"
inside="$ROOT/build/release-test-key.$$"
cp "$TMP/test.key" "$inside"
refuses "refuses a key inside the checkout" "must not be inside the checkout" \
  "$VERSION" --key "$inside" --build "$BUILD_DIR" --out "$TMP/o2"
rm -f "$inside"
refuses "refuses a missing key" "no secret key" "$VERSION" --key "$TMP/none.key" --out "$TMP/o3"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
