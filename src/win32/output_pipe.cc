// The anonymous pipe that is the target's standard output with DUMPS. Its
// reading end cannot be waited on with a time limit, so a thread of its own
// reads it and hands each piece over: the watchdog waits for a piece, with a
// time limit, on an event. When the watchdog's end is destroyed, the thread
// is told to stop, its read is cancelled, and it is waited for.
#include <algorithm>
#include <atomic>
#include <memory>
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

class Win32OutputPipe : public OutputPipe {
 public:
  Win32OutputPipe(std::shared_ptr<PipeState> state, HANDLE thread)
      : state_(std::move(state)), thread_(thread) {}
  Win32OutputPipe(const Win32OutputPipe&) = delete;
  Win32OutputPipe& operator=(const Win32OutputPipe&) = delete;

  // The thread may be in a read that only a process still holding the pipe
  // would end (a child of the JVM's): the read is cancelled and the thread
  // waited for. Should it not end all the same, it keeps its share of the
  // state, so it never touches freed memory.
  ~Win32OutputPipe() override {
    state_->stopping = true;
    ::SetEvent(state_->stop);
    for (DWORD waited = 0; waited < kStopWaitMs; waited += kCancelEveryMs) {
      ::CancelSynchronousIo(thread_);
      if (::WaitForSingleObject(thread_, kCancelEveryMs) != WAIT_TIMEOUT) break;
    }
    ::CloseHandle(thread_);
  }

  std::ptrdiff_t Read(char* buffer, std::size_t size, std::uint32_t timeoutMs) override {
    PipeState& state = *state_;
    if (!holding_) {
      if (ended_) return -1;
      if (::WaitForSingleObject(state.filled, timeoutMs) != WAIT_OBJECT_0) return 0;
      holding_ = true;
      taken_ = 0;
    }
    if (state.ended) {
      ended_ = true;
      holding_ = false;
      return -1;
    }
    const std::size_t count = std::min<std::size_t>(size, state.count - taken_);
    std::copy_n(state.buffer.data() + taken_, count, buffer);
    taken_ += count;
    if (taken_ == state.count) {
      holding_ = false;
      ::SetEvent(state.emptied);
    }
    return static_cast<std::ptrdiff_t>(count);
  }

 private:
  std::shared_ptr<PipeState> state_;
  HANDLE thread_;
  // Whether a piece is being taken, and how much of it has been.
  bool holding_ = false;
  std::size_t taken_ = 0;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<OutputPipe> CreateProcessGroupWithPipe(const std::string& commandPath,
                                                       const std::string& parameters,
                                                       ProcessInformation& process,
                                                       std::string& whyNot) {
  auto state = std::make_shared<PipeState>();
  HANDLE writing = nullptr;
  // Neither end inheritable: the target's end is handed to it alone, by the
  // list of handles it inherits.
  if (!::CreatePipe(&state->pipe, &writing, nullptr, 0)) return nullptr;
  state->filled = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  state->emptied = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  state->stop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (state->filled == nullptr || state->emptied == nullptr || state->stop == nullptr) {
    ::CloseHandle(writing);
    return nullptr;
  }
  // The reading thread comes first, held until the target runs: a thread that
  // cannot be made then leaves no target running with nobody to read its
  // output.
  auto* shared = new std::shared_ptr<PipeState>(state);
  const HANDLE thread = ::CreateThread(nullptr, 0, ReadPieces, shared, CREATE_SUSPENDED, nullptr);
  if (thread == nullptr) {
    whyNot = "the thread that would read its output could not be made (CreateThread: " +
             SystemErrorText(::GetLastError()) + ")";
    delete shared;
    ::CloseHandle(writing);
    return nullptr;
  }
  const bool started = CreateProcessGroup(commandPath, parameters, process, writing);
  // Only the target holds the writing end now, so the pipe ends with it (and
  // with the processes it hands it on to).
  ::CloseHandle(writing);
  if (!started) state->stopping = true;
  if (::ResumeThread(thread) == static_cast<DWORD>(-1)) {
    const DWORD error = ::GetLastError();
    // The thread never runs: it keeps its share of the state. A target that
    // runs would write into a pipe nobody reads, so it is ended, and its
    // handle closed.
    if (started) {
      const auto target = reinterpret_cast<HANDLE>(process.processHandle);
      ::TerminateProcess(target, kEndedUnread);
      ::CloseHandle(target);
      process = ProcessInformation{};
      whyNot = "the thread that would read its output could not be started (ResumeThread: " +
               SystemErrorText(error) +
               "); the program had started and has been ended, as its output would have gone "
               "nowhere";
    }
    ::CloseHandle(thread);
    return nullptr;
  }
  if (!started) {
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    return nullptr;
  }
  return std::make_unique<Win32OutputPipe>(std::move(state), thread);
}

}  // namespace platform
