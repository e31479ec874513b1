#pragma once
// The identifiers of a protein list, for the benchmarks that go through a
// data directory's lists; empty when the list cannot be opened.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/listed_protein.hpp"

namespace quorin::bench {

inline std::vector<std::string> identifiers(const std::string& path) {
  std::vector<std::string> ids;
  std::FILE* list = std::fopen(path.c_str(), "r");
  if (list == nullptr) return ids;
  for (std::string id; next_identifier(list, id);) ids.push_back(id);
  std::fclose(list);
  return ids;
}

}  // namespace quorin::bench
