// Entry point of quorin3 and quorin6: reads the command line and starts one run.
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "driver/command_line.hpp"
#include "driver/predict_run.hpp"
#include "driver/train_run.hpp"
#include "input/kernel_path.hpp"
#include "variant.hpp"

namespace {

using quorin::variant::kProgramName;

void print_help() {
  std::fputs(quorin::kUsage, stdout);
  std::printf(
      "\n"
      "  %s WEIGHTS TABLE  predict the protein whose profile files (pssm.txt, mtx, freqccw,\n"
      "                         profw, freqccwG) are in the working directory with the weight\n"
      "                         file WEIGHTS, and write the prediction table to TABLE\n"
      "                         (\"-\" for standard output)\n"
      "  %s train TAG      train both stages for %d epochs on the proteins of the training\n"
      "                         list, evaluate on the test list after every epoch, and write\n"
      "                         test_rst$O$/TAG<epoch> and WGT$O$/TAG<epoch> under the output\n"
      "                         directory\n"
      "  %s --help | --version\n"
      "\n"
      "Build settings of this program:\n"
      "  data directory    %s  (bin/list_train5527, bin/list_test625, one directory per protein)\n"
      "  output directory  %s  (must hold test_rst$O$/ and WGT$O$/)\n"
      "  epochs            %d\n"
      "\n"
      "Speed (every choice gives the same results, bit for bit):\n"
      "  OMP_NUM_THREADS   threads to use (default: every core)\n"
      "  QUORIN_KERNELS    auto (default: the fastest this processor offers), avx512,\n"
      "                    avx2, generic (any x86-64) or reference (residue by residue)\n",
      kProgramName, kProgramName, QUORIN_NEPOCH, kProgramName, QUORIN_DATA_ROOT,
      QUORIN_TRAIN_OUT_ROOT, QUORIN_NEPOCH);
}

int flushed(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: cannot write standard output\n", kProgramName);
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using Kind = quorin::Command::Kind;
  const quorin::Command command = quorin::parse_command_line(argc, argv);
  if (std::string error; !quorin::select_kernel_path_from_environment(error)) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, error.c_str());
    return 2;
  }
  switch (command.kind) {
    case Kind::usage:
      std::fputs(quorin::kUsage, stderr);
      return 2;
    case Kind::help:
      print_help();
      return flushed(0);
    case Kind::version:
      std::printf("%s %s (kernels: %s, threads: %d)\n", kProgramName, QUORIN_VERSION,
                  quorin::name_of(quorin::kernel_path()), omp_get_max_threads());
      return flushed(0);
    case Kind::bad_tag:
      std::fprintf(stderr, "%s: the run tag must be a non-empty file name without '/', got \"%s\"\n",
                   kProgramName, command.first.c_str());
      return 2;
    case Kind::train: {
      quorin::TrainSettings settings;
      settings.data_root = QUORIN_DATA_ROOT;
      settings.out_root = QUORIN_TRAIN_OUT_ROOT;
      settings.tag = command.first;
      settings.epochs = QUORIN_NEPOCH;
      settings.terminal = isatty(STDERR_FILENO) ? stderr : nullptr;
      return quorin::train_run(settings);
    }
    case Kind::predict:
      break;
  }
  quorin::PredictSettings settings;
  settings.weights = command.first;
  settings.table = command.second;
  return quorin::predict_run(settings);
}
