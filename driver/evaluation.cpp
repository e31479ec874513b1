/*
 * Runs both network stages over a protein list, counts the residues each stage classifies
 * correctly and prints one line of totals. Test either hands the list to a ring pass, where
 * threads score whole proteins, or loads and scores them one by one in the shared workspace. Both
 * routes use the same score function and fill the same counters. An unusable protein is reported
 * and passed over, while an unreadable one ends the pass without totals.
 */
#include "driver/evaluation.hpp"

#include "driver/protein_ring.hpp"
#include "net/stages.hpp"

namespace quorin {

// Index of the largest value, or -1 when nothing exceeds the starting bound, as with n = 0 or all
// NaN.
int Max(const float* values, int n) {
  float best = -9999.9f;
  int index = -1;
  for (int k = 0; k < n; ++k)
    if (values[k] > best) {  // never true for a NaN, and ties keep the first
      best = values[k];
      index = k;
    }
  return index;
}

// Both shares are taken over Ntotal: 150 right of 200 prints as 150(0.75000). With no residues the
// float division gives NaN.
ReportLine report_line(const Counters& c) {
  const float first = static_cast<float>(c.Ngood) / static_cast<float>(c.Ntotal);
  const float second = static_cast<float>(c.Mgood) / static_cast<float>(c.Ntotal);
  ReportLine line;
  line.length = std::snprintf(line.text, sizeof line.text, "net1=%d(%7.5f) net2=%d(%7.5f) %d(%d)\n", c.Ngood,
                              static_cast<double>(first), c.Mgood, static_cast<double>(second), c.Ntotal, c.npt);
  return line;
}

void print_skip_line(std::FILE* out, const std::string& id, const char* reason) {
  if (reason == nullptr)
    std::fprintf(out, "skipping %s: the identifier is not a plain directory name\n", id.c_str());
  else
    std::fprintf(out, "skipping %s: %s\n", id.c_str(), reason);
}

Listed load_listed(const std::string& id, EvalContext& ctx) { return load_listed(id, ctx, ctx.ws.protein); }

Listed load_listed(const std::string& id, EvalContext& ctx, Protein& protein) {
  if (!identifier_is_safe(id)) {
    print_skip_line(ctx.out, id, nullptr);
    return Listed::skipped;
  }
  if (ctx.loader.load(ctx.data_root, id, true, protein)) return Listed::usable;
  // The reason goes to ctx.failure instead of the output, since the caller stops here.
  if (ctx.loader.unreadable()) {
    ctx.failure = ctx.loader.reason();
    return Listed::unreadable;
  }
  print_skip_line(ctx.out, id, ctx.loader.reason().c_str());
  return Listed::skipped;
}

namespace {

// The residues of a protein whose both stages have run that each stage got
// right. Both stages are scored from the same pass; the stored class ends as
// the second stage's.
void score(Protein& protein, int& first_right, int& second_right) {
  first_right = second_right = 0;
  for (int i = 1; i <= protein.Len; ++i) {
    // Index 2 becomes the character '2'; an index of -1 becomes '/', which matches no digit label.
    if ('0' + Max(protein.nout[i], NOUT) == protein.StrA2[i]) ++first_right;
    protein.prdA2[i] = static_cast<char>('0' + Max(protein.pout[i], NOUT));
    if (protein.prdA2[i] == protein.StrA2[i]) ++second_right;
  }
}

// Each thread takes whole proteins through both stages and scores them; the
// counts are summed in list order.
class EvaluationPass final : public RingPass {
 public:
  EvaluationPass(EvalContext& ctx, Counters& c) : ctx_(ctx), c_(c) {}
  void work(RingRecord& record) override {
    Protein& protein = record.work->protein;
    // The record's two counts stay unset here, which is why use() returns early on the same
    // condition.
    if (protein.Len < 1) return;
    both_stages_alone(*record.work, ctx_.ws.params);
    score(protein, record.first_right, record.second_right);
  }
  void begin(RingRecord&) override {
    ++c_.npt;
    if (ctx_.progress != nullptr) ctx_.progress->step(ctx_.epoch, "evaluation", c_.npt, ctx_.proteins);
  }
  void use(RingRecord& record) override {
    const int len = record.work->protein.Len;
    if (len < 1) return;
    c_.Ngood += record.first_right;
    c_.Mgood += record.second_right;
    c_.Ntotal += len;
  }

 private:
  EvalContext& ctx_;
  Counters& c_;
};

}  // namespace

bool Test(ProteinList& list, EvalContext& ctx, Counters& c) {
  c = Counters{};
  if (ctx.ring != nullptr) {
    EvaluationPass pass(ctx, c);
    if (!run_ring_pass(*ctx.ring, list, ctx, pass)) return false;
  } else {
    Protein& protein = ctx.ws.protein;
    std::string& id = ctx.id;
    while (list.next(id)) {
      // Counted before loading, so npt includes skipped proteins while Ntotal holds only scored
      // residues.
      ++c.npt;
      if (ctx.progress != nullptr) ctx.progress->step(ctx.epoch, "evaluation", c.npt, ctx.proteins);
      const Listed listed = load_listed(id, ctx);
      if (listed == Listed::unreadable) return false;
      if (listed == Listed::skipped || protein.Len < 1) continue;
      both_stages_pass(ctx.ws);
      int first_right, second_right;
      score(protein, first_right, second_right);
      c.Ngood += first_right;
      c.Mgood += second_right;
      c.Ntotal += protein.Len;
    }
  }
  // The loop also ends when the list itself fails, so this is checked before any totals are
  // printed.
  if (list.failed()) {
    ctx.failure = list.problem();
    return false;
  }
  std::fputs(report_line(c).text, ctx.out);
  return true;
}

}  // namespace quorin
