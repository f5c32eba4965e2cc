// An account picture comes back as PNG at its own size, so its owner
// decides how much work one request costs: up to the largest image the
// decoders accept. Noise does not compress, the costliest input for the
// encoder; the flat picture shows the cost when it does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "platform/Image.h"

namespace {

platform::Image Picture(uint32_t side, bool noise) {
  platform::Image image;
  image.width = side;
  image.height = side;
  image.rgba.assign(size_t{side} * side * 4, 0x80);
  if (noise) {
    std::mt19937 random(1);
    for (uint8_t& byte : image.rgba) byte = static_cast<uint8_t>(random());
  }
  return image;
}

void BM_EncodePNG(benchmark::State& state) {
  const platform::Image image = Picture(static_cast<uint32_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    auto png = platform::EncodePNG(image);
    benchmark::DoNotOptimize(png);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.rgba.size()));
}
// 512 pixels: a typical picture; 4096: the largest accepted (16 M pixels).
BENCHMARK(BM_EncodePNG)->ArgsProduct({{512, 4096}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
