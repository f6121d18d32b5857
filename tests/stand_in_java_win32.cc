// Stands in for the Java launcher in the Windows black-box tests: prints its
// command line exactly as it received it, with brackets around it, then a
// line for every console break it receives, until its time runs out. Its
// environment steers it:
//   STAND_IN_SECONDS   how long it runs (0 by default: it exits at once)
//   STAND_IN_STATUS    the status it ends with (0 by default)
//   STAND_IN_LOG       a file (a relative path) to write its lines to instead
//                      of the standard output
//   STAND_IN_WRITE     write this file's bytes on the standard output at the
//                      start, exactly, then say so ("stand-in: wrote N
//                      bytes"); in pieces of STAND_IN_WRITE_PIECE bytes with
//                      STAND_IN_WRITE_PAUSE_MS between them where given
//   STAND_IN_WRITE_ERROR  write this file's bytes on the standard error as
//                      STAND_IN_WRITE does on the standard output, in the
//                      same pieces, taking turns with it piece by piece
//                      (with the pause between each two)
//   STAND_IN_DUMP      a file holding a thread dump, printed on the standard
//                      output after each break, and
//   STAND_IN_DUMP_EVERY  every this many seconds, as a JVM does that is sent
//                      breaks from elsewhere (Wine delivers no console break)
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

volatile LONG breaks = 0;

// A JVM handles the console break (it prints its threads and goes on); so
// does the stand-in.
BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_BREAK_EVENT) return FALSE;
  ::InterlockedIncrement(&breaks);
  return TRUE;
}

// Written as raw bytes: no line-end translation of what the text holds.
void WriteTo(HANDLE handle, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    DWORD written = 0;
    if (!::WriteFile(handle, text.data() + at, static_cast<DWORD>(text.size() - at), &written,
                     nullptr) ||
        written == 0)
      return;
    at += written;
  }
}

void WriteOut(const std::string& text) { WriteTo(::GetStdHandle(STD_OUTPUT_HANDLE), text); }

// Its own lines: to the log when there is one.
HANDLE lines = nullptr;
void Write(const std::string& text) { WriteTo(lines, text); }

std::string ReadFile(const char* path) {
  std::string bytes;
  const HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD count = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0)
    bytes.append(buffer, count);
  ::CloseHandle(file);
  return bytes;
}

void PrintDump() {
  if (const char* dump = std::getenv("STAND_IN_DUMP")) WriteOut(ReadFile(dump));
}

}  // namespace

int main() {
  ::SetConsoleCtrlHandler(OnControl, TRUE);
  lines = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (const char* log = std::getenv("STAND_IN_LOG")) {
    lines = ::CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lines == INVALID_HANDLE_VALUE) return 2;
  }
  Write(std::string("stand-in: command line [") + ::GetCommandLineA() + "]\n");
  const char* path = std::getenv("STAND_IN_WRITE");
  const char* errorPath = std::getenv("STAND_IN_WRITE_ERROR");
  if (path != nullptr || errorPath != nullptr) {
    const std::string bytes = path != nullptr ? ReadFile(path) : std::string();
    const std::string errors = errorPath != nullptr ? ReadFile(errorPath) : std::string();
    const char* piece = std::getenv("STAND_IN_WRITE_PIECE");
    const char* pause = std::getenv("STAND_IN_WRITE_PAUSE_MS");
    const std::size_t size =
        piece != nullptr ? std::strtoul(piece, nullptr, 10) : std::max(bytes.size(), errors.size());
    const std::pair<const std::string*, DWORD> streams[] = {{&bytes, STD_OUTPUT_HANDLE},
                                                            {&errors, STD_ERROR_HANDLE}};
    bool first = true;
    for (std::size_t at = 0; at < bytes.size() || at < errors.size(); at += size) {
      for (const auto& [what, handle] : streams) {
        if (at >= what->size()) continue;
        if (!first && pause != nullptr) ::Sleep(static_cast<DWORD>(std::atol(pause)));
        first = false;
        WriteTo(::GetStdHandle(handle), what->substr(at, size));
      }
    }
    Write("stand-in: wrote " + std::to_string(bytes.size()) + " bytes\n");
    if (errorPath != nullptr)
      Write("stand-in: wrote " + std::to_string(errors.size()) + " bytes of errors\n");
  }
  const char* value = std::getenv("STAND_IN_SECONDS");
  const long seconds = value != nullptr ? std::atol(value) : 0;
  const char* status = std::getenv("STAND_IN_STATUS");
  const int exitStatus = status != nullptr ? std::atoi(status) : 0;
  if (seconds <= 0) return exitStatus;
  const char* every = std::getenv("STAND_IN_DUMP_EVERY");
  const long dumpEvery = every != nullptr ? std::atol(every) : 0;
  Write("stand-in: pid " + std::to_string(::GetCurrentProcessId()) + "\nstand-in: ready\n");
  LONG seen = 0;
  for (long tenths = 0; tenths < seconds * 10; ++tenths) {
    ::Sleep(100);
    if (dumpEvery > 0 && tenths > 0 && tenths % (dumpEvery * 10) == 0) PrintDump();
    while (seen < breaks) {
      Write("stand-in: break " + std::to_string(++seen) + "\n");
      PrintDump();
    }
  }
  return exitStatus;
}
