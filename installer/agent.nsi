; Windows installer of the HALDO agent. It puts agent.exe into the Program Files folder, registers
; and starts the HALDOAgent service through the agent's own verbs, and leaves an uninstaller that
; stops and removes the service and the program files. The data folder C:\ProgramData\HALDO
; (state, configuration, log) is never touched, so a later installation finds it again.
;
; Built by the Windows build:
;   makensis -DAGENT_EXE=<path of agent.exe> -DOUTFILE=<path of the setup program> agent.nsi
; Both the installer and the uninstaller run silently with /S.

Unicode true
Target amd64-unicode  ; the agent is a 64-bit program: no 32-bit file-system or registry views
!include "LogicLib.nsh"

!ifndef AGENT_EXE
  !error "define AGENT_EXE as the agent.exe to package"
!endif
!ifndef OUTFILE
  !define OUTFILE "HALDOAgentSetup.exe"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\HALDOAgent"

Name "HALDO Agent"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\HALDO"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Runs one verb of the installed agent; leaves its exit status on the stack.
!macro AgentVerb verb
  nsExec::ExecToLog '"$INSTDIR\agent.exe" ${verb}'
!macroend

; Stops a failed installation with a message (written to the details only in silent mode) and a
; non-zero exit status.
!macro FailInstall message
  DetailPrint "${message}"
  MessageBox MB_OK|MB_ICONSTOP "${message}" /SD IDOK
  SetErrorLevel 2
  Abort
!macroend

Section "HALDO Agent"
  SetOutPath "$INSTDIR"

  ; An earlier installation in this folder: stop and remove its service first, so that the program
  ; file can be replaced and the service registered again for this copy.
  ${If} ${FileExists} "$INSTDIR\agent.exe"
    !insertmacro AgentVerb "stop"
    Pop $0
    !insertmacro AgentVerb "uninstall"
    Pop $0
  ${EndIf}

  File "/oname=agent.exe" "${AGENT_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "HALDO Agent"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "HALDO"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\agent.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  !insertmacro AgentVerb "install"
  Pop $0
  ${If} $0 != 0
    !insertmacro FailInstall "The HALDOAgent service could not be registered (agent.exe install: $0)."
  ${EndIf}
  !insertmacro AgentVerb "start"
  Pop $0
  ${If} $0 != 0
    !insertmacro FailInstall "The HALDOAgent service could not be started (agent.exe start: $0)."
  ${EndIf}
SectionEnd

Section "Uninstall"
  ; A service that is not running or not installed is no reason to stop: the verbs' messages go to
  ; the details and the removal goes on.
  !insertmacro AgentVerb "stop"
  Pop $0
  !insertmacro AgentVerb "uninstall"
  Pop $0

  ; The service's process may take a moment to end after it reported stopped; until then its
  ; program file cannot be deleted.
  StrCpy $1 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\agent.exe"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    ${If} $1 >= 100
      DetailPrint "agent.exe is still in use; it will be removed at the next restart."
      Delete /REBOOTOK "$INSTDIR\agent.exe"
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}

  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
