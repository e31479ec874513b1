// A libFuzzer target: QUORIN_FUZZ_TARGET names the entry point it drives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/entry_points.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quorin::fuzz::Target* target = quorin::fuzz::find_target(QUORIN_FUZZ_TARGET);
  if (target == nullptr) std::abort();
  if (const char* problem = target->run(data, size)) {
    std::fprintf(stderr, "%s: %s\n", target->name, problem);
    std::abort();
  }
  return 0;
}
