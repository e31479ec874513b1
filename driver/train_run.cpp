#include "driver/train_run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "driver/evaluation.hpp"
#include "driver/output_file.hpp"
#include "driver/progress.hpp"
#include "driver/protein_ring.hpp"
#include "net/passes.hpp"
#include "net/workers.hpp"
#include "net/weight_file.hpp"
#include "variant.hpp"

namespace quorin {
namespace {

constexpr const char* kTrainList = "bin/list_train5527";
constexpr const char* kTestList = "bin/list_test625";
constexpr const char* kResultDir = "test_rst$O$/";
constexpr const char* kSnapshotDir = "WGT$O$/";

bool fail(const TrainSettings& s, const std::string& message) {
  std::fprintf(s.errors, "%s: %s\n", variant::kProgramName, message.c_str());
  return false;
}

// Stops the run in the given epoch (0 before the first) for the reason what:
// nothing of that epoch is written, and the epochs before stay as written.
int stop(const TrainSettings& s, int epoch, const std::string& what) {
  std::fprintf(s.errors, "%s: %s; training stopped", variant::kProgramName, what.c_str());
  if (epoch > 1) std::fprintf(s.errors, " (the outputs of epochs 1 to %d are complete)", epoch - 1);
  std::fputc('\n', s.errors);
  return 1;
}

bool open_list(const TrainSettings& s, const char* name, ProteinList& list) {
  return list.open(s.data_root + name) || fail(s, list.problem());
}

// An output directory under the output root: made when it is missing (and
// said so on the error stream, so that standard output stays the run's own),
// then it must be a directory the run can write into.
bool output_directory(const TrainSettings& s, const char* name) {
  const std::string path = s.out_root + name;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    if (::mkdir(path.c_str(), 0777) == 0)
      std::fprintf(s.errors, "%s: created the output directory %s\n", variant::kProgramName, path.c_str());
    else if (errno != EEXIST)
      return fail(s, "output directory " + path + " is missing and cannot be made: " + std::strerror(errno));
  }
  if (::stat(path.c_str(), &st) != 0)
    return fail(s, "output directory " + path + " cannot be used: " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail(s, "output path " + path + " is not a directory");
  if (::access(path.c_str(), W_OK | X_OK) != 0)
    return fail(s, "output directory " + path + " is not writable: " + std::strerror(errno));
  return true;
}

// The identifiers of a list, which is then rewound; false when a read failed.
bool count_identifiers(ProteinList& list, std::string& id, int& n) {
  n = 0;
  while (list.next(id)) ++n;
  return !list.failed() && list.rewind();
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

// The first-stage pass with two threads or more. A protein's update must
// land before the next protein's forward pass, so the team shares each
// protein's training; meanwhile its last thread reads the next protein's
// files into the next record (messages kept) and readies its windows, and
// then joins the training. The next protein's messages are printed once the
// protein before it is trained, where reading in order prints them. The
// first protein of the pass has nothing to be read beside: it is read in two
// groups of files at once. False, with ctx.failure set, when a protein's
// file could not be read.
bool first_stage_pass_reading_ahead(ProteinRing& ring, ProteinList& train, EvalContext& ctx, int ntrain) {
  RingRecord* current = &ring.at(0);
  if (!train.next(current->id)) return true;
  ctx.progress->step(ctx.epoch, "first stage", 1, ntrain);
  Listed listed = load_listed(current->id, ctx, current->work->protein);
  if (listed == Listed::usable) prepare_first_stage_training(*current->work);
  for (int position = 1;; ++position) {
    if (listed == Listed::unreadable) return false;
    RingRecord& next = ring.at(position);
    const bool more = train.next(next.id);
    auto read_next = [&] {
      if (!more) return;
      read_protein(next, ctx.data_root);
      if (next.listed == Listed::usable) prepare_first_stage_training(*next.work);
    };
    if (listed == Listed::usable)
      train_first_stage_beside(ctx.ws, *current->work, read_next);
    else
      read_next();
    if (!more) return true;
    ctx.progress->step(ctx.epoch, "first stage", position + 1, ntrain);
    listed = print_messages(next, ring, ctx);
    current = &next;
  }
}

// The second-stage pass with whole proteins per thread: the first stage's
// forward pass that feeds it reads only first-stage weights, which this pass
// leaves alone, so any thread can run it for any protein; the second stage
// trains on the calling thread, protein by protein in list order.
class SecondStagePass final : public RingPass {
 public:
  SecondStagePass(EvalContext& ctx, int proteins, int& npt) : ctx_(ctx), proteins_(proteins), npt_(npt) {}
  void work(RingRecord& record) override {
    if (record.work->protein.Len > 0) first_stage_alone(*record.work, ctx_.ws.params);
  }
  void begin(RingRecord&) override {
    ++npt_;
    ctx_.progress->step(ctx_.epoch, "second stage", npt_, proteins_);
  }
  void use(RingRecord& record) override { train_second_stage_given_nout(ctx_.ws, record.work->protein); }

 private:
  EvalContext& ctx_;
  int proteins_;
  int& npt_;
};

}  // namespace

int train_run(const TrainSettings& s) {
  ProteinList train, test;
  if (!open_list(s, kTrainList, train) || !open_list(s, kTestList, test)) return 1;
  EpochNames names;
  if (!names.fit(s)) {
    fail(s, "the output names " + s.out_root + kSnapshotDir + s.tag + std::to_string(s.epochs) +
                " and their temporary files are too long for this system");
    return 1;
  }
  if (!output_directory(s, kResultDir) || !output_directory(s, kSnapshotDir)) return 1;
  OutputFile output;

  auto ws = Workspace::create();
  initNet(ws->params);
  initNet1(ws->params);

  std::string id;
  int ntrain = 0, ntest = 0;
  if (!count_identifiers(train, id, ntrain)) return stop(s, 0, train.problem());
  if (!count_identifiers(test, id, ntest)) return stop(s, 0, test.problem());
  Progress progress(s.terminal, s.epochs, 2 * ntrain + ntest);
  ProteinLoader loader(s.out, /*side_by_side=*/true);
  EvalContext ctx{*ws, loader, s.data_root, s.out, &progress, 0, ntest, {}, {}};
  // Made once: the records stay for every pass of every epoch.
  std::unique_ptr<ProteinRing> ring;
  if (workers::thread_count() >= 2)
    ring = std::make_unique<ProteinRing>(ring_records(workers::thread_count()), stderr);
  ctx.ring = ring.get();
  // A list or a protein file that cannot be read stops the run: training on
  // less than the lists name would be a wrong result that looks like success.
  auto unreadable = [&](int epoch, const std::string& why) {
    progress.clear();
    return stop(s, epoch, "epoch " + std::to_string(epoch) + ": " + why);
  };

  for (int epoch = 1; epoch <= s.epochs; ++epoch) {
    std::fprintf(s.out, "%d===\n", epoch);
    ctx.epoch = epoch;

    // First stage: one update per protein from the gradients of all its residues.
    if (ring != nullptr) {
      if (!first_stage_pass_reading_ahead(*ring, train, ctx, ntrain)) return unreadable(epoch, ctx.failure);
    } else {
      for (int done = 1; train.next(id); ++done) {
        progress.step(epoch, "first stage", done, ntrain);
        const Listed listed = load_listed(id, ctx);
        if (listed == Listed::unreadable) return unreadable(epoch, ctx.failure);
        if (listed == Listed::usable) train_first_stage_pass(*ws);
      }
    }
    if (train.failed() || !train.rewind()) return unreadable(epoch, train.problem());

    // Second stage, fed by the first stage as this epoch's first pass left it.
    int npt = 0;
    if (ring != nullptr) {
      SecondStagePass pass(ctx, ntrain, npt);
      if (!run_ring_pass(*ring, train, ctx, pass)) return unreadable(epoch, ctx.failure);
    } else {
      while (train.next(id)) {
        ++npt;
        progress.step(epoch, "second stage", npt, ntrain);
        const Listed listed = load_listed(id, ctx);
        if (listed == Listed::unreadable) return unreadable(epoch, ctx.failure);
        if (listed == Listed::usable) train_second_stage_pass(*ws);
      }
    }
    if (train.failed() || !train.rewind()) return unreadable(epoch, train.problem());
    std::fprintf(s.out, "Repeat%d: %d proteins\n", epoch, npt);

    // Extreme inputs can still overflow the arithmetic: such weights are
    // neither evaluated nor written, and the epochs before stay as written.
    if (const char* table = non_finite_weights(ws->params)) {
      progress.clear();
      return stop(s, epoch,
                  "epoch " + std::to_string(epoch) + " left weights in " + table + " that are not finite numbers");
    }

    Counters counters;
    if (!Test(test, ctx, counters)) return unreadable(epoch, ctx.failure);
    if (!test.rewind()) return unreadable(epoch, test.problem());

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
  train.close();
  const bool closed = test.close();
  if (std::fflush(s.out) != 0 || std::ferror(s.out)) {
    fail(s, std::string("cannot write standard output: ") + std::strerror(errno));
    return 1;
  }
  return closed ? 0 : 255;
}

}  // namespace quorin
