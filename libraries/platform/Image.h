#pragma once
// Images: decoding PNG and JPEG data and the PNG entries of an icon family
// (.icns), encoding PNG, and drawing an image into a small premultiplied
// pixel buffer. Decoders take any bytes: damaged input gives nothing, never
// a crash. Thread-safe (no shared state).
//
// Formats read: PNG (every colour type and depth; 16-bit is reduced to 8),
// baseline and progressive JPEG (greyscale, YCbCr, RGB), and .icns files
// whose entries hold PNG data (the form of every modern icon family). The
// older run-length icon entries and JPEG 2000 entries are not read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// An image of straight (not premultiplied) 8-bit RGBA pixels, rows from the
// top down, 4 * width bytes per row.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// Images above this many pixels are refused rather than decoded.
constexpr uint64_t kMaxImagePixels = 16u * 1024u * 1024u;

// Decodes PNG, JPEG or .icns bytes (recognised by their signature). From an
// icon family it takes the smallest PNG entry at least preferredSize pixels
// on its longer side, else the largest (preferredSize 0: the largest).
std::optional<Image> DecodeImage(const void* data, size_t size, uint32_t preferredSize = 0);
// The PNG bytes without the chunks that libpng would inflate besides the
// image data (zTXt, iTXt, iCCP); DecodeImage decodes this form. A chunk
// that runs past the end stops the walk, the rest kept as it is.
std::vector<uint8_t> PngWithoutInflatedChunks(const uint8_t* data, size_t size);
// Reads and decodes a file (at most 64 MB).
std::optional<Image> ReadImageFile(const std::string& path, uint32_t preferredSize = 0);

// The image as a PNG file (8-bit RGBA); nothing when it cannot be encoded.
std::optional<std::vector<uint8_t>> EncodePNG(const Image& image);

// Draws the image scaled to fit width x height (aspect ratio kept), centred
// both ways, into a transparent canvas, by averaging the covered source area
// of each pixel in premultiplied form. Pixels are 4 bytes: blue, green, red,
// alpha (premultiplied), rows from the top down, 4 * width bytes per row.
std::vector<uint8_t> DrawPremultipliedBGRA(const Image& image, uint32_t width, uint32_t height);

}  // namespace platform
