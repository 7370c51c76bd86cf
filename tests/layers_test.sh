#!/bin/sh
# The native folders are layers, lowest first (native/shell's own folders too:
# services, bridge, app, then the two desktop shells); a folder includes only
# itself and the folders before it, the two desktop shells never include each
# other, the platform's per-OS folders are its own (the Windows shell reaches what it needs
# of them through native/platform/win32.h), the core folders include no
# operating-system header, and libgcrypt is included by the crypto helper alone.
# Usage: layers_test.sh SOURCE-DIR
set -eu
cd "$1/native"
fail=0

# layer_of PATH: the layer a source file or an included path belongs to.
layer_of() {
  case "$1" in
    common/*) echo 1 ;; platform/*) echo 2 ;; settings/*) echo 3 ;;
    subscription/*) echo 4 ;; engine/*) echo 5 ;;
    shell/services/* | shell/assets/*) echo 6 ;; shell/bridge/*) echo 7 ;;
    shell/app/*) echo 8 ;; shell/gtk/*) echo 9g ;; shell/win32/*) echo 9w ;;
    *) echo "?" ;;
  esac
}

# allowed FROM TO: whether layer FROM may include layer TO.
allowed() {
  case "$1:$2" in
    9g:9w | 9w:9g) return 1 ;;
    9g:* | 9w:*) return 0 ;;
    *:9g | *:9w) return 1 ;;
    *) [ "$2" -le "$1" ] ;;
  esac
}

for file in $(find . -name '*.h' -o -name '*.cc' | sed 's|^\./||' | sort); do
  from=$(layer_of "$file")
  for inc in $(sed -n 's|^#include "native/\([^"]*\)".*|\1|p' "$file"); do
    to=$(layer_of "$inc")
    case "$file:$inc" in
      platform/*:*) ;;
      *:platform/host/* | *:platform/win32/*) to="?" ;;
    esac
    # A test of the shell's lower folders may drive them through the program
    # as its OS shells see it, with the one fake shell (native/shell/app).
    case "$file:$to" in
      shell/*_test.cc:[678]) continue ;;
    esac
    if [ "$to" = "?" ] || ! allowed "$from" "$to"; then
      echo "FAIL native/$file includes native/$inc"
      fail=1
    fi
  done
done

# Core code goes to the OS only through native/platform.
if grep -nE '^#include <(windows|winsock2|ws2tcpip|unistd|fcntl|signal|pthread|spawn|dirent|dlfcn|sys/|netinet/|arpa/|curl/|gtk/|glib|gio/|webkit)' \
    -r common settings subscription engine; then
  echo "FAIL an operating-system header in core code (above)"
  fail=1
fi

# libgcrypt is set up and called in one place.
if grep -rnE '^#include <gcrypt\.h>' . | grep -v '^\./common/crypto\.cc:'; then
  echo "FAIL libgcrypt included outside native/common/crypto.cc (above)"
  fail=1
fi
exit "$fail"
