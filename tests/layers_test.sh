#!/bin/sh
# The native folders are layers, lowest first; a folder includes only itself and
# the folders before it, the two desktop shells never include each other, the
# platform's per-OS folders are its own (the Windows shell reaches what it needs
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
    shell/gtk/*) echo 7g ;; shell/win32/*) echo 7w ;; shell/*) echo 6 ;;
    *) echo "?" ;;
  esac
}

# allowed FROM TO: whether layer FROM may include layer TO.
allowed() {
  case "$1:$2" in
    7g:7w | 7w:7g) return 1 ;;
    7g:* | 7w:*) return 0 ;;
    *:7g | *:7w) return 1 ;;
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
