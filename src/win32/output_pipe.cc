// The anonymous pipes that are the target's standard output and error with
// DUMPS. A reading end cannot be waited on with a time limit, so a thread of
// its own reads each pipe and hands each piece over: the watchdog waits for a
// piece of either, with a time limit, on their events. When the watchdog's
// ends are destroyed, the threads are told to stop, their reads are
// cancelled, and they are waited for.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "win32/process_group.h"
#include "win32/system_error.h"

namespace platform {
namespace {

// What the reading thread and the watchdog share; whichever ends last frees
// it.
// How long the watchdog's end waits for the thread to end when it is
// destroyed, and how often it cancels the thread's read meanwhile (a read
// the thread had not yet begun at the first cancel is cancelled at the next).
constexpr DWORD kStopWaitMs = 5000;
// The exit status of a target ended because nobody could read its output.
constexpr UINT kEndedUnread = 1;
constexpr DWORD kCancelEveryMs = 20;

struct PipeState {
  HANDLE pipe = nullptr;
  // Set by the thread when a piece is there (or the pipe has ended); by the
  // watchdog when it has taken all of it.
  HANDLE filled = nullptr;
  HANDLE emptied = nullptr;
  // Set by the watchdog when its end is destroyed: the thread reads no more.
  HANDLE stop = nullptr;
  std::atomic<bool> stopping = false;
  std::vector<char> buffer = std::vector<char>(std::size_t{64} * 1024);
  DWORD count = 0;
  bool ended = false;
  ~PipeState() {
    for (const HANDLE handle : {pipe, filled, emptied, stop})
      if (handle != nullptr) ::CloseHandle(handle);
  }
};

DWORD WINAPI ReadPieces(void* argument) {
  const std::unique_ptr<std::shared_ptr<PipeState>> owned(
      static_cast<std::shared_ptr<PipeState>*>(argument));
  PipeState& state = **owned;
  while (!state.stopping) {
    DWORD count = 0;
    const BOOL read = ::ReadFile(state.pipe, state.buffer.data(),
                                 static_cast<DWORD>(state.buffer.size()), &count, nullptr);
    state.count = read ? count : 0;
    state.ended = !read;
    ::SetEvent(state.filled);
    if (state.ended) return 0;
    const HANDLE waits[] = {state.emptied, state.stop};
    if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
  }
  return 0;
}

// One pipe's reading thread, as the watchdog holds it.
struct Reader {
  std::shared_ptr<PipeState> state;
  HANDLE thread = nullptr;
  // Whether a piece is being taken, and how much of it has been.
  bool holding = false;
  std::size_t taken = 0;
  bool ended = false;
};

// The thread may be in a read that only a process still holding the pipe
// would end (a child of the JVM's): the read is cancelled and the thread
// waited for. Should it not end all the same, it keeps its share of the
// state, so it never touches freed memory.
void StopReader(Reader& reader) {
  if (reader.thread == nullptr) return;
  reader.state->stopping = true;
  ::SetEvent(reader.state->stop);
  for (DWORD waited = 0; waited < kStopWaitMs; waited += kCancelEveryMs) {
    ::CancelSynchronousIo(reader.thread);
    if (::WaitForSingleObject(reader.thread, kCancelEveryMs) != WAIT_TIMEOUT) break;
  }
  ::CloseHandle(reader.thread);
  reader.thread = nullptr;
}

class Win32OutputPipe : public OutputPipe {
 public:
  Win32OutputPipe(Reader output, Reader error) : readers_{{std::move(output), std::move(error)}} {}
  Win32OutputPipe(const Win32OutputPipe&) = delete;
  Win32OutputPipe& operator=(const Win32OutputPipe&) = delete;
  ~Win32OutputPipe() override {
    for (Reader& reader : readers_) StopReader(reader);
  }

  std::ptrdiff_t Read(ReadRoom output, ReadRoom error, std::uint32_t timeoutMs,
                      OutputStream& from) override {
    const std::array<ReadRoom, 2> rooms{output, error};
    for (;;) {
      std::size_t index = kNone;
      for (const std::size_t each : {next_, 1 - next_})
        if (index == kNone && readers_[each].holding) index = each;
      if (index == kNone) {
        // Each reading thread hands its pieces over through its event: the
        // watchdog waits on both at once.
        std::array<HANDLE, 2> waits{};
        std::array<std::size_t, 2> which{};
        DWORD count = 0;
        for (const std::size_t each : {next_, 1 - next_}) {
          if (readers_[each].ended) continue;
          waits[count] = readers_[each].state->filled;
          which[count] = each;
          ++count;
        }
        if (count == 0) return -1;
        const DWORD waited = ::WaitForMultipleObjects(count, waits.data(), FALSE, timeoutMs);
        if (waited >= WAIT_OBJECT_0 + count) return 0;
        index = which[waited - WAIT_OBJECT_0];
        readers_[index].holding = true;
        readers_[index].taken = 0;
      }
      Reader& reader = readers_[index];
      PipeState& state = *reader.state;
      if (state.ended) {
        // The other pipe is read alone from now on.
        reader.ended = true;
        reader.holding = false;
        continue;
      }
      const std::size_t count =
          std::min<std::size_t>(rooms[index].size, state.count - reader.taken);
      std::copy_n(state.buffer.data() + reader.taken, count, rooms[index].data);
      reader.taken += count;
      if (reader.taken == state.count) {
        reader.holding = false;
        ::SetEvent(state.emptied);
      }
      from = index == 0 ? OutputStream::kOutput : OutputStream::kError;
      next_ = 1 - index;
      return static_cast<std::ptrdiff_t>(count);
    }
  }

