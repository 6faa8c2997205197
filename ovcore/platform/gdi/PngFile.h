// Pictures as PNG files (libpng): 8-bit RGB rows, for tests and debugging.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovcore::platform {

/// Writes width x height pixels (0x00RRGGBB, row by row, top row first) to
/// the host file at path as an 8-bit RGB PNG. False when the file cannot be
/// written (a partial file may remain). Raises nothing.
[[nodiscard]] bool WritePng(const std::string& path, int32_t width, int32_t height,
                            const std::vector<uint32_t>& rgb);
/// Reads a PNG file of any colour type into 0x00RRGGBB pixels (alpha
/// dropped). False, nothing written, when the file is missing or damaged.
[[nodiscard]] bool ReadPng(const std::string& path, int32_t* width, int32_t* height,
                           std::vector<uint32_t>* rgb);

}  // namespace ovcore::platform
