#pragma once
// Steps every reader shares: opening its file, its count line, squashing its table.
#include "input/input_file.hpp"
#include "input/line_reader.hpp"
#include "input/protein.hpp"
#include "input/read_context.hpp"

namespace quorin {

// Starts a new file in ctx and opens path into file; when it cannot be
// opened, prints the "cannot open file" line and returns false.
bool open_input(const char* path, InputFile& file, ReadContext& ctx);

// Reads the count line of a profile or "mtx" file. Returns ok when a count
// in 0..MAX_RESIDUES stands there and stores it in len; a line without an
// integer leaves len alone and is reported; an out-of-range count is refused
// (the caller reads nothing more).
enum class CountLine { ok, missing, refused };
CountLine read_count_line(const char* path, LineReader& lines, ReadContext& ctx, int& len);

// Squashes rows 1..len of a table in one call; column 20 is cleared afterwards
// when the file has no 21st value (ncol 20).
void squash_rows(FeatureTable& table, int len, int ncol);

}  // namespace quorin
