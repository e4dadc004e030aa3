// Files and descriptors on Windows: the C runtime's descriptors in binary mode, UTF-8 paths
// as UTF-16 for the system.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "io/system.h"
#include "io/write_all.h"

namespace corefit::io {
namespace {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}

// The errno value for the last system error, for the failures a file operation meets.
int ErrnoOfLastError() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

void PrepareStandardStreams() {
  for (const int fd : {0, 1, 2}) _setmode(fd, _O_BINARY);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return {argv, argv + argc};
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

OpenedFile OpenForReading(const std::string& path) {
  // Windows refuses to open a folder (access denied); Linux opens it and fails to read it. Both
  // say so in the same words.
  if (file_system::IsDirectory(path)) return {UniqueFd(), EISDIR};
  OpenedFile opened{UniqueFd(_wopen(Wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT))};
  if (!opened.fd.valid()) opened.error = errno;
  return opened;
}

long ReadSome(int fd, char* buffer, std::size_t size) {
  const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  const int n = _read(fd, buffer, chunk);
  // A pipe whose writer has gone ends the input, as on Linux.
  if (n < 0 && GetLastError() == ERROR_BROKEN_PIPE) return 0;
  return n;
}

void ReserveStandardDescriptors() {}

void FitThreadsToAddressSpace() {}

void IgnoreBrokenPipes() {}

bool IsRegularFile(int fd) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

bool InputWaiting(int fd) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD available = 0;
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_PIPE &&
         PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) && available > 0;
}

bool StatusLineTerminal(int fd) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(
             handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const unsigned chunk =
        bytes.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes.size());
    const int written = _write(fd, bytes.data(), chunk);
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    return written < 0 ? errno : EIO;
  }
  return 0;
}

namespace file_system {

std::size_t LastSeparator(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  // "C:name" is name in the current folder of drive C.
  if (slash == std::string::npos && path.size() >= 2 && path[1] == ':') return 1;
  return slash;
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows has no unnamed files: the named kind is always taken.
OpenedFile CreateUnnamed(const std::string&) {
  return {UniqueFd(), EOPNOTSUPP};
}

int NameUnnamed(int, const std::string&, std::string&) {
  return EOPNOTSUPP;
}

namespace {

// Opens a new file named `prefix` and six characters from the process, the time and the
// attempt, with `flags` added to the exclusive creation; a taken name gives the next. `path`
// holds the name.
OpenedFile OpenUnique(const std::string& prefix, int flags, std::string& path) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned long long seed = (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                            GetTickCount64() ^ reinterpret_cast<std::uintptr_t>(&path);
  OpenedFile opened;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    path = prefix;
    for (int i = 0; i < 6; ++i) path += kLetters[(seed >> (10 + 5 * i)) % 36];
    opened.fd =
        UniqueFd(_wopen(Wide(path).c_str(), flags | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE));
    if (opened.fd.valid()) return opened;
    if (errno != EEXIST) break;
  }
  opened.error = errno;
  return opened;
}

}  // namespace

OpenedFile CreateUnique(const std::string& prefix, std::string& path) {
  return OpenUnique(prefix, _O_WRONLY, path);
}

int Sync(int fd) {
  return _commit(fd) == 0 ? 0 : errno;
}

int Replace(const std::string& from, const std::string& to) {
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : ErrnoOfLastError();
}

void Remove(const std::string& path) {
  _wunlink(Wide(path).c_str());
}

// The devices of Windows (NUL, CON) are written through as files; only folders differ.
Kind KindOf(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::kNothing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::kFolder : Kind::kFile;
}

int OwnDescriptor(const std::string&) {
  return -1;
}

namespace {

std::optional<Identity> IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &info)) {
    return std::nullopt;
  }
  return Identity{info.dwVolumeSerialNumber,
                  (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0, false};
}

}  // namespace

std::optional<Identity> IdentityOf(const std::string& path) {
  const HANDLE handle = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<Identity> identity = IdentityOfHandle(handle);
  CloseHandle(handle);
  return identity;
}

std::optional<Identity> IdentityOf(int fd) {
  return IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

// A name of at most 255 UTF-16 characters, a path of at most 32,767 (the longest the system's
// wide calls take).
int NameFits(const std::string& path) {
  const std::size_t slash = LastSeparator(path);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return Wide(name).size() > 255 || Wide(path).size() > 32767 ? ENAMETOOLONG : 0;
}

// Windows's links need a privilege to make, and there is no sticky folder.
std::string UnsafeLink(const std::string&, bool) {
  return "";
}

OpenedFile ShareDescriptor(int) {
  return {UniqueFd(), EBADF};
}

OpenedFile OpenThrough(const std::string&) {
  return {UniqueFd(), EOPNOTSUPP};
}

std::string NotReplaceable(const std::string& path, const std::string&) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return "the file is read-only";
  }
  return "";
}

int KeepPermissions(int, const std::string&) {
  return 0;
}

OpenedFile CreateScratch(const std::string& folder) {
  std::string path;
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  const std::string place = length > 0 ? Utf8(std::wstring_view(temp, length)) : folder + "\\";
  // _O_TEMPORARY: the file goes when its last descriptor is closed, however the program ends.
  return OpenUnique(place + "corefit-scratch-", _O_RDWR | _O_TEMPORARY, path);
}

long ReadAt(int fd, char* buffer, std::size_t size, unsigned long long offset) {
  if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
  return ReadSome(fd, buffer, size);
}

}  // namespace file_system

}  // namespace corefit::io
