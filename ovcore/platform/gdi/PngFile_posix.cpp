/*
 * Converts between 0x00RRGGBB values and packed three-byte RGB rows, leaving file access and PNG
 * coding to libpng's simplified API.
 */
#include "ovcore/platform/gdi/PngFile.h"

#include <vector>

#include <png.h>

namespace ovcore::platform {

bool WritePng(const std::string& path, int32_t width, int32_t height, const std::vector<uint32_t>& rgb) {
    // The exact size match ensures that libpng, told only width and height, finds three bytes for
    // every pixel.
    if (width < 1 || height < 1 || rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes;
    bytes.reserve(rgb.size() * 3);
    for (uint32_t p : rgb) {
        // Each cast keeps the low eight bits: 0x00123456 goes out as 0x12, 0x34, 0x56, and the top
        // byte is dropped.
        bytes.push_back(static_cast<png_byte>(p >> 16));
        bytes.push_back(static_cast<png_byte>(p >> 8));
        bytes.push_back(static_cast<png_byte>(p));
    }
    const bool ok = png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool ReadPng(const std::string& path, int32_t* width, int32_t* height, std::vector<uint32_t>* rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Must follow the header read, which sets the file's own format, and precede PNG_IMAGE_SIZE,
    // which depends on it.
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    // Outputs are touched only once decoding has succeeded.
    rgb->clear();
    for (size_t i = 0; i + 2 < bytes.size(); i += 3)
        rgb->push_back((uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2]);
    *width = static_cast<int32_t>(image.width);
    *height = static_cast<int32_t>(image.height);
    return true;
}

}  // namespace ovcore::platform
