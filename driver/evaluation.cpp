#include "driver/evaluation.hpp"

#include "net/stages.hpp"

namespace quorin {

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

ReportLine report_line(const Counters& c) {
  const float first = static_cast<float>(c.Ngood) / static_cast<float>(c.Ntotal);
  const float second = static_cast<float>(c.Mgood) / static_cast<float>(c.Ntotal);
  ReportLine line;
  line.length = std::snprintf(line.text, sizeof line.text, "net1=%d(%7.5f) net2=%d(%7.5f) %d(%d)\n", c.Ngood,
                              static_cast<double>(first), c.Mgood, static_cast<double>(second), c.Ntotal, c.npt);
  return line;
}

Listed load_listed(const std::string& id, EvalContext& ctx) {
  if (!identifier_is_safe(id)) {
    std::fprintf(ctx.out, "skipping %s: the identifier is not a plain directory name\n", id.c_str());
    return Listed::skipped;
  }
  if (ctx.loader.load(ctx.data_root, id, true, ctx.ws.protein)) return Listed::usable;
  if (ctx.loader.unreadable()) {
    ctx.failure = ctx.loader.reason();
    return Listed::unreadable;
  }
  std::fprintf(ctx.out, "skipping %s: %s\n", id.c_str(), ctx.loader.reason().c_str());
  return Listed::skipped;
}

bool Test(ProteinList& list, EvalContext& ctx, Counters& c) {
  c = Counters{};
  Protein& protein = ctx.ws.protein;
  std::string& id = ctx.id;
  while (list.next(id)) {
    ++c.npt;
    if (ctx.progress != nullptr) ctx.progress->step(ctx.epoch, "evaluation", c.npt, ctx.proteins);
    const Listed listed = load_listed(id, ctx);
    if (listed == Listed::unreadable) return false;
    if (listed == Listed::skipped || protein.Len < 1) continue;
    both_stages_pass(ctx.ws);
    for (int i = 1; i <= protein.Len; ++i) {
      // Both stages are scored from the same pass; the stored class ends as
      // the second stage's.
      if ('0' + Max(protein.nout[i], NOUT) == protein.StrA2[i]) ++c.Ngood;
      protein.prdA2[i] = static_cast<char>('0' + Max(protein.pout[i], NOUT));
      if (protein.prdA2[i] == protein.StrA2[i]) ++c.Mgood;
    }
    c.Ntotal += protein.Len;
  }
  if (list.failed()) {
    ctx.failure = list.problem();
    return false;
  }
  std::fputs(report_line(c).text, ctx.out);
  return true;
}

}  // namespace quorin
