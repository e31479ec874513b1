#pragma once
// Reading one protein's file set and deciding whether it can be used: a
// protein is usable when every file the first stage needs (and "sec.dat" when
// labels are wanted) opened, read complete and well formed, and agreed on the
// residue count and on the residues' letters. Files that feed no network
// only print their own messages, unless a read of one failed: a failed read
// makes no protein usable.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "input/protein.hpp"
#include "input/read_context.hpp"
#include "input/readers.hpp"

namespace quorin {

// An identifier names a directory under the data root; one that would lead
// outside it ("..", ".", a '/') or that a path cannot hold is refused.
bool identifier_is_safe(const std::string& id);

class ProteinLoader {
 public:
  // With side_by_side, and at least two threads, the files of a protein are
  // read in two groups at once: worth it when many proteins are read.
  // messages gets the "cannot open file" lines, notices the readers' notices.
  explicit ProteinLoader(std::FILE* messages, bool side_by_side = false, std::FILE* notices = stderr);
  ~ProteinLoader();

  // Reads the files of root + id + "/" (or of root itself when id is empty;
  // an empty root is the working directory) in the fixed order, "sec.dat"
  // last when with_labels. Returns whether the protein is usable; reason()
  // says why not, and unreadable() whether a read failed, which is no fault
  // of the protein's but the run's: it must stop.
  bool load(std::string_view root, std::string_view id, bool with_labels, Protein& protein);
  const std::string& reason() const { return reason_; }
  bool unreadable() const { return unreadable_; }

 private:
  static constexpr int kFiles = static_cast<int>(std::size(kFeatureFiles));
  // What reading one feature file left to judge the protein by.
  struct FileResult {
    bool opened = false;
    bool damaged = false;
    bool unreadable = false;
    int count = -1;
    std::string problem;
  };

  void compose(std::string_view root, std::string_view id, const char* name, std::string& path);
  void read_file(int k, Protein& record, ReadContext& ctx);
  void read_in_order(Protein& protein);
  void read_side_by_side(Protein& protein);
  void judge(bool with_labels);
  void compare_letters(bool with_labels, int count);

  std::FILE* messages_;
  bool side_by_side_;
  std::FILE* notices_;
  ReadContext ctx_[2];
  std::string paths_[kFiles + 1];  // the feature files, then "sec.dat"
  FileResult results_[kFiles + 1];
  // Each file's residue letters: the record keeps only those of the file read last.
  char letters_[kFiles + 1][MAXRES] = {};
  std::unique_ptr<Protein> side_;  // the record the score matrices are read into meanwhile
  std::string reason_;
  bool unreadable_ = false;
};

}  // namespace quorin
