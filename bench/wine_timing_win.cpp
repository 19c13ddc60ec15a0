// Times an install under Wine two ways, for the window-against-vpatch comparison:
//   vardelm-wine-timing window EXE WORKDIR PATCH RESULT
//     starts the window (its Config.ini already names the game folder), presses 安装,
//     chooses the patch and times from OK in the Open dialog to the closing message box;
//   vardelm-wine-timing command RESULT PROGRAM [ARGS...]
//     times one run of a console program from start to exit.
// Results go to the RESULT file as key=value pairs (Wine's standard output may belong to
// the wine server, see the Wine notes).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "tests/e2e/app_driver.h"

namespace {

using Clock = std::chrono::steady_clock;
using vardelm::e2e::App;
using vardelm::e2e::Millis;

// The install of a large case sends tens of thousands of progress messages.
constexpr Millis kInstallTimeout{600000};

bool writeResult(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fputs(text.c_str(), f) >= 0;
  return std::fclose(f) == 0 && ok;
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int timeWindow(const std::string& exe, const std::string& workDir, const std::string& patch,
               const std::string& result) {
  App app(exe, workDir);
  app.window();
  app.pressInstall();
  vardelm::e2e::OpenDialog open = app.waitForOpenDialog();
  const auto start = Clock::now();
  open.choose(patch);
  HWND box = app.waitForMessageBox(kInstallTimeout);
  const double seconds = since(start);
  const vardelm::e2e::MessageBoxContent content = app.readMessageBox(box);
  const int progress = app.progress();
  app.pressOk(box);
  app.waitUntilInstallEnabled(kInstallTimeout);
  PostMessageA(app.window(), WM_CLOSE, 0, 0);
  app.waitForExit();
  const bool installed = content.text == "\xB0\xB2\xD7\xB0\xB3\xC9\xB9\xA6";  // 安装成功
  return writeResult(result, "seconds=" + std::to_string(seconds) +
                                 " installed=" + (installed ? "1" : "0") +
                                 " progress=" + std::to_string(progress) + "\n")
             ? 0
             : 1;
}

int timeCommand(const std::string& result, int argc, char** argv) {
  std::string commandLine;
  for (int i = 0; i < argc; ++i) commandLine += std::string(i ? " " : "") + "\"" + argv[i] + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const auto start = Clock::now();
  if (!CreateProcessA(argv[0], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return 1;
  WaitForSingleObject(process.hProcess, INFINITE);
  const double seconds = since(start);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return writeResult(result,
                     "seconds=" + std::to_string(seconds) + " exit=" + std::to_string(code) + "\n")
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "window" && argc == 6) return timeWindow(argv[2], argv[3], argv[4], argv[5]);
    if (mode == "command" && argc >= 4) return timeCommand(argv[2], argc - 3, argv + 3);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vardelm-wine-timing: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: vardelm-wine-timing window EXE WORKDIR PATCH RESULT\n"
               "       vardelm-wine-timing command RESULT PROGRAM [ARGS...]\n");
  return 2;
}
