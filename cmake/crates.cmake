# The sources the Windows build takes from crates.io (third_party/crates):
# at configure time cargo fetches the crates that the committed Cargo.lock
# pins (checksums included) into the cache outside the checkout and unpacks
# them; nothing is compiled by cargo. A warm cache makes this a local check.
#
#   velmora_crate_dir(NAME OUT)  sets OUT to the unpacked folder of crate NAME.
#
# The cache is $VELMORA_CACHE_DIR, else $XDG_CACHE_HOME/velmora, else
# ~/.cache/velmora (as scripts/lib.sh), with cargo's files in cargo/.
include_guard(GLOBAL)

set(_crates_manifest "${CMAKE_SOURCE_DIR}/third_party/crates/Cargo.toml")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${_crates_manifest}" "${CMAKE_SOURCE_DIR}/third_party/crates/Cargo.lock")

find_program(VELMORA_CARGO cargo)
if(NOT VELMORA_CARGO)
  message(FATAL_ERROR "cargo is needed to fetch the Windows build's sources from crates.io: "
    "install Debian's cargo package (scripts/stages/20-windows.sh does).")
endif()

if(DEFINED ENV{VELMORA_CACHE_DIR})
  set(_crates_cache "$ENV{VELMORA_CACHE_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_crates_cache "$ENV{XDG_CACHE_HOME}/velmora")
else()
  set(_crates_cache "$ENV{HOME}/.cache/velmora")
endif()
set(_cargo ${CMAKE_COMMAND} -E env "CARGO_HOME=${_crates_cache}/cargo" "${VELMORA_CARGO}")

execute_process(COMMAND "${VELMORA_CARGO}" --version OUTPUT_VARIABLE _cargo_version)
string(REGEX MATCH "^cargo 1\\.([0-9]+)" _ "${_cargo_version}")
if(CMAKE_MATCH_1 AND CMAKE_MATCH_1 LESS 68)
  # Before 1.68 (Debian 12 has 1.65) cargo reads crates.io's index through git
  # unless told to use the sparse (plain HTTPS) index, then still unstable.
  set(_cargo ${CMAKE_COMMAND} -E env "CARGO_HOME=${_crates_cache}/cargo" RUSTC_BOOTSTRAP=1
    CARGO_REGISTRIES_CRATES_IO_PROTOCOL=sparse "${VELMORA_CARGO}" -Z sparse-registry)
endif()

# Offline first: a warm cache needs no network at all.
execute_process(COMMAND ${_cargo} fetch --locked --offline --manifest-path "${_crates_manifest}"
  RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
if(NOT _rc EQUAL 0)
  execute_process(COMMAND ${_cargo} fetch --locked --manifest-path "${_crates_manifest}"
    RESULT_VARIABLE _rc)
endif()
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cargo fetch of third_party/crates failed")
endif()
execute_process(
  COMMAND ${_cargo} metadata --locked --offline --format-version 1 --manifest-path "${_crates_manifest}"
  OUTPUT_VARIABLE _crates_metadata RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cargo metadata of third_party/crates failed")
endif()
set_property(GLOBAL PROPERTY VELMORA_CRATES_METADATA "${_crates_metadata}")

function(velmora_crate_dir name out)
  get_property(_meta GLOBAL PROPERTY VELMORA_CRATES_METADATA)
  string(JSON _count LENGTH "${_meta}" packages)
  math(EXPR _last "${_count} - 1")
  foreach(_i RANGE ${_last})
    string(JSON _name GET "${_meta}" packages ${_i} name)
    if(_name STREQUAL name)
      string(JSON _manifest GET "${_meta}" packages ${_i} manifest_path)
      get_filename_component(_dir "${_manifest}" DIRECTORY)
      set(${out} "${_dir}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "crate ${name} is not in third_party/crates/Cargo.lock")
endfunction()
