/*
 * Puts a JVM's label on text bound for the console it wraps: line by line for printed text, once
 * for a warning or message, and not at all inside bytes passed on.
 */
#include "watchdog/jvm_console.h"

std::string NamedJvmConsole::Named(std::string_view text) const {
  std::string named;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lineFeed = text.find('\n', at);
    // The line feed stays with its line: "one\ntwo" is cut at 4 into two labelled pieces, and text
    // ending in a line feed gets no label after it.
    const std::size_t end = lineFeed == std::string_view::npos ? text.size() : lineFeed + 1;
    named.append(label_).append(": ").append(text.substr(at, end - at));
    at = end;
  }
  return named;
}

void NamedJvmConsole::Print(std::string_view text) { console_.Print(Named(text)); }

void NamedJvmConsole::PassOn(std::string_view bytes) {
  console_.Print(PassedOnDumpLine(label_));
  console_.PassOn(bytes);
}

void NamedJvmConsole::PassOnError(std::string_view bytes) { console_.PassOnError(bytes); }

void NamedJvmConsole::PrintError(std::string_view text) { console_.PrintError(Named(text)); }

void NamedJvmConsole::Warn(std::string_view text) {
  console_.Warn(label_ + ": " + std::string(text));
}

void NamedJvmConsole::ShowMessage(std::string_view text) {
  console_.ShowMessage(label_ + ": " + std::string(text));
}

std::string PassedOnDumpLine(const std::string& label) {
  return label + ": its thread dump, as the JVM gave it:\n";
}
