// Windows backend of starting a program: CreateProcessW, suspended until it is in a job
// that kills it on close, with the streams as inheritable handles.
#include "tests/support/process_win.h"

#include "core/text/wide_text_win.h"

namespace vardelm::test {

namespace {

// Reads the thread's last error, so it belongs straight after the failed call, before another
// system call replaces the code.
std::string systemError(const std::string& what) {
  return what + " failed (error " + std::to_string(GetLastError()) + ")";
}

// One argument as the C runtime's command-line parser splits it back out.
std::wstring quoted(const std::wstring& arg) {
  // Backslashes alone need no quoting, as the parser takes them literally unless a quote follows.
  // An empty argument needs its quotes, or it would vanish.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  // Backslashes are held back until the next character shows what they mean: n of them before a
  // quote become 2n+1, before anything else they stay n. So a\"b is written "a\\\"b".
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The standard handles, closed with it once the child holds its copies.
struct StandardHandles {
  HANDLE in = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE err = INVALID_HANDLE_VALUE;
  // Set when err is the same handle as out, so that the destructor closes it once.
  bool sharedErr = false;
  ~StandardHandles() {
    for (HANDLE h : {in, out, sharedErr ? INVALID_HANDLE_VALUE : err})
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool valid() const {
    return in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE;
  }
};

}  // namespace

Process::Process(const ProgramStart& start) : native_(std::make_unique<Native>()) {
  const CodePage codePage = start.text == StartText::Utf8 ? CodePage::utf8 : CodePage::cp936;
  // Gives no value for text that is invalid in the code page. All conversions come before the
  // first handle is opened, so those early returns have nothing to release.
  const auto wide = [&](const std::string& text) { return toWide(codePage, text); };
  const auto program = wide(start.program);
  const auto cwd = wide(start.cwd);
  const auto outPath = wide(start.outPath);
  const auto errPath = wide(start.errPath);
  if (!program || !cwd || !outPath || !errPath) {
    native_->failure = "the program's path, its folder or an output's path is not valid text";
    return;
  }
  // The command line starts with the program's path because the child takes its first item as its
  // own name.
  std::wstring commandLine = quoted(*program);
  for (const std::string& a : start.args) {
    const auto arg = wide(a);
    if (!arg) {
      native_->failure = "the argument " + a + " is not valid in its code page";
      return;
    }
    commandLine += L" " + quoted(*arg);
  }

  // Closes the parent's copies on every way out of the constructor, after a successful start as
  // well.
  StandardHandles handles;
  handles.in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  if (start.closedPipeOutput) {
    // The attributes make both pipe ends inheritable, so the reader must be closed before
    // CreateProcessW; otherwise the child would inherit it and its own pipe would still have a
    // reader.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE reader = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&reader, &handles.out, &sa, 0)) handles.out = INVALID_HANDLE_VALUE;
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);  // gone before the writer starts
  } else if (start.failingOutput) {  // a handle without write access: every WriteFile fails
    handles.out = inheritable(*outPath, GENERIC_READ, CREATE_ALWAYS);
  } else {
    handles.out = outPath->empty() ? inheritable(L"NUL", GENERIC_WRITE, OPEN_EXISTING)
                                   : inheritable(*outPath, GENERIC_WRITE, CREATE_ALWAYS);
  }
  // A shared handle has one file position, so the two streams follow each other instead of
  // overwriting.
  handles.sharedErr =
      !errPath->empty() && *errPath == *outPath && !start.failingOutput && !start.closedPipeOutput;
  handles.err = handles.sharedErr  ? handles.out
                : errPath->empty() ? inheritable(L"NUL", GENERIC_WRITE, OPEN_EXISTING)
                                   : inheritable(*errPath, GENERIC_WRITE, CREATE_ALWAYS);
  if (!handles.valid()) {
    native_->failure = systemError("opening the standard streams");
    return;
  }

  // The job is made before the process, so a failure here leaves no program to end.
  native_->job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!native_->job || !SetInformationJobObject(native_->job, JobObjectExtendedLimitInformation,
                                                &limits, sizeof limits)) {
    native_->failure = systemError("making the job");
    return;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles.in;
  startup.hStdOutput = handles.out;
  startup.hStdError = handles.err;
  // Wine under load now and then fails a start with ERROR_INTERNAL_ERROR that the same
  // call then passes: a test should not fail for that, so such a start is tried again.
  bool started = false;
  // At most five attempts, 200 ms apart. Any other error ends the loop at once, with its code
  // still in place for systemError.
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    // Handle inheritance (TRUE) is what lets the standard handles reach the child. CreateProcessW
    // may write into the command line, hence the mutable buffer. Suspended, the child can run
    // nothing, nor start children of its own, before it is in the job.
    started = CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                             cwd->empty() ? nullptr : cwd->c_str(), &startup, &native_->info);
    if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  if (!started) {
    native_->failure = systemError("starting " + start.program);
    // A null hProcess is what started() reads as not started, and it keeps the destructor from
    // closing handles that were never made.
    native_->info = PROCESS_INFORMATION{};
    return;
  }
  // Outside the job nothing would end the suspended child, so it is terminated here. Its handles
  // are closed before info is cleared, since the destructor will no longer see them.
  if (!AssignProcessToJobObject(native_->job, native_->info.hProcess)) {
    native_->failure = systemError("AssignProcessToJobObject");
    TerminateProcess(native_->info.hProcess, 255);
    WaitForSingleObject(native_->info.hProcess, INFINITE);
    CloseHandle(native_->info.hThread);
    CloseHandle(native_->info.hProcess);
    native_->info = PROCESS_INFORMATION{};
    return;
  }
  ResumeThread(native_->info.hThread);
}

Process::~Process() {
  // Ending the program needs its process handle, so this comes before the handles are closed.
  if (running()) kill();
  if (native_->info.hThread) CloseHandle(native_->info.hThread);
  if (native_->info.hProcess) CloseHandle(native_->info.hProcess);
  if (native_->job) CloseHandle(native_->job);
}

bool Process::started() const { return native_->info.hProcess != nullptr; }
const std::string& Process::failure() const { return native_->failure; }
int64_t Process::id() const { return native_->info.dwProcessId; }

bool Process::running() const {
  if (!started() || native_->exitCode) return false;
  // The wait with no delay decides whether it has ended. The exit code alone could not, since a
  // program may itself exit with 259, the value that stands for still active.
  if (WaitForSingleObject(native_->info.hProcess, 0) == WAIT_TIMEOUT) return true;
  DWORD code = 0;
  if (GetExitCodeProcess(native_->info.hProcess, &code)) native_->exitCode = code;
  return false;
}

std::optional<int> Process::wait(std::optional<Millis> timeout) {
  if (!started()) return std::nullopt;
  const DWORD ms = timeout ? static_cast<DWORD>(timeout->count()) : INFINITE;
  // A known exit code skips the wait; a timeout leaves the program running and gives no code.
  if (!native_->exitCode && WaitForSingleObject(native_->info.hProcess, ms) != WAIT_OBJECT_0)
    return std::nullopt;
  running();  // takes the exit code
  if (!native_->exitCode) return std::nullopt;
  // Codes above the int range turn negative: 0xC0000005 is returned as -1073741819.
  return static_cast<int>(*native_->exitCode);
}

void Process::kill() {
  if (!running()) return;
  // TerminateProcess only requests the end, so the wait follows, for ten seconds at most. A
  // program ended here reports 255 from a later wait().
  TerminateProcess(native_->info.hProcess, 255);
  wait(Millis(10000));
}

std::string besideThisProgram(const std::string& name) {
  wchar_t self[MAX_PATH];
  const std::wstring_view path(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
  // The folder is cut in UTF-16, where a separator is never the second byte of a character.
  return wideToCp936(path.substr(0, path.find_last_of(L'\\') + 1)).value_or("") + name;
}

}  // namespace vardelm::test
