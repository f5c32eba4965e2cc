// A bundle's Info.plist is read for every new process the monitor sees, so
// the bounds must add little to a typical read; a hostile list must be
// refused in time linear in its size (libplist alone crashes on the deep
// one and takes seconds on the flat one).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/PlistBounds.h"
#include "platform/PropertyList.h"

namespace {

// Builds an XML list the size of an ordinary application's. The literal ends inside the still open
// CFBundleURLTypes array, which the loops below fill and close, so the pieces must stay in this
// order. The &#169; and &amp; make the parser decode character references too.
std::string TypicalInfoPlist() {
  std::string body =
      "<key>CFBundleDevelopmentRegion</key><string>en</string>"
      "<key>CFBundleExecutable</key><string>Example</string>"
      "<key>CFBundleIconFile</key><string>Example.icns</string>"
      "<key>CFBundleIdentifier</key><string>org.example.Example</string>"
      "<key>CFBundleInfoDictionaryVersion</key><string>6.0</string>"
      "<key>CFBundleName</key><string>Example</string>"
      "<key>CFBundlePackageType</key><string>APPL</string>"
      "<key>CFBundleShortVersionString</key><string>12.4.1</string>"
      "<key>CFBundleSignature</key><string>EXMP</string>"
      "<key>CFBundleVersion</key><string>12.4.1.3</string>"
      "<key>LSMinimumSystemVersion</key><string>10.13</string>"
      "<key>NSHighResolutionCapable</key><true/>"
      "<key>NSHumanReadableCopyright</key><string>Copyright &#169; Example &amp; Co.</string>"
      "<key>CFBundleURLTypes</key><array>";
  for (const char* scheme : {"http", "https", "ftp", "file"}) {
    body += std::string("<dict><key>CFBundleURLName</key><string>") + scheme +
            " URL</string><key>CFBundleURLSchemes</key><array><string>" + scheme + "</string></array></dict>";
  }
  // Closes the URL types and opens the array that the next loop fills with ext0 to ext11.
  body += "</array><key>CFBundleDocumentTypes</key><array>";
  for (int i = 0; i < 12; i++) {
    body += "<dict><key>CFBundleTypeExtensions</key><array><string>ext" + std::to_string(i) +
            "</string></array><key>CFBundleTypeRole</key><string>Viewer</string></dict>";
  }
  body += "</array>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>" +
         body + "</dict></plist>\n";
}

// The size is tested before each append, so the text passes the given bytes by less than one
// entry, plus the closing tags. The counter keeps every key distinct; at 15 MB that makes over
// 600,000 keys in one dictionary.
std::string FlatDictionary(size_t bytes) {
  std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
  for (size_t i = 0; text.size() < bytes; i++) text += "<key>k" + std::to_string(i) + "</key><true/>";
  return text + "</dict></plist>";
}

// Each level costs 15 bytes of tags, so 300,000 levels make about 4.5 MB.
std::string NestedArrays(size_t depth) {
  std::string text = "<plist version=\"1.0\">";
  for (size_t i = 0; i < depth; i++) text += "<array>";
  for (size_t i = 0; i < depth; i++) text += "</array>";
  return text + "</plist>";
}

// Appends the low bytes of value, highest first: 13 in 4 bytes becomes 00 00 00 0D. Higher bits
// are dropped, and bytes may be at most 8, or the shift would exceed the type's width.
void BigEndian(std::string* out, uint64_t value, size_t bytes) {
  for (size_t i = bytes; i > 0; --i) out->push_back(static_cast<char>(value >> (8 * (i - 1))));
}

// A binary list of depth arrays, each holding the next (4-byte references).
std::string BinaryNestedArrays(uint64_t depth) {
  std::string out = "bplist00";
  for (uint64_t i = 0; i + 1 < depth; i++) {
    // A1 marks an array of one element; the reference after it names the next object.
    out += '\xA1';
    BigEndian(&out, i + 1, 4);
  }
  // The innermost array is empty and ends the chain, so depth must be at least 1 for the object
  // count to match.
  out += '\xA0';
  uint64_t table = out.size();
  // Every object before the last takes 5 bytes after the 8-byte header, so object i starts at 8 +
  // 5 * i. With depth 3 they start at 8, 13 and 18, and this table at 19.
  for (uint64_t i = 0; i < depth; i++) BigEndian(&out, 8 + 5 * i, 4);
  // The 32-byte trailer: six zero bytes, the widths of offsets and references (4 each), then
  // object count, root object 0 and table position.
  out += std::string(6, '\0') + '\x04' + '\x04';
  BigEndian(&out, depth, 8);
  BigEndian(&out, 0, 8);
  BigEndian(&out, table, 8);
  return out;
}

// The caller builds the document beforehand, so only parsing and freeing the result are timed. An
// outcome other than expectParsed fails the benchmark, so a refusal can't be mistaken for a fast
// parse.
void Run(benchmark::State& state, const std::string& document, bool expectParsed) {
  for (auto _ : state) {
    platform::Plist plist = platform::ParsePlist(document.data(), document.size());
    if (static_cast<bool>(plist) != expectParsed) state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(plist.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

void BM_ReadTypicalInfoPlist(benchmark::State& state) { Run(state, TypicalInfoPlist(), true); }

// The bounds check alone on the same document, to set beside the time of the full read.
void BM_MeasureTypicalInfoPlist(benchmark::State& state) {
  std::string document = TypicalInfoPlist();
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::PlistBounds::Check(document.data(), document.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

void BM_RefuseFlatDictionary15MB(benchmark::State& state) {
  Run(state, FlatDictionary(15 * 1024 * 1024), false);
}

void BM_RefuseNestedArrays300000(benchmark::State& state) { Run(state, NestedArrays(300000), false); }

void BM_RefuseBinaryNestedArrays300000(benchmark::State& state) {
  Run(state, BinaryNestedArrays(300000), false);
}

}  // namespace

BENCHMARK(BM_ReadTypicalInfoPlist);
BENCHMARK(BM_MeasureTypicalInfoPlist);
BENCHMARK(BM_RefuseFlatDictionary15MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseNestedArrays300000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefuseBinaryNestedArrays300000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
