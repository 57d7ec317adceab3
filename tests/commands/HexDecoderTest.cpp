// The choice among the hexadecimal decoders, and their last, partial steps at the very end
// of readable memory. (What each decoder answers for every character in every lane is
// checked in PropertyTextTest.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "commands/HexDecoder.h"
#include "commands/HexDecoderX86.h"
#include "support/GuardedBuffer.h"
#include "support/Trace.h"

namespace objstore {
namespace {

std::vector<std::string> names(const std::vector<hex::NamedDecoder>& decoders) {
  std::vector<std::string> result;
  for (const hex::NamedDecoder& d : decoders) result.push_back(d.name);
  return result;
}

// The processor asked by the compiler's own check, independently of the module's.
TEST(HexDecoderTest, OffersWhatTheProcessorRunsAndNamesWhatItCannot) {
  struct Known {
    const char* name;
    bool runs;
  };
  std::vector<Known> known;
#if OBJSTORE_HEX_X86
  __builtin_cpu_init();
  const bool bw = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  known = {{"avx512vbmi", bw && __builtin_cpu_supports("avx512vbmi")},
           {"avx512bw", bw},
           {"avx2", __builtin_cpu_supports("avx2") != 0},
           {"ssse3", __builtin_cpu_supports("ssse3") != 0},
           {"sse2", __builtin_cpu_supports("sse2") != 0}};
#endif
  known.push_back({"portable", true});
  std::vector<std::string> expected;
  std::string cannot;
  for (const Known& k : known) {
    if (k.runs)
      expected.push_back(k.name);
    else
      cannot += std::string(cannot.empty() ? "" : ", ") + k.name;
  }
  const std::vector<std::string> offered = names(hex::availableDecoders());
  EXPECT_EQ(offered, expected);
  std::string run;
  for (const std::string& name : offered) run += (run.empty() ? "" : ", ") + name;
  RecordProperty("decoders_run", run);
  RecordProperty("decoders_not_run", cannot.empty() ? "none" : cannot);
  if (!cannot.empty()) GTEST_SKIP() << "this processor cannot run the decoders: " << cannot;
}

// Input and output end right at a page nobody may touch: the last step of each decoder,
// partial for most counts, reads and writes within the count or faults.
TEST(HexDecoderTest, LastStepStaysWithinTheCountAtTheEndOfMemory) {
  constexpr size_t kMaxCount = 200;
  constexpr size_t kFront = 16;  // poisoned bytes in front of the output, which stay so
  static const char kDigits[] = "0123456789abcdefABCDEF";
  test::GuardedBuffer text(2 * kMaxCount), bytes(kMaxCount + kFront);
  for (const hex::NamedDecoder& decoder : hex::availableDecoders()) {
    OBJSTORE_TRACE(decoder.name);
    for (size_t count = 0; count <= kMaxCount; ++count) {
      OBJSTORE_TRACE(count);
      unsigned char* in = text.end() - 2 * count;
      uint8_t* out = bytes.end() - count;
      for (size_t i = 0; i < 2 * count; ++i) in[i] = kDigits[(i * 5 + count) % 22];
      const auto check = [&](const char* label, size_t position, unsigned char c) {
        OBJSTORE_TRACE(label);
        const bool inText = position < 2 * count;  // else nothing is changed
        const unsigned char was = inText ? in[position] : 0;
        if (inText) in[position] = c;
        std::vector<uint8_t> expected(count);
        const bool allDigits = hex::decodePairs(in, expected.data(), count);
        std::memset(bytes.begin(), 0xEE, kFront + kMaxCount);
        EXPECT_EQ(decoder.decode(in, out, count), allDigits);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out));
        EXPECT_TRUE(std::all_of(bytes.begin(), out, [](uint8_t b) { return b == 0xEE; }));
        if (inText) in[position] = was;
        return !::testing::Test::HasFailure();
      };
      bool ok = check("all digits", 2 * count, 0);
      if (count > 0) {
        ok = ok && check("last character", 2 * count - 1, 0x80 | count);
        ok = ok && check("last pair's first", 2 * count - 2, 'g');
        ok = ok && check("first of the last 64 bytes", (count - 1) / 64 * 128, '/');
        ok = ok && check("first character", 0, ':');
      }
      ASSERT_TRUE(ok);
    }
  }
}

}  // namespace
}  // namespace objstore
