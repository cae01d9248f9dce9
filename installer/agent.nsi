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
; Folders a standard user could take over are given protected access lists (nothing inherited):
; the program folder (SYSTEM and Administrators full control, Users read and execute; a link or a
; folder someone else owns is refused; the folders above it that the setup makes get the same list,
; and one that exists must be no one else's to change), the data folder (SYSTEM and Administrators
; only; a folder this setup did not make, owned by someone else, is moved aside with its files, never
; adopted) and the media folder (Users may add and change media inside it, not delete, rename or replace it; one
; that is a link or someone else's is moved aside to HALDOMedia.untrusted-<date>-<time>).
;
; Every step and every failure is a dated line in C:\ProgramData\HALDO\logs\install.log (in
; %TEMP%\HALDO-install.log while the data folder cannot be used). Exit codes of the setup:
;   0  installed or upgraded, service running
;   1  cancelled by the user
;   10 the data folder or its logs folder could not be created or protected, is a link, or (logs) is
;      owned by someone else
;   11 the running service could not be stopped
;   12 the installation folder or the program in it could not be written
;   13 the service could not be registered
;   14 the service could not be pointed at the new program
;   12 also: the installation folder is a link or junction, is owned by someone else, or holds files
;      other than agent.exe and uninstall.exe (their names are in install.log), or a folder above it
;      (the drive's root included) is owned by or may be changed by someone else (they could move the
;      program folder away and put their own agent.exe at the service's path)
;   15 the service could not be started, or stopped during its start, or /health did not answer
;      within 30 s from the agent's own listener (the service's exit codes and the last line of
;      agent.log are in install.log; another program on port 19422 is named as the reason)
;   16 the media folder C:\HALDOMedia could not be created, protected or moved aside
;   17 the folder given with /D= is not a full path (C:\Folder; quotes around it are understood) or
;      is a drive's root
;   18 HALDO Agent is installed from its MSI package (remove it with msiexec /x first)
; (The fallback log is one this run makes: %TEMP%\HALDO-install.log, or HALDO-install-<8 hex
; digits>.log when that name is taken. Run as SYSTEM, %TEMP% is C:\Windows\Temp, where any user may
; make a file, or a link, by that name beforehand: a file the setup did not make is never written.)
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
!include "WordFunc.nsh"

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
; The program folder: SYSTEM and Administrators full control, Users read and execute, nothing
; inherited (a folder made under C:\ would let Authenticated Users put a DLL beside agent.exe).
!define PROGRAM_DIR_SDDL "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
; The media folder: Users may list it and add files and folders to it (0x1200af: read, execute, add
; file, add folder), and modify or delete what is inside (0x1301bf, passed on to children only), but
; not delete, rename or re-list the folder itself, so it cannot be swapped for a junction.
!define MEDIA_DIR_SDDL "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200af;;;BU)(A;OICIIO;0x1301bf;;;BU)"
; The MSI package's upgrade code (installer/agent.wxs).
!define MSI_UPGRADE_CODE "{CC408264-20E5-4B3A-B938-BEDC33C72EC0}"
; How long the setup waits for the started service to answer /health.
!define HEALTH_WAIT_SECONDS 30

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
Var FallbackLog ; the log this run made in $TEMP while the data folder cannot be used ("" until one
                ; is needed, "-" when none could be made)
Var RemoveData  ; uninstaller: 1 with /REMOVEDATA
Var MovedAside  ; the line to log once the log is ready: a data folder someone else made, moved aside
Var AgentLogFrom  ; the size of agent.log before the service was started: the start's lines follow it
Var StoppedProgram  ; the program of the running service this setup stopped ("" when none)
Var RestartOnFail  ; the same from when the program folder is found sound until the service is pointed
                   ; at the new program: a failure between starts the service again with it

; Appends "<date> <time> <text>" to the install log and shows the text in the details. The text is
; on the stack. Defined for the installer and (with un.) the uninstaller.
!macro DefineLog un prefix
; Makes the fallback log and sets $FallbackLog to its path ("-" when none could be made): made new by
; this call (CREATE_NEW, which never opens what is there, a link included) with an access list of
; SYSTEM and the Administrators only, so no one else can read it or put anything in its place; when
; the usual name is taken, a name with 8 random hex digits no one could make in advance.
Function ${un}MakeFallbackLog
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $FallbackLog "-"
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)", i 1, *p .r1, p 0) i .r0'
  ${If} $0 != 0
    System::Call '*(p 24, p r1, p 0) p .r2'  ; SECURITY_ATTRIBUTES
    StrCpy $3 "$TEMP\HALDO-install.log"
    StrCpy $4 0
    ${Do}
      ; GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT
      System::Call 'kernel32::CreateFileW(w r3, i 0x40000000, i 1, p r2, i 1, i 0x00200080, p 0) p .r0'
      ${If} $0 P<> -1
        System::Call 'kernel32::CloseHandle(p r0)'
        StrCpy $FallbackLog $3
        ${Break}
      ${EndIf}
      IntOp $4 $4 + 1
      ${If} $4 > 3
        ${Break}
      ${EndIf}
      System::Call 'ole32::CoCreateGuid(g .r0) i .r1'
      ${If} $1 != 0
        ${Break}
      ${EndIf}
      StrCpy $0 $0 8 1  ; "{XXXXXXXX-...}": the first 8 hex digits, random
      StrCpy $3 "$TEMP\HALDO-install-$0.log"
    ${Loop}
    System::Free $2
    System::Call 'kernel32::LocalFree(p r1)'
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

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
    ${If} $FallbackLog == ""
      Call ${un}MakeFallbackLog
    ${EndIf}
    ${If} $FallbackLog != "-"
      FileOpen $R4 "$FallbackLog" a
    ${Else}
      SetErrors
    ${EndIf}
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
  !if "${un}" == ""
    ${If} $RestartOnFail != ""
      Call RestartStoppedService
    ${EndIf}
  !endif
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

