#ifndef ZENORA_FUZZ_READER_CHECKS_H
#define ZENORA_FUZZ_READER_CHECKS_H

// What the reader targets share: messages must be one short printable
// line, and the same bytes read from a file in small pieces must give the
// same answer as the text read at once (lines and byte order marks cut
// across reads).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"

namespace zenora::fuzz {

inline void CheckMessage(const std::string& message) {
  Check(!message.empty() && message.size() < 600, "an error message is short");
  for (const char byte : message) {
    const auto code = static_cast<unsigned char>(byte);
    Check(code >= 0x20 && code != 0x7F, "an error message has no control character");
  }
}

// A file descriptor holding the current input (a memory file is a regular
// file, so the loaders accept it).
inline int InputFile(std::string_view text) {
  static const int descriptor = memfd_create("fuzz_input", 0);
  Check(descriptor >= 0, "memfd_create works");
  Check(ftruncate(descriptor, 0) == 0, "ftruncate works");
  Check(pwrite(descriptor, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()), "pwrite works");
  return descriptor;
}

inline std::string InputPath(std::string_view text) {
  return "/proc/self/fd/" + std::to_string(InputFile(text));
}

// read(2) in pieces of 1..8 bytes.
inline size_t& PieceBytes() {
  static size_t bytes = 1;
  return bytes;
}

inline long ReadInPieces(int descriptor, void* buffer, unsigned long bytes) {
  return ::read(descriptor, buffer, bytes < PieceBytes() ? bytes : PieceBytes());
}

}  // namespace zenora::fuzz

#endif
