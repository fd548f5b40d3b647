#ifndef ZENORA_STUDY_PNG_H
#define ZENORA_STUDY_PNG_H

// PNG files of a Canvas (stb_image_write, compiled privately here so it
// cannot clash with another copy in the program).

#include <cstdint>
#include <string>
#include <vector>

#include "canvas.h"

namespace zenora::study {

// The PNG bytes of an RGB canvas. Throws std::runtime_error if encoding fails.
std::vector<uint8_t> EncodePng(const Canvas& canvas);
// Encodes and writes a file. Throws std::runtime_error naming the path when
// it cannot be written.
void WritePng(const Canvas& canvas, const std::string& path);

}  // namespace zenora::study

#endif
