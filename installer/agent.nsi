; Windows installer of the HALDO agent. It puts agent.exe into the Program Files folder, registers
; and starts the HALDOAgent service, and leaves an uninstaller that stops and removes the service and
; the program files. The data folder C:\ProgramData\HALDO (state, configuration, logs) is created with
; an access list of its own and kept by the uninstaller unless /REMOVEDATA is given, so that a later
; installation finds it again. The default media folder C:\HALDOMedia is created and never removed.
;
; Built by the Windows build:
;   makensis -DAGENT_EXE=<path of agent.exe> -DOUTFILE=<path of the setup> -DVERSION=<x.y.z> agent.nsi
;
; Run over an existing installation (in the same folder or, with /D=, another one) it upgrades it: the
; service is stopped, the program replaced, the service pointed at the new program and started again;
; an earlier copy in another folder is removed. The files in the data folder are kept.
;
; Every step and every failure is a dated line in C:\ProgramData\HALDO\logs\install.log (in
; %TEMP%\HALDO-install.log while the data folder cannot be used). Exit codes of the setup:
;   0  installed or upgraded, service running
;   1  cancelled by the user
;   10 the data folder or its logs folder could not be created or protected (or is a link)
;   11 the running service could not be stopped
;   12 the installation folder or the program in it could not be written
;   13 the service could not be registered
;   14 the service could not be pointed at the new program
;   15 the service could not be started
;   16 the media folder C:\HALDOMedia could not be created
; Exit codes of the uninstaller (silent: uninstall.exe /S _?=<installation folder> returns when done;
; add /REMOVEDATA to remove C:\ProgramData\HALDO as well):
;   0  removed
;   1  cancelled by the user
;   20 the service could not be stopped
;   21 the service could not be removed

Unicode true
Target amd64-unicode  ; the agent is a 64-bit program: no 32-bit file-system or registry views
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "TextFunc.nsh"

!ifndef AGENT_EXE
  !error "define AGENT_EXE as the agent.exe to package"
!endif
!ifndef VERSION
  !error "define VERSION as the product version (x.y.z)"
!endif
!ifndef OUTFILE
  !define OUTFILE "HALDOAgentSetup.exe"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\HALDOAgent"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\HALDOAgent"
; The agent's own fixed folders.
!define DATA_DIR "C:\ProgramData\HALDO"
!define LOG_DIR "C:\ProgramData\HALDO\logs"
!define MEDIA_DIR "C:\HALDOMedia"
; Owner Administrators; SYSTEM and Administrators full control, inherited by everything below; nothing
; inherited from ProgramData (where ordinary users may create files).
!define DATA_DIR_SDDL "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"

Name "HALDO Agent"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\HALDO"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"  ; an upgrade goes where the last install went
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "HALDO Agent"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "HALDO"
VIAddVersionKey "FileDescription" "HALDO agent setup"
VIAddVersionKey "LegalCopyright" "HALDO"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var LogReady    ; 1 once the data folder is ours: the log goes into its logs folder
Var RemoveData  ; uninstaller: 1 with /REMOVEDATA

; Appends "<date> <time> <text>" to the install log and shows the text in the details. The text is
; on the stack. Defined for the installer and (with un.) the uninstaller.
!macro DefineLog un prefix
Function ${un}Log
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  DetailPrint "$R0"
  ${${un}GetTime} "" "L" $R1 $R2 $R3 $R4 $R5 $R6 $R7  ; day month year weekday hour minute second
  ClearErrors
  ${If} $LogReady == 1
    FileOpen $R4 "${LOG_DIR}\install.log" a
  ${Else}
    SetErrors
  ${EndIf}
  ${If} ${Errors}
    ClearErrors
    FileOpen $R4 "$TEMP\HALDO-install.log" a
  ${EndIf}
  ${IfNot} ${Errors}
    FileSeek $R4 0 END
    FileWrite $R4 "$R3/$R2/$R1 $R5:$R6:$R7 ${prefix}: $R0$\r$\n"
    FileClose $R4
  ${EndIf}
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro DefineLog "" "setup"
!insertmacro DefineLog "un." "uninstall"

!macro Log un text
  Push "${text}"
  Call ${un}Log
!macroend

; Ends a failed run: a log line with the code, a message box (answered by itself in silent mode), and
; the code as the exit status.
!macro Fail un code message
  !insertmacro Log "${un}" "failed with code ${code}: ${message}"
  MessageBox MB_OK|MB_ICONSTOP "${message}" /SD IDOK
  SetErrorLevel ${code}
  Abort
!macroend

; Runs "<agent.exe> <verb>"; leaves its exit status in $0 and its output in $1.
!macro AgentVerb exe verb
  nsExec::ExecToStack '"${exe}" ${verb}'
  Pop $0
  Pop $1
!macroend

; The service's state word as the agent's status verb prints it ("running", "stopped", "unknown", ...).
!macro ServiceStatus un exe
  !insertmacro AgentVerb "${exe}" "status"
  ${${un}TrimNewLines} "$1" $1
!macroend