; $0 = 1 when the account (a SID pointer on the stack) is SYSTEM, the Administrators group,
; TrustedInstaller (the owner of C:\ and C:\Program Files on Windows) or the account running the
; setup (an administrator; under wine, the prefix's user); else 0.
Function TrustedAccount
  Exch $1
  Push $2
  Push $3
  Push $4
  StrCpy $0 1
  System::Call 'advapi32::IsWellKnownSid(p r1, i 22) i .r2'  ; WinLocalSystemSid
  System::Call 'advapi32::IsWellKnownSid(p r1, i 26) i .r3'  ; WinBuiltinAdministratorsSid
  ${If} $2 == 0
  ${AndIf} $3 == 0
    StrCpy $0 0
    System::Call 'advapi32::ConvertSidToStringSidW(p r1, *p .r2) i .r3'
    ${If} $3 != 0
      System::Call 'kernel32::lstrcpynW(w .r4, p r2, i 200)'
      System::Call 'kernel32::LocalFree(p r2)'
      ${If} $4 == "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"  ; NT SERVICE\TrustedInstaller
        StrCpy $0 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $0 == 0
    System::Call 'advapi32::OpenProcessToken(p -1, i 8, *p .r2) i .r3'  ; TOKEN_QUERY
    System::Alloc 256
    Pop $4
    System::Call 'advapi32::GetTokenInformation(p r2, i 1, p r4, i 256, *i .r3) i .r3'  ; TokenUser
    System::Call 'kernel32::CloseHandle(p r2)'
    ${If} $3 != 0
      System::Call '*$4(p .r2)'
      System::Call 'advapi32::EqualSid(p r1, p r2) i .r3'
      ${If} $3 != 0
        StrCpy $0 1
      ${EndIf}
    ${EndIf}
    System::Free $4
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; $0 = the account (a SID pointer on the stack) as "DOMAIN\name (S-1-...)", or the bare S-1-...
; when the system has no name for it.
Function AccountText
  Exch $1
  Push $2
  Push $3
  Push $4
  Push $5
  System::Call 'advapi32::ConvertSidToStringSidW(p r1, *p .r5) i .r3'
  StrCpy $2 "?"
  ${If} $3 != 0
    System::Call 'kernel32::lstrcpynW(w .r2, p r5, i 200)'
    System::Call 'kernel32::LocalFree(p r5)'
  ${EndIf}
  System::Call 'advapi32::LookupAccountSidW(p 0, p r1, w .r3, *i 256, w .r4, *i 256, *i .r5) i .r5'
  ${If} $5 != 0
  ${AndIf} $3 != ""
    ${If} $4 != ""
      StrCpy $0 "$4\$3 ($2)"
    ${Else}
      StrCpy $0 "$3 ($2)"
    ${EndIf}
  ${Else}
    StrCpy $0 "$2"
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; $0 = "" when the folder's owner is SYSTEM, the Administrators group, TrustedInstaller or the
; account running the setup; else the owner's account ("DOMAIN\name (S-1-...)", or the bare S-1-...
; when the system has no name for it). The folder is on the stack.
Function FolderOwner
  Exch $0
  Push $1
  Push $2
  Push $3
  ; SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION
  System::Call 'advapi32::GetNamedSecurityInfoW(w r0, i 1, i 1, *p .r1, p 0, p 0, p 0, *p .r2) i .r3'
  ${If} $3 != 0
    StrCpy $0 "an owner that cannot be read (error $3)"
  ${Else}
    Push $1
    Call TrustedAccount
    ${If} $0 == 1
      StrCpy $0 ""
    ${Else}
      Push $1
      Call AccountText
    ${EndIf}
    System::Call 'kernel32::LocalFree(p r2)'
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; $0 = "" when no account but those FolderOwner trusts owns the folder or may change it; else why
; ("<folder> is owned by <account>, not by SYSTEM or Administrators", "the access list of <folder>
; lets <account> change it"). Stack: the folder, then on top 1 for a drive's root, else 0. Change
; means: add files or folders, delete or rename it or what is in it, change its list or its owner,
; or a generic right that includes one of these. A drive's root is judged only by the rights that
; reach the folders in it (delete a child, change the list or the owner): any user may add a folder
; to C:\. Only entries that apply to the folder itself count (not those only passed on to new
; children); denying entries are not counted, so the verdict never rests on their order.
Function FolderWriters
  Exch $R1
  Exch
  Exch $R0
  Push $1
  Push $2
  Push $3
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  Push $R0
  Call FolderOwner
  Pop $0
  ${If} $0 != ""
    StrCpy $0 "$R0 is owned by $0, not by SYSTEM or Administrators"
  ${Else}
    ; SE_FILE_OBJECT, DACL_SECURITY_INFORMATION
    System::Call 'advapi32::GetNamedSecurityInfoW(w R0, i 1, i 4, p 0, p 0, *p .R2, p 0, *p .R3) i .r1'
    ${If} $1 != 0
      StrCpy $0 "the access list of $R0 cannot be read (error $1)"
    ${Else}
      ${If} $R2 P= 0
        StrCpy $0 "$R0 has no access list, so everyone may change it"
      ${Else}
        ${If} $R1 == 1
          StrCpy $R4 0x120C0040  ; FILE_DELETE_CHILD, WRITE_DAC, WRITE_OWNER, MAXIMUM_ALLOWED, GENERIC_ALL
        ${Else}
          StrCpy $R4 0x520D0046  ; and add file, add folder, DELETE, GENERIC_WRITE
        ${EndIf}
        System::Alloc 12  ; ACL_SIZE_INFORMATION: AceCount first
        Pop $R5
        System::Call 'advapi32::GetAclInformation(p R2, p R5, i 12, i 2) i .r1'  ; AclSizeInformation
        System::Call '*$R5(i .R6)'
        System::Free $R5
        ${If} $1 == 0
          StrCpy $0 "the access list of $R0 cannot be read"
          StrCpy $R6 0
        ${EndIf}
        StrCpy $R5 0
        ${DoWhile} $R5 < $R6
          System::Call 'advapi32::GetAce(p R2, i R5, *p .r1) i .r2'
          ${If} $2 == 0
            StrCpy $0 "the access list of $R0 cannot be read"
            ${Break}
          ${EndIf}
          IntOp $R5 $R5 + 1
          ; ACE_HEADER (type, flags and size in one DWORD), then the access mask.
          System::Call '*$1(i .r2, i .R7)'
          IntOp $3 $2 >> 8
          IntOp $3 $3 & 8  ; INHERIT_ONLY_ACE
          IntOp $2 $2 & 0xFF
          ${If} $3 != 0
            ${Continue}
          ${EndIf}
          ; Denying, audit and alarm entries (1, 10, 6, 12; 2, 3).
          ${If} $2 == 1
          ${OrIf} $2 == 10
          ${OrIf} $2 == 6
          ${OrIf} $2 == 12
          ${OrIf} $2 == 2
          ${OrIf} $2 == 3
            ${Continue}
          ${EndIf}
          ; Allowing entries: the plain (0) and callback (9) forms share one layout; object forms do not.
          ${If} $2 != 0
          ${AndIf} $2 != 9
            StrCpy $0 "the access list of $R0 holds an entry of a kind the setup does not read (type $2)"
            ${Break}
          ${EndIf}
          IntOp $R7 $R7 & $R4
          ${If} $R7 == 0
            ${Continue}
          ${EndIf}
          IntPtrOp $1 $1 + 8  ; SidStart
          Push $1
          Call TrustedAccount
          ${If} $0 == 0
            Push $1
            Call AccountText
            StrCpy $0 "the access list of $R0 lets $0 change it"
            ${Break}
          ${EndIf}
          StrCpy $0 ""
        ${Loop}
      ${EndIf}
      System::Call 'kernel32::LocalFree(p R3)'
    ${EndIf}
  ${EndIf}
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $3
  Pop $2
  Pop $1
  Pop $R0
  Pop $R1
FunctionEnd

; Judges `dir` on a handle on the object itself and, when it was there already (`made` 0), gives it
; the owner and protected access list of an SDDL text through that handle: never by name, which a
; junction put in the folder's place after the checks would send elsewhere (with the list passed on
; to everything below the junction's target). Fails the setup with `code`.
!macro TakeOverFolder dir made sddl code
  Push "${dir}"
  Push ${made}
  Push "${sddl}"
  Call TakeOverFolder
  ${If} $0 != ""
    !insertmacro Fail "" ${code} "$0"
  ${EndIf}
!macroend

; Fails the setup with `code` when `dir` is a link or junction (reparse point).
!macro RefuseLink dir code
  System::Call 'kernel32::GetFileAttributesW(w "${dir}") i .r0'
  ${If} $0 <> -1
  ${AndIf} $0 & 0x400  ; FILE_ATTRIBUTE_REPARSE_POINT
    !insertmacro Fail "" ${code} "${dir} is a link or junction; remove it and run the setup again."
  ${EndIf}
!macroend

; Makes `dir` with the owner and protected access list of an SDDL text in the same call, so that no
; one can put anything into it before its list is set. $0 = 1 when made, 0 when it existed already;
; fails the setup with `code` otherwise. (The folder above must exist.)
!macro CreateProtectedFolder dir sddl code
  System::Call 'kernel32::GetFileAttributesW(w "${dir}") i .r0'
  ${If} $0 <> -1
    StrCpy $0 0  ; there already: the caller judges it
  ${Else}
    System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${sddl}", i 1, *p .r1, p 0) i .r0'
    ${If} $0 == 0
      !insertmacro Fail "" ${code} "The access list for ${dir} could not be made."
    ${EndIf}
    ; SECURITY_ATTRIBUTES: nLength (a DWORD, padded to 8 bytes), lpSecurityDescriptor, bInheritHandle.
    System::Call '*(p 24, p r1, p 0) p .r2'
    System::Call 'kernel32::CreateDirectoryW(w "${dir}", p r2) i .r0 ?e'
    Pop $3
    System::Free $2
    System::Call 'kernel32::LocalFree(p r1)'
    ${If} $0 != 0
      StrCpy $0 1
    ${ElseIf} $3 == 183  ; ERROR_ALREADY_EXISTS: made by someone else since it was looked at
      StrCpy $0 0
    ${Else}
      !insertmacro Fail "" ${code} "The folder ${dir} could not be created (error $3)."
    ${EndIf}
  ${EndIf}
!macroend

; Creates a folder of the data tree with the protected access list in the call that makes it. The
; folder is then judged on a handle opened on the object itself (a link is never followed): a link or
; junction, or something that is not a folder, is refused; one that existed already is taken over
; (its owner and access list replaced through that handle) only when SYSTEM, the Administrators or
; this setup's account owns it (one someone else made since SetAsideForeignDataFolder looked is
; refused).
!macro ProtectedFolder dir
  !insertmacro RefuseLink "${dir}" 10
  !insertmacro CreateProtectedFolder "${dir}" "${DATA_DIR_SDDL}" 10
  !insertmacro TakeOverFolder "${dir}" $0 "${DATA_DIR_SDDL}" 10