 private:
  // No pipe.
  static constexpr std::size_t kNone = 2;

  std::array<Reader, 2> readers_;
  // The pipe taken first when both have a piece.
  std::size_t next_ = 0;
};

// A new pipe and its reading thread, held until the target runs: a thread
// that cannot be made then leaves no target running with nobody to read its
// output. The target's end in `writing`; false (nothing left) on failure,
// `whyNot` saying why where the thread failed.
bool MakeReader(Reader& reader, HANDLE& writing, std::string& whyNot) {
  auto state = std::make_shared<PipeState>();
  writing = nullptr;
  // Neither end inheritable: the target's end is handed to it alone, by the
  // list of handles it inherits.
  if (!::CreatePipe(&state->pipe, &writing, nullptr, 0)) return false;
  state->filled = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  state->emptied = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  state->stop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (state->filled == nullptr || state->emptied == nullptr || state->stop == nullptr) {
    ::CloseHandle(writing);
    return false;
  }
  auto* shared = new std::shared_ptr<PipeState>(state);
  const HANDLE thread = ::CreateThread(nullptr, 0, ReadPieces, shared, CREATE_SUSPENDED, nullptr);
  if (thread == nullptr) {
    whyNot = "the thread that would read its output could not be made (CreateThread: " +
             SystemErrorText(::GetLastError()) + ")";
    delete shared;
    ::CloseHandle(writing);
    return false;
  }
  reader.state = std::move(state);
  reader.thread = thread;
  return true;
}

// A thread made by MakeReader that is not to read: let go, it ends at once.
// Should it not start, it keeps its share of the state.
void EndUnstarted(Reader& reader) {
  reader.state->stopping = true;
  if (::ResumeThread(reader.thread) != static_cast<DWORD>(-1))
    ::WaitForSingleObject(reader.thread, INFINITE);
  ::CloseHandle(reader.thread);
  reader.thread = nullptr;
}

}  // namespace

std::unique_ptr<OutputPipe> CreateProcessGroupWithPipe(const std::string& commandPath,
                                                       const std::string& parameters,
                                                       ProcessInformation& process,
                                                       std::string& whyNot) {
  Reader output;
  Reader error;
  HANDLE outputEnd = nullptr;
  HANDLE errorEnd = nullptr;
  if (!MakeReader(output, outputEnd, whyNot)) return nullptr;
  if (!MakeReader(error, errorEnd, whyNot)) {
    EndUnstarted(output);
    ::CloseHandle(outputEnd);
    return nullptr;
  }
  const bool started = CreateProcessGroup(commandPath, parameters, process, outputEnd, errorEnd);
  // Only the target holds the writing ends now, so each pipe ends with it
  // (and with the processes it hands it on to).
  ::CloseHandle(outputEnd);
  ::CloseHandle(errorEnd);
  if (!started) {
    EndUnstarted(output);
    EndUnstarted(error);
    return nullptr;
  }
  for (Reader* reader : {&output, &error}) {
    if (::ResumeThread(reader->thread) != static_cast<DWORD>(-1)) continue;
    const DWORD failure = ::GetLastError();
    // A target that runs would write into a pipe nobody reads, so it is
    // ended, and its handle closed. A thread that runs is stopped; one
    // that cannot run keeps its share of the state.
    const auto target = reinterpret_cast<HANDLE>(process.processHandle);
    ::TerminateProcess(target, kEndedUnread);
    ::CloseHandle(target);
    process = ProcessInformation{};
    whyNot = "the thread that would read its output could not be started (ResumeThread: " +
             SystemErrorText(failure) +
             "); the program had started and has been ended, as its output would have gone "
             "nowhere";
    if (reader == &error) StopReader(output);
    ::CloseHandle(reader->thread);
    if (reader == &output) EndUnstarted(error);
    return nullptr;
  }
  return std::make_unique<Win32OutputPipe>(std::move(output), std::move(error));
}

}  // namespace platform