; Creates a folder of the data tree with the protected access list. A folder that exists is taken
; over (its owner and access list replaced), unless it is a link or junction to somewhere else.
!macro ProtectedFolder dir
  System::Call 'kernel32::GetFileAttributesW(w "${dir}") i .r0'
  ${If} $0 <> -1
  ${AndIf} $0 & 0x400  ; FILE_ATTRIBUTE_REPARSE_POINT
    !insertmacro Fail "" 10 "${dir} is a link or junction; remove it and run the setup again."
  ${EndIf}
  ClearErrors
  CreateDirectory "${dir}"
  ${IfNot} ${FileExists} "${dir}\*.*"
    !insertmacro Fail "" 10 "The folder ${dir} could not be created."
  ${EndIf}
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${DATA_DIR_SDDL}", i 1, *p .r1, p 0) i .r0'
  ${If} $0 == 0
    !insertmacro Fail "" 10 "The access list for ${dir} could not be made."
  ${EndIf}
  System::Call 'advapi32::GetSecurityDescriptorOwner(p r1, *p .r2, *i .r3) i .r0'
  System::Call 'advapi32::GetSecurityDescriptorDacl(p r1, *i .r3, *p .r4, *i .r5) i .r0'
  ; SE_FILE_OBJECT; OWNER | DACL | PROTECTED_DACL
  System::Call 'advapi32::SetNamedSecurityInfoW(w "${dir}", i 1, i 0x80000005, p r2, p 0, p r4, p 0) i .r0'
  System::Call 'kernel32::LocalFree(p r1)'
  ${If} $0 != 0
    !insertmacro Fail "" 10 "The access list of ${dir} could not be set (error $0)."
  ${EndIf}
!macroend

; $0 = the folder of the program a service image path names ("C:\x\agent.exe" or C:\x\agent.exe).
Function ImageFolder
  Exch $0
  Push $1
  StrCpy $1 $0 1
  ${If} $1 == '"'
    StrCpy $0 $0 "" 1
    StrCpy $1 0
    ${Do}
      StrCpy $2 $0 1 $1
      ${If} $2 == '"'
      ${OrIf} $2 == ""
        ${Break}
      ${EndIf}
      IntOp $1 $1 + 1
    ${Loop}
    StrCpy $0 $0 $1
  ${EndIf}
  ${GetParent} "$0" $0
  Pop $1
  Exch $0
FunctionEnd

