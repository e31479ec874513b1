#include "driver/train_run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "driver/evaluation.hpp"
#include "driver/output_file.hpp"
#include "driver/progress.hpp"
#include "net/weight_file.hpp"
#include "variant.hpp"

namespace quorin {
namespace {

constexpr const char* kTrainList = "bin/list_train5527";
constexpr const char* kTestList = "bin/list_test625";
constexpr const char* kResultDir = "test_rst$O$/";
constexpr const char* kSnapshotDir = "WGT$O$/";

struct ListFile {
  std::FILE* f = nullptr;
  ~ListFile() {
    if (f != nullptr) std::fclose(f);
  }
};

bool fail(const TrainSettings& s, const std::string& message) {
  std::fprintf(s.errors, "%s: %s\n", variant::kProgramName, message.c_str());
  return false;
}

bool open_list(const TrainSettings& s, const char* name, ListFile& list) {
  const std::string path = s.data_root + name;
  list.f = std::fopen(path.c_str(), "r");
  return list.f != nullptr || fail(s, "cannot open protein list " + path + ": " + std::strerror(errno));
}

bool writable_directory(const TrainSettings& s, const char* name) {
  const std::string path = s.out_root + name;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return fail(s, "output directory " + path + " is missing: " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail(s, "output path " + path + " is not a directory");
  if (::access(path.c_str(), W_OK | X_OK) != 0)
    return fail(s, "output directory " + path + " is not writable: " + std::strerror(errno));
  return true;
}

int count_identifiers(std::FILE* list) {
  std::string id;
  int n = 0;
  while (next_identifier(list, id)) ++n;
  std::rewind(list);
  return n;
}

template <typename Write>
bool write_output(const TrainSettings& s, const std::string& path, Write write) {
  OutputFile file;
  std::string error;
  if (!file.open(path, error)) return fail(s, error);
  write(file.stream());
  return file.commit(error) || fail(s, error);
}

}  // namespace

int train_run(const TrainSettings& s) {
  ListFile train, test;
  if (!open_list(s, kTrainList, train) || !open_list(s, kTestList, test) ||
      !writable_directory(s, kResultDir) || !writable_directory(s, kSnapshotDir))
    return 1;

  auto ws = Workspace::create();
  initNet(ws->params);
  initNet1(ws->params);

  const int ntrain = count_identifiers(train.f);
  const int ntest = count_identifiers(test.f);
  Progress progress(s.terminal, s.epochs, 2 * ntrain + ntest);
  ProteinLoader loader(s.out, /*side_by_side=*/true);
  EvalContext ctx{*ws, loader, s.data_root, s.out, &progress, 0, ntest};
  std::string id;

  for (int epoch = 1; epoch <= s.epochs; ++epoch) {
    std::fprintf(s.out, "%d===\n", epoch);
    ctx.epoch = epoch;

    // First stage: one update per protein from the gradients of all its residues.
    for (int done = 1; next_identifier(train.f, id); ++done) {
      progress.step(epoch, "first stage", done, ntrain);
      if (!load_listed(id, ctx)) continue;
      train_first_stage_pass(*ws);
    }
    std::rewind(train.f);

    // Second stage, fed by the first stage as this epoch's first pass left it.
    int npt = 0;
    while (next_identifier(train.f, id)) {
      ++npt;
      progress.step(epoch, "second stage", npt, ntrain);
      if (!load_listed(id, ctx)) continue;
      train_second_stage_pass(*ws);
    }
    std::rewind(train.f);
    std::fprintf(s.out, "Repeat%d: %d proteins\n", epoch, npt);

    const Counters counters = Test(test.f, ctx);
    std::rewind(test.f);

    const std::string number = std::to_string(epoch);
    const std::string line = report_line(counters);
    if (!write_output(s, s.out_root + kResultDir + s.tag + number,
                      [&](std::FILE* f) { std::fputs(line.c_str(), f); }) ||
        !write_output(s, s.out_root + kSnapshotDir + s.tag + number,
                      [&](std::FILE* f) { saveWgt(f, ws->params); })) {
      progress.clear();
      return 1;
    }
  }
  progress.clear();

  std::fclose(train.f);
  train.f = nullptr;
  const int closed = std::fclose(test.f);
  test.f = nullptr;
  if (std::fflush(s.out) != 0 || std::ferror(s.out)) {
    fail(s, std::string("cannot write standard output: ") + std::strerror(errno));
    return 1;
  }
  return closed == 0 ? 0 : 255;
}

}  // namespace quorin
