#pragma once
// PNG output through libpng: 8-bit RGBA, no interlace.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::cli {

// The PNG bytes of a width × height image whose rows are given top to bottom, 4 bytes per pixel
// (straight alpha), rows packed. Empty when the size is not positive or the data is too short.
std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t>& rgba);

// Writes encodePng(...) to path; false with a message in error when that fails.
bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba, std::string* error);

} // namespace quorvel::cli
