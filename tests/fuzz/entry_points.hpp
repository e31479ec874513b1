#pragma once
// The entry points the fuzz targets drive, one per reader, the weight-file
// loader and the list reading. Each takes an input as a file would hold it,
// runs it through the code under test and through a plain check of the same
// thing, and returns what disagreed, or nullptr. The fuzz targets abort on a
// disagreement; the regression tests run the kept inputs through the same
// entry points.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorin::fuzz {

using Entry = const char* (*)(const std::uint8_t* data, std::size_t size);

struct Target {
  const char* name;  // also the name of its corpus and regression directories
  Entry run;
};

const Target* find_target(std::string_view name);
extern const Target kTargets[];
extern const std::size_t kTargetCount;

}  // namespace quorin::fuzz
