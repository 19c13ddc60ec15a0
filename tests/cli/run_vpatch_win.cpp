#include <windows.h>

#include "core/wide_text_win.h"
#include "tests/cli/run_vpatch.h"
#include "tests/support/fixtures.h"

namespace vardelm::test {

namespace {

std::string vpatchPath() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::string path = wideToCp936(std::wstring_view(self, n)).value_or("");
  return path.substr(0, path.find_last_of('\\') + 1) + "vpatch.exe";
}

// One argument as the C runtime's command-line parser will split it back out.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

HANDLE inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const auto wide = cp936ToWide(path);
  if (!wide) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string slurp(const std::string& path) {
  const Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// The C runtime writes text-mode output with CR LF line ends.
std::string withLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// The program path, the folder and the arguments of runVpatch are code page 936 texts, as
// the tests hold them; vpatch takes its command line wide, so they reach it the same
// whatever the system's ANSI code page.
enum class Output { File, Failing, ClosedPipe };

VpatchRun run(CodePage argumentCodePage, const std::vector<std::string>& args,
              const std::string& cwd, Output output = Output::File) {
  const bool failingOutput = output == Output::Failing;
  VpatchRun result;
  const std::string program = vpatchPath();
  auto commandLine = cp936ToWide(quoted(program));
  const auto programW = cp936ToWide(program);
  const auto cwdW = cp936ToWide(cwd);
  for (const std::string& a : args) {
    const auto arg = toWide(argumentCodePage, quoted(a));
    if (!arg) {
      result.err = "the test argument " + a + " is not valid in its code page\n";
      return result;
    }
    if (commandLine) *commandLine += L" " + *arg;
  }
  if (!commandLine || !programW || !cwdW) {
    result.err = "the vpatch path or the folder " + cwd + " is not code page 936\n";
    return result;
  }

  TempDir capture;
  const std::string outPath = capture.file("stdout");
  const std::string errPath = capture.file("stderr");
  HANDLE in = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  // A handle without write access: every WriteFile on it fails, as on a full disk.
  HANDLE out = INVALID_HANDLE_VALUE;
  if (output == Output::ClosedPipe) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE reader = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&reader, &out, &sa, 0)) out = INVALID_HANDLE_VALUE;
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);  // gone before the writer starts
  } else {
    out = inheritable(outPath, failingOutput ? GENERIC_READ : GENERIC_WRITE, CREATE_ALWAYS);
  }
  HANDLE err = inheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const BOOL started =
      in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      CreateProcessW(programW->c_str(), commandLine->data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW, nullptr, cwd.empty() ? nullptr : cwdW->c_str(), &si, &pi);
  for (HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!started) return result;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(pi.hProcess, &code)) result.exitCode = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (output == Output::File) result.out = withLf(slurp(outPath));
  result.err = withLf(slurp(errPath));
  return result;
}

}  // namespace

VpatchRun runVpatch(const std::vector<std::string>& args, const std::string& cwd) {
  return run(CodePage::cp936, args, cwd);
}

VpatchRun runVpatchUtf8(const std::vector<std::string>& args, const std::string& cwd) {
  return run(CodePage::utf8, args, cwd);
}

VpatchRun runVpatchFailingOutput(const std::vector<std::string>& args, const std::string& cwd) {
  return run(CodePage::cp936, args, cwd, Output::Failing);
}

VpatchRun runVpatchClosedPipe(const std::vector<std::string>& args, const std::string& cwd) {
  return run(CodePage::cp936, args, cwd, Output::ClosedPipe);
}

}  // namespace vardelm::test