!macroend

; $0 = "" when the folder on the stack (above it: 1 when this setup just made it, else 0; on top: the
; SDDL text of its list) is a folder of the setup's with that list; else why not, as the message of
; the failure. A folder that was there already must be owned by SYSTEM, the Administrators,
; TrustedInstaller or this setup's account.
Function TakeOverFolder
  Exch $R2
  Exch
  Exch $R1
  Exch 2
  Exch $R0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $0 ""
  ; READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES; every sharing mode; OPEN_EXISTING;
  ; FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT
  System::Call 'kernel32::CreateFileW(w R0, i 0xE0080, i 7, p 0, i 3, i 0x02200000, p 0) p .r1 ?e'
  Pop $2
  ${If} $1 P= -1
    StrCpy $0 "The folder $R0 could not be opened (error $2)."
  ${Else}
    System::Alloc 52  ; BY_HANDLE_FILE_INFORMATION, dwFileAttributes first
    Pop $4
    System::Call 'kernel32::GetFileInformationByHandle(p r1, p r4) i .r3'
    System::Call '*$4(i .r2)'
    System::Free $4
    ${If} $3 == 0
      StrCpy $0 "The folder $R0 could not be read."
    ${ElseIf} $2 & 0x400  ; FILE_ATTRIBUTE_REPARSE_POINT
      StrCpy $0 "$R0 is a link or junction; remove it and run the setup again."
    ${ElseIfNot} $2 & 0x10  ; FILE_ATTRIBUTE_DIRECTORY
      StrCpy $0 "$R0 is not a folder; remove it and run the setup again."
    ${ElseIf} $R1 != 1
      ; SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, on the handle
      System::Call 'advapi32::GetSecurityInfo(p r1, i 1, i 1, *p .r2, p 0, p 0, p 0, *p .r3) i .r4'
      ${If} $4 != 0
        StrCpy $0 "The owner of $R0 could not be read (error $4)."
      ${Else}
        Push $2
        Call TrustedAccount
        ${If} $0 == 0
          Push $2
          Call AccountText
          StrCpy $0 "$R0 is owned by $0, not by SYSTEM or Administrators; move it away and run the setup again."
        ${Else}
          StrCpy $0 ""
        ${EndIf}
        System::Call 'kernel32::LocalFree(p r3)'
      ${EndIf}
      ${If} $0 == ""
        System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w R2, i 1, *p .r5, p 0) i .r4'
        ${If} $4 == 0
          StrCpy $0 "The access list for $R0 could not be made."
        ${Else}
          System::Call 'advapi32::GetSecurityDescriptorOwner(p r5, *p .r2, *i .r3) i .r4'
          System::Call 'advapi32::GetSecurityDescriptorDacl(p r5, *i .r3, *p .r4, *i .r3) i .r3'
          ; OWNER | DACL | PROTECTED_DACL, on the handle
          System::Call 'advapi32::SetSecurityInfo(p r1, i 1, i 0x80000005, p r2, p 0, p r4, p 0) i .r3'
          System::Call 'kernel32::LocalFree(p r5)'
          ${If} $3 != 0
            StrCpy $0 "The access list of $R0 could not be set (error $3)."
          ${EndIf}
        ${EndIf}
      ${EndIf}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $R0
  Pop $R2
  Pop $R1
