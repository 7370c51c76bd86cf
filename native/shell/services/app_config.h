// The application's built-in configuration: identity, the one window and the
// URL scheme, fixed at build time. The updater's endpoint and key live with
// the updater (native/shell/services/updater.h).
//
// Thread rules: compile-time constants only.
#pragma once

#include <string_view>

namespace velmora::app {

inline constexpr std::string_view PRODUCT_NAME = "Velmora";
inline constexpr std::string_view VERSION = "0.5.6";
inline constexpr std::string_view APP_IDENTIFIER = "ru.velmora.vpn";

// The main window, the only one.
inline constexpr std::string_view MAIN_WINDOW_TITLE = "Velmora";
inline constexpr int MAIN_WINDOW_WIDTH = 620;
inline constexpr int MAIN_WINDOW_HEIGHT = 750;  // also the minimum size
inline constexpr std::string_view MAIN_WINDOW_PAGE = "/index.html";
// The page's own background (html and body in ui/src/styles.css): the
// window and the web view show it until the page paints, never white.
inline constexpr unsigned char PAGE_BACKGROUND_RED = 0x05;
inline constexpr unsigned char PAGE_BACKGROUND_GREEN = 0x05;
inline constexpr unsigned char PAGE_BACKGROUND_BLUE = 0x05;

// The one desktop URL scheme of the deep-link service.
inline constexpr std::string_view URL_SCHEME = "velmora";

}  // namespace velmora::app
