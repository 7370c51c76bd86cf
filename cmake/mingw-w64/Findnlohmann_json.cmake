# nlohmann-json for the cross build: the header-only library of the host
# (/usr/include/nlohmann), exposed through a generated include folder that holds
# nothing but a link to it, so no other host header leaks into the Windows build.

set(_nlohmann_src /usr/include/nlohmann)
set(_nlohmann_inc "${CMAKE_BINARY_DIR}/mingw-w64-include")
if(NOT EXISTS "${_nlohmann_src}/json.hpp")
  set(nlohmann_json_FOUND FALSE)
  if(nlohmann_json_FIND_REQUIRED)
    message(FATAL_ERROR "nlohmann-json headers not found in ${_nlohmann_src} (Debian: nlohmann-json3-dev)")
  endif()
  return()
endif()

file(MAKE_DIRECTORY "${_nlohmann_inc}")
file(CREATE_LINK "${_nlohmann_src}" "${_nlohmann_inc}/nlohmann" SYMBOLIC)

file(STRINGS "${_nlohmann_src}/json.hpp" _nlohmann_ver REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) ")
if(NOT _nlohmann_ver)
  file(STRINGS "${_nlohmann_src}/detail/abi_macros.hpp" _nlohmann_ver REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) ")
endif()
foreach(_part MAJOR MINOR PATCH)
  string(REGEX REPLACE ".*NLOHMANN_JSON_VERSION_${_part} ([0-9]+).*" "\\1" _v_${_part} "${_nlohmann_ver}")
endforeach()
set(nlohmann_json_VERSION "${_v_MAJOR}.${_v_MINOR}.${_v_PATCH}")

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(nlohmann_json
  REQUIRED_VARS _nlohmann_inc
  VERSION_VAR nlohmann_json_VERSION)

if(nlohmann_json_FOUND AND NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_nlohmann_inc}")
endif()
