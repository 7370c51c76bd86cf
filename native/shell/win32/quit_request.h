// The request that makes the running program quit as the tray's "Выход"
// does (engines stopped, the system proxy off, exit code 0). The installer
// and the uninstaller send it before they replace or remove the program's
// files (installer/velmora.nsi).
//
// The sender finds the main window by its class "VelmoraMainWindow" and
// title "Velmora" on its own desktop and sends it the window message
// registered under kQuitRequestName. The program answers kQuitRequestTaken
// at once and quits from its message loop, so the sender then waits for the
// process to end; any other answer (an older program, or no program of
// ours) means it will not quit. The message gives nothing beyond the tray's
// quit item, so any process of the same user and integrity may send it.
//
// Thread rules: the message arrives on the main thread, inside the sender's
// SendMessage: the quit itself runs later, from the loop.
#pragma once

#include <windows.h>

namespace velmora::win32 {

// RegisterWindowMessageW gives every process of the session the same
// message for this name.
inline constexpr wchar_t kQuitRequestName[] = L"ru.velmora.vpn.quit";
// 'VLQU': the request was taken.
inline constexpr LRESULT kQuitRequestTaken = 0x564C5155;

}  // namespace velmora::win32
