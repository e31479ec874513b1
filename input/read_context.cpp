/*
 * Turns what readers find wrong into one message per file. A failed read outranks damage: it
 * overwrites an earlier damage message, and the flags it sets keep later ones out.
 */
#include "input/read_context.hpp"

#include <cstdarg>

#include "input/input_file.hpp"

namespace quorin {

void ReadContext::damage(const char* path, long line_number, const char* format, ...) {
  if (damaged) return;
  damaged = true;
  char place[32] = "";
  if (line_number > 0) std::snprintf(place, sizeof place, ":%ld", line_number);
  problem.assign(path).append(place).append(": ");
  std::va_list args, again;
  va_start(args, format);
  // Measuring the text uses up args, so the second pass, which writes it, needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    const std::size_t at = problem.size();
    problem.resize(at + static_cast<std::size_t>(length));
    // The extra byte is the terminating zero, which lands on the string's own terminator.
    std::vsnprintf(problem.data() + at, static_cast<std::size_t>(length) + 1, format, again);
  }
  va_end(again);
}

void ReadContext::unreadable(const char* path, long line_number, int error) {
  if (read_error != 0) return;
  read_error = error;
  damaged = true;
  problem = read_error_message(path, line_number, error);
}

void ReadContext::tell_unknown_codes(const char* path, long line_number, char code, int residue, int count) const {
  if (notices == nullptr) return;
  std::fprintf(notices,
               "%s:%ld: notice: the structure code '%s' of residue %d is none of 1, 2, 4; residues with such codes "
               "stay unlabelled (%d in this file)\n",
               path, line_number, ShownCharacter(code).text, residue, count);
}

ShownCharacter::ShownCharacter(char c) {
  // Where char is signed, a byte such as 0xE9 would otherwise be negative and fail to show as
  // \xe9.
  const unsigned char u = static_cast<unsigned char>(c);
  std::snprintf(text, sizeof text, u > ' ' && u < 0x7f ? "%c" : "\\x%02x", u);
}

}  // namespace quorin
