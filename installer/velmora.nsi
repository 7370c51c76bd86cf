; The Windows installer: per user, no elevation, into the user's own programs
; folder. Built by scripts/release with makensis:
;   makensis -DVERSION=0.6.0 -DPAYLOAD=<folder> -DLICENCE=<file name> -DOUTFILE=<setup.exe> velmora.nsi
; PAYLOAD holds Velmora.exe, WebView2Loader.dll, its licence (LICENCE), the
; three engines, mihomo's country database with its licence and icons\.
;
; Switches: /S silent (no window); /PASSIVE progress only, no questions (the
; updater's); /D=<folder> another install folder (last, unquoted).
;
; A running program is asked to quit as its tray's "Выход" does before its
; files are replaced or removed; a passive install that closed it starts the
; new version. With -DSIGN=<command>, makensis runs `<command> FILE` on the
; uninstaller it writes (the release's Authenticode signature).

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef VERSION | PAYLOAD | LICENCE | OUTFILE
  !error "VERSION, PAYLOAD, LICENCE and OUTFILE must be defined"
!endif

!define PRODUCT "Velmora"
; The program's own name, as its windows and messages give it.
!define APP_TITLE "Velmora VPN"
!define PUBLISHER "velmora"
!define EXE "Velmora.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SCHEME_KEY "Software\Classes\velmora"
; The WebView2 runtime's client key, per machine (both views) or per user.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
; Engine file names: the first ones the program searches beside itself.
!define XRAY "xray-x86_64-pc-windows-msvc.exe"
!define SING_BOX "sing-box-x86_64-pc-windows-msvc.exe"
!define MIHOMO "mihomo-x86_64-pc-windows-msvc.exe"
; The country database beside the engines, which the program hands to mihomo.
!define COUNTRY_DB "geoip.metadb"
!define COUNTRY_DB_LICENCE "geoip-LICENSE.txt"
; The running program's main window, and the message that asks it to quit
; (native/shell/win32/quit_request.h).
!define WINDOW_CLASS "VelmoraMainWindow"
!define QUIT_REQUEST "ru.velmora.vpn.quit"
!define QUIT_TAKEN 0x564C5155
; How long the program may take to stop its engine and switch the proxy off.
!define QUIT_WAIT_MS 30000
; The start-at-login value the program writes: "<folder>\Velmora.exe" quoted.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define INTERNET_SETTINGS "Software\Microsoft\Windows\CurrentVersion\Internet Settings"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"'
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the last install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
; The lines of what is done stay behind "Показать детали" unless asked for.
ShowInstDetails hide
ShowUninstDetails hide
; The line above the buttons names the product, not the installer's maker.
BrandingText "${APP_TITLE} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1049 "FileDescription" "${PRODUCT} ${VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${PAYLOAD}\icons\icon.ico"
!define MUI_UNICON "${PAYLOAD}\icons\icon.ico"
!define MUI_ABORTWARNING

Var Passive
; CloseProgram's outcome: 1 when a running program was closed; else 0, and
; ProgramLeft is 1 when one runs on.
Var ProgramClosed
Var ProgramLeft
; The uninstaller's handle of the program that runs on (0 when none), which
; ends it.
Var ProgramProcess

; The stock welcome text speaks of system files and a restart, which a
; per-user install into the user's own folder does not touch or need.
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_WELCOMEPAGE_TEXT "$(WelcomeText)"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
; An interactive install ends with the choice to start the program (ticked).
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Запустить ${APP_TITLE}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Function .onInit
  StrCpy $Passive 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PASSIVE" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive = 1
    Abort
  ${EndIf}
FunctionEnd

; $R2 := 1 when the process $R0 (a handle with query access) runs the file
; $R1 of the install folder, else 0. Both paths are compared in their long
; form, so a short name on either side does not hide the match.
!macro OWN_IMAGE UN
Function ${UN}IsOwnImage
  StrCpy $R2 0
  System::Call 'kernel32::QueryFullProcessImageNameW(p R0, i 0, w .R3, *i ${NSIS_MAX_STRLEN}) i .R4'
  ${If} $R4 = 0
    Return
  ${EndIf}
  StrCpy $R4 "$INSTDIR\$R1"
  System::Call 'kernel32::GetLongPathNameW(w R3, w .R5, i ${NSIS_MAX_STRLEN}) i .R6'
  ${If} $R6 <> 0
    StrCpy $R3 $R5
  ${EndIf}
  System::Call 'kernel32::GetLongPathNameW(w R4, w .R5, i ${NSIS_MAX_STRLEN}) i .R6'
  ${If} $R6 <> 0
    StrCpy $R4 $R5
  ${EndIf}
  ${If} $R3 == $R4
    StrCpy $R2 1
  ${EndIf}
FunctionEnd
!macroend
!insertmacro OWN_IMAGE ""
!insertmacro OWN_IMAGE "un."

; Asks the program of this install, if it runs, to quit as its tray's "Выход"
; does, and waits for its process to end. Of the program's main windows on
; this desktop (so of this session) only the one whose process runs this
; folder's Velmora.exe is asked: another installed copy runs on. A program
; that does not take the request (an older version) is left running; the
; uninstaller keeps its process handle in ProgramProcess and ends it.
!macro CLOSE_PROGRAM UN
Function ${UN}CloseProgram
  StrCpy $ProgramClosed 0
  StrCpy $ProgramLeft 0
  StrCpy $ProgramProcess 0
  StrCpy $0 0
  ${Do}
    FindWindow $0 "${WINDOW_CLASS}" "${PRODUCT}" 0 $0
    ${If} $0 = 0
      Return
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1) i'
    ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION (which a program run
    ; as administrator grants too), opened before the request so the
    ; process cannot slip away.
    System::Call 'kernel32::OpenProcess(i 0x00101000, i 0, i r1) p .r2'
    ${If} $2 P<> 0
      ; The window still belongs to that id, so the handle is its process's.
      System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r3) i'
      StrCpy $R0 $2
      StrCpy $R1 "${EXE}"
      Call ${UN}IsOwnImage
      ${If} $3 = $1
      ${AndIf} $R2 = 1
        ${Break}
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
  ${Loop}
  StrCpy $ProgramLeft 1
  System::Call 'user32::RegisterWindowMessageW(w "${QUIT_REQUEST}") i .r3'
  SendMessage $0 $3 0 0 $4 /TIMEOUT=5000
  ${If} $4 = ${QUIT_TAKEN}
    DetailPrint "Закрытие ${PRODUCT}..."
    System::Call 'kernel32::WaitForSingleObject(p r2, i ${QUIT_WAIT_MS}) i .r5'
    ${If} $5 = 0
      StrCpy $ProgramClosed 1
      StrCpy $ProgramLeft 0
    ${EndIf}
  ${EndIf}
  !if "${UN}" == "un."
    ${If} $ProgramLeft = 1
      StrCpy $ProgramProcess $2
      Return
    ${EndIf}
  !endif
  System::Call 'kernel32::CloseHandle(p r2)'
FunctionEnd
!macroend
!insertmacro CLOSE_PROGRAM ""
!insertmacro CLOSE_PROGRAM "un."

; The icons the installer writes into icons\, one by one: the uninstaller
; deletes these and no other file there.
!macro ICONS DO
  !insertmacro ${DO} "icons\32x32.png"
  !insertmacro ${DO} "icons\128x128.png"
  !insertmacro ${DO} "icons\128x128@2x.png"
  !insertmacro ${DO} "icons\icon.icns"
  !insertmacro ${DO} "icons\icon.ico"
!macroend
!macro InstallIcon NAME
  File "/oname=${NAME}" "${PAYLOAD}\${NAME}"
!macroend

; A running program can be renamed but not overwritten: what cannot be
; deleted goes aside as NAME.old, removed by the next install or the
; uninstaller; the new file is in place for the next start.
!macro PutFile NAME
  Delete "$INSTDIR\${NAME}.old"
  Delete "$INSTDIR\${NAME}"
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    Rename "$INSTDIR\${NAME}" "$INSTDIR\${NAME}.old"
  ${EndIf}
  File "/oname=${NAME}" "${PAYLOAD}\${NAME}"
!macroend

; $0 := 1 when the WebView2 runtime is installed (Microsoft's check: a
; version "pv" that is neither empty nor 0.0.0.0).
Function WebView2Installed
  StrCpy $0 0
  ReadRegStr $1 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  Call CountVersion
  ReadRegStr $1 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  Call CountVersion
  ReadRegStr $1 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  Call CountVersion
FunctionEnd

Function CountVersion
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 1
  ${EndIf}
FunctionEnd

Section "${PRODUCT}"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  Call CloseProgram
  !insertmacro PutFile "${EXE}"
  !insertmacro PutFile "WebView2Loader.dll"
  !insertmacro PutFile "${XRAY}"
  !insertmacro PutFile "${SING_BOX}"
  !insertmacro PutFile "${MIHOMO}"
  !insertmacro PutFile "${COUNTRY_DB}"
  File "/oname=${LICENCE}" "${PAYLOAD}\${LICENCE}"
  File "/oname=${COUNTRY_DB_LICENCE}" "${PAYLOAD}\${COUNTRY_DB_LICENCE}"
  CreateDirectory "$INSTDIR\icons"
  !insertmacro ICONS InstallIcon
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  ; The scheme for this user; the link reaches the program as one argument.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  Call WebView2Installed
  ${If} $0 = 0
    DetailPrint "WebView2 Runtime не установлен: ${WEBVIEW2_PAGE}"
    ${If} $Passive = 1
      MessageBox MB_OK|MB_ICONEXCLAMATION "$(WebView2Missing)" /SD IDOK
    ${Else}
      MessageBox MB_YESNO|MB_ICONEXCLAMATION "$(WebView2Missing)$\r$\n$\r$\nОткрыть страницу загрузки?" /SD IDNO IDNO +2
      ExecShell "open" "${WEBVIEW2_PAGE}"
    ${EndIf}
  ${ElseIf} $Passive = 1
  ${AndIf} $ProgramClosed = 1
    ; The updater's install: the program it closed comes back as the new version.
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
SectionEnd

LangString WelcomeText ${LANG_RUSSIAN} "Программа установит ${APP_TITLE} ${VERSION} для этого пользователя, без прав администратора.$\r$\n$\r$\nЕсли ${APP_TITLE} запущена, установка закроет её и заменит её файлы; настройки сохранятся.$\r$\n$\r$\n$_CLICK"
LangString WebView2Missing ${LANG_RUSSIAN} "Для работы ${PRODUCT} нужна среда Microsoft Edge WebView2 Runtime, а на этом компьютере её нет.$\r$\n$\r$\nСкачайте её (Evergreen) и установите:$\r$\n${WEBVIEW2_PAGE}"

!macro RemoveFile NAME
  Delete "$INSTDIR\${NAME}"
  Delete "$INSTDIR\${NAME}.old"
!macroend
!macro RemoveIcon NAME
  Delete "$INSTDIR\${NAME}"
!macroend

; Ends the engines that run from this install's folder and waits for them;
; an engine of the same name anywhere else (another copy's, another
; program's) runs on.
!if ${NSIS_PTR_SIZE} != 8
  !error "the PROCESSENTRY32W offsets below are those of 64-bit Windows"
!endif
Function un.EndEngines
  ; TH32CS_SNAPPROCESS
  System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r0'
  ${If} $0 P= -1
    Return
  ${EndIf}
  ; PROCESSENTRY32W: 568 bytes; dwSize at 0, th32ProcessID at 8, szExeFile at 44.
  System::Alloc 568
  Pop $1
  System::Call '*$1(i 568)'
  System::Call 'kernel32::Process32FirstW(p r0, p r1) i .r2'
  ${DoWhile} $2 <> 0
    IntPtrOp $3 $1 + 44
    System::Call '*$3(&w260 .r4)'
    ${If} $4 == "${XRAY}"
    ${OrIf} $4 == "${SING_BOX}"
    ${OrIf} $4 == "${MIHOMO}"
      IntPtrOp $3 $1 + 8
      System::Call '*$3(i .r5)'
      ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE: the
      ; process whose file is checked is the one ended.
      System::Call 'kernel32::OpenProcess(i 0x00101001, i 0, i r5) p .r6'
      ${If} $6 P<> 0
        StrCpy $R0 $6
        StrCpy $R1 $4
        Call un.IsOwnImage
        ${If} $R2 = 1
          System::Call 'kernel32::TerminateProcess(p r6, i 1) i'
          System::Call 'kernel32::WaitForSingleObject(p r6, i 5000) i'
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r6)'
      ${EndIf}
    ${EndIf}
    System::Call 'kernel32::Process32NextW(p r0, p r1) i .r2'
  ${Loop}
  System::Free $1
  System::Call 'kernel32::CloseHandle(p r0)'
FunctionEnd

; $R1 := 0 when nothing listens on 127.0.0.1:$R0 (the connection is
; refused), else 1: something takes the connection, or that cannot be told.
Function un.LoopbackServed
  StrCpy $R1 1
  ; WSADATA: 408 bytes on 64-bit Windows.
  System::Alloc 512
  Pop $R2
  System::Call 'ws2_32::WSAStartup(i 0x0202, p R2) i .R3'
  System::Free $R2
  ${If} $R3 <> 0
    Return
  ${EndIf}
  ; AF_INET, SOCK_STREAM, IPPROTO_TCP
  System::Call 'ws2_32::socket(i 2, i 1, i 6) p .R2'
  ${If} $R2 P<> -1
    System::Call 'ws2_32::htons(i R0) i .R3'
    ; sockaddr_in: AF_INET, the port in network order, 127.0.0.1, zeros.
    System::Call '*(&i2 2, &i2 R3, i 0x0100007F, i 0, i 0) p .R4'
    System::Call 'ws2_32::connect(p R2, p R4, i 16) i .R5 ?e'
    Pop $R6
    ; WSAECONNREFUSED
    ${If} $R5 <> 0
    ${AndIf} $R6 = 10061
      StrCpy $R1 0
    ${EndIf}
    System::Free $R4
    System::Call 'ws2_32::closesocket(p R2) i'
  ${EndIf}
  System::Call 'ws2_32::WSACleanup() i'
FunctionEnd

; What the program of this install leaves when it cannot quit by itself: a
; program that did not take the request is ended, its engines too, and a
; system proxy left pointing at an engine's port where nothing listens (the
; rule of the program's own start) is switched off. A proxy served there,
; by another program on the same port, stays.
Function un.EndProgram
  ${If} $ProgramLeft = 1
    ; PROCESS_TERMINATE on the handle of the close step: the same process,
    ; never one that took over its id since.
    System::Call 'kernel32::GetCurrentProcess() p .r1'
    System::Call 'kernel32::DuplicateHandle(p r1, p $ProgramProcess, p r1, *p .r2, i 0x0001, i 0, i 0) i .r3'
    ${If} $3 <> 0
      System::Call 'kernel32::TerminateProcess(p r2, i 1) i'
      System::Call 'kernel32::CloseHandle(p r2)'
      System::Call 'kernel32::WaitForSingleObject(p $ProgramProcess, i 5000) i'
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p $ProgramProcess)'
  ${EndIf}
  Call un.EndEngines
  ReadRegStr $1 HKCU "${INTERNET_SETTINGS}" "ProxyServer"
  ${If} $1 == "127.0.0.1:2081"
  ${OrIf} $1 == "127.0.0.1:7890"
  ${OrIf} $1 == "127.0.0.1:2080"
    ReadRegDWORD $2 HKCU "${INTERNET_SETTINGS}" "ProxyEnable"
    ${If} $2 = 1
      StrCpy $R0 $1 "" 10
      Call un.LoopbackServed
      ${If} $R1 = 0
        WriteRegDWORD HKCU "${INTERNET_SETTINGS}" "ProxyEnable" 0
        DeleteRegValue HKCU "${INTERNET_SETTINGS}" "ProxyServer"
        ; INTERNET_OPTION_SETTINGS_CHANGED, then INTERNET_OPTION_REFRESH.
        System::Call 'wininet::InternetSetOptionW(p 0, i 39, p 0, i 0) i'
        System::Call 'wininet::InternetSetOptionW(p 0, i 37, p 0, i 0) i'
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

; Removes what the installer put there, nothing else: the data folders
; (settings, device id, rule pack copy) live elsewhere and stay, and folders
; go only when empty.
Section "Uninstall"
  SetShellVarContext current
  Call un.CloseProgram
  Call un.EndProgram
  !insertmacro RemoveFile "${EXE}"
  !insertmacro RemoveFile "WebView2Loader.dll"
  !insertmacro RemoveFile "${XRAY}"
  !insertmacro RemoveFile "${SING_BOX}"
  !insertmacro RemoveFile "${MIHOMO}"
  !insertmacro RemoveFile "${COUNTRY_DB}"
  Delete "$INSTDIR\${LICENCE}"
  Delete "$INSTDIR\${COUNTRY_DB_LICENCE}"
  !insertmacro ICONS RemoveIcon
  RMDir "$INSTDIR\icons"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; The scheme and the uninstall entry, when they name this copy: another
  ; copy installed since in another folder has them now.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${EXE}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
  ; The program's start-at-login value, when it starts this copy.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
  ${If} $0 == '"$INSTDIR\${EXE}"'
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}
SectionEnd
