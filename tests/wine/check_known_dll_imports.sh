#!/usr/bin/env bash
# agent.exe's import table names KnownDLLs only. The loader resolves that table before main runs and
# looks for any other DLL in the program's own folder first ("Dynamic-link library search order"),
# so a DLL of that name planted beside agent.exe would run in the service. The others (WinHTTP,
# bcrypt, MSWSOCK) are delay-loaded from System32 (cmake/delay_imports.cmake).
#   check_known_dll_imports.sh OBJDUMP PROGRAM
objdump=${1:?objdump}
program=${2:?program}
# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs on Windows 10 and 11 (the ones a
# program of this kind could name).
known="advapi32.dll kernel32.dll msvcrt.dll ws2_32.dll user32.dll gdi32.dll ole32.dll oleaut32.dll rpcrt4.dll
sechost.dll shell32.dll shlwapi.dll psapi.dll nsi.dll imm32.dll combase.dll setupapi.dll wldap32.dll normaliz.dll"
names=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$names" ] || { echo "check: no imports read from $program"; exit 2; }
bad=""
for name in $names; do
  case " $(echo $known) " in *" $name "*) ;; *) bad="$bad $name" ;; esac
done
if [ -n "$bad" ]; then
  echo "check: $program imports$bad, which are not KnownDLLs: link them through haldo_delay_import_libraries"
  exit 1
fi
echo "check: $program imports KnownDLLs only:" $names
