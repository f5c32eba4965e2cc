#include "platform/Image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

using namespace platform;

namespace {

Image Pattern(uint32_t width, uint32_t height, uint32_t block = 1) {
  Image image;
  image.width = width;
  image.height = height;
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      uint32_t bx = x / block, by = y / block;
      image.rgba.push_back(uint8_t(bx * 7 + by));
      image.rgba.push_back(uint8_t(bx * 3 + by * 5));
      image.rgba.push_back(uint8_t(200 - bx));
      image.rgba.push_back(uint8_t((bx + by) % 2 ? 255 : 100 + bx));
    }
  }
  return image;
}

uint8_t Premultiplied(uint8_t c, uint8_t a) { return uint8_t((c * a + 127) / 255); }

void Append32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

std::string Chunk(const char* type, const std::string& data) {
  std::vector<uint8_t> out;
  Append32(&out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  Append32(&out, 0);  // CRC: ancillary chunks with a bad one are only warned about
  return std::string(out.begin(), out.end());
}

std::string ChunkTypes(const std::vector<uint8_t>& png) {
  std::string types;
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t length = (uint32_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    types += std::string(png.begin() + at + 4, png.begin() + at + 8) + " ";
    at += 12 + length;
  }
  return types;
}

// A greyscale JPEG; progressive with the given scans, or the standard
// progression when scans is empty.
std::vector<uint8_t> GreyJpeg(uint32_t side, const std::vector<jpeg_scan_info>& scans, bool progressive) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = side;
  info.image_height = side;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  if (progressive) jpeg_simple_progression(&info);
  if (!scans.empty()) {
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(side);
  while (info.next_scanline < side) {
    for (uint32_t x = 0; x < side; x++) row[x] = uint8_t(x * 5 + info.next_scanline * 3);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> out(buffer, buffer + size);
  free(buffer);
  return out;
}

}  // namespace

// zTXt, iTXt and iCCP chunks are inflated by libpng up to 8 MB each, a
// thousand of them per file: bytes the icon never needs. They are removed
// before decoding; everything else passes unchanged.
TEST(ImageTest, PngLosesOnlyTheChunksThatInflate) {
  auto plain = EncodePNG(Pattern(9, 5));
  ASSERT_TRUE(plain);
  const std::string empty = std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
  const std::string extra = Chunk("zTXt", std::string("k\0\0", 3) + empty) +
                            Chunk("tEXt", std::string("Title\0icon", 10)) +
                            Chunk("iTXt", std::string("k\0\1\0\0\0", 6) + empty) +
                            Chunk("iCCP", std::string("p\0\0", 3) + empty);
  std::vector<uint8_t> png(plain->begin(), plain->begin() + 33);  // signature and IHDR
  png.insert(png.end(), extra.begin(), extra.end());
  png.insert(png.end(), plain->begin() + 33, plain->end());
  png.insert(png.end() - 12, extra.begin(), extra.end());  // after the image data too

  std::vector<uint8_t> lean = PngWithoutInflatedChunks(png.data(), png.size());
  EXPECT_EQ(ChunkTypes(lean), "IHDR tEXt sRGB IDAT tEXt IEND ");
  auto image = DecodeImage(png.data(), png.size());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgba, Pattern(9, 5).rgba);
  // A truncated chunk ends the walk; the rest is kept for the decoder to refuse.
  std::vector<uint8_t> cut(png.begin(), png.begin() + 40);
  EXPECT_EQ(PngWithoutInflatedChunks(cut.data(), cut.size()).size(), 33u + 7u);
}

