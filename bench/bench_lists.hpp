#pragma once
// The command line and the protein lists of the benchmarks that go through a
// data directory: DATA_DIR [EPOCHS].
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/protein_list.hpp"
#include "simd/kernel_path.hpp"

namespace quorin::bench {

// The identifiers of a protein list; empty when the list cannot be opened.
inline std::vector<std::string> identifiers(const std::string& path) {
  std::vector<std::string> ids;
  ProteinList list;
  if (!list.open(path)) return ids;
  for (std::string id; list.next(id);) ids.push_back(id);
  return ids;
}

struct DataArgs {
  std::string root;  // DATA_DIR with a trailing '/'
  int epochs = 1;    // at least one
  std::vector<std::string> train, test;  // the training and test lists
};

// False, after printing the usage, when DATA_DIR is missing, or the reason
// when QUORIN_KERNELS names no kernel set this processor runs; the set it
// names is used, as the programs do.
inline bool data_args(int argc, char** argv, DataArgs& args) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR [EPOCHS]\n", argv[0]);
    return false;
  }
  if (std::string error; !select_kernel_path_from_environment(error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return false;
  }
  args.root = std::string(argv[1]) + "/";
  args.epochs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  args.train = identifiers(args.root + "bin/list_train5527");
  args.test = identifiers(args.root + "bin/list_test625");
  return true;
}

}  // namespace quorin::bench
