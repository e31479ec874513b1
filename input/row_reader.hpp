#pragma once
// The row loop of "mtx" and of the three profiles, the layout its parameter.
#include "input/line_reader.hpp"
#include "input/protein.hpp"
#include "input/read_context.hpp"
#include "input/row_layout.hpp"

namespace quorin {

// Reads rows 1..len of a file laid out as layout, from the next line of lines
// on: their numbers into the columns of table, their residue letters (when
// the rows have a residue word) into protein.StrA1, as a formatted scan would
// (a field it cannot read stops the row and leaves the rest of it as it was;
// past the end of the file the last line read is scanned again). Records in
// ctx the first problem of the rows, and a data row past the last. The layout
// is known when compiling, so that each file's loop is made for its fields:
// kMtxRows, kProfileRows or kProfileRowsG.
template <const RowLayout& layout>
void read_rows(const char* path, LineReader& lines, int len, Protein& protein, FeatureTable& table,
               ReadContext& ctx);

}  // namespace quorin
