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

bool ProteinLoader::load(std::string_view root, std::string_view id, bool with_labels,
                         Protein& protein) {
  reason_.clear();
  // Counts of the files that must agree, in read order; -1 where a file gave none.
  int counts[std::size(kFeatureFiles)];
  auto read = [&](const char* name, Reader reader, bool needed) {
    path_.assign(root).append(id);
    if (!id.empty()) path_.append("/");
    path_.append(name);
    const bool opened = reader(path_.c_str(), protein, ctx_) == 0;
    if (!needed || !reason_.empty()) return;
    if (!opened)
      reason_.assign("cannot open ").append(path_);
    else if (ctx_.damaged)
      reason_ = ctx_.problem;
  };
  int agreed = -1;
  bool disagree = false;
  for (size_t k = 0; k < std::size(kFeatureFiles); ++k) {
    const FeatureFile& file = kFeatureFiles[k];
    const bool needed = feeds_first_stage(file.kind);
    read(file.name, file.read, needed);
    counts[k] = needed ? ctx_.count : -1;
    if (counts[k] < 0) continue;
    disagree = disagree || (agreed >= 0 && counts[k] != agreed);
    agreed = counts[k];
  }
  if (with_labels) read(kLabelFile, Read_sec, true);
  if (reason_.empty() && disagree) {
    reason_ = "the files disagree on the residue count (";
    const char* separator = "";
    for (size_t k = 0; k < std::size(kFeatureFiles); ++k) {
      if (counts[k] < 0) continue;
      reason_.append(separator).append(kFeatureFiles[k].name).append(" ").append(std::to_string(counts[k]));
      separator = ", ";
    }
    reason_ += ")";
  }
  return reason_.empty();
}

}  // namespace quorin
