#include "driver/train_run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>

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

// The per-epoch output names, composed in fixed buffers: a run that starts
// writes every epoch's names without allocating.
class EpochNames {
 public:
  // False when the names of the last epoch would not fit into a path, or
  // their temporary files' names into a file name.
  bool fit(const TrainSettings& s) {
    for (const char* dir : {kResultDir, kSnapshotDir}) {
      if (!compose(s, dir, s.epochs, result_)) return false;
      if (!temporary_name_fits(result_)) return false;
    }
    return true;
  }
  void set(const TrainSettings& s, int epoch) {
    compose(s, kResultDir, epoch, result_);
    compose(s, kSnapshotDir, epoch, snapshot_);
  }
  const char* result() const { return result_; }
  const char* snapshot() const { return snapshot_; }

 private:
  static bool compose(const TrainSettings& s, const char* dir, int epoch, char (&path)[PATH_MAX]) {
    const int length = std::snprintf(path, sizeof path, "%s%s%s%d", s.out_root.c_str(), dir, s.tag.c_str(), epoch);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path;
  }
  char result_[PATH_MAX];
  char snapshot_[PATH_MAX];
};

template <typename Write>
bool write_output(const TrainSettings& s, OutputFile& file, const char* path, Write write) {
  std::string error;
  if (!file.open(path, error)) return fail(s, error);
  write(file);
  return file.commit(error) || fail(s, error);
}

}  // namespace

int train_run(const TrainSettings& s) {
  ListFile train, test;
  if (!open_list(s, kTrainList, train) || !open_list(s, kTestList, test) ||
      !writable_directory(s, kResultDir) || !writable_directory(s, kSnapshotDir))
    return 1;
  EpochNames names;
  if (!names.fit(s)) {
    fail(s, "the output names " + s.out_root + kSnapshotDir + s.tag + std::to_string(s.epochs) +
                " and their temporary files are too long for this system");
    return 1;
  }
  OutputFile output;

  auto ws = Workspace::create();
  initNet(ws->params);
  initNet1(ws->params);

  const int ntrain = count_identifiers(train.f);
  const int ntest = count_identifiers(test.f);
  Progress progress(s.terminal, s.epochs, 2 * ntrain + ntest);
  ProteinLoader loader(s.out, /*side_by_side=*/true);
  EvalContext ctx{*ws, loader, s.data_root, s.out, &progress, 0, ntest, {}};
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

    // Extreme inputs can still overflow the arithmetic: such weights are
    // neither evaluated nor written, and the epochs before stay as written.
    if (const char* table = non_finite_weights(ws->params)) {
      progress.clear();
      std::fprintf(s.errors, "%s: epoch %d left weights in %s that are not finite numbers; training stopped",
                   variant::kProgramName, epoch, table);
      if (epoch > 1) std::fprintf(s.errors, " (the outputs of epochs 1 to %d are complete)", epoch - 1);
      std::fputc('\n', s.errors);
      return 1;
    }

    const Counters counters = Test(test.f, ctx);
    std::rewind(test.f);

    const ReportLine line = report_line(counters);
    names.set(s, epoch);
    if (!write_output(s, output, names.result(),
                      [&](OutputFile& f) { f.write(line.text, static_cast<std::size_t>(line.length)); }) ||
        !write_output(s, output, names.snapshot(), [&](OutputFile& f) {
          format_weights(ws->params, [&](const char* text, std::size_t length) { f.write(text, length); });
        })) {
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