FunctionEnd

; Renames the folder on the stack to <folder>.untrusted-<date>-<time> beside it; when that name is
; taken (any user may create it beforehand, for every second of the next minutes), to
; <folder>.untrusted-<date>-<time>-<8 random hex digits>, a few times: a name no one can make in
; advance. Leaves the new path in $9, or "" when the folder could not be moved.
Function MoveAside
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  ${GetTime} "" "L" $2 $3 $4 $5 $6 $7 $8  ; day month year weekday hour minute second
  StrCpy $R1 "$R0.untrusted-$4$3$2-$6$7$8"
  StrCpy $9 ""
  StrCpy $R2 0
  ${Do}
    ClearErrors
    Rename "$R0" "$R1"
    ${IfNot} ${Errors}
      StrCpy $9 $R1
      ${Break}
    ${EndIf}
    ${IfNot} ${FileExists} "$R1"
    ${OrIf} $R2 >= 4
      ${Break}  ; not a taken name, or taken every time
    ${EndIf}
    IntOp $R2 $R2 + 1
    System::Call 'ole32::CoCreateGuid(g .r5) i .R3'
    ${If} $R3 != 0
      ${Break}
    ${EndIf}
    StrCpy $5 $5 8 1  ; "{XXXXXXXX-...}": the first 8 hex digits, random
    StrCpy $R1 "$R0.untrusted-$4$3$2-$6$7$8-$5"
  ${Loop}
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; A data folder that exists but that neither SYSTEM, the Administrators nor this setup's account
; owns was made by someone else (ProgramData lets any user create folders): its files are not the
; agent's. It is renamed to HALDO.untrusted-<date>-<time> beside it, with everything in it, and a
; new data folder is made; the line saying so is logged once the new log folder is ready.
Function SetAsideForeignDataFolder
  StrCpy $MovedAside ""
  System::Call 'kernel32::GetFileAttributesW(w "${DATA_DIR}") i .r0'
  ${If} $0 == -1
  ${OrIf} $0 & 0x400  ; missing, or a link (refused by ProtectedFolder)
    Return
  ${EndIf}
  Push "${DATA_DIR}"
  Call FolderOwner
  Pop $1
  ${If} $1 == ""
    Return
  ${EndIf}
  Push "${DATA_DIR}"
  Call MoveAside
  ${If} $9 == ""
    !insertmacro Fail "" 10 "${DATA_DIR} is owned by $1, not by SYSTEM or Administrators, and could not be moved aside; move it away and run the setup again."
  ${EndIf}
  StrCpy $MovedAside "${DATA_DIR} was owned by $1, not by SYSTEM or Administrators: moved it aside to $9 (its files are not used) and made a new one"
