#include "platform/Image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "platform/RegularFile.h"

namespace platform {
namespace {

constexpr size_t kMaxImageFileSize = 64u * 1024u * 1024u;
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool StartsWith(const uint8_t* data, size_t size, const void* prefix, size_t length) {
  return size >= length && memcmp(data, prefix, length) == 0;
}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool SizeAllowed(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width * height <= kMaxImagePixels;
}

bool IsInflatedChunk(const uint8_t* type) {
  return memcmp(type, "zTXt", 4) == 0 || memcmp(type, "iTXt", 4) == 0 || memcmp(type, "iCCP", 4) == 0;
}

std::optional<Image> DecodePNG(const uint8_t* data, size_t size) {
  std::vector<uint8_t> lean = PngWithoutInflatedChunks(data, size);
  png_image png;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, lean.data(), lean.size())) return std::nullopt;
  if (!SizeAllowed(png.width, png.height)) {
    png_image_free(&png);
    return std::nullopt;
  }
  png.format = PNG_FORMAT_RGBA;
  Image image;
  image.width = png.width;
  image.height = png.height;
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  png_image_free(&png);
  return image;
}

// libjpeg reports fatal errors through error_exit, which must not return:
// we jump back to the decoder and give up on the image.
struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf back;
};

void JpegErrorExit(j_common_ptr info) {
  longjmp(reinterpret_cast<JpegError*>(info->err)->back, 1);
}
void JpegSilent(j_common_ptr) {}

// A progressive file may repeat scans, each a pass over the whole image,
// for as long as its bytes last. The scans allowed fall as the pixels grow:
// the standard progressions use 6 (greyscale) to 10 (colour).
constexpr uint64_t kMaxJpegScans = 64;
constexpr uint64_t kMaxJpegScanPixels = 16 * kMaxImagePixels;

struct JpegProgress {
  jpeg_progress_mgr manager;
  int maxScans = 0;
};

void JpegCheckScans(j_common_ptr common) {
  if (!common->is_decompressor) return;
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  auto* progress = reinterpret_cast<JpegProgress*>(common->progress);
  if (info->input_scan_number > progress->maxScans) common->err->error_exit(common);
}

// Kept apart from DecodeJPEG so that no object with a destructor lives in
// the frame that longjmp returns to.
bool DecodeJPEGInto(const uint8_t* data, size_t size, Image* image) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = JpegErrorExit;
  error.manager.output_message = JpegSilent;
  if (setjmp(error.back)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  if (!SizeAllowed(info.image_width, info.image_height) ||
      (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  JpegProgress progress;
  progress.manager.progress_monitor = JpegCheckScans;
  uint64_t pixels = uint64_t{info.image_width} * info.image_height;
  progress.maxScans = static_cast<int>(std::min(kMaxJpegScans, std::max<uint64_t>(1, kMaxJpegScanPixels / pixels)));
  info.progress = &progress.manager;
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  image->width = info.output_width;
  image->height = info.output_height;
  image->rgba.assign(size_t{image->width} * image->height * 4, 0);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image->rgba.data() + size_t{info.output_scanline} * image->width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

std::optional<Image> DecodeJPEG(const uint8_t* data, size_t size) {
  Image image;
  if (!DecodeJPEGInto(data, size, &image)) return std::nullopt;
  return image;
}

// An icon family:
//   offset 0  4 bytes  "icns"
//   offset 4  4 bytes  total length, big-endian, header included
//   then entries:      4 bytes type, 4 bytes length (header included), data
// PNG entries are recognised by their data's signature whatever their type.
std::optional<Image> DecodeIconFamily(const uint8_t* data, size_t size, uint32_t preferred) {
  if (size < 8) return std::nullopt;
  size_t total = BigEndian32(data + 4);
  if (total < 8 || total > size) total = size;
  const uint8_t* best = nullptr;
  size_t bestSize = 0;
  uint32_t bestSide = 0;
  for (size_t offset = 8; offset + 8 <= total;) {
    size_t length = BigEndian32(data + offset + 4);
    if (length < 8 || length > total - offset) break;
    const uint8_t* entry = data + offset + 8;
    size_t entrySize = length - 8;
    // The PNG header (IHDR) gives the size without decoding: width at 16, height at 20.
    if (entrySize >= 24 && StartsWith(entry, entrySize, kPngSignature, 8)) {
      uint32_t side = std::max(BigEndian32(entry + 16), BigEndian32(entry + 20));
      bool better;
      if (!best) {
        better = true;
      } else if (preferred == 0) {
        better = side > bestSide;
      } else if (bestSide < preferred) {
        better = side > bestSide;
      } else {
        better = side >= preferred && side < bestSide;
      }
      if (better) {
        best = entry;
        bestSize = entrySize;
        bestSide = side;
      }
    }
    offset += length;
  }
  if (!best) return std::nullopt;
  return DecodePNG(best, bestSize);
}

}  // namespace

// A PNG file: the 8-byte signature, then chunks of
//   4 bytes length (of the data), 4 bytes type, data, 4 bytes CRC.
std::vector<uint8_t> PngWithoutInflatedChunks(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  if (size < 8) return std::vector<uint8_t>(data, data + size);
  out.reserve(size);
  out.insert(out.end(), data, data + 8);
  size_t at = 8;
  while (size - at >= 12) {
    uint64_t chunk = uint64_t{BigEndian32(data + at)} + 12;
    if (chunk > size - at) break;
    if (!IsInflatedChunk(data + at + 4)) out.insert(out.end(), data + at, data + at + chunk);
    at += chunk;
  }
  out.insert(out.end(), data + at, data + size);
  return out;
}

std::optional<Image> DecodeImage(const void* data, size_t size, uint32_t preferredSize) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (!bytes || size == 0) return std::nullopt;
  if (StartsWith(bytes, size, kPngSignature, 8)) return DecodePNG(bytes, size);
  if (StartsWith(bytes, size, "\xff\xd8\xff", 3)) return DecodeJPEG(bytes, size);
  if (StartsWith(bytes, size, "icns", 4)) return DecodeIconFamily(bytes, size, preferredSize);
  return std::nullopt;
}

std::optional<Image> ReadImageFile(const std::string& path, uint32_t preferredSize) {
  std::string bytes;
  if (ReadRegularFile(path, kMaxImageFileSize, &bytes) != ReadFileStatus::kOK) return std::nullopt;
  return DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), preferredSize);
}

