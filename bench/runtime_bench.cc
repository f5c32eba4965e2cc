// The object runtime's hot paths: reference counting, creating and freeing
// a small object, and the registry's string hash.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "CXXRuntime/CXXBase"

namespace rtbench {

class Small : public CXX::Object {
  CXX_DECLARE_CLASS(Small, CXX::Object);

 public:
  static Small* WithValue(int value) {
    return CXX::Create<Small>([&](Small* self) { self->InitWithValue(value); });
  }
  void InitWithValue(int value) { value_ = value; }

 private:
  int value_;
};

}  // namespace rtbench

CXX_DEFINE_CLASS(rtbench, Small, CXX::Object);

namespace {

void BM_RetainRelease(benchmark::State& state) {
  rtbench::Small* object = rtbench::Small::WithValue(1);
  for (auto _ : state) {
    // The reference from WithValue is still held here, so this pair never drops the last one and
    // no iteration frees the object.
    object->Retain();
    object->Release();
  }
  object->Release();
}
BENCHMARK(BM_RetainRelease);
// Each of the four threads runs the function itself and so has its own object; they do not contend
// for one count.
BENCHMARK(BM_RetainRelease)->Threads(4);

void BM_CreateRelease(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    rtbench::Small* object = rtbench::Small::WithValue(i++);
    // Keeps the compiler from treating the new object as unused.
    benchmark::DoNotOptimize(object);
    object->Release();
  }
}
BENCHMARK(BM_CreateRelease);

void BM_Hash64(benchmark::State& state) {
  const char text[] = "www.example.com/some/path/x.html";  // 32 bytes
  // sizeof counts the terminator, 33 - 1 = 32; the length passed to Hash_64 below must match.
  static_assert(sizeof text - 1 == 32);
  for (auto _ : state) {
    uint64_t value;
    CXX::Hash::Hash_64(text, 32, 0, &value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_Hash64);

}  // namespace

BENCHMARK_MAIN();
