/*
 * Builds a message that keeps the error number even when the system has no text for it.
 */
#include "win32/error_text.h"

#include <string_view>

namespace platform {

std::string SystemErrorText(DWORD error) {
  char* text = nullptr;
  // Without IGNORE_INSERTS, a text holding %1 would need arguments, and none are passed.
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message = "error " + std::to_string(error);
  std::string_view reason(text != nullptr ? text : "", length);
  // Error 5's "Access is denied.\r\n" thus becomes "error 5, Access is denied".
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.remove_suffix(1);
  if (!reason.empty()) message.append(", ").append(reason);
  ::LocalFree(text);
  return message;
}

}  // namespace platform
