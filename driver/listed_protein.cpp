#include "driver/listed_protein.hpp"

#include <algorithm>
#include <cstring>

#include "input/residue_letters.hpp"
#include "net/workers.hpp"
#include "variant.hpp"

namespace quorin {
namespace {

bool feeds_first_stage(FeatureKind kind) {
  return std::ranges::find(variant::kBlocks, kind) != std::end(variant::kBlocks);
}

// With two threads the files are read in two groups at once: "pssm.txt",
// "mtx" and "freqccw" into a side record, "profw" and "freqccwG" into the
// protein's own. The five cost about the same to read, so the split is three
// to two; this way round measured faster than the other, where the first
// thread waits for the second.
constexpr int kSideFiles = 3;

}  // namespace

bool identifier_is_safe(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

ProteinLoader::ProteinLoader(std::FILE* messages, bool side_by_side, std::FILE* notices)
    : messages_(messages), side_by_side_(side_by_side), notices_(notices) {
  for (ReadContext& ctx : ctx_) ctx.notices = notices_;
}
ProteinLoader::~ProteinLoader() = default;

void ProteinLoader::compose(std::string_view root, std::string_view id, const char* name, std::string& path) {
  path.assign(root).append(id);
  if (!id.empty()) path.append("/");
  path.append(name);
}

void ProteinLoader::read_file(int k, Protein& record, ReadContext& ctx) {
  const bool labels = k == kFiles;
  const Reader reader = labels ? Read_sec : kFeatureFiles[k].read;
  FileResult& result = results_[k];
  ctx.label_letters = labels ? letters_[k] : nullptr;
  result.opened = reader(paths_[k].c_str(), record, ctx) == 0;
  result.damaged = ctx.damaged;
  result.unreadable = ctx.read_error != 0;
  result.count = ctx.count;
  result.problem = ctx.problem;
  // Kept aside: the next file read into the record overwrites its letters.
  if (!labels && feeds_first_stage(kFeatureFiles[k].kind) && result.opened && ctx.count > 0)
    std::memcpy(letters_[k] + 1, record.StrA1 + 1, static_cast<std::size_t>(ctx.count));
}

void ProteinLoader::read_in_order(Protein& protein) {
  ctx_[0].messages = messages_;
  for (int k = 0; k < kFiles; ++k) read_file(k, protein, ctx_[0]);
}

// Gives the protein's record exactly what reading in order gives it wherever
// the networks look: the profiles' tables, and the score matrices' tables
// copied over for the rows their files filled; the count and letters of the
// last file that set them (the profiles read last, and every file a usable
// protein needs agrees on the count). Rows past the count, never read, may
// hold other stale values than in-order reading would leave there.
void ProteinLoader::read_side_by_side(Protein& protein) {
  if (!side_) side_ = std::make_unique<Protein>();
  Protein& side = *side_;
  side.Len = protein.Len;
  side.chain = protein.chain;
  for (ReadContext& ctx : ctx_) ctx.messages = nullptr;  // printed below, in file order
  workers::run(2, [&](const workers::Part& part) {
    if (part.thread == 0)
      for (int k = 0; k < kSideFiles; ++k) read_file(k, side, ctx_[0]);
    else
      for (int k = kSideFiles; k < kFiles; ++k) read_file(k, protein, ctx_[1]);
  }, "reading");
  if (messages_ != nullptr)
    for (int k = 0; k < kFiles; ++k)
      if (!results_[k].opened) std::fprintf(messages_, "cannot open file %s\n", paths_[k].c_str());

  for (int k = 0; k < kSideFiles; ++k) {
    const int rows = results_[k].opened ? results_[k].count : 0;
    const FeatureKind kind = kFeatureFiles[k].kind;
    if (rows > 0) std::memcpy(protein.table(kind)[1], side.table(kind)[1], sizeof(protein.table(kind)[0]) * rows);
  }
  bool own_files_set_count = false;
  for (int k = kSideFiles; k < kFiles; ++k) own_files_set_count = own_files_set_count || results_[k].count >= 0;
  if (!own_files_set_count) {
    protein.Len = side.Len;
    std::memcpy(protein.StrA1 + 1, side.StrA1 + 1, std::max(side.Len, 0));
  }
}

void ProteinLoader::judge(bool with_labels) {
  reason_.clear();
  unreadable_ = false;
  const int files = with_labels ? kFiles + 1 : kFiles;
  for (int k = 0; k < files; ++k)
    if (results_[k].unreadable) {
      reason_ = results_[k].problem;
      unreadable_ = true;
      return;
    }
  auto consider = [&](int k) {
    if (!reason_.empty()) return;
    if (!results_[k].opened)
      reason_.assign("cannot open ").append(paths_[k]);
    else if (results_[k].damaged)
      reason_ = results_[k].problem;
  };
  int agreed = -1;
  bool disagree = false;
  for (int k = 0; k < kFiles; ++k) {
    if (!feeds_first_stage(kFeatureFiles[k].kind)) continue;
    consider(k);
    const int count = results_[k].count;
    if (count < 0) continue;
    disagree = disagree || (agreed >= 0 && count != agreed);
    agreed = count;
  }
  if (with_labels) consider(kFiles);
  if (!reason_.empty()) return;
  if (!disagree) {
    compare_letters(with_labels, agreed);
    return;
  }
  reason_ = "the files disagree on the residue count (";
  const char* separator = "";
  for (int k = 0; k < kFiles; ++k) {
    if (!feeds_first_stage(kFeatureFiles[k].kind) || results_[k].count < 0) continue;
    reason_.append(separator).append(kFeatureFiles[k].name).append(" ").append(std::to_string(results_[k].count));
    separator = ", ";
  }
  reason_ += ")";
}

// Files of another protein of the same length: the first residue whose
// letters differ, with the two files and their letters.
void ProteinLoader::compare_letters(bool with_labels, int count) {
  const char* letters[kFiles + 1];
  const char* names[kFiles + 1];
  int files = 0;
  for (int k = 0; k <= kFiles; ++k) {
    const bool compared = k < kFiles ? feeds_first_stage(kFeatureFiles[k].kind) : with_labels;
    if (!compared) continue;
    letters[files] = letters_[k];
    names[files++] = k < kFiles ? kFeatureFiles[k].name : kLabelFile;
  }
  const LetterDisagreement d = first_letter_disagreement(letters, files, count);
  if (d.residue == 0) return;
  reason_.assign("the files disagree on residue ").append(std::to_string(d.residue)).append(" (");
  reason_.append(names[d.file]).append(" ").append(ShownCharacter(letters[d.file][d.residue]).text).append(", ");
  reason_.append(names[d.other]).append(" ").append(ShownCharacter(letters[d.other][d.residue]).text).append(")");
}

bool ProteinLoader::load(std::string_view root, std::string_view id, bool with_labels, Protein& protein) {
  for (int k = 0; k < kFiles; ++k) compose(root, id, kFeatureFiles[k].name, paths_[k]);
  compose(root, id, kLabelFile, paths_[kFiles]);
  if (side_by_side_ && workers::thread_count() >= 2)
    read_side_by_side(protein);
  else
    read_in_order(protein);
  if (with_labels) {
    ctx_[0].messages = messages_;
    read_file(kFiles, protein, ctx_[0]);
  }
  judge(with_labels);
  return reason_.empty();
}

}  // namespace quorin
