#!/usr/bin/env bash
# scripts/release with a throw-away key, judged by the updater itself.
#
#   release_test.sh RELEASE-CHECK OUT-DIR
#
# Makes a key pair (no password) and a self-signed code-signing certificate
# (with a password file) outside the checkout, cuts the release of the
# program's own version into OUT-DIR as a maintainer does (the release's own
# optimised build, build/windows-release), Authenticode-signed with that
# certificate, and checks: osslsigncode's verdict on the installer
# against the certificate (and not against another), the manifest's form,
# minisign's own verdict and trusted comment, and velmora-release-check (the
# updater's check, download and verification over HTTPS) accepting the
# signed installer, and refusing a changed installer or a changed version.
# The release command itself refuses a version other than the program's, a
# key inside the checkout and a certificate without its password file, and
# says that a release without a certificate is unsigned. The certificate is
# left as OUT-DIR/codesign-test.pem for the installer's test, which checks the
# installed program, engines and uninstaller.
set -euo pipefail

CHECK="$1" OUT="$2"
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
# codesign NAME: a throw-away self-signed code-signing certificate NAME.pem and
# NAME.pfx, whose password is the first line of NAME.pass.
codesign() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velmora test code signing $1" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$TMP/$1.key.pem" -out "$TMP/$1.pem" 2>/dev/null
  printf 'пароль %s\n' "$1" >"$TMP/$1.pass"
  openssl pkcs12 -export -inkey "$TMP/$1.key.pem" -in "$TMP/$1.pem" -out "$TMP/$1.pfx" -passout "file:$TMP/$1.pass"
}
codesign test
codesign other
NOTES='Что нового: "кавычки" и \ обратная черта'
if ! log="$("$ROOT/scripts/release" "$VERSION" --key "$TMP/test.key" \
    --out "$OUT" --notes "$NOTES" --cert "$TMP/test.pfx" --cert-pass-file "$TMP/test.pass" 2>&1)"; then
  bad "scripts/release $VERSION" "$log"
  echo "$passed passed, $failed failed"
  exit 1
fi
ok "scripts/release $VERSION"
cp "$TMP/test.pem" "$OUT/codesign-test.pem"
[[ "$log" != *UNSIGNED* ]] && ok "a release with a certificate is not called unsigned" ||
  bad "a release with a certificate is not called unsigned" "$log"

# The Authenticode signature, as Windows would judge it against the certificate.
if out="$(osslsigncode verify -CAfile "$TMP/test.pem" -in "$OUT/$SETUP" 2>&1)"; then
  ok "the installer carries the Authenticode signature"
else
  bad "the installer carries the Authenticode signature" "$(tail -n 5 <<<"$out")"
fi
osslsigncode verify -CAfile "$TMP/other.pem" -in "$OUT/$SETUP" >/dev/null 2>&1 &&
  bad "the installer's signature is accepted against another certificate" ||
  ok "the installer's signature is refused against another certificate"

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
  9.9.9 --key "$TMP/test.key" --out "$TMP/o1"
refuses "without a certificate, says the release is unsigned" \
  "the release is UNSIGNED; Windows SmartScreen warns" \
  9.9.9 --key "$TMP/test.key" --out "$TMP/o1"
refuses "refuses a certificate without its password file" "usage: scripts/release" \
  "$VERSION" --key "$TMP/test.key" --out "$TMP/o4" --cert "$TMP/test.pfx"
refuses "refuses a certificate it cannot find" "no code-signing certificate at" \
  "$VERSION" --key "$TMP/test.key" --out "$TMP/o5" --cert "$TMP/none.pfx" \
  --cert-pass-file "$TMP/test.pass"
inside="$ROOT/build/release-test-key.$$"
cp "$TMP/test.key" "$inside"
refuses "refuses a key inside the checkout" "must not be inside the checkout" \
  "$VERSION" --key "$inside" --out "$TMP/o2"
rm -f "$inside"
refuses "refuses a missing key" "no secret key" "$VERSION" --key "$TMP/none.key" --out "$TMP/o3"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