Section "HALDO Agent"
  StrCpy $LogReady 0
  !insertmacro ProtectedFolder "${DATA_DIR}"
  !insertmacro ProtectedFolder "${LOG_DIR}"
  StrCpy $LogReady 1
  !insertmacro Log "" "version ${VERSION}, installing into $INSTDIR"

  ClearErrors
  CreateDirectory "${MEDIA_DIR}"
  ${IfNot} ${FileExists} "${MEDIA_DIR}\*.*"
    !insertmacro Fail "" 16 "The media folder ${MEDIA_DIR} could not be created."
  ${EndIf}

  ; The new program first goes to the setup's own temporary folder: its verbs stop the running
  ; service before anything in the installation folder is replaced.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\agent.exe" "${AGENT_EXE}"

  ReadRegStr $7 HKLM "${SERVICE_KEY}" "ImagePath"  ; empty: no service yet
  ReadRegStr $8 HKLM "${UNINSTALL_KEY}" "InstallLocation"  ; the last setup's folder, if any
  ${If} $7 != ""
    Push $7
    Call ImageFolder
    Pop $9
    !insertmacro Log "" "upgrading the service HALDOAgent of $9"
    !insertmacro ServiceStatus "" "$PLUGINSDIR\agent.exe"
    ${If} $1 != "stopped"
      !insertmacro AgentVerb "$PLUGINSDIR\agent.exe" "stop"
      !insertmacro ServiceStatus "" "$PLUGINSDIR\agent.exe"
      ${If} $1 != "stopped"
        !insertmacro Fail "" 11 "The HALDOAgent service could not be stopped (it is $1)."
      ${EndIf}
    ${EndIf}
  ${EndIf}

  ; The stopped service's process may hold its program file for a moment longer.
  CreateDirectory "$INSTDIR"
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    !insertmacro Fail "" 12 "The folder $INSTDIR could not be created."
  ${EndIf}
  StrCpy $6 0
  ${Do}
    ClearErrors
    CopyFiles /SILENT "$PLUGINSDIR\agent.exe" "$INSTDIR\agent.exe"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    ${If} $6 >= 100
      !insertmacro Fail "" 12 "agent.exe could not be written to $INSTDIR."
    ${EndIf}
    Sleep 100
    IntOp $6 $6 + 1
  ${Loop}
  ClearErrors
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    !insertmacro Fail "" 12 "uninstall.exe could not be written to $INSTDIR."
  ${EndIf}

  ${If} $7 == ""
    !insertmacro AgentVerb "$INSTDIR\agent.exe" "install"
    ${If} $0 != 0
      !insertmacro Fail "" 13 "The HALDOAgent service could not be registered (agent.exe install: $0 $1)."
    ${EndIf}
  ${Else}
    ; The service keeps its registration (account, start type, recovery, any change an administrator
    ; made) and only its program changes.
    ; (ChangeServiceConfigW, as "sc config HALDOAgent binPath= ..." does; wine's sc has no config.)
    StrCpy $5 '"$INSTDIR\agent.exe"'  ; quoted: a path with a space can never run C:\Program.exe
    System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p .r3'  ; SC_MANAGER_CONNECT
    System::Call 'advapi32::OpenServiceW(p r3, w "HALDOAgent", i 2) p .r4'  ; SERVICE_CHANGE_CONFIG
    System::Call 'advapi32::ChangeServiceConfigW(p r4, i -1, i -1, i -1, w r5, p 0, p 0, p 0, p 0, p 0, p 0) i .r0 ?e'
    Pop $1  ; the last error
    System::Call 'advapi32::CloseServiceHandle(p r4)'
    System::Call 'advapi32::CloseServiceHandle(p r3)'
    ReadRegStr $2 HKLM "${SERVICE_KEY}" "ImagePath"
    ${If} $0 == 0
    ${OrIf} $2 != $5
      !insertmacro Fail "" 14 "The HALDOAgent service could not be pointed at $INSTDIR\agent.exe (error $1)."
    ${EndIf}
  ${EndIf}

  ; An earlier setup's copy in another folder goes.
  ${If} $8 != ""
  ${AndIf} $8 != $INSTDIR
    !insertmacro Log "" "removing the earlier copy in $8"
    Delete /REBOOTOK "$8\agent.exe"
    Delete /REBOOTOK "$8\uninstall.exe"
    RMDir /REBOOTOK "$8"
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "HALDO Agent"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "HALDO"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\agent.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; _?= runs the uninstaller in place, so that the call returns when the removal is done.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0  ; in KiB

  !insertmacro AgentVerb "$INSTDIR\agent.exe" "start"
  ${If} $0 != 0
    !insertmacro Fail "" 15 "The HALDOAgent service could not be started (agent.exe start: $0 $1)."
  ${EndIf}
  !insertmacro Log "" "version ${VERSION} installed; the service HALDOAgent runs $INSTDIR\agent.exe"
SectionEnd

Function un.onInit
  StrCpy $RemoveData 0
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} "$0" "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveData 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  StrCpy $LogReady 0
  System::Call 'kernel32::GetFileAttributesW(w "${LOG_DIR}") i .r0'
  ${If} $0 <> -1
  ${AndIfNot} $0 & 0x400
    StrCpy $LogReady 1
  ${EndIf}
  !insertmacro Log "un." "removing $INSTDIR"

  ; Without the program its verbs are gone: the service manager's own tool removes the service.
  ${IfNot} ${FileExists} "$INSTDIR\agent.exe"
    nsExec::ExecToLog '"$SYSDIR\sc.exe" stop HALDOAgent'
    Pop $0
    nsExec::ExecToLog '"$SYSDIR\sc.exe" delete HALDOAgent'
    Pop $0
  ${Else}
    ; A service that is not running or not installed is no reason to stop.
    !insertmacro ServiceStatus "un." "$INSTDIR\agent.exe"
    ${If} $1 != "stopped"
    ${AndIf} $1 != "unknown"
      !insertmacro AgentVerb "$INSTDIR\agent.exe" "stop"
      !insertmacro ServiceStatus "un." "$INSTDIR\agent.exe"
      ${If} $1 != "stopped"
        !insertmacro Fail "un." 20 "The HALDOAgent service could not be stopped (it is $1)."
      ${EndIf}
    ${EndIf}
    ${If} $1 != "unknown"
      !insertmacro AgentVerb "$INSTDIR\agent.exe" "uninstall"
      ${If} $0 != 0
        !insertmacro Fail "un." 21 "The HALDOAgent service could not be removed (agent.exe uninstall: $0 $1)."
      ${EndIf}
    ${EndIf}
  ${EndIf}

  ; The service's process may take a moment to end after it reported stopped; until then its
  ; program file cannot be deleted.
  StrCpy $2 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\agent.exe"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    ${If} $2 >= 100
      !insertmacro Log "un." "agent.exe is still in use; it will be removed at the next restart"
      Delete /REBOOTOK "$INSTDIR\agent.exe"
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $2 $2 + 1
  ${Loop}

  ; Run in place (_?=), the uninstaller is this very file: Windows removes it at the next restart.
  Delete /REBOOTOK "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ${If} $RemoveData == 1
    !insertmacro Log "un." "removing the data folder ${DATA_DIR}"
    StrCpy $LogReady 0
    System::Call 'kernel32::GetFileAttributesW(w "${DATA_DIR}") i .r0'
    ${If} $0 <> -1
    ${AndIf} $0 & 0x400
      RMDir "${DATA_DIR}"  ; a link: only the link goes, never what it points to
    ${Else}
      RMDir /r "${DATA_DIR}"
    ${EndIf}
  ${EndIf}
  !insertmacro Log "un." "done"
SectionEnd
