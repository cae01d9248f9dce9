/* Loads each DLL named on the command line by name, with the default search order (the program's own
   folder first): the control that shows wine takes a DLL planted beside a program that allows it. */
#include <windows.h>
#include <stdio.h>

int wmain(int argc, wchar_t** argv) {
  int loaded = 0;
  for (int i = 1; i < argc; ++i)
    if (LoadLibraryW(argv[i])) ++loaded;
  printf("%d\n", loaded);
  return 0;
}
