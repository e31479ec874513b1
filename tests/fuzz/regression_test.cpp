// Every input kept for the fuzz targets, the corpora made from the example
// chains and the inputs that once found a fault, through the same entry points.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/entry_points.hpp"

namespace quorin::fuzz {

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

namespace {

namespace fs = std::filesystem;

class KeptInputs : public ::testing::TestWithParam<Target> {};

TEST_P(KeptInputs, PassTheirEntryPoint) {
  const Target& target = GetParam();
  int inputs = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(QUORIN_FUZZ_INPUTS) / kind / target.name;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      const char* problem = target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      EXPECT_EQ(problem, nullptr) << entry.path() << ": " << problem;
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 0) << "no kept input for " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, KeptInputs, ::testing::ValuesIn(kTargets, kTargets + kTargetCount),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorin::fuzz