std::optional<std::vector<uint8_t>> EncodePNG(const Image& image) {
  if (!SizeAllowed(image.width, image.height) ||
      image.rgba.size() != size_t{image.width} * image.height * 4) {
    return std::nullopt;
  }
  png_image png;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  // One pass into a buffer of the largest size the image can take: asking
  // for the size first would compress the whole image twice.
  std::vector<uint8_t> out(PNG_IMAGE_PNG_SIZE_MAX(png));
  png_alloc_size_t length = out.size();
  if (!png_image_write_to_memory(&png, out.data(), &length, 0, image.rgba.data(), 0, nullptr)) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::vector<uint8_t> DrawPremultipliedBGRA(const Image& image, uint32_t width, uint32_t height) {
  std::vector<uint8_t> canvas(size_t{width} * height * 4, 0);
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0 ||
      image.rgba.size() != size_t{image.width} * image.height * 4) {
    return canvas;
  }
  // The fitted rectangle.
  const double scale = std::min(double(width) / image.width, double(height) / image.height);
  const uint32_t fitW = std::clamp<uint32_t>(uint32_t(std::lround(image.width * scale)), 1, width);
  const uint32_t fitH = std::clamp<uint32_t>(uint32_t(std::lround(image.height * scale)), 1, height);
  const uint32_t left = (width - fitW) / 2;
  const uint32_t top = (height - fitH) / 2;
  // Source extent of one target pixel along each axis.
  const double stepX = double(image.width) / fitW;
  const double stepY = double(image.height) / fitH;

  for (uint32_t ty = 0; ty < fitH; ty++) {
    const double y0 = ty * stepY, y1 = (ty + 1) * stepY;
    for (uint32_t tx = 0; tx < fitW; tx++) {
      const double x0 = tx * stepX, x1 = (tx + 1) * stepX;
      double sum[4] = {0, 0, 0, 0};  // premultiplied r, g, b and alpha
      double area = 0;
      for (uint32_t sy = uint32_t(y0); sy < image.height && sy < y1; sy++) {
        const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
        if (wy <= 0) continue;
        for (uint32_t sx = uint32_t(x0); sx < image.width && sx < x1; sx++) {
          const double wx = std::min<double>(sx + 1, x1) - std::max<double>(sx, x0);
          if (wx <= 0) continue;
          const uint8_t* p = &image.rgba[(size_t{sy} * image.width + sx) * 4];
          const double w = wx * wy;
          const double alpha = p[3] / 255.0;
          sum[0] += w * p[0] * alpha;
          sum[1] += w * p[1] * alpha;
          sum[2] += w * p[2] * alpha;
          sum[3] += w * p[3];
          area += w;
        }
      }
      if (area <= 0) continue;
      uint8_t* out = &canvas[(size_t{top + ty} * width + left + tx) * 4];
      auto channel = [&](double v) {
        return uint8_t(std::clamp<long>(std::lround(v / area), 0, 255));
      };
      out[0] = channel(sum[2]);  // blue
      out[1] = channel(sum[1]);  // green
      out[2] = channel(sum[0]);  // red
      out[3] = channel(sum[3]);  // alpha
    }
  }
  return canvas;
}

}  // namespace platform