FunctionEnd

; The folders above the program folder, from the drive's root down: one that is missing is made with
; the program folder's protected list in the call that makes it; one that exists (the root included)
; must let no one but SYSTEM, the Administrators, TrustedInstaller or this setup's account change it,
; else the setup fails with code 12: whoever may rename or delete a folder above the program folder
; can move it away while the service is stopped and put their own agent.exe at the service's path.
Function ProgramFolderParents
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  ${GetParent} "$INSTDIR" $R0  ; "C:" for C:\HALDO
  StrCpy $R1 $INSTDIR 3  ; the root of the drive
  Push $R1
  Push 1
  Call FolderWriters
  ${If} $0 != ""
    !insertmacro Fail "" 12 "$0: whoever may change it could replace the service's program below it; choose another folder, or let only administrators change it, and run the setup again."
  ${EndIf}
  StrLen $R3 $R0
  StrCpy $R2 3  ; where the next folder's name starts in $R0
  ${DoWhile} $R2 < $R3
    StrCpy $R4 $R2
    ${Do}
      StrCpy $R5 $R0 1 $R4
      ${If} $R5 == "\"
      ${OrIf} $R5 == ""
        ${Break}
      ${EndIf}
      IntOp $R4 $R4 + 1
    ${Loop}
    StrCpy $R6 $R0 $R4  ; the folder down to that name
    IntOp $R2 $R4 + 1
    !insertmacro RefuseLink "$R6" 12
    !insertmacro CreateProtectedFolder "$R6" "${PROGRAM_DIR_SDDL}" 12
    ${If} $0 == 1
      !insertmacro Log "" "made $R6 with the program folder's access list"
    ${Else}
      !insertmacro RefuseLink "$R6" 12
      Push $R6
      Push 0
      Call FolderWriters
      ${If} $0 != ""
        !insertmacro Fail "" 12 "$0: whoever may change it could replace the service's program below it; choose another folder, or let only administrators change it, and run the setup again."
      ${EndIf}
    ${EndIf}
  ${Loop}
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; $0 = the names (", " between them) of what the program folder $INSTDIR holds besides the files
; this setup (and every earlier one) installs there, agent.exe and uninstall.exe; "" when nothing.
Function ForeignProgramFiles
  Push $1
  Push $2
  StrCpy $0 ""
  ClearErrors
  FindFirst $1 $2 "$INSTDIR\*"
  ${DoUntil} ${Errors}
    ${If} $2 != "."
    ${AndIf} $2 != ".."
    ${AndIf} $2 != "agent.exe"
    ${AndIf} $2 != "uninstall.exe"
      ${If} $0 == ""
        StrCpy $0 "$2"
      ${Else}
        StrCpy $0 "$0, $2"
      ${EndIf}
    ${EndIf}
    FindNext $1 $2
  ${Loop}
  FindClose $1
  Pop $2
  Pop $1
FunctionEnd

; A media folder C:\HALDOMedia that is a link or junction, or that neither SYSTEM, the Administrators
; nor this setup's account owns, was made by someone else (C:\ lets any user create folders): the
; agent would list whatever it leads to. It is renamed to HALDOMedia.untrusted-<date>-<time> beside
; it (a link is renamed itself, never what it leads to), and the line saying so is logged.
Function SetAsideForeignMediaFolder
  System::Call 'kernel32::GetFileAttributesW(w "${MEDIA_DIR}") i .r0'
  ${If} $0 == -1
    Return
  ${EndIf}
  ${If} $0 & 0x400  ; FILE_ATTRIBUTE_REPARSE_POINT
    StrCpy $1 "was a link or junction"
    ; Renamed, a link moves itself, never what it leads to, where the system opens the link itself
    ; when asked to (FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT). Where it opens what
    ; the link leads to even then (wine), the rename would move that folder: refused instead.
    System::Call 'kernel32::CreateFileW(w "${MEDIA_DIR}", i 0x80, i 7, p 0, i 3, i 0x02200000, p 0) p .r2'
    StrCpy $3 0
    ${If} $2 P<> -1
      System::Alloc 52  ; BY_HANDLE_FILE_INFORMATION, dwFileAttributes first
      Pop $4
      System::Call 'kernel32::GetFileInformationByHandle(p r2, p r4) i .r3'
      ${If} $3 != 0
        System::Call '*$4(i .r3)'
      ${EndIf}
      System::Free $4
      System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
    ${IfNot} $3 & 0x400
      !insertmacro Fail "" 16 "${MEDIA_DIR} is a link or junction that could not be moved aside; remove it and run the setup again."
    ${EndIf}
  ${Else}
    Push "${MEDIA_DIR}"
    Call FolderOwner
    Pop $1
    ${If} $1 == ""
      Return
    ${EndIf}
    StrCpy $1 "was owned by $1, not by SYSTEM or Administrators"
  ${EndIf}
  Push "${MEDIA_DIR}"
  Call MoveAside
  ${If} $9 == ""
    !insertmacro Fail "" 16 "${MEDIA_DIR} $1 and could not be moved aside; move it away and run the setup again."
  ${EndIf}
  !insertmacro Log "" "${MEDIA_DIR} $1: moved it aside to $9 (nothing in it is listed) and made a new one"
FunctionEnd

