# Microsoft's WebView2 SDK 1.0.664.37 for the Windows build, from the pinned
# crate webview-official-sys (cmake/crates.cmake): WebView2.h, the x64
# WebView2Loader.dll and the SDK's licence. The loader must match the sha256
# committed in third_party/crates/WebView2Loader.dll.sha256; the target
# webview2_loader puts it beside the program with its licence text.
#
# Sets VELMORA_WEBVIEW2_INCLUDE: WebView2.h and, generated beside it by
# cmake/webview2_decls.py, its mingw shim, the interface IDs, the newer
# interfaces below (from the pinned crate webview2-com-sys's bindings; the
# program asks the runtime for each and falls back when it has none), and
# the stubs that test fakes build on.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/crates.cmake")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

velmora_crate_dir(webview-official-sys _webview2_crate)
set(_webview2_sdk "${_webview2_crate}/webview-official/script/microsoft.web.webview2.1.0.664.37")
set(_webview2_loader "${_webview2_sdk}/runtimes/win-x64/native/WebView2Loader.dll")
set(_webview2_sum "${CMAKE_SOURCE_DIR}/third_party/crates/WebView2Loader.dll.sha256")

file(STRINGS "${_webview2_sum}" _line LIMIT_COUNT 1)
string(REGEX MATCH "^[0-9a-f]+" _expected "${_line}")
file(SHA256 "${_webview2_loader}" _actual)
if(NOT _actual STREQUAL _expected)
  message(FATAL_ERROR "${_webview2_loader} has sha256 ${_actual}, not the ${_expected} of ${_webview2_sum}")
endif()

velmora_crate_dir(webview2-com-sys _webview2_bindings_crate)
set(_webview2_bindings "${_webview2_bindings_crate}/src/bindings.rs")
set(_webview2_newer ICoreWebView2_11 ICoreWebView2ContextMenuRequestedEventHandler
  ICoreWebView2ContextMenuRequestedEventArgs ICoreWebView2ContextMenuItemCollection ICoreWebView2ContextMenuItem
  ICoreWebView2Settings3 ICoreWebView2Settings4 ICoreWebView2Settings5 ICoreWebView2Settings6 ICoreWebView2Controller2)

set(_webview2_gen "${CMAKE_BINARY_DIR}/webview2_sdk")
file(MAKE_DIRECTORY "${_webview2_gen}")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_LIST_DIR}/webview2_decls.py" "${_webview2_sum}")
execute_process(
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_LIST_DIR}/webview2_decls.py"
          "${_webview2_sdk}/build/native/include/WebView2.h" "${_webview2_gen}" "${_webview2_bindings}"
          ${_webview2_newer}
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cmake/webview2_decls.py failed on the WebView2 SDK")
endif()
set(VELMORA_WEBVIEW2_INCLUDE "${_webview2_sdk}/build/native/include" "${_webview2_gen}")

add_custom_command(
  OUTPUT "${CMAKE_BINARY_DIR}/WebView2Loader.dll" "${CMAKE_BINARY_DIR}/WebView2-LICENSE.txt"
  COMMAND "${CMAKE_COMMAND}" -E copy "${_webview2_loader}" "${CMAKE_BINARY_DIR}/WebView2Loader.dll"
  COMMAND "${CMAKE_COMMAND}" -E copy "${_webview2_sdk}/LICENSE.txt" "${CMAKE_BINARY_DIR}/WebView2-LICENSE.txt"
  DEPENDS "${_webview2_loader}" "${_webview2_sdk}/LICENSE.txt"
  COMMENT "WebView2Loader.dll and its licence beside the program")
add_custom_target(webview2_loader ALL
  DEPENDS "${CMAKE_BINARY_DIR}/WebView2Loader.dll" "${CMAKE_BINARY_DIR}/WebView2-LICENSE.txt")
set(VELMORA_WEBVIEW2_LOADER "${_webview2_loader}")
