# cmake -DDIST=<ui/dist> -DBROTLI=<brotli> -DOUT=<file.cc> -P embed_ui_assets.cmake
# Compresses the interface's five files with brotli and writes them as byte
# arrays with the table that native/shell/assets/embedded_assets.h declares.
set(_files
  "index.html|text/html"
  "assets/index.js|text/javascript"
  "assets/index.css|text/css"
  "icon.svg|image/svg+xml"
  "icon.png|image/png")
set(_arrays "")
set(_table "")
set(_n 0)
foreach(_entry ${_files})
  string(REPLACE "|" ";" _parts "${_entry}")
  list(GET _parts 0 _name)
  list(GET _parts 1 _mime)
  if(NOT EXISTS "${DIST}/${_name}")
    message(FATAL_ERROR "${DIST}/${_name} is missing: build the interface first (npm run build in ui/)")
  endif()
  file(SIZE "${DIST}/${_name}" _original)
  execute_process(COMMAND "${BROTLI}" -q 11 -c "${DIST}/${_name}" OUTPUT_FILE "${OUT}.${_n}.br"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${DIST}/${_name}")
  endif()
  file(READ "${OUT}.${_n}.br" _hex HEX)
  file(REMOVE "${OUT}.${_n}.br")
  string(LENGTH "${_hex}" _len)
  math(EXPR _size "${_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" _bytes "${_bytes}")
  string(APPEND _arrays "const unsigned char kAsset${_n}[] = {\n${_bytes}\n};\n")
  string(APPEND _table "    {\"/${_name}\", \"${_mime}\", kAsset${_n}, ${_size}, ${_original}},\n")
  math(EXPR _n "${_n} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from ui/dist by cmake/embed_ui_assets.cmake; do not edit.
#include \"native/shell/assets/embedded_assets.h\"

namespace velmora {
namespace {
${_arrays}
const EmbeddedAsset kAssets[] = {
${_table}};
}  // namespace

std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }

}  // namespace velmora
")
file(RENAME "${OUT}.tmp" "${OUT}")