; The last line of agent.log ("" when there is none), in $0.
Function LastAgentLogLine
  Push $1
  Push $2
  StrCpy $0 ""
  ; Opened with every sharing mode (FileOpen shares reading only): the agent's process may still
  ; hold the log open for writing.
  System::Call 'kernel32::CreateFileW(w "${LOG_DIR}\agent.log", i 0x80000000, i 7, p 0, i 3, i 0, p 0) p .r1'
  ${If} $1 P<> -1
    FileSeek $1 0 END $2
    ${If} $2 > 4096
      FileSeek $1 -4096 END
      FileRead $1 $2  ; a part line
    ${Else}
      FileSeek $1 0 SET
    ${EndIf}
    ${Do}
      ClearErrors
      FileRead $1 $2
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      ${TrimNewLines} "$2" $2
      ${If} $2 != ""
        StrCpy $0 $2
      ${EndIf}
    ${Loop}
    FileClose $1
  ${EndIf}
  Pop $2
  Pop $1
FunctionEnd

; $0 = the size of agent.log in bytes (0 when there is none).
Function AgentLogSize
  Push $1
  StrCpy $0 0
  System::Call 'kernel32::CreateFileW(w "${LOG_DIR}\agent.log", i 0x80000000, i 7, p 0, i 3, i 0, p 0) p .r1'
  ${If} $1 P<> -1
    FileSeek $1 0 END $0
    FileClose $1
  ${EndIf}
  Pop $1
FunctionEnd

; $0 = 1 when the agent's own listener holds 127.0.0.1:19422 since the start: agent.log (in the data
; folder, which only SYSTEM and Administrators may write) has, after $AgentLogFrom, the listener's
; "http server listening on 127.0.0.1:19422" (or "... after retrying") with no "http server error"
; after it. Another program may answer /health on the port while the service cannot bind it.
Function AgentListens
  Push $1
  Push $2
  Push $3
  StrCpy $0 0
  System::Call 'kernel32::CreateFileW(w "${LOG_DIR}\agent.log", i 0x80000000, i 7, p 0, i 3, i 0, p 0) p .r1'
  ${If} $1 P<> -1
    FileSeek $1 0 END $2
    ${If} $2 < $AgentLogFrom
      FileSeek $1 0 SET  ; a new agent.log since (the old one was rotated)
    ${Else}
      FileSeek $1 $AgentLogFrom SET
    ${EndIf}
    ${Do}
      ClearErrors
      FileRead $1 $2
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      ${WordFind} "$2" "http server listening on 127.0.0.1:19422" "E#" $3
      ${IfNot} ${Errors}
        StrCpy $0 1
      ${EndIf}
      ClearErrors
      ${WordFind} "$2" "http server error: " "E#" $3
      ${IfNot} ${Errors}
        StrCpy $0 0
      ${EndIf}
    ${Loop}
    FileClose $1
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; $0 = the HTTP status of GET http://127.0.0.1:19422/health (0 when there is no answer).
Function HealthStatus
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $0 0
  System::Call 'winhttp::WinHttpOpen(w "HALDO setup", i 1, p 0, p 0, i 0) p .r1'  ; no proxy
  ${If} $1 P<> 0
    System::Call 'winhttp::WinHttpSetTimeouts(p r1, i 2000, i 2000, i 2000, i 2000) i .r4'
    System::Call 'winhttp::WinHttpConnect(p r1, w "127.0.0.1", i 19422, i 0) p .r2'
    ${If} $2 P<> 0
      System::Call 'winhttp::WinHttpOpenRequest(p r2, w "GET", w "/health", p 0, p 0, p 0, i 0) p .r3'
      ${If} $3 P<> 0
        ; WINHTTP_OPTION_AUTOLOGON_POLICY = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH: never the setup's
        ; Windows logon to whatever answers on the port.
        System::Call 'winhttp::WinHttpSetOption(p r3, i 77, *i 2, i 4) i .r4'
        System::Call 'winhttp::WinHttpSendRequest(p r3, p 0, i 0, p 0, i 0, i 0, p 0) i .r4'
        ${If} $4 != 0
          System::Call 'winhttp::WinHttpReceiveResponse(p r3, p 0) i .r4'
        ${EndIf}
        ${If} $4 != 0
          ; WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER
          System::Call 'winhttp::WinHttpQueryHeaders(p r3, i 0x20000013, p 0, *i .r0, *i 4, p 0) i .r4'
          ${If} $4 == 0
            StrCpy $0 0
          ${EndIf}
        ${EndIf}
        System::Call 'winhttp::WinHttpCloseHandle(p r3)'
      ${EndIf}
      System::Call 'winhttp::WinHttpCloseHandle(p r2)'
    ${EndIf}
    System::Call 'winhttp::WinHttpCloseHandle(p r1)'
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; Waits for the started service to run and answer /health. $0 = "" then; else why not, with the
; service's exit codes and the last line of agent.log.
Function WaitForService
  System::Alloc 28  ; SERVICE_STATUS
  Pop $5
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p .r3'  ; SC_MANAGER_CONNECT
  System::Call 'advapi32::OpenServiceW(p r3, w "HALDOAgent", i 4) p .r4'  ; SERVICE_QUERY_STATUS
  StrCpy $6 0  ; tenths of a second waited
  StrCpy $7 ""
  ${Do}
    System::Call 'advapi32::QueryServiceStatus(p r4, p r5) i .r0'
    System::Call '*$5(i .r9, i .r1, i .r9, i .r2, i .r8)'  ; state, Win32 exit code, service-specific code
    ${If} $0 == 0
      StrCpy $7 "its state cannot be read"
      ${Break}
    ${EndIf}
    ${If} $1 == 1  ; SERVICE_STOPPED
      StrCpy $7 "stopped during its start (exit code $2, service-specific exit code $8)"
      ${Break}
    ${EndIf}
    StrCpy $9 0  ; 1: /health answered, but not from the agent's own listener
    ${If} $1 == 4  ; SERVICE_RUNNING
      Call HealthStatus
      ${If} $0 == 200
        ; The answer counts only once the agent says it holds the port (read after the answer: the
        ; agent logs a failed bind at once, long before a request could go round).
        Call AgentListens
        ${If} $0 == 1
          ${Break}
        ${EndIf}
        StrCpy $9 1
      ${EndIf}
    ${EndIf}
    ${If} $6 >= ${HEALTH_WAIT_SECONDS}0
      ${If} $9 == 1
        StrCpy $7 "is running, but another program answers on 127.0.0.1:19422: the agent could not listen there within ${HEALTH_WAIT_SECONDS} s"
      ${Else}
        StrCpy $7 "did not answer /health within ${HEALTH_WAIT_SECONDS} s (service state $1)"
      ${EndIf}
      ${Break}
    ${EndIf}
    Sleep 250
    IntOp $6 $6 + 3  ; the health request itself takes time too: counted as part of the step
  ${Loop}
  System::Call 'advapi32::CloseServiceHandle(p r4)'
  System::Call 'advapi32::CloseServiceHandle(p r3)'
  System::Free $5
  StrCpy $0 $7
  ${If} $0 != ""
    StrCpy $1 $0
    Sleep 1000  ; the agent writes why it stopped after it reported stopped
    Call LastAgentLogLine
    ${If} $0 != ""
      StrCpy $0 "$1; last line of agent.log: $0"
    ${Else}
      StrCpy $0 "$1; agent.log has no line"
    ${EndIf}
  ${EndIf}
