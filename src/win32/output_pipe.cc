// The anonymous pipe that is the target's standard output with DUMPS. Its
// reading end cannot be waited on with a time limit, so a thread of its own
// reads it and hands each piece over: the watchdog waits for a piece, with a
// time limit, on an event.
#include <algorithm>
#include <memory>
#include <vector>

#include "win32/process_group.h"

namespace platform {
namespace {

// What the reading thread and the watchdog share; whichever ends last frees
// it.
struct PipeState {
  HANDLE pipe = nullptr;
  // Set by the thread when a piece is there (or the pipe has ended); by the
  // watchdog when it has taken all of it.
  HANDLE filled = nullptr;
  HANDLE emptied = nullptr;
  std::vector<char> buffer = std::vector<char>(std::size_t{64} * 1024);
  DWORD count = 0;
  bool ended = false;
  ~PipeState() {
    for (const HANDLE handle : {pipe, filled, emptied})
      if (handle != nullptr) ::CloseHandle(handle);
  }
};

DWORD WINAPI ReadPieces(void* argument) {
  const std::unique_ptr<std::shared_ptr<PipeState>> owned(
      static_cast<std::shared_ptr<PipeState>*>(argument));
  PipeState& state = **owned;
  for (;;) {
    DWORD count = 0;
    const BOOL read = ::ReadFile(state.pipe, state.buffer.data(),
                                 static_cast<DWORD>(state.buffer.size()), &count, nullptr);
    state.count = read ? count : 0;
    state.ended = !read;
    ::SetEvent(state.filled);
    if (state.ended) return 0;
    ::WaitForSingleObject(state.emptied, INFINITE);
  }
}

class Win32OutputPipe : public OutputPipe {
 public:
  explicit Win32OutputPipe(std::shared_ptr<PipeState> state) : state_(std::move(state)) {}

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
  // Whether a piece is being taken, and how much of it has been.
  bool holding_ = false;
  std::size_t taken_ = 0;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<OutputPipe> CreateProcessGroupWithPipe(const std::string& commandPath,
                                                       const std::string& parameters,
                                                       ProcessInformation& process) {
  auto state = std::make_shared<PipeState>();
  HANDLE writing = nullptr;
  // Neither end inheritable: the target's end is handed to it alone, by the
  // list of handles it inherits.
  if (!::CreatePipe(&state->pipe, &writing, nullptr, 0)) return nullptr;
  state->filled = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  state->emptied = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const bool started = state->filled != nullptr && state->emptied != nullptr &&
                       CreateProcessGroup(commandPath, parameters, process, writing);
  // Only the target holds the writing end now, so the pipe ends with it (and
  // with the processes it hands it on to).
  ::CloseHandle(writing);
  if (!started) return nullptr;
  auto* shared = new std::shared_ptr<PipeState>(state);
  const HANDLE thread = ::CreateThread(nullptr, 0, ReadPieces, shared, 0, nullptr);
  if (thread == nullptr) {
    delete shared;
    return nullptr;
  }
  ::CloseHandle(thread);
  return std::make_unique<Win32OutputPipe>(std::move(state));
}

}  // namespace platform
