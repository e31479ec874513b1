// quorin-gendata: deterministic generator of example protein data sets.
//
// Every number that reaches a file is computed with +, -, *, /, sqrt, floor,
// frexp and ldexp only (all exact or correctly rounded in IEEE arithmetic) and
// formatted by our own code, so the same arguments give the same bytes on
// every machine and with every standard library.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace gendata {

// Amino-acid column order of the profile files.
inline constexpr char kAminoOrder[] = "ARNDCQEGHILKMFPSTWYV";
inline constexpr int kAmino = 20;

// splitmix64: small, fast and the same everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  double uniform();                      // [0, 1), 53 random bits
  std::uint32_t below(std::uint32_t n);  // 0 .. n-1, n > 0
  double normal();                       // standard normal (polar method)
  int geometric(double mean, int cap);   // failures before success, capped

 private:
  std::uint64_t state_;
  bool has_spare_ = false;
  double spare_ = 0.0;
};

std::uint64_t mix64(std::uint64_t x);

// Natural logarithm and exponential from basic arithmetic only.
double det_log(double x);
double det_exp(double x);

// Round x * 10^decimals half-up to an integer, and print such a scaled
// integer as a decimal with the given number of digits after the point.
std::int64_t scaled_round(double x, int decimals);
std::string fixed(std::int64_t scaled, int decimals);
inline std::string fixed_of(double x, int decimals) {
  return fixed(scaled_round(x, decimals), decimals);
}

enum class Sec : std::uint8_t { Helix, Strand, Coil };

struct Protein {
  std::string id;
  std::string seq;                                 // one letter per residue
  std::vector<Sec> sec;                            // class per residue
  std::vector<std::array<double, kAmino>> freq;    // observed frequencies, sum 1
  std::vector<double> gap;                         // gap share per residue
  std::vector<double> relweight;                   // PSSM relative weight
};

// Identifier of the protein with global index k (0-based): "g" + 4 digits +
// chain letter. Unique for k < kMaxProteins.
inline constexpr int kMaxProteins = 9999;
std::string protein_id(std::uint64_t seed, int k);

// One protein; depends only on (seed, k, max_len, min_len).
Protein make_protein(std::uint64_t seed, int k, int max_len, int min_len = 30);

std::string format_pssm(const Protein& p);
std::string format_mtx(const Protein& p);
std::string format_freqccw(const Protein& p, bool with_gap);
std::string format_profw(const Protein& p);
std::string format_secdat(const Protein& p);

// Deliberately broken inputs for parser tests; applied to the first training
// protein only.
inline constexpr const char* kMalformedKinds[] = {"count", "letter", "code",
                                                  "truncated", "short-row"};

struct Options {
  std::uint64_t seed = 1;
  int train = 40;
  int test = 10;
  int max_len = 1500;
  int min_len = 30;
  std::string malformed;  // empty: all files well formed
  std::string outdir;
};

// The whole program: parses args (without the program name), writes the data
// set, returns the exit status (0 ok, 1 failure, 2 usage error).
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gendata