FunctionEnd

; /D= is read from the command line as typed: NSIS takes a value in quotes (/D="C:\My Folder", as an
; administrator may write it out of habit) for an invalid folder and would silently install into
; the default one instead. Quotes around the value are taken off; a value that is still not a full
; path (C:\Folder) is refused with code 17.
Function .onInit
  StrCpy $LogReady 0
  System::Call 'kernel32::GetCommandLineW() w .r0'
  ClearErrors
  ${WordFind} "$0" " /D=" "E-1}" $1
  ${If} ${Errors}
    Return
  ${EndIf}
  ${TrimNewLines} "$1" $1
  ; Trailing blanks, then one pair of quotes.
  ${Do}
    StrCpy $2 $1 1 -1
    ${If} $2 != " "
      ${Break}
    ${EndIf}
    StrCpy $1 $1 -1
  ${Loop}
  StrCpy $2 $1 1
  ${If} $2 == '"'
    StrCpy $1 $1 "" 1
    StrCpy $2 $1 1 -1
    ${If} $2 == '"'
      StrCpy $1 $1 -1
    ${EndIf}
  ${EndIf}
  ; A full path: a drive letter, a colon and a backslash, a folder's name (never the drive's root
  ; itself, which would be given the program folder's list), and no quote left anywhere.
  StrCpy $2 $1 2 1
  StrLen $4 $1
  ${WordFind} "$1" '"' "E#" $3
  ${If} $2 != ":\"
  ${OrIf} $4 < 4
  ${OrIfNot} ${Errors}
    !insertmacro Fail "" 17 "The folder given with /D= ($1) is not a full path such as C:\HALDO; nothing was installed."
  ${EndIf}
  StrCpy $INSTDIR $1
FunctionEnd

