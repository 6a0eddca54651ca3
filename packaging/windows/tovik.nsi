; Tovik's Windows installer, made by makensis at build time (cmake/windows_build.cmake passes VERSION,
; PROGRAM_DIR, the folder of tovik.exe and its DLLs, ICON and OUTPUT). Per user: into
; $LOCALAPPDATA\Programs\Tovik, without administrator rights.
;   tovik-setup-<version>.exe            asks where to install, then installs
;   tovik-setup-<version>.exe /S         installs silently
;   tovik-setup-<version>.exe --passive  the updater's mode (the staged installer.exe): no questions;
;                                        waits for the running Tovik to end, replaces the files and
;                                        starts Tovik again
; The uninstaller removes the program, its menu entry, its uninstall entry, the tovik: scheme and the
; open-at-login entry; the user's data folder stays.
Unicode true
Target amd64-unicode
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Tovik"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovik"
!define SCHEME_KEY "Software\Classes\tovik"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; The running Tovik holds this mutex (the single-instance names of its identifier, app.tovik.windows).
!define INSTANCE_MUTEX "app.tovik.windows-sim"

Name "${PRODUCT}"
OutFile "${OUTPUT}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Tovik"
SetCompressor /SOLID lzma
Icon "${ICON}"
UninstallIcon "${ICON}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "LegalCopyright" ""

Var Passive

; Waits up to a minute for the running Tovik (of this user session) to end: $0 is 0 once none runs.
!macro WaitForTovik
  StrCpy $1 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r0'
    ${If} $0 P= 0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    IntOp $1 $1 + 1
    ${If} $1 > 240
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
!macroend

Function .onInit
  StrCpy $Passive 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "--passive" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\tovik.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Tovik"
  ; An update replaces the files of the Tovik that runs: it ends first (the updater ended it).
  !insertmacro WaitForTovik
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${PROGRAM_DIR}\tovik.exe"
  File "${PROGRAM_DIR}\WebView2Loader.dll"
  File "${PROGRAM_DIR}\sherpa-onnx-c-api.dll"
  File "${PROGRAM_DIR}\onnxruntime.dll"
  File "${PROGRAM_DIR}\onnxruntime_providers_shared.dll"
  SetOutPath "$INSTDIR\tzdata"
  File "${PROGRAM_DIR}\tzdata\*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Tovik.lnk" "$INSTDIR\tovik.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tovik.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; tovik: links open the installed program, which hands them to the running Tovik.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:Tovik"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\tovik.exe",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\tovik.exe" "%1"'

  ; Open at login is the program's to switch (on at its first run): an entry it made keeps pointing at
  ; the installed program.
  ClearErrors
  ReadRegStr $0 HKCU "${RUN_KEY}" "Tovik"
  ${IfNot} ${Errors}
    WriteRegStr HKCU "${RUN_KEY}" "Tovik" '"$INSTDIR\tovik.exe" --background'
  ${EndIf}

  ${If} $Passive == 1
    Exec '"$INSTDIR\tovik.exe"'
  ${EndIf}
SectionEnd

Section "Uninstall"
  !insertmacro WaitForTovik
  Delete "$INSTDIR\tovik.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\sherpa-onnx-c-api.dll"
  Delete "$INSTDIR\onnxruntime.dll"
  Delete "$INSTDIR\onnxruntime_providers_shared.dll"
  RMDir /r "$INSTDIR\tzdata"
  Delete "$INSTDIR\uninstall.exe"
  ; A Tovik that has just ended can hold its folder for a moment after its mutex is gone.
  StrCpy $0 0
  ${Do}
    ClearErrors
    RMDir "$INSTDIR"
    ${IfNot} ${FileExists} "$INSTDIR\*.*"
      ${Break}
    ${EndIf}
    IntOp $0 $0 + 1
    ${If} $0 >= 20
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
  Delete "$SMPROGRAMS\Tovik.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${SCHEME_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "Tovik"
  DeleteRegValue HKCU "${APPROVED_KEY}" "Tovik"
SectionEnd
