// Stands in for the user's browser and mail program: registered as the
// handler of http, https and mailto in the Wine prefix, it appends the
// address it was started with to launches.txt beside itself, one a line.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  std::wstring folder(path, length);
  folder.erase(folder.find_last_of(L"\\/") + 1);
  std::wstring line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? L" " : L"") + std::wstring(argv[i]);
  const int needed = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(needed > 0 ? needed - 1 : 0, '\0');
  if (needed > 1) WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, text.data(), needed, nullptr, nullptr);
  FILE* file = _wfopen((folder + L"launches.txt").c_str(), L"ab");
  if (!file) return 1;
  std::fprintf(file, "%s\n", text.c_str());
  std::fclose(file);
  return 0;
}
