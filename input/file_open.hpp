#pragma once
#include <cstdio>

#include "input/read_context.hpp"

namespace quorin {

// Opens a reader's file, or prints the "cannot open file" line and returns null.
std::FILE* open_input(const char* path, ReadContext& ctx);

// Reads the count line of a profile or "mtx" file. Returns true when a count
// in 0..MAX_RESIDUES stands there and stores it in len; a line without an
// integer leaves len alone and is reported; an out-of-range count is refused
// (the caller reads nothing more).
enum class CountLine { ok, missing, refused };
CountLine read_count_line(const char* path, class LineFile& lines, ReadContext& ctx, int& len);

}  // namespace quorin
