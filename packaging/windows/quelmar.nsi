; The Windows installer: quelmar.exe with its engine beside it, for the
; current user only (no administrator rights), a Start-menu shortcut and an
; uninstaller registered in the user's "Apps & features" list.
;
; Built by packaging/windows/build-installer.sh, which passes:
;   QUELMAR_VERSION    e.g. 0.2.2
;   QUELMAR_BUILD_DIR  the Windows build folder (quelmar.exe, quelmar-backend.exe,
;                      WebView2Loader.dll)
;   QUELMAR_ICON       the application icon (.ico)
;   QUELMAR_OUTFILE    the installer to write

!ifndef QUELMAR_VERSION
  !error "QUELMAR_VERSION must be defined (-DQUELMAR_VERSION=...); build with packaging/windows/build-installer.sh"
!endif
!ifndef QUELMAR_BUILD_DIR
  !error "QUELMAR_BUILD_DIR must be defined (-DQUELMAR_BUILD_DIR=...); build with packaging/windows/build-installer.sh"
!endif
!ifndef QUELMAR_ICON
  !error "QUELMAR_ICON must be defined (-DQUELMAR_ICON=...); build with packaging/windows/build-installer.sh"
!endif
!ifndef QUELMAR_OUTFILE
  !error "QUELMAR_OUTFILE must be defined (-DQUELMAR_OUTFILE=...); build with packaging/windows/build-installer.sh"
!endif

Unicode true
; The shell is a 64-bit program; a 64-bit installer refuses 32-bit Windows by itself.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!define NAME "Quelmar"
!define PUBLISHER "Quelmar"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quelmar"
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${NAME}"
OutFile "${QUELMAR_OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Quelmar"
; A second installation goes where the first one went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${NAME} ${QUELMAR_VERSION}"

VIProductVersion "${QUELMAR_VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${NAME} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${QUELMAR_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${QUELMAR_VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${QUELMAR_ICON}"
!define MUI_UNICON "${QUELMAR_ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\quelmar.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${NAME}"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var WebView2Version

; Sets $WebView2Version to the installed WebView2 runtime's version, or to ""
; when there is none. Its installers record "pv" per machine (32-bit view of
; HKLM) or per user; "0.0.0.0" or an empty value is what an uninstalled
; runtime leaves behind.
Function FindWebView2
  StrCpy $WebView2Version ""
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    StrCpy $WebView2Version $0
    Return
  ${EndIf}
  ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    StrCpy $WebView2Version $0
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext current
  Call FindWebView2
  ${If} $WebView2Version == ""
  ${AndIfNot} ${Silent}
    ; The caption names the problem, so the box reads clearly on its own.
    ; MB_YESNO | MB_ICONINFORMATION; IDYES = 6.
    System::Call 'user32::MessageBoxW(p 0, w "Quelmar needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nDownload and install it from:$\r$\n${WEBVIEW2_DOWNLOAD}$\r$\n$\r$\nSetup will install Quelmar now; Quelmar starts once the runtime is installed.$\r$\n$\r$\nOpen the download page?", w "Microsoft Edge WebView2 Runtime needed", i 0x44) i .r0'
    ${If} $0 = 6
      ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Quelmar" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${QUELMAR_BUILD_DIR}/quelmar.exe"
  ; The shell starts the engine from its own folder, under this name.
  File "/oname=quelmar-backend.exe" "${QUELMAR_BUILD_DIR}/quelmar-backend.exe"
  ; The SDK's loader, which finds the installed WebView2 runtime.
  File "${QUELMAR_BUILD_DIR}/WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\quelmar.exe" "" "$INSTDIR\quelmar.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${QUELMAR_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\quelmar.exe$\",0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ${If} $WebView2Version == ""
    DetailPrint "Quelmar needs the Microsoft Edge WebView2 Runtime, which is not installed: ${WEBVIEW2_DOWNLOAD}"
  ${Else}
    DetailPrint "Microsoft Edge WebView2 Runtime $WebView2Version found"
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Removes exactly what the installer put there; the folder goes only when
; nothing else is left in it.
Section "Uninstall"
  Delete "$INSTDIR\quelmar.exe"
  Delete "$INSTDIR\quelmar-backend.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
