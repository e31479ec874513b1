#pragma once
// The six per-protein file readers. Each returns 0 when its file was opened and
// read, -1 when it could not be opened (after printing "cannot open file PATH"
// to ctx.messages). Besides that, ctx tells whether the file was complete and
// well formed, what was wrong and where, and the residue count it declared.
// On a damaged file the tables are still filled the way a formatted scan fills
// them: a value that cannot be read keeps what the table held before.
#include "input/protein.hpp"
#include "input/read_context.hpp"

namespace quorin {

int Read_pssm(const char* path, Protein& protein, ReadContext& ctx);   // "pssm.txt" -> Score
int Read_mtx(const char* path, Protein& protein, ReadContext& ctx);    // "mtx" -> Score1
int Read_freq(const char* path, Protein& protein, ReadContext& ctx);   // "freqccw" -> Score2
int Read_prof(const char* path, Protein& protein, ReadContext& ctx);   // "profw" -> Score3
int Read_freqG(const char* path, Protein& protein, ReadContext& ctx);  // "freqccwG" -> Score4
int Read_sec(const char* path, Protein& protein, ReadContext& ctx);    // "sec.dat" -> StrA2, ctx.label_letters

using Reader = int (*)(const char*, Protein&, ReadContext&);

struct FeatureFile {
  FeatureKind kind;
  const char* name;
  Reader read;
};

// The fixed read order: the count and letters that stay are those of "freqccwG".
inline constexpr FeatureFile kFeatureFiles[] = {
    {FeatureKind::pssm, "pssm.txt", Read_pssm}, {FeatureKind::mtx, "mtx", Read_mtx},
    {FeatureKind::freq, "freqccw", Read_freq},  {FeatureKind::prof, "profw", Read_prof},
    {FeatureKind::freqG, "freqccwG", Read_freqG}};
inline constexpr const char* kLabelFile = "sec.dat";

}  // namespace quorin
