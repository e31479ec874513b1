// The number scan alone, on the lines of the example chains held in memory:
// no files opened, no system time, so that a change to the scan shows even
// on a busy machine. Each kind of file is measured against a floor that only
// steps over its fields character by character, the least any scan that
// looks at every character must spend. Rates use CPU time.
//   build/bench/scan_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "input/number_scan.hpp"
#include "input/text_scan.hpp"

namespace quorin {
namespace {

// The data rows of one kind of file of every example chain (the lines after
// the first skipped lines), each a zero-terminated string.
std::vector<std::string> rows_of(const char* file_name, int skipped_lines) {
  std::vector<std::string> rows;
  for (const auto& chain : std::filesystem::directory_iterator(QUORIN_EXAMPLE_DATA)) {
    std::ifstream in(chain.path() / file_name);
    int line_number = 0;
    for (std::string line; std::getline(in, line);)
      if (++line_number > skipped_lines) rows.push_back(line);
  }
  return rows;
}

// Steps over one field; false at the end of the text.
bool step_over_field(const char*& p, float& value) {
  const char* s = skip_blanks(p);
  if (*s == '\0') return false;
  while (*s != '\0' && !is_blank(*s)) ++s;
  value = 1.0f;
  p = s;
  return true;
}

// Scans every field of every row with scan; a field that is no number (the
// residue letter) is stepped over.
template <bool (*scan)(const char*&, float&)>
void scan_rows(benchmark::State& state, const char* file_name, int skipped_lines) {
  const std::vector<std::string> rows = rows_of(file_name, skipped_lines);
  long fields = 0;
  for (auto _ : state) {
    float sum = 0.0f;
    for (const std::string& row : rows) {
      const char* p = row.c_str();
      float value;
      while (*skip_blanks(p) != '\0') {
        if (!scan(p, value)) step_over_field(p, value);
        sum += value;
        ++fields;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(fields);  // items_per_second: fields per second of CPU time
}

struct FileKind {
  const char* name;
  int skipped_lines;
};
constexpr FileKind kKinds[] = {{"profw", 1}, {"freqccw", 1}, {"freqccwG", 1}, {"mtx", 14}};

void register_all() {
  for (const FileKind& kind : kKinds) {
    benchmark::RegisterBenchmark((std::string("scan_float/") + kind.name).c_str(), scan_rows<scan_float>,
                                 kind.name, kind.skipped_lines);
    benchmark::RegisterBenchmark((std::string("floor/") + kind.name).c_str(), scan_rows<step_over_field>,
                                 kind.name, kind.skipped_lines);
  }
}

}  // namespace
}  // namespace quorin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quorin::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
