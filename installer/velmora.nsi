; The Windows installer: per user, no elevation, into the user's own programs
; folder. Built by scripts/release with makensis:
;   makensis -DVERSION=0.6.0 -DPAYLOAD=<folder> -DLICENCE=<file name> -DOUTFILE=<setup.exe> velmora.nsi
; PAYLOAD holds Velmora.exe, WebView2Loader.dll, its licence (LICENCE), the
; three engines, mihomo's country database with its licence and icons\.
;
; Switches: /S silent (no window); /PASSIVE progress only, no questions (the
; updater's); /D=<folder> another install folder (last, unquoted).

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef VERSION | PAYLOAD | LICENCE | OUTFILE
  !error "VERSION, PAYLOAD, LICENCE and OUTFILE must be defined"
!endif

!define PRODUCT "Velmora"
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

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the last install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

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

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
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
  !insertmacro PutFile "${EXE}"
  !insertmacro PutFile "WebView2Loader.dll"
  !insertmacro PutFile "${XRAY}"
  !insertmacro PutFile "${SING_BOX}"
  !insertmacro PutFile "${MIHOMO}"
  !insertmacro PutFile "${COUNTRY_DB}"
  File "/oname=${LICENCE}" "${PAYLOAD}\${LICENCE}"
  File "/oname=${COUNTRY_DB_LICENCE}" "${PAYLOAD}\${COUNTRY_DB_LICENCE}"
  SetOutPath "$INSTDIR\icons"
  File "${PAYLOAD}\icons\*.*"
  SetOutPath "$INSTDIR"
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
  ${EndIf}
SectionEnd

LangString WebView2Missing ${LANG_RUSSIAN} "Для работы ${PRODUCT} нужна среда Microsoft Edge WebView2 Runtime, а на этом компьютере её нет.$\r$\n$\r$\nСкачайте её (Evergreen) и установите:$\r$\n${WEBVIEW2_PAGE}"

!macro RemoveFile NAME
  Delete "$INSTDIR\${NAME}"
  Delete "$INSTDIR\${NAME}.old"
!macroend

; Removes what the installer put there, nothing else: the data folders
; (settings, device id, rule pack copy) live elsewhere and stay.
Section "Uninstall"
  SetShellVarContext current
  !insertmacro RemoveFile "${EXE}"
  !insertmacro RemoveFile "WebView2Loader.dll"
  !insertmacro RemoveFile "${XRAY}"
  !insertmacro RemoveFile "${SING_BOX}"
  !insertmacro RemoveFile "${MIHOMO}"
  !insertmacro RemoveFile "${COUNTRY_DB}"
  Delete "$INSTDIR\${LICENCE}"
  Delete "$INSTDIR\${COUNTRY_DB_LICENCE}"
  Delete "$INSTDIR\icons\*.*"
  RMDir "$INSTDIR\icons"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${SCHEME_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
