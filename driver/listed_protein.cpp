#include "driver/listed_protein.hpp"

#include <algorithm>

#include "input/readers.hpp"
#include "input/text_scan.hpp"
#include "variant.hpp"

namespace quorin {
namespace {

bool feeds_first_stage(FeatureKind kind) {
  return std::ranges::find(variant::kBlocks, kind) != std::end(variant::kBlocks);
}

}  // namespace

bool identifier_is_safe(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

bool next_identifier(std::FILE* list, std::string& id) {
  id.clear();
  int c;
  while ((c = getc_unlocked(list)) != EOF && is_blank(static_cast<char>(c))) {
  }
  while (c != EOF && !is_blank(static_cast<char>(c))) {
    id.push_back(static_cast<char>(c));
    c = getc_unlocked(list);
  }
  return !id.empty();
}

bool ProteinLoader::load(const std::string& dir, bool with_labels, Protein& protein) {
  reason_.clear();
  std::string counts;  // "mtx 120, profw 120, ..." of the files that must agree
  int agreed = -1;
  bool disagree = false;
  auto read = [&](const char* name, Reader reader, bool needed) {
    path_.assign(dir).append(name);
    const bool opened = reader(path_.c_str(), protein, ctx_) == 0;
    if (!needed || !reason_.empty()) return;
    if (!opened) {
      reason_ = "cannot open " + path_;
    } else if (ctx_.damaged) {
      reason_ = ctx_.problem;
    }
  };
  for (const FeatureFile& file : kFeatureFiles) {
    const bool needed = feeds_first_stage(file.kind);
    read(file.name, file.read, needed);
    if (!needed || ctx_.count < 0) continue;
    counts += (counts.empty() ? "" : ", ") + std::string(file.name) + " " + std::to_string(ctx_.count);
    if (agreed >= 0 && ctx_.count != agreed) disagree = true;
    agreed = ctx_.count;
  }
  if (with_labels) read(kLabelFile, Read_sec, true);
  if (reason_.empty() && disagree) reason_ = "the files disagree on the residue count (" + counts + ")";
  return reason_.empty();
}

}  // namespace quorin
