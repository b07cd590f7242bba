// Starting the program and making special files on Windows.
#if defined(_WIN32)

#include <windows.h>
#include <winioctl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "support/test_support.h"

namespace test {
namespace {

// Asks for the length first, with no buffer, then fills a string of that size. The byte count is
// passed explicitly, so no terminator is counted or written. Empty text returns early because
// MultiByteToWideChar treats a length of 0 as an error.
std::wstring widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

// One argument as CommandLineToArgvW will split it back out: quoted when
// it holds blanks or quotes, backslashes doubled before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // An empty argument must take the quoted path: without its pair of quotes it would vanish from
  // the line and shift the arguments after it.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // A run of backslashes is held back until the next character shows what it means. Before a
    // quote, a run of 1 becomes 3: two for the backslash itself and one to escape the quote.
    // Before anything else it stays 1.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // The closing quote follows, so a trailing run is doubled: an argument ending in one backslash
  // ends in two here, and the quote still closes it.
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// TRUE in the attributes makes the handle inheritable; without it the child could not use the
// handle as a standard stream.
HANDLE inheritable(const std::wstring& name, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The inner block closes the stream before the removal, since Windows can refuse to delete a file
// that is still open. A file that cannot be opened gives empty text, and a failed removal is
// ignored.
std::string take_file(const std::filesystem::path& path) {
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return text;
}

}  // namespace

// With an empty stdout_path the output goes to a temporary file and comes back in result.out.
// Otherwise it goes to the named file, which must already exist, and result.out stays empty.
// Standard error is collected either way.
RunResult run_captured(const std::string& program_path, const std::vector<std::string>& arguments,
                       const std::string& cwd, const std::string& stdout_path) {
  static std::mt19937_64 names{std::random_device{}()};
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  const std::string tag = std::to_string(names());
  const std::filesystem::path out_name = temp / ("quorvex-spine-out-" + tag);
  const std::filesystem::path err_name = temp / ("quorvex-spine-err-" + tag);
  // Files stand in for pipes so that a long listing cannot block the child.
  const HANDLE out = stdout_path.empty()
                         ? inheritable(out_name.wstring(), GENERIC_WRITE, CREATE_ALWAYS)
                         : inheritable(widen(stdout_path), GENERIC_WRITE, OPEN_EXISTING);
  const HANDLE err = inheritable(err_name.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
  // Reading NUL gives end of file at once, so a child that reads its input does not wait for a
  // console.
  const HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);

  const std::wstring program = widen(program_path);
  std::wstring line;
  append_quoted(line, program);
  for (const std::string& a : arguments) {
    line += L' ';
    append_quoted(line, widen(a));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring directory = widen(cwd);
  RunResult result;
  // Stays 127 if the program never starts, as a shell reports a command it cannot find.
  result.status = 127;
  // Under a loaded Wine a start may fail for a moment: it is tried again,
  // for up to about three seconds, unless the failure cannot pass (the
  // program, or the folder to start it in, missing or no program).
  BOOL started = FALSE;
  DWORD error = 0;
  // Attempts run from 0 to 29, with 29 pauses of 100 ms between them, so 2.9 seconds of waiting at
  // most.
  for (int attempt = 0;; ++attempt) {
    // CreateProcessW may write to its command line, hence the mutable buffer. An empty cwd is
    // passed as null, which starts the child in this process's own directory.
    started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               directory.empty() ? nullptr : directory.c_str(), &startup,
                               &process);
    if (started) break;
    // Read at once, before another system call can replace the error code.
    error = ::GetLastError();
    const bool lasting = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                         error == ERROR_DIRECTORY || error == ERROR_BAD_EXE_FORMAT ||
                         error == ERROR_INVALID_NAME || error == ERROR_INVALID_PARAMETER;
    if (lasting || attempt == 29) break;
    ::Sleep(100);
  }
  if (started) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    // As a POSIX shell sees it: the low byte, so -1 reads 255.
    result.status = static_cast<int>(code & 0xFF);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  } else {
    result.err = "cannot start " + program_path + ": error " + std::to_string(error) + "\n";
  }
  ::CloseHandle(out);
  ::CloseHandle(err);
  ::CloseHandle(in);
  if (stdout_path.empty()) result.out = take_file(out_name);
  // Appended, not assigned, so that a "cannot start" message set above is kept.
  result.err += take_file(err_name);
  return result;
}

std::string run_on_terminal(const std::vector<std::string>&, const std::string&) {
  return "no pty";
}

// Returns an empty string on success and otherwise the reason. The sparse attribute is set before
// the seek and the write, so that the gap up to `offset` can stay a hole.
std::string write_sparse(const std::string& path, std::uint64_t offset, const Bytes& bytes) {
  const std::wstring name = widen(path);
  const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "cannot create " + path;
  DWORD ignored = 0;
  const bool sparse =
      ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr) != 0;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD put = 0;
  // The write is tried only if the seek succeeded, and a short write counts as a failure.
  const bool written = ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0 &&
                       ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put,
                                   nullptr) != 0 &&
                       put == bytes.size();
  // AllocationSize is the space taken on disk, not the file's length. More than 64 << 20 =
  // 67108864 bytes means the gap was really allocated. If this query fails, the result of setting
  // the sparse attribute decides instead.
  FILE_STANDARD_INFO info{};
  const bool known =
      ::GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) != 0;
  ::CloseHandle(file);
  if (!written) return "the temporary file system cannot hold a file that large";
  // Without holes the file would really take all that disk.
  if (known ? info.AllocationSize.QuadPart > (64 << 20) : !sparse) {
    return "the temporary file system does not keep sparse files sparse";
  }
  return "";
}

}  // namespace test

#endif
