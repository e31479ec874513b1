// Whole training epochs on a data directory: prints seconds per epoch and
// residues handled per second. Usage: quorin3_epoch_bench DATA_DIR [EPOCHS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "driver/train_run.hpp"
#include "variant.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR [EPOCHS]\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  // The process id in the name keeps benchmarks running at the same time out of each other's
  // output.
  const fs::path out = fs::temp_directory_path() / ("quorin-bench-" + std::to_string(::getpid()));
  fs::create_directories(out / "test_rst$O$");
  fs::create_directories(out / "WGT$O$");

  quorin::TrainSettings s;
  s.data_root = std::string(argv[1]) + "/";
  s.out_root = out.string() + "/";
  s.tag = "bench";
  s.epochs = argc > 2 ? std::atoi(argv[2]) : 1;
  s.out = std::fopen("/dev/null", "w");
  // The clock covers the whole train_run call, so work outside the epochs is spread over them: 30
  // s for 3 epochs prints 10.00 s per epoch.
  const auto start = std::chrono::steady_clock::now();
  const int status = quorin::train_run(s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Removal comes after the clock has stopped and before the status check, so it is not timed and
  // a failed run leaves no directory behind.
  fs::remove_all(out);
  if (status != 0) return status;
  std::printf("%s: %.2f s per epoch over %d epoch(s)\n", quorin::variant::kProgramName,
              seconds / s.epochs, s.epochs);
  return 0;
}
