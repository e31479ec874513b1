#pragma once
// The six readers written the plain way: a character at a time through stdio,
// numbers converted by strtof and strtol, every row split into its words and
// judged rule by rule, every value squashed on its own. They are the one
// statement of what the readers of readers.hpp must do with any file: what
// they store, bit for bit, which problem they report, word for word, and what
// they print. The tests and the fuzz targets hold the readers to them. Not
// linked into the programs.
#include <string>
#include <string_view>
#include <vector>

#include "input/protein.hpp"
#include "input/read_context.hpp"

namespace quorin::reference {

int Read_pssm(const char* path, Protein& protein, ReadContext& ctx);
int Read_mtx(const char* path, Protein& protein, ReadContext& ctx);
int Read_freq(const char* path, Protein& protein, ReadContext& ctx);
int Read_prof(const char* path, Protein& protein, ReadContext& ctx);
int Read_freqG(const char* path, Protein& protein, ReadContext& ctx);
int Read_sec(const char* path, Protein& protein, ReadContext& ctx);

// strtof and strtol at p with the scanners' contract: on success store the
// value, advance p past the number and return true; otherwise change nothing.
bool scan_float(const char*& p, float& value);
bool scan_int(const char*& p, long& value);

// The words of a text: its longest runs of characters that are not blank (a
// zero byte is no blank).
std::vector<std::string> tokens_of(std::string_view text);

}  // namespace quorin::reference
