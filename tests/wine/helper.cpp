// A small Windows program that the end-to-end cases run under Wine next to
// kelvane.exe, for what cannot be arranged from the Linux side:
//
//   helper.exe message N
//       prints the system's text for error N as the program shows it (CR LF
//       and blanks at the end removed), so cases can expect Wine's own texts
//   helper.exe attributes PATH
//       prints the file's attributes as 0x%X
//   helper.exe shortname PATH
//       prints the 8.3 short name the volume gives the file's name
//   helper.exe run [--hold PATH]... [--hold-shared PATH]... [--out FILE] [--no-stdin] APP COMMAND_LINE
//       starts APP with exactly COMMAND_LINE (argument 0 included), waits for
//       it and ends with its exit status. --hold keeps PATH open with share
//       mode 0 meanwhile, --hold-shared sharing read, write and delete (as a
//       viewer does); --out sends the program's standard output to FILE;
//       --no-stdin gives it none.
//   helper.exe titles TITLES OUT ERR APP COMMAND_LINE
//       on the console it runs in (Wine makes one on a terminal), sets the
//       title "kelvane's test console", starts APP with exactly
//       COMMAND_LINE, its standard output going to OUT and its error to ERR
//       and no standard input, and writes every title the console shows
//       meanwhile to TITLES, one a line (UTF-8) each time it changes: the
//       first as set, the last as it is when the program has ended. Ends
//       with the program's status.
//
// Exit status 90 means the helper itself failed; it then says why on
// standard error.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

void write_utf8(DWORD which, const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int fail(const std::wstring& what) {
  write_utf8(STD_ERROR_HANDLE, L"helper: " + what + L" (error " + std::to_wstring(GetLastError()) + L")\n");
  return 90;
}

// Starts app with the given command line and standard handles. Under load
// Wine now and then answers a start with ERROR_INTERNAL_ERROR while the
// processes of the run before are still going away; a few tries ride that
// out (any other failure is final).
bool start_process(const wchar_t* app, std::wstring command_line, STARTUPINFOW& startup,
                   PROCESS_INFORMATION& process) {
  for (int attempt = 0;; ++attempt) {
    if (CreateProcessW(app, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
      return true;
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 4) return false;
    Sleep(500);
  }
}

int print_message(const wchar_t* number) {
  DWORD code = static_cast<DWORD>(std::wcstoul(number, nullptr, 10));
  wchar_t buffer[2048];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                2048, nullptr);
  if (length == 0) return fail(L"no message for " + std::wstring(number));
  std::wstring text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  write_utf8(STD_OUTPUT_HANDLE, text);
  return 0;
}

int print_attributes(const wchar_t* path) {
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(L"no attributes for " + std::wstring(path));
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%lX", static_cast<unsigned long>(attributes));
  write_utf8(STD_OUTPUT_HANDLE, text);
  return 0;
}

int print_short_name(const wchar_t* path) {
  wchar_t buffer[1024];
  DWORD length = GetShortPathNameW(path, buffer, 1024);
  if (length == 0 || length >= 1024) return fail(L"no short name for " + std::wstring(path));
  std::wstring text(buffer, length);
  write_utf8(STD_OUTPUT_HANDLE, text.substr(text.find_last_of(L"\\/") + 1));
  return 0;
}

int run(int count, wchar_t** args) {
  std::vector<HANDLE> held;
  HANDLE out = nullptr;
  bool no_stdin = false;
  int i = 2;
  for (; i + 1 < count; ++i) {
    std::wstring option = args[i];
    if (option == L"--hold" || option == L"--hold-shared") {
      const DWORD share = option == L"--hold" ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
      HANDLE file = CreateFileW(args[i + 1], GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
      if (file == INVALID_HANDLE_VALUE) return fail(L"cannot open " + std::wstring(args[i + 1]));
      held.push_back(file);
      ++i;
    } else if (option == L"--out") {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      out = CreateFileW(args[i + 1], GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
      if (out == INVALID_HANDLE_VALUE) return fail(L"cannot create " + std::wstring(args[i + 1]));
      ++i;
    } else if (option == L"--no-stdin") {
      no_stdin = true;
    } else {
      break;
    }
  }
  if (i + 2 != count) return fail(L"run needs APP and COMMAND_LINE");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = no_stdin ? nullptr : GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out ? out : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!start_process(args[i], args[i + 1], startup, process))
    return fail(L"cannot start " + std::wstring(args[i]));
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 90;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (out) CloseHandle(out);
  for (HANDLE file : held) CloseHandle(file);
  return static_cast<int>(status);
}

std::wstring console_title() {
  wchar_t buffer[1024];
  SetLastError(ERROR_SUCCESS);
  DWORD length = GetConsoleTitleW(buffer, 1024);
  return std::wstring(buffer, length);
}

HANDLE create_inheritable(const wchar_t* path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
}

void write_line(HANDLE file, const std::wstring& text) {
  std::wstring line = text + L"\n";
  int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), size, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int watch_titles(wchar_t** args) {
  HANDLE titles = CreateFileW(args[2], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  HANDLE out = create_inheritable(args[3]);
  HANDLE err = create_inheritable(args[4]);
  if (titles == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE)
    return fail(L"cannot create the output files");
  if (!SetConsoleTitleW(L"kelvane's test console")) return fail(L"no console title to set");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  if (!start_process(args[5], args[6], startup, process))
    return fail(L"cannot start " + std::wstring(args[5]));
  std::vector<std::wstring> seen{L"kelvane's test console"};
  while (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
    std::wstring title = console_title();
    if (title != seen.back()) seen.push_back(title);
  }
  if (std::wstring last = console_title(); last != seen.back()) seen.push_back(last);
  for (const std::wstring& title : seen) write_line(titles, title);
  CloseHandle(titles);
  CloseHandle(out);
  CloseHandle(err);
  DWORD status = 90;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count < 2) return fail(L"usage: helper.exe message|attributes|shortname|run ...");
  std::wstring command = args[1];
  if (command == L"message" && count == 3) return print_message(args[2]);
  if (command == L"attributes" && count == 3) return print_attributes(args[2]);
  if (command == L"shortname" && count == 3) return print_short_name(args[2]);
  if (command == L"run") return run(count, args);
  if (command == L"titles" && count == 7) return watch_titles(args);
  return fail(L"unknown command " + command);
}