; The setup stopped the running service and then failed before the service was pointed at the new
; program: the service is started again with the program it is registered with, if that is still
; there, so that the port is not left free until an administrator acts. Logged either way; the
; registers are kept (the failure's message is made from them after this).
Function RestartStoppedService
  Push $0
  Push $1
  Push $2
  StrCpy $2 $RestartOnFail
  StrCpy $RestartOnFail ""
  ${IfNot} ${FileExists} "$2"
    !insertmacro Log "" "did not start the service again: the program it is registered with, $2, is gone"
  ${Else}
    !insertmacro AgentVerb "$PLUGINSDIR\agent.exe" "start"
    ${If} $0 != 0
      ${TrimNewLines} "$1" $1
      !insertmacro Log "" "could not start the service again with the agent.exe now in the program folder (agent.exe start: $0 $1)"
    ${Else}
      StrCpy $2 0  ; tenths of a second waited
      ${Do}
        !insertmacro ServiceStatus "" "$PLUGINSDIR\agent.exe"
        ${If} $1 == "running"
        ${OrIf} $1 == "stopped"
        ${OrIf} $2 >= 150
          ${Break}
        ${EndIf}
        Sleep 250
        IntOp $2 $2 + 3
      ${Loop}
      ${If} $1 == "running"
        !insertmacro Log "" "started the service again with the agent.exe now in the program folder"
      ${Else}
        !insertmacro Log "" "could not start the service again with the agent.exe now in the program folder (it is $1)"
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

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
  ; One spelling of the folder, as the system resolves it ("." and ".." taken out, "/" as "\", no
  ; doubled "\"): the folders above it are judged one by one.
  System::Call 'kernel32::GetFullPathNameW(w "$INSTDIR", i 1024, w .r1, p 0) i .r0'
  ${If} $0 > 0
  ${AndIf} $0 < 1024
    StrCpy $INSTDIR $1
  ${EndIf}
  ; The MSI package and this setup each keep their own record of the installation: one over the
  ; other would leave a second uninstall entry behind.
  System::Call 'msi::MsiEnumRelatedProductsW(w "${MSI_UPGRADE_CODE}", i 0, i 0, w .r1) i .r0'
  ${If} $0 == 0
    !insertmacro Fail "" 18 "HALDO Agent is installed from its MSI package (product $1); remove it first (msiexec /x $1) or upgrade it with a newer MSI package."
  ${EndIf}
  Call SetAsideForeignDataFolder
  !insertmacro ProtectedFolder "${DATA_DIR}"
  !insertmacro ProtectedFolder "${LOG_DIR}"
  StrCpy $LogReady 1
  !insertmacro Log "" "version ${VERSION}, installing into $INSTDIR"
  ${If} $MovedAside != ""
    !insertmacro Log "" "$MovedAside"
  ${EndIf}

  Call SetAsideForeignMediaFolder
  !insertmacro CreateProtectedFolder "${MEDIA_DIR}" "${MEDIA_DIR_SDDL}" 16
  ${If} $0 == 1
    !insertmacro TakeOverFolder "${MEDIA_DIR}" 1 "${MEDIA_DIR_SDDL}" 16
  ${Else}
    ; There already, or made again by someone else since it was checked: checked again.
    !insertmacro RefuseLink "${MEDIA_DIR}" 16
    Push "${MEDIA_DIR}"
    Call FolderOwner
    Pop $0
    ${If} $0 != ""
      !insertmacro Fail "" 16 "${MEDIA_DIR} is owned by $0, not by SYSTEM or Administrators; remove it and run the setup again."
    ${EndIf}
    !insertmacro TakeOverFolder "${MEDIA_DIR}" 0 "${MEDIA_DIR_SDDL}" 16
  ${EndIf}

  ; The new program first goes to the setup's own temporary folder: its verbs stop the running
  ; service before anything in the installation folder is replaced.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\agent.exe" "${AGENT_EXE}"

  StrCpy $StoppedProgram ""
  StrCpy $RestartOnFail ""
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
      StrCpy $StoppedProgram "$9\agent.exe"
    ${EndIf}
  ${EndIf}

  ; The program folder: never a link, never someone else's, and never holding anything this setup did
  ; not put there (Windows loads agent.exe's DLLs from beside it first, into a LocalSystem process,
  ; before any of the agent's code runs). A new folder gets its protected list in the call that makes
  ; it; an existing one gets it (through a handle on the folder itself) before its files are checked,
  ; so none can be added after the check.
  !insertmacro RefuseLink "$INSTDIR" 12
  Call ProgramFolderParents
  !insertmacro CreateProtectedFolder "$INSTDIR" "${PROGRAM_DIR_SDDL}" 12
  ${If} $0 == 1
    !insertmacro TakeOverFolder "$INSTDIR" 1 "${PROGRAM_DIR_SDDL}" 12
  ${Else}
    !insertmacro RefuseLink "$INSTDIR" 12
    Push "$INSTDIR"
    Call FolderOwner
    Pop $0
    ${If} $0 != ""
      !insertmacro Fail "" 12 "$INSTDIR is owned by $0, not by SYSTEM or Administrators; choose another folder or remove it and run the setup again."
    ${EndIf}
    !insertmacro TakeOverFolder "$INSTDIR" 0 "${PROGRAM_DIR_SDDL}" 12
    Call ForeignProgramFiles
    ${If} $0 != ""
      !insertmacro Fail "" 12 "$INSTDIR holds files this setup did not install ($0); choose another folder or remove them and run the setup again."
    ${EndIf}
  ${EndIf}
  ; The folder is sound: a failure to write the files from here on starts the stopped service again
  ; with its program rather than leave port 19422 free. (Before here, the failure is the folder's
  ; own, a link, someone else's or holding files this setup did not put there: the service is not
  ; started from it.)
  StrCpy $RestartOnFail $StoppedProgram
  ; agent.exe and uninstall.exe found there (an earlier setup's, or made by whoever could write the
  ; folder before it got its list) are deleted, never written over: written over, a file keeps its
  ; owner and its own list, and whoever made it could replace the service's program afterwards. The
  ; new files get the folder's list and this setup's account as their owner. The stopped service's
  ; process may hold its program file for a moment longer.
  StrCpy $6 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\agent.exe"
    StrCpy $5 0
    ${If} ${FileExists} "$INSTDIR\agent.exe"
      System::Call 'kernel32::DeleteFileW(w "$INSTDIR\agent.exe") i .r0 ?e'
      Pop $5  ; why it stays (32: another program holds it open)
    ${EndIf}
    ${IfNot} ${FileExists} "$INSTDIR\agent.exe"
      ClearErrors
      CopyFiles /SILENT "$PLUGINSDIR\agent.exe" "$INSTDIR\agent.exe"
      ${IfNot} ${Errors}
        ${Break}
      ${EndIf}
    ${EndIf}
    ${If} $6 >= 100
      ${If} $5 == 32  ; ERROR_SHARING_VIOLATION
        !insertmacro Fail "" 12 "agent.exe could not be written to $INSTDIR: the installed agent.exe is in use by another program, which holds it open; close that program and run the setup again."
      ${ElseIf} $5 != 0
        !insertmacro Fail "" 12 "agent.exe could not be written to $INSTDIR (the installed agent.exe could not be deleted: error $5)."
      ${EndIf}
      !insertmacro Fail "" 12 "agent.exe could not be written to $INSTDIR."
    ${EndIf}
    Sleep 100
    IntOp $6 $6 + 1
  ${Loop}
  Delete "$INSTDIR\uninstall.exe"
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    !insertmacro Fail "" 12 "uninstall.exe in $INSTDIR could not be replaced."
  ${EndIf}
  ClearErrors
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    !insertmacro Fail "" 12 "uninstall.exe could not be written to $INSTDIR."
  ${EndIf}

  StrCpy $RestartOnFail ""  ; from here on the service is pointed at the new program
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

  Call AgentLogSize
  StrCpy $AgentLogFrom $0
  !insertmacro AgentVerb "$INSTDIR\agent.exe" "start"
  ${If} $0 != 0
    !insertmacro Fail "" 15 "The HALDOAgent service could not be started (agent.exe start: $0 $1)."
  ${EndIf}
  ; Started is not yet running: a service that refuses its files stops at once.
  Call WaitForService
  ${If} $0 != ""
    !insertmacro Fail "" 15 "The HALDOAgent service $0"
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
