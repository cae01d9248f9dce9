/* A DLL a user could leave beside agent.exe under any name: when loaded it appends one line, naming
   itself, the program and the account, to C:\planted-any-ran.txt. It exports nothing, so a program
   that links to it by import fails to start, but its DllMain has run by then. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t self[MAX_PATH] = L"?", exe[MAX_PATH] = L"?", user[256] = L"?";
  GetModuleFileNameW(instance, self, MAX_PATH);
  GetModuleFileNameW(NULL, exe, MAX_PATH);
  DWORD n = 256;
  GetUserNameW(user, &n);
  HANDLE f = CreateFileW(L"C:\\planted-any-ran.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_ALWAYS, 0, NULL);
  if (f != INVALID_HANDLE_VALUE) {
    char line[1600];
    const int len = wsprintfA(line, "planted %ls ran in %ls as %ls\r\n", self, exe, user);
    DWORD written = 0;
    WriteFile(f, line, (DWORD)len, &written, NULL);
    CloseHandle(f);
  }
  return TRUE;
}