// Each scan of a progressive JPEG is a pass over every pixel: the scans a
// file may have shrink as its pixels grow.
TEST(ImageTest, ProgressiveJpegScansAreBounded) {
  // A first and a refining scan for each coefficient: 128 scans.
  std::vector<jpeg_scan_info> many;
  for (int k = 0; k < 64; k++) many.push_back({1, {0}, k, k, 0, 1});
  for (int k = 0; k < 64; k++) many.push_back({1, {0}, k, k, 1, 0});
  const struct {
    const char* name;
    std::vector<uint8_t> jpeg;
    bool decodes;
  } cases[] = {
      {"baseline", GreyJpeg(64, {}, false), true},
      {"standard progression", GreyJpeg(64, {}, true), true},
      {"a scan per coefficient bit", GreyJpeg(64, many, true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = DecodeImage(c.jpeg.data(), c.jpeg.size());
    EXPECT_EQ(image.has_value(), c.decodes);
    if (image) {
      EXPECT_EQ(image->width, 64u);
    }
  }
}

TEST(ImageTest, PngRoundTripKeepsEveryPixel) {
  Image image = Pattern(37, 11);
  auto png = EncodePNG(image);
  ASSERT_TRUE(png);
  auto back = DecodeImage(png->data(), png->size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 37u);
  EXPECT_EQ(back->height, 11u);
  EXPECT_EQ(back->rgba, image.rgba);
}

TEST(ImageTest, DrawsPremultipliedBlueGreenRedAlphaFittedAndCentred) {
  // Same size: each pixel premultiplied and reordered.
  Image exact = Pattern(32, 32);
  std::vector<uint8_t> canvas = DrawPremultipliedBGRA(exact, 32, 32);
  ASSERT_EQ(canvas.size(), 4096u);
  for (size_t i = 0; i < 32 * 32; i++) {
    const uint8_t* s = &exact.rgba[i * 4];
    const uint8_t* d = &canvas[i * 4];
    ASSERT_EQ(d[0], Premultiplied(s[2], s[3])) << i;
    ASSERT_EQ(d[1], Premultiplied(s[1], s[3])) << i;
    ASSERT_EQ(d[2], Premultiplied(s[0], s[3])) << i;
    ASSERT_EQ(d[3], s[3]) << i;
  }
  // Twice the size in 2 x 2 blocks of one colour: the same picture.
  EXPECT_EQ(DrawPremultipliedBGRA(Pattern(64, 64, 2), 32, 32), canvas);
  // Wider than high: rows above and below stay transparent.
  std::vector<uint8_t> wide = DrawPremultipliedBGRA(Pattern(64, 32, 2), 32, 32);
  for (uint32_t y = 0; y < 32; y++) {
    bool inside = y >= 8 && y < 24;
    EXPECT_EQ(wide[(y * 32 + 5) * 4 + 3] != 0, inside) << y;
  }
  std::vector<uint8_t> expected = DrawPremultipliedBGRA(Pattern(32, 16), 32, 16);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wide.begin() + 8 * 128));
}

TEST(ImageTest, IconFamilyGivesTheBestPngEntry) {
  auto small = EncodePNG(Pattern(16, 16));
  auto large = EncodePNG(Pattern(64, 64));
  ASSERT_TRUE(small && large);
  std::vector<uint8_t> icns = {'i', 'c', 'n', 's', 0, 0, 0, 0};
  for (const auto* entry : {&*small, &*large}) {
    icns.insert(icns.end(), {'i', 'c', '0', '7'});
    Append32(&icns, uint32_t(entry->size() + 8));
    icns.insert(icns.end(), entry->begin(), entry->end());
  }
  uint32_t total = uint32_t(icns.size());
  for (int i = 0; i < 4; i++) icns[4 + i] = uint8_t(total >> (24 - 8 * i));
  struct Case {
    uint32_t preferred, width;
  } cases[] = {{0, 64}, {32, 64}, {16, 16}, {8, 16}, {128, 64}};
  for (const Case& c : cases) {
    auto image = DecodeImage(icns.data(), icns.size(), c.preferred);
    ASSERT_TRUE(image) << c.preferred;
    EXPECT_EQ(image->width, c.width) << c.preferred;
  }
}

TEST(ImageTest, DamagedBytesGiveNothing) {
  auto png = EncodePNG(Pattern(20, 20));
  ASSERT_TRUE(png);
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; i++) {
    std::vector<uint8_t> bytes = *png;
    if (i % 3 == 1) bytes.assign({0xff, 0xd8, 0xff, 0xe0});
    if (i % 3 == 2) bytes.assign({'i', 'c', 'n', 's', 0, 0, 0, 40, 'i', 'c', '0', '8', 0, 0, 0, 33});
    bytes.resize(bytes.size() + rng() % 64);
    for (int k = 0; k < 4; k++) bytes[rng() % bytes.size()] = uint8_t(rng());
    if (rng() % 2) bytes.resize(rng() % bytes.size());
    auto image = DecodeImage(bytes.data(), bytes.size(), 32);
    if (image) {
      EXPECT_EQ(image->rgba.size(), size_t{image->width} * image->height * 4);
    }
  }
  EXPECT_FALSE(DecodeImage("GIF89a", 6));
  EXPECT_FALSE(ReadImageFile("/nonexistent.png"));
}
