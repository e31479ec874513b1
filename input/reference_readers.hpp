#pragma once
// The six readers written the plain way: a character at a time through stdio,
// numbers converted by strtof and strtol, every value squashed on its own.
// They define what the readers of readers.hpp must store, bit for bit, for
// any file; the tests compare the two. Not linked into the programs.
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

}  // namespace quorin::reference
