/* Test-only stand-in for a program started through the shell: writes its
   arguments, one per line in UTF-8, into "<its own path>.args". */
#include <windows.h>
#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance; (void)previous; (void)command_line; (void)show;
  WCHAR path[MAX_PATH + 8];
  DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  lstrcpyW(path + n, L".args");
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == NULL) return 1;
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  for (int i = 1; i < argc; ++i) {
    char text[4096];
    int len = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text, sizeof text - 1, NULL, NULL);
    if (len <= 0) return 1;
    text[len - 1] = '\n';
    DWORD written;
    WriteFile(file, text, (DWORD)len, &written, NULL);
  }
  CloseHandle(file);
  return 0;
}
