; The setup program of the Windows build, made by makensis on Debian (scripts/windows-setup.sh,
; or the Windows build's "setup" target):
;   makensis -DAPPDIR=<the build's bin folder> -DOUTFILE=<setup.exe> movrin.nsi
;
; It installs per machine only, into Program Files, with elevation: the filter registers its
; classes and its filter-registry entry below HKEY_CLASSES_ROOT, which Windows keeps machine
; wide, so a per-user install without elevation could not make movrin.exe find the filter.
; Installing: the application directory (the four programs, the codec package's INF and the
; file it lists, the uninstaller), a Start-menu shortcut to the wizard, the filter registered
; (regsvr32), the codec package installed (its INF's DefaultInstall) and the ".zmv" verbs
; written while the setup has the rights for them, and the entry in the list of installed
; programs. The uninstaller takes
; all of it away again, with what the programs themselves wrote that names this application
; directory: the ".zmv" verbs the wizard writes on every start and the uninstalling user's
; first-start setting. "/S" runs either silently.
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!ifndef APPDIR | OUTFILE
  !error "makensis -DAPPDIR=<the Windows build's bin folder> -DOUTFILE=<setup program> movrin.nsi"
!endif

!include LogicLib.nsh
!include WinVer.nsh

!define PRODUCT "ZMV to AVI Converter"
!define VERSION "1.0"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Movrin"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define SETTINGS_KEY "Software\VB and VBA Program Settings\ZMV Converter"
!define SETTINGS_PARENT "Software\VB and VBA Program Settings"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Movrin"
BrandingText "Tessary ${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "1.0.0.0"
VIFileVersion "1.0.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "Tessary"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) Tessary"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "1.00"
VIAddVersionKey /LANG=1033 "ProductVersion" "1.00"

; Deletes ROOT\KEY when it holds neither a value nor a subkey (DeleteRegKey /ifempty looks at
; subkeys only, and would take other programs' values with it).
!macro DeleteKeyIfEmpty ROOT KEY
  ClearErrors
  EnumRegValue $8 ${ROOT} "${KEY}" 0
  EnumRegKey $9 ${ROOT} "${KEY}" 0
  ${If} $8 == ""
  ${AndIf} $9 == ""
    DeleteRegKey ${ROOT} "${KEY}"
  ${EndIf}
!macroend

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext all
  ${IfNot} ${AtLeastWinVista}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs Windows Vista or later." /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "${APPDIR}\tsvoksrc.ax"
  File "${APPDIR}\movrin.exe"
  File "${APPDIR}\Movrin GUI.exe"
  File "${APPDIR}\vokinst.exe"
  File "${APPDIR}\vokcodec.inf"
  File "${APPDIR}\vokcodec.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Tessary"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\Movrin GUI.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  CreateShortcut "${SHORTCUT}" "$INSTDIR\Movrin GUI.exe" "" "$INSTDIR\Movrin GUI.exe" 0

  ; The filter, so that movrin.exe finds it before the wizard has ever started.
  ExecWait '"$SYSDIR\regsvr32.exe" /s "$INSTDIR\tsvoksrc.ax"' $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "The source filter could not be registered (regsvr32 ended with $0)." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  ; The codec package, which writes machine-wide keys and the system folder.
  ExecWait '"$SYSDIR\rundll32.exe" setupapi.dll,InstallHinfSection DefaultInstall 128 $INSTDIR\vokcodec.inf' $0
  ; The ".zmv" verbs, as the wizard writes them on every start. A user without elevation
  ; cannot write them below HKEY_CLASSES_ROOT (new keys there go to the machine's part), so
  ; without these the file manager would offer the verbs only after an administrator's start.
  WriteRegStr HKCR ".zmv\Shell\Convert to AVI\command" "" '"$INSTDIR\Movrin GUI.exe" %1'
  WriteRegStr HKCR ".zmv\Shell\.default" "" "Play Movie"
  WriteRegStr HKCR ".zmv\Shell\.default\command" "" '"$INSTDIR\Movrin GUI.exe" -play%1'
SectionEnd

Section "Uninstall"
  ExecWait '"$SYSDIR\regsvr32.exe" /s /u "$INSTDIR\tsvoksrc.ax"'
  ExecWait '"$SYSDIR\rundll32.exe" setupapi.dll,InstallHinfSection DefaultUninstall 128 $INSTDIR\vokcodec.inf'
  ; The keys the INF's entries sit in, when nothing else is left in them (a Windows has them
  ; already, with entries of other programs; a fresh Wine prefix lacks them).
  !insertmacro DeleteKeyIfEmpty HKCR "MIME\Database\Content Type"
  !insertmacro DeleteKeyIfEmpty HKLM "Software\Microsoft\Windows NT\CurrentVersion\drivers.desc"
  !insertmacro DeleteKeyIfEmpty HKLM "System\CurrentControlSet\Control\MediaResources\icm"
  !insertmacro DeleteKeyIfEmpty HKLM "System\CurrentControlSet\Control\MediaResources"

  ; The verbs the wizard writes below .zmv on every start, when they start this installation's
  ; wizard; the key itself only when nothing else is left in it.
  ReadRegStr $0 HKCR ".zmv\Shell\Convert to AVI\command" ""
  StrLen $1 '"$INSTDIR\Movrin GUI.exe"'
  StrCpy $2 $0 $1
  ${If} $2 == '"$INSTDIR\Movrin GUI.exe"'
    DeleteRegKey HKCR ".zmv\Shell\Convert to AVI"
  ${EndIf}
  ReadRegStr $0 HKCR ".zmv\Shell\.default\command" ""
  StrCpy $2 $0 $1
  ${If} $2 == '"$INSTDIR\Movrin GUI.exe"'
    DeleteRegKey HKCR ".zmv\Shell\.default"
  ${EndIf}
  !insertmacro DeleteKeyIfEmpty HKCR ".zmv\Shell"
  !insertmacro DeleteKeyIfEmpty HKCR ".zmv"
  ; The first-start setting of the user who uninstalls.
  DeleteRegKey HKCU "${SETTINGS_KEY}"
  !insertmacro DeleteKeyIfEmpty HKCU "${SETTINGS_PARENT}"

  Delete "${SHORTCUT}"
  Delete "$INSTDIR\tsvoksrc.ax"
  Delete "$INSTDIR\movrin.exe"
  Delete "$INSTDIR\Movrin GUI.exe"
  Delete "$INSTDIR\vokinst.exe"
  Delete "$INSTDIR\vokcodec.inf"
  Delete "$INSTDIR\vokcodec.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
