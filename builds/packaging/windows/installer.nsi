; Tolvane's Windows installer. scripts/package.sh runs
;   makensis -DVERSION=X.Y.Z -DSOURCE=<folder of the portable modules> -DOUTFILE=<setup.exe> installer.nsi
;
; Installs KLVWin.vst3 into Common Files\VST3, KLVWin.dll into the VST2 folder
; the user picks (the install folder: C:\Program Files\VSTPlugins unless chosen,
; /D=... when silent), and the demo instrument into ProgramData\Tolvane\Instruments,
; the folder every format of the installation starts in. The uninstaller and the
; licence go to Program Files\Tolvane; Windows lists the uninstaller. /S installs
; and uninstalls silently.

; A 64-bit installer: the plug-ins are 64-bit, and so it needs no 32-bit layer.
Target amd64-unicode
!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"

!ifndef VERSION
  !error "VERSION must be defined"
!endif
!ifndef SOURCE
  !error "SOURCE must be defined"
!endif
!ifndef OUTFILE
  !error "OUTFILE must be defined"
!endif

!define PRODUCT "Tolvane"
!define PUBLISHER "Tolvane developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvane"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ManifestDPIAware true
InstallDir "$PROGRAMFILES64\VSTPlugins"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "VST2Folder"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} installer"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "GPL-3.0-or-later"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${SOURCE}\LICENSE.txt"
!define MUI_DIRECTORYPAGE_TEXT_TOP "The VST2 plug-in (KLVWin.dll) goes into this folder; choose the folder your host scans for VST2 plug-ins. The VST3 plug-in goes into Common Files\VST3."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "VST2 plug-in folder"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Install"
  SetOutPath "$COMMONFILES64\VST3"
  File /r "${SOURCE}\KLVWin.vst3"

  SetOutPath "$INSTDIR"
  File "${SOURCE}\KLVWin.dll"

  ; With the shell's folders for all users, $APPDATA is ProgramData.
  SetOutPath "$APPDATA\Tolvane\Instruments"
  File "${SOURCE}\Instruments\Tolvane Demo.kvx"

  SetOutPath "$PROGRAMFILES64\Tolvane"
  File "${SOURCE}\LICENSE.txt"
  File "${SOURCE}\THIRD-PARTY-NOTICES.txt"
  WriteUninstaller "$PROGRAMFILES64\Tolvane\Uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$PROGRAMFILES64\Tolvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "VST2Folder" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$PROGRAMFILES64\Tolvane\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$PROGRAMFILES64\Tolvane\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "VST2Folder"
  ${If} $0 != ""
    Delete "$0\KLVWin.dll"
    RMDir "$0" ; only when nothing else is in it
  ${EndIf}
  RMDir /r "$COMMONFILES64\VST3\KLVWin.vst3"
  RMDir "$COMMONFILES64\VST3"
  Delete "$APPDATA\Tolvane\Instruments\Tolvane Demo.kvx"
  RMDir "$APPDATA\Tolvane\Instruments" ; the user's own instruments stay
  RMDir "$APPDATA\Tolvane"
  Delete "$PROGRAMFILES64\Tolvane\LICENSE.txt"
  Delete "$PROGRAMFILES64\Tolvane\THIRD-PARTY-NOTICES.txt"
  Delete "$PROGRAMFILES64\Tolvane\Uninstall.exe"
  RMDir "$PROGRAMFILES64\Tolvane"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
