// Entry point of quorin3 and quorin6: reads the command line and starts one run.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/command_line.hpp"
#include "driver/predict_run.hpp"
#include "driver/settings.hpp"
#include "driver/train_run.hpp"
#include "net/workers.hpp"
#include "simd/kernel_path.hpp"
#include "variant.hpp"

namespace {

using quorin::variant::kProgramName;

// Fixed at build time through macros. The help text and the train command both take the values
// from here, so what --help shows as built in is what apply_environment is given.
const quorin::TrainDefaults kBuiltIn = {QUORIN_DATA_ROOT, QUORIN_TRAIN_OUT_ROOT, QUORIN_NEPOCH};

// One training setting: its variable, what it holds, the value built in, and
// the variable's value when the environment sets it.
void print_setting(const quorin::SettingVariable& variable, const char* holds, const std::string& built_in) {
  std::printf("  %-21s  %s: %s\n", variable.name, variable.meaning, holds);
  std::printf("  %-21s  built in: %s\n", "", built_in.c_str());
  // A variable set to the empty string still gets this line, shown as "", because getenv returns
  // null only for an unset one.
  if (const char* value = std::getenv(variable.name)) std::printf("  %-21s  set now: \"%s\"\n", "", value);
}

// Goes to standard output because help was asked for; the usage case prints kUsage alone, on
// standard error. Write errors are not checked here but by flushed, through which main passes the
// status.
void print_help() {
  std::fputs(quorin::kUsage, stdout);
  std::printf(
      "\n"
      "  %s WEIGHTS TABLE  predict the protein whose profile files (pssm.txt, mtx, freqccw,\n"
      "                         profw, freqccwG) are in the working directory with the weight\n"
      "                         file WEIGHTS, and write the prediction table to TABLE\n"
      "                         (\"-\" for standard output)\n"
      "  %s train TAG      train both stages for the set number of epochs on the proteins of\n"
      "                         the training list, evaluate on the test list after every epoch,\n"
      "                         and write test_rst$O$/TAG<epoch> and WGT$O$/TAG<epoch> under the\n"
      "                         output directory\n"
      "  %s --help | --version\n"
      "\n"
      "Training settings: the value built in, or the environment variable's when it is set\n",
      kProgramName, kProgramName, kProgramName);
  print_setting(quorin::kDataRootVariable, "bin/list_train5527, bin/list_test625, ID/ per protein",
                kBuiltIn.data_root);
  print_setting(quorin::kOutRootVariable, "holds test_rst$O$/ and WGT$O$/ (made when missing)", kBuiltIn.out_root);
  print_setting(quorin::kEpochsVariable, "a positive integer", std::to_string(kBuiltIn.epochs));
  std::fputs(
      "\n"
      "Speed (every choice gives the same results, bit for bit):\n"
      "  OMP_NUM_THREADS        threads to use (default: every core)\n"
      "  QUORIN_KERNELS         auto (default: the fastest this processor offers), avx512,\n"
      "                         avx2 (x86-64), neon (64-bit ARM), generic (any processor) or\n"
      "                         reference (residue by residue)\n"
      "  QUORIN_TEAM_TIMES      1: at the end, print on standard error where the threads'\n"
      "                         time went (working and waiting, per kind of work)\n",
      stdout);
}

// QUORIN_TEAM_TIMES=1 asks for the team's times on standard error at the end
// of a run.
bool team_times_wanted() {
  const char* value = std::getenv("QUORIN_TEAM_TIMES");
  // Unset, empty and exactly "0" mean no; other text counts as yes, so "no" or "00" also turns the
  // times on.
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

// The run has already ended when this body starts, since its status is an argument the caller
// evaluates first. The times therefore cover the finished run, and the status passes through
// unchanged.
int with_team_times(bool wanted, int status) {
  if (wanted) quorin::workers::print_times(stderr);
  return status;
}

// Standard output is buffered, so a full disk may show only when the buffer is flushed. fflush
// catches that and ferror an earlier failed write; either turns the status into 1, so that a
// script does not take cut-off text for success.
int flushed(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: cannot write standard output\n", kProgramName);
    return 1;
  }
  return status;
}

}  // namespace

// The try covers the whole body, so a CannotStart thrown during a run or before it ends in the
// handler, with a message and status 1.
int main(int argc, char** argv) try {
  using Kind = quorin::Command::Kind;
  // A file-size limit then makes a write fail with a message, as a full disk
  // does, instead of ending the process in the middle of an output.
  std::signal(SIGXFSZ, SIG_IGN);
  const quorin::Command command = quorin::parse_command_line(argc, argv);
  // Done before the switch, so a bad kernel setting ends every command, even --help, with status
  // 2, and the version line can name the path in use.
  if (std::string error; !quorin::select_kernel_path_from_environment(error)) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, error.c_str());
    return 2;
  }
  const bool team_times = team_times_wanted();
  if (team_times) quorin::workers::keep_times();
  // Every case returns except predict, which breaks out to the code after the switch.
  switch (command.kind) {
    case Kind::usage:
      std::fputs(quorin::kUsage, stderr);
      return 2;
    case Kind::help:
      print_help();
      return flushed(0);
    case Kind::version:
      std::printf("%s %s (kernels: %s, threads: %d)\n", kProgramName, QUORIN_VERSION,
                  quorin::name_of(quorin::kernel_path()), quorin::workers::thread_count());
      return flushed(0);
    case Kind::bad_tag:
      std::fprintf(stderr, "%s: the run tag must be a non-empty file name without '/', got \"%s\"\n",
                   kProgramName, command.first.c_str());
      return 2;
    case Kind::train: {
      quorin::TrainSettings settings;
      settings.tag = command.first;
      // Null when standard error goes to a file or a pipe, where a line redrawn in place would
      // only be clutter.
      settings.terminal = isatty(STDERR_FILENO) ? stderr : nullptr;
      // A nonzero result is itself the exit status, and training does not start.
      if (int refused = quorin::apply_environment(settings, kBuiltIn, std::getenv)) return refused;
      return with_team_times(team_times, quorin::train_run(settings));
    }
    case Kind::predict:
      break;
  }
  quorin::PredictSettings settings;
  settings.weights = command.first;
  settings.table = command.second;
  return with_team_times(team_times, quorin::predict_run(settings));
} catch (const quorin::workers::CannotStart& e) {
  std::fprintf(stderr, "%s: %s\n", kProgramName, e.what());
  return 1;
}
