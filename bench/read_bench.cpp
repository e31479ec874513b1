// Reading alone, the way one training epoch reads: every protein of the
// training list twice and of the test list once, all six files each, through
// the same loader the runs use. Prints seconds per epoch-worth of reading,
// megabytes and residues per second.
// Usage: quorin3_read_bench DATA_DIR [EPOCHS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "bench/bench_lists.hpp"
#include "driver/listed_protein.hpp"
#include "input/readers.hpp"
#include "variant.hpp"

namespace {

// Bytes of the six files of one protein, as one pass reads them.
std::uintmax_t bytes_of(const std::string& dir) {
  std::uintmax_t bytes = 0;
  std::error_code ignored;
  for (const quorin::FeatureFile& file : quorin::kFeatureFiles) {
    const auto size = std::filesystem::file_size(dir + file.name, ignored);
    if (!ignored) bytes += size;
  }
  const auto size = std::filesystem::file_size(dir + quorin::kLabelFile, ignored);
  if (!ignored) bytes += size;
  return bytes;
}

// Processor time of this process so far, user and system, in seconds: less
// disturbed than wall time when other jobs share the machine.
void cpu_seconds(double& user, double& system) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  user = static_cast<double>(usage.ru_utime.tv_sec) + 1e-6 * static_cast<double>(usage.ru_utime.tv_usec);
  system = static_cast<double>(usage.ru_stime.tv_sec) + 1e-6 * static_cast<double>(usage.ru_stime.tv_usec);
}

}  // namespace

int main(int argc, char** argv) {
  quorin::bench::DataArgs args;
  if (!quorin::bench::data_args(argc, argv, args)) return 2;
  const std::string& root = args.root;
  const int epochs = args.epochs;
  const std::vector<std::string>& train = args.train;
  const std::vector<std::string>& test = args.test;
  if (train.empty() && test.empty()) {
    std::fprintf(stderr, "%s: no proteins listed under %sbin/\n", argv[0], root.c_str());
    return 1;
  }
  // One epoch reads the training list twice and the test list once.
  std::vector<const std::string*> order;
  for (int pass = 0; pass < 2; ++pass)
    for (const std::string& id : train) order.push_back(&id);
  for (const std::string& id : test) order.push_back(&id);
  std::uintmax_t bytes = 0;
  for (const std::string* id : order) bytes += bytes_of(root + *id + "/");

  std::FILE* messages = std::fopen("/dev/null", "w");
  quorin::ProteinLoader loader(messages, /*side_by_side=*/true);
  auto protein = std::make_unique<quorin::Protein>();
  std::vector<double> seconds;
  long residues = 0, skipped = 0;
  double user = 0, system = 0, user0 = 0, system0 = 0;
  for (int e = 0; e <= epochs; ++e) {  // epoch 0 warms the page cache and is not counted
    residues = skipped = 0;
    if (e == 1) cpu_seconds(user0, system0);
    const auto start = std::chrono::steady_clock::now();
    for (const std::string* id : order) {
      if (!quorin::identifier_is_safe(*id) || !loader.load(root, *id, true, *protein)) {
        ++skipped;
        continue;
      }
      residues += protein->Len;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (e > 0) seconds.push_back(s);
  }
  cpu_seconds(user, system);
  std::fclose(messages);
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::printf("%s reading: %zu proteins per epoch (%ld skipped), %.1f MB, %ld residues\n",
              quorin::variant::kProgramName, order.size(), skipped, static_cast<double>(bytes) / 1e6,
              residues);
  std::printf("  %.3f s per epoch (median of %d, fastest %.3f), %.0f MB/s, %.2f million residues/s\n", median,
              epochs, seconds.front(), static_cast<double>(bytes) / 1e6 / median, residues / 1e6 / median);
  std::printf("  processor time per epoch: %.3f s user, %.3f s system\n", (user - user0) / epochs,
              (system - system0) / epochs);
  return 0;
}
