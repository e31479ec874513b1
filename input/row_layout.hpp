#pragma once
// How the data rows of "mtx" and of the three profiles are laid out: stated
// once, for the readers and for the plain reference readers alike.
#include <array>

namespace quorin {

inline constexpr int kMaxRowFields = 24;

struct RowLayout {
  int fields;      // every row begins with this many fields
  int word_field;  // the residue word's field, 0 for none; rows that have one
                   // carry their residue number in field 1
  // column[f]: the table column that the number in field f fills, -1 for a
  // number that is read and not kept (fields count from 1).
  std::array<signed char, kMaxRowFields + 1> column;
  int first_line;         // the line of row 1
  const char* rows_name;  // what messages call the rows
};

// "mtx": 23 numbers in the NCBIstdaa order, permuted into the record's column
// order (A R N D C Q E G H I L K M F P S T W Y V); the gap, B and X are not kept.
inline constexpr RowLayout kMtxRows = {
    23,
    0,
    {-1,                                        // (fields count from 1)
     -1, 0,  -1, 4,  3,  6,  13, 7, 8, 9, 11, 10,  // gap A B C D E F G H I K L
     12, 2,  14, 5,  1,  15, 16, 19, 17, -1, 18, -1},  // M N P Q R S T V W X Y
    15,
    "score rows"};

// "freqccw", "profw" ("values" 20) and "freqccwG" (21): the residue number,
// the residue word, a number, then the values in the record's column order.
constexpr RowLayout profile_rows(int values) {
  RowLayout layout{3 + values, 2, {}, 2, "rows"};
  layout.column.fill(-1);
  for (int k = 0; k < values; ++k) layout.column[static_cast<std::size_t>(4 + k)] = static_cast<signed char>(k);
  return layout;
}
inline constexpr RowLayout kProfileRows = profile_rows(20);   // "freqccw", "profw"
inline constexpr RowLayout kProfileRowsG = profile_rows(21);  // "freqccwG"

}  // namespace quorin
