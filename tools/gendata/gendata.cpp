/*
 * Generates a reproducible set of synthetic proteins and writes each one as six text files, plus
 * two lists of ids. run() parses the options, then for each index make_protein() draws a
 * structure, a sequence and per-residue frequencies from a seeded Rng, the format functions turn
 * that one Protein into text, and write_file() stores it. Formatting draws no random numbers, so
 * the files of a protein agree with each other. The probability tables are built once and shared
 * read-only. Logarithms and exponentials go through det_log() and det_exp(), which avoid the math
 * library's log and exp, whose last digits can differ between platforms.
 */
#include "gendata.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <system_error>

namespace gendata {
namespace {

// ---------------------------------------------------------------- tables

// Background composition (percent) in kAminoOrder.
constexpr double kBackgroundPct[kAmino] = {
    7.4, 5.2, 4.5, 5.3, 2.5, 3.4, 5.4, 7.4, 2.6, 6.8,
    9.9, 5.8, 2.5, 4.7, 3.9, 5.7, 5.1, 1.3, 3.2, 7.3};

// Conformational propensities per class (1 = neutral). Helix favours
// A L E K M Q, strand V I Y F W T, coil G P N D S.
constexpr double kPropensity[3][kAmino] = {
    // A     R     N     D     C     Q     E     G     H     I
    // L     K     M     F     P     S     T     W     Y     V
    {1.42, 0.98, 0.67, 1.01, 0.70, 1.11, 1.51, 0.57, 1.00, 1.08,
     1.21, 1.16, 1.45, 1.13, 0.57, 0.77, 0.83, 1.08, 0.69, 1.06},  // helix
    {0.83, 0.93, 0.89, 0.54, 1.19, 1.10, 0.37, 0.75, 0.87, 1.60,
     1.30, 0.74, 1.05, 1.38, 0.55, 0.75, 1.19, 1.37, 1.47, 1.70},  // strand
    {0.66, 0.95, 1.56, 1.46, 1.19, 0.98, 0.74, 1.56, 0.95, 0.47,
     0.59, 1.01, 0.60, 0.60, 1.52, 1.43, 0.96, 0.96, 1.14, 0.50},  // coil
};

// bg and each row of cls sum to 1, and cls_cdf holds the running sums of cls. Rows are helix,
// strand, coil, and make_protein() indexes them by casting Sec to int, so the enumerators must
// keep that order.
struct Tables {
  std::array<double, kAmino> bg{};
  std::array<std::array<double, kAmino>, 3> cls{};     // letter distribution per class
  std::array<std::array<double, kAmino>, 3> cls_cdf{};
  double ln2 = 0.0;
  double ln200 = 0.0;
};

// Built on the first call and constant afterwards. The background percentages add up to 99.9, so
// they are divided by their actual sum instead of by 100.
const Tables& tables() {
  static const Tables t = [] {
    Tables r;
    double sum = 0.0;
    for (int j = 0; j < kAmino; ++j) sum += kBackgroundPct[j];
    for (int j = 0; j < kAmino; ++j) r.bg[j] = kBackgroundPct[j] / sum;
    for (int c = 0; c < 3; ++c) {
      double s = 0.0;
      for (int j = 0; j < kAmino; ++j) {
        const double p = kPropensity[c][j];
        // Squaring the propensity sharpens the contrast between classes: in a helix, A at 1.42
        // weighs 2.02 and P at 0.57 weighs 0.32, a ratio of about 6 instead of 2.5.
        r.cls[c][j] = r.bg[j] * p * p;
        s += r.cls[c][j];
      }
      double acc = 0.0;
      for (int j = 0; j < kAmino; ++j) {
        r.cls[c][j] /= s;
        acc += r.cls[c][j];
        r.cls_cdf[c][j] = acc;
      }
      // Rounding can leave the last running sum just under 1; pinning it means every draw from [0,
      // 1) falls into some letter's bin.
      r.cls_cdf[c][kAmino - 1] = 1.0;
    }
    r.ln2 = det_log(2.0);
    r.ln200 = det_log(200.0);
    return r;
  }();
  return t;
}

// Returns -1 for a letter outside kAminoOrder. strchr also finds the terminating NUL, so a zero
// character has to be ruled out separately.
int amino_index(char a) {
  const char* p = std::strchr(kAminoOrder, a);
  return p && a ? static_cast<int>(p - kAminoOrder) : -1;
}

// ---------------------------------------------------------------- text helpers

std::string pad_left(const std::string& s, std::size_t width) {
  // Text that is already wide enough is returned whole, never cut, so an oversized value would
  // shift the columns after it.
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string int_width(long long v, std::size_t width) {
  return pad_left(std::to_string(v), width);
}

// Log-odds of a frequency vector against the background after mixing in a
// share of background as pseudocounts.
double log_odds(const std::array<double, kAmino>& f, int j, double pseudo) {
  const double bg = tables().bg[j];
  // With pseudo above 0, t / bg is at least pseudo, so a zero frequency still has a finite score.
  // A frequency equal to the background scores 0.
  const double t = (1.0 - pseudo) * f[j] + pseudo * bg;
  return det_log(t / bg);
}

// Relative entropy against the background, in bits. Zero frequencies are skipped because their
// term tends to 0. The result is held to 0..2: a column of pure A would reach log2(1 / 0.074),
// about 3.75, and is reported as 2.
double information(const std::array<double, kAmino>& f) {
  const Tables& t = tables();
  double info = 0.0;
  for (int j = 0; j < kAmino; ++j)
    if (f[j] > 0.0) info += f[j] * det_log(f[j] / t.bg[j]);
  info /= t.ln2;
  if (info < 0.0) info = 0.0;
  if (info > 2.0) info = 2.0;
  return info;
}

// Score in PSSM units (1/lambda nats).
constexpr double kLambda = 0.3176;
// This share sets the lowest possible score: a zero frequency gives ln(0.2) / 0.3176, about -5.07.
constexpr double kPssmPseudo = 0.2;

double pssm_raw(const std::array<double, kAmino>& f, int j) {
  return log_odds(f, j, kPssmPseudo) / kLambda;
}

long long clamp_ll(long long v, long long lo, long long hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// ---------------------------------------------------------------- files

[[noreturn]] void fail_path(const std::string& what, const std::filesystem::path& path, int err) {
  throw std::runtime_error("cannot " + what + " '" + path.string() + "': " + std::strerror(err));
}

// Replaces an existing file and throws on failure, which can leave a partly written file behind.
// errno is cleared first so that a stale value is not reported; EIO stands in when the library
// sets none.
void write_file(const std::filesystem::path& path, const std::string& text) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fail_path("create", path, errno ? errno : EIO);
  const std::size_t n = text.empty() ? 0 : std::fwrite(text.data(), 1, text.size(), f);
  int werr = 0;
  // The error is saved before fclose, which may overwrite errno. Closing is checked too, but the
  // first error is the one reported.
  if (n != text.size() || std::fflush(f) != 0) werr = errno ? errno : EIO;
  if (std::fclose(f) != 0 && werr == 0) werr = errno ? errno : EIO;
  if (werr != 0) fail_path("write", path, werr);
}

// A directory that already exists is accepted. The second check catches a path that exists as
// something else.
void make_dirs(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) fail_path("create directory", path, ec.value());
  if (!std::filesystem::is_directory(path, ec)) fail_path("create directory", path, ENOTDIR);
}

// The text must end in a newline, as the output of the format functions does, because each step
// moves to just past the newline it found. Blank lines are kept as empty strings.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Undoes split_lines() exactly, so an edit to one line leaves the remaining bytes of the file
// unchanged.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Holds the texts of one protein in memory so they can be altered before writing. run() fills it
// by position, so the member order matters.
struct ProteinFiles {
  std::string pssm, mtx, freqccw, profw, freqccwG, secdat;
};

// Damages one text and leaves the other five consistent with the protein. The line and column
// numbers used here depend on the layouts of the format functions and must change with them.
void apply_malformed(const std::string& kind, const Protein& p, ProteinFiles& files) {
  if (kind == "count") {
    auto lines = split_lines(files.freqccw);
    lines.at(0) = std::to_string(p.seq.size() + 1);
    files.freqccw = join_lines(lines);
  } else if (kind == "letter") {
    auto lines = split_lines(files.profw);
    std::string& row = lines.at(1);  // "1 X ..."
    const int j = amino_index(row.at(2));
    // Takes the next letter in kAminoOrder; the modulo wraps the last letter to the first, so the
    // result is a valid but different residue.
    row[2] = kAminoOrder[(j + 1) % kAmino];
    files.profw = join_lines(lines);
  } else if (kind == "code") {
    auto lines = split_lines(files.secdat);
    // The code is the last character of a row, and format_secdat() itself writes only 1, 2 and 4.
    lines.at(0).back() = '3';
    files.secdat = join_lines(lines);
  } else if (kind == "truncated") {
    auto lines = split_lines(files.pssm);
    // Three lines come before the residue rows: a blank, the title and the column letters. A chain
    // of 31 keeps 3 + 15 lines, and the closing statistics are lost as well.
    lines.resize(3 + p.seq.size() / 2);
    files.pssm = join_lines(lines);
  } else if (kind == "short-row") {
    auto lines = split_lines(files.mtx);
    // The count, the sequence and twelve parameter lines fill indexes 0 to 13, so 14 is the first
    // residue. Cutting at its last space drops one of 28 fields.
    std::string& row = lines.at(14);
    row.erase(row.rfind(' '));
    files.mtx = join_lines(lines);
  }
}

// The numeric ranges are typed out here and also enforced in parse_args(), so both must be changed
// together.
const char* const kUsage =
    "usage: quorin-gendata [--seed N] [--train N] [--test N] [--min-len N]\n"
    "                      [--max-len N] [--malformed KIND] [--help] OUTDIR\n"
    "\n"
    "Writes a deterministic example data set: OUTDIR/<id>/{pssm.txt,mtx,freqccw,\n"
    "profw,freqccwG,sec.dat} per protein and the lists OUTDIR/bin/list_train5527\n"
    "and OUTDIR/bin/list_test625.\n"
    "\n"
    "  --seed N        random seed, 0..18446744073709551615 (default 1)\n"
    "  --train N       number of training proteins (default 40)\n"
    "  --test N        number of test proteins (default 10)\n"
    "                  (train + test at most 9999)\n"
    "  --min-len N     shortest chain, 30..100000 (default 30)\n"
    "  --max-len N     longest chain, 30..100000 (default 1500); equal to\n"
    "                  --min-len for chains of one length\n"
    "  --malformed K   break one file of the first training protein:\n"
    "                  count     freqccw count line one too high\n"
    "                  letter    profw letter of residue 1 differs\n"
    "                  code      sec.dat code of residue 1 is '3'\n"
    "                  truncated pssm.txt cut after half the rows\n"
    "                  short-row mtx row of residue 1 has 27 fields\n"
    "  --help          show this text\n";

// Accepts plain digits only, with no sign or spaces, and at most 20 of them, the length of the
// largest 64-bit value. out is left untouched on failure.
bool parse_u64(const std::string& s, std::uint64_t& out) {
  if (s.empty() || s.size() > 20) return false;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    const std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
    // Tests for overflow before multiplying. With v at 1844674407370955161 a final digit 5 still
    // fits, while for 6 the limit drops to 1844674407370955160 and the number is rejected.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// A separate type lets run() answer a bad command line with the usage text and status 2, while
// other failures give status 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Returns false when --help was given.
bool parse_args(const std::vector<std::string>& args, Options& opt) {
  // A repeated option overwrites the earlier value, but a second OUTDIR is an error.
  bool have_outdir = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::string value;
    bool has_value = false;
    // Only arguments starting with two dashes are split at the equals sign, so an OUTDIR
    // containing one stays intact.
    if (a.rfind("--", 0) == 0) {
      const std::size_t eq = a.find('=');
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
        has_value = true;
      }
    }
    // Uses the text after the equals sign, or else consumes the next argument by advancing i, even
    // if that argument starts with a dash. Call it at most once per option.
    auto take = [&](const char* name) -> std::string {
      if (has_value) return value;
      if (i + 1 >= args.size()) throw UsageError(std::string("option ") + name + " needs a value");
      return args[++i];
    };
    // Both bounds are inclusive. The upper bounds passed for the int options are small enough for
    // the casts to lose nothing.
    auto number = [&](const char* name, std::uint64_t lo, std::uint64_t hi) {
      const std::string v = take(name);
      std::uint64_t n = 0;
      if (!parse_u64(v, n) || n < lo || n > hi)
        throw UsageError(std::string("option ") + name + ": '" + v + "' is not a number in " +
                         std::to_string(lo) + ".." + std::to_string(hi));
      return n;
    };
    // Help ends parsing at once, so later arguments and a missing OUTDIR are not examined; an
    // error in an earlier argument is still thrown.
    if (a == "--help" || a == "-h") return false;
    if (a == "--seed") {
      opt.seed = number("--seed", 0, UINT64_MAX);
    } else if (a == "--train") {
      opt.train = static_cast<int>(number("--train", 0, kMaxProteins));
    } else if (a == "--test") {
      opt.test = static_cast<int>(number("--test", 0, kMaxProteins));
    } else if (a == "--max-len") {
      opt.max_len = static_cast<int>(number("--max-len", 30, 100000));
    } else if (a == "--min-len") {
      opt.min_len = static_cast<int>(number("--min-len", 30, 100000));
    } else if (a == "--malformed") {
      opt.malformed = take("--malformed");
      bool known = false;
      for (const char* k : kMalformedKinds) known = known || opt.malformed == k;
      if (!known) throw UsageError("unknown --malformed kind '" + opt.malformed + "'");
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option '" + args[i] + "'");
    } else {
      if (have_outdir) throw UsageError("more than one OUTDIR given: '" + a + "'");
      opt.outdir = a;
      have_outdir = true;
    }
  }
  if (!have_outdir) throw UsageError("missing OUTDIR");
  // Checks that involve two options wait until here because the options may come in any order.
  if (opt.min_len > opt.max_len)
    throw UsageError("--min-len " + std::to_string(opt.min_len) + " is above --max-len " + std::to_string(opt.max_len));
  // protein_id() numbers proteins modulo kMaxProteins, so a larger total would repeat numbers.
  if (opt.train + opt.test > kMaxProteins)
    throw UsageError("--train plus --test must be at most " + std::to_string(kMaxProteins));
  if (!opt.malformed.empty() && opt.train == 0)
    throw UsageError("--malformed needs at least one training protein");
  return true;
}

}  // namespace

// ---------------------------------------------------------------- random numbers

std::uint64_t mix64(std::uint64_t z) {
  // The finalizer of SplitMix64, relying on unsigned wraparound. It is a bijection, so distinct
  // inputs stay distinct. Changing a constant changes all generated data.
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The step is odd, so the state visits all 2^64 values before repeating.
std::uint64_t Rng::next() {
  state_ += 0x9E3779B97F4A7C15ULL;
  return mix64(state_);
}

// Keeps the top 53 bits, which a double holds exactly, so the result lies in [0, 1) and never
// rounds up to 1.
double Rng::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

// Scales the top 32 bits to 0..n-1 without a division: for n = 10, a top half of 2^31 gives 5.
std::uint32_t Rng::below(std::uint32_t n) {
  return static_cast<std::uint32_t>((next() >> 32) * n >> 32);
}

// Marsaglia's polar method yields two values per accepted point; the second is kept for the next
// call. Rejected points mean the number of uniform draws varies.
double Rng::normal() {
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  for (;;) {
    const double u = 2.0 * uniform() - 1.0;
    const double v = 2.0 * uniform() - 1.0;
    const double s = u * u + v * v;
    if (s > 0.0 && s < 1.0) {
      const double m = std::sqrt(-2.0 * det_log(s) / s);
      spare_ = v * m;
      has_spare_ = true;
      return u * m;
    }
  }
}

// Counts failures before the first success. A mean of 3.9 gives p = 1 / 4.9; the cap cuts off the
// tail, so the real mean is slightly lower. No number is drawn once the cap is reached.
int Rng::geometric(double mean, int cap) {
  const double p = 1.0 / (mean + 1.0);
  int n = 0;
  while (n < cap && uniform() >= p) ++n;
  return n;
}

// ---------------------------------------------------------------- arithmetic

double det_log(double x) {
  // The negated test also catches NaN. Zero and negative input give a huge finite value instead of
  // infinity.
  if (!(x > 0.0)) return -1e300;
  int e = 0;
  double m = std::frexp(x, &e);  // x = m * 2^e, m in [0.5, 1)
  // Moves m into about [0.707, 1.414) so that s stays small and the series converges fast. For x =
  // 1, frexp gives 0.5 and 1, which become 1 and 0, and the result is exactly 0.
  if (m < 0.70710678118654752) {
    m *= 2.0;
    --e;
  }
  const double s = (m - 1.0) / (m + 1.0);  // |s| < 0.1716
  const double s2 = s * s;
  double sum = 0.0;
  // Horner evaluation of 1 + s2/3 + s2^2/5 and so on up to 1/25; ln(m) is 2 * s times this sum.
  for (int k = 25; k >= 1; k -= 2) sum = sum * s2 + 1.0 / k;
  constexpr double kLn2Hi = 6.93147180369123816490e-01;
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  // ln 2 is split in two: the high part has trailing zero bits, so its product with e is exact,
  // and the small terms are added together first.
  return e * kLn2Hi + (2.0 * s * sum + e * kLn2Lo);
}

double det_exp(double x) {
  if (x > 700.0) return 1e300;
  if (x < -700.0) return 0.0;
  constexpr double kInvLn2 = 1.44269504088896338700;
  constexpr double kLn2Hi = 6.93147180369123816490e-01;
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  // Writes x as k * ln 2 + r with k the nearest integer. For x = 1, k is 1 and r about 0.307;
  // exp(r) is about 1.359, and doubling it gives 2.718.
  const double k = std::floor(x * kInvLn2 + 0.5);
  const double r = (x - k * kLn2Hi) - k * kLn2Lo;  // |r| <= ~0.35
  double p = 1.0;
  // Taylor series to degree 20 in nested form, evaluated from the innermost term outwards.
  for (int n = 20; n >= 1; --n) p = 1.0 + p * r / n;
  return std::ldexp(p, static_cast<int>(k));
}

// Halves round upwards, not away from zero: with two decimals 0.125 becomes 13 and -0.125 becomes
// -12. The scaled value must fit in 64 bits.
std::int64_t scaled_round(double x, int decimals) {
  double scale = 1.0;
  for (int i = 0; i < decimals; ++i) scale *= 10.0;
  return static_cast<std::int64_t>(std::floor(x * scale + 0.5));
}

// Prints a scaled integer as a decimal: -5 with two decimals gives -0.05. The sign is written
// separately because the whole part may be 0, and the magnitude is taken unsigned so that the
// smallest int64 works too. Zero has no minus sign.
std::string fixed(std::int64_t scaled, int decimals) {
  const bool neg = scaled < 0;
  std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::string s;
  if (neg) s.push_back('-');
  s.append(std::to_string(mag / scale));
  if (decimals > 0) {
    const std::string frac = std::to_string(mag % scale);
    s.push_back('.');
    s.append(static_cast<std::size_t>(decimals) - frac.size(), '0');
    s.append(frac);
  }
  return s;
}

// ---------------------------------------------------------------- model

std::string protein_id(std::uint64_t seed, int k) {
  // Most chains are A; a few B..D, as in culled sets.
  static constexpr char kChains[] = "AAAAAAAAAAAABBBCD";
  // Uses its own generator, so choosing the chain letter takes no numbers from the stream in
  // make_protein().
  Rng r(mix64(seed ^ 0xC4A1D5u) + static_cast<std::uint64_t>(k));
  char num[8];
  std::snprintf(num, sizeof num, "%04d", (k % kMaxProteins) + 1);
  return std::string("g") + num + kChains[r.below(sizeof kChains - 1)];
}

Protein make_protein(std::uint64_t seed, int k, int max_len, int min_len) {
  const Tables& t = tables();
  // Each index gets its own stream, so a protein depends on seed, k and the length limits, not on
  // how many others are made. Within the stream, adding or reordering a draw changes everything
  // after it.
  Rng rng(mix64(mix64(seed) + 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(k + 1)));
  Protein p;
  p.id = protein_id(seed, k);

  // Chain length: lognormal, median 200, sigma 0.5.
  const double len_d = det_exp(t.ln200 + 0.5 * rng.normal());
  // One standard deviation above the median gives 200 * exp(0.5), or 330 residues. Equal limits
  // force one fixed length.
  long long len = static_cast<long long>(std::floor(len_d + 0.5));
  len = clamp_ll(len, min_len, max_len);
  const std::size_t n = static_cast<std::size_t>(len);

  // Secondary structure as alternating coil and helix/strand segments.
  p.sec.reserve(n);
  // Every second segment is coil, so helix and strand never touch. Before trimming, coils have 2
  // to 15 residues, helices 4 to 25 and strands 3 to 10.
  bool coil_next = true;
  while (p.sec.size() < n) {
    const std::size_t left = n - p.sec.size();
    Sec kind = Sec::Coil;
    std::size_t seg = 0;
    if (coil_next) {
      seg = 2 + static_cast<std::size_t>(rng.geometric(3.9, 13));
    } else if (rng.uniform() < 0.42) {
      kind = Sec::Helix;
      seg = 4 + static_cast<std::size_t>(rng.geometric(7.7, 21));
    } else {
      kind = Sec::Strand;
      seg = 3 + static_cast<std::size_t>(rng.geometric(2.2, 7));
    }
    if (seg > left) {
      seg = left;
      // A trimmed final segment too short for its class becomes coil: a helix with only 3 residues
      // left turns into 3 coil residues. This local hides the parameter of the same name.
      const std::size_t min_len = kind == Sec::Helix ? 4 : (kind == Sec::Strand ? 3 : 1);
      if (seg < min_len) kind = Sec::Coil;
    }
    p.sec.insert(p.sec.end(), seg, kind);
    coil_next = !coil_next;
  }

  // Per-protein alignment depth: shallow alignments keep more of the query
  // letter, deep ones more of the class signal.
  const double depth = rng.uniform();
  // The three weights sum to 1. From depth 0 to 1 the query letter falls from 0.45 to 0.12, the
  // class share rises from 0.12 to 0.20 and the background from 0.43 to 0.68.
  const double self_w = 0.12 + 0.33 * (1.0 - depth);
  const double class_w = 0.12 + 0.08 * depth;
  const double bg_w = 1.0 - self_w - class_w;
  const double noise = 0.5 + 0.25 * rng.uniform();
  const double rw_base = 0.15 + 1.2 * depth;

  p.seq.reserve(n);
  p.freq.reserve(n);
  p.gap.reserve(n);
  p.relweight.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int c = static_cast<int>(p.sec[i]);
    // Inverse-CDF draw: a ends at the first letter whose running sum exceeds u.
    const double u = rng.uniform();
    int a = 0;
    while (a < kAmino - 1 && u >= t.cls_cdf[c][a]) ++a;
    p.seq.push_back(kAminoOrder[a]);

    std::array<double, kAmino> f{};
    double sum = 0.0;
    for (int j = 0; j < kAmino; ++j) {
      // The background share keeps every base above 0. The noise is multiplicative, so values stay
      // positive but no longer sum to 1, hence the division by sum below.
      const double base = (j == a ? self_w : 0.0) + class_w * t.cls[c][j] + bg_w * t.bg[j];
      f[j] = base * det_exp(noise * rng.normal());
      sum += f[j];
    }
    for (int j = 0; j < kAmino; ++j) f[j] /= sum;
    p.freq.push_back(f);

    const double gap_chance = p.sec[i] == Sec::Coil ? 0.2 : 0.05;
    double g = 0.0;
    // The product of two uniform draws favours small gaps and stays below 0.35. The extra draws
    // happen only when a gap is chosen.
    if (rng.uniform() < gap_chance) g = 0.35 * rng.uniform() * rng.uniform();
    p.gap.push_back(g);
    p.relweight.push_back(rw_base * (0.9 + 0.2 * rng.uniform()));
  }
  return p;
}

// ---------------------------------------------------------------- formats

std::string format_pssm(const Protein& p) {
  std::string out;
  out += "\n";
  out +=
      "Last position-specific scoring matrix computed, weighted observed percentages rounded "
      "down, information per position, and relative weight of gapless real matches to "
      "pseudocounts\n";
  std::string header(12, ' ');
  for (int twice = 0; twice < 2; ++twice)
    for (int j = 0; j < kAmino; ++j) header += std::string("   ") + kAminoOrder[j];
  out += header + "\n";
  for (std::size_t i = 0; i < p.seq.size(); ++i) {
    const auto& f = p.freq[i];
    // The prefix is 10 characters wide while i + 1 fits in five. Scores of -9..15 in width 3 and
    // percentages of 0..100 in width 4 always leave a space between columns. Percentages are
    // rounded down, so a row may total less than 100.
    std::string row = int_width(static_cast<long long>(i + 1), 5) + " " + p.seq[i] + "   ";
    for (int j = 0; j < kAmino; ++j)
      row += int_width(clamp_ll(scaled_round(pssm_raw(f, j), 0), -9, 15), 3);
    row += "  ";
    for (int j = 0; j < kAmino; ++j)
      row += int_width(clamp_ll(static_cast<long long>(std::floor(f[j] * 100.0)), 0, 100), 4);
    row += "  ";
    row += pad_left(fixed_of(information(f), 2), 4);
    row += " ";
    row += pad_left(fixed_of(p.relweight[i], 2), 4);
    out += row + "\n";
  }
  // This closing block is fixed text and does not depend on the protein.
  out += "\n";
  out += "                      K         Lambda\n";
  out += "Standard Ungapped    0.1315     0.3170\n";
  out += "Standard Gapped      0.0410     0.2670\n";
  out += "PSI Ungapped         0.1363     0.3176\n";
  out += "PSI Gapped           0.0410     0.2670\n";
  return out;
}

std::string format_mtx(const Protein& p) {
  // NCBIstdaa order: - A B C D E F G H I K L M N P Q R S T V W X Y Z U * O J
  static constexpr char kStdaa[] = "-ABCDEFGHIKLMNPQRSTVWXYZU*OJ";
  std::string out = std::to_string(p.seq.size()) + "\n" + p.seq + "\n";
  for (const char* line : {"11", "1", "0.2670", "0.0441", "0.1400", "0.3168", "0.1442",
                           "0.3958", "100", "3", "0.001", "198"})
    out += std::string(line) + "\n";
  for (std::size_t i = 0; i < p.seq.size(); ++i) {
    // Scores are rounded to whole units, limited to -6..10 and then stored in hundredths, so they
    // run from -600 to 1000.
    std::array<long long, kAmino> score{};
    for (int j = 0; j < kAmino; ++j)
      score[j] = clamp_ll(scaled_round(pssm_raw(p.freq[i], j), 0), -6, 10) * 100;
    std::string row;
    for (int field = 0; field < 28; ++field) {
      const char l = kStdaa[field];
      // Columns without a score of their own, such as the gap, Z and J, keep this value. B gets
      // the mean of N and D: 200 and 500 give 350.
      long long v = -32768;
      if (const int j = amino_index(l); j >= 0) {
        v = score[j];
      } else if (l == 'B') {
        v = scaled_round(0.5 * static_cast<double>(score[amino_index('N')] + score[amino_index('D')]), 0);
      } else if (l == 'X') {
        v = -100;
      } else if (l == '*') {
        v = -400;
      }
      if (field) row += ' ';
      row += std::to_string(v);
    }
    out += row + "\n";
  }
  return out;
}

// Each row has 23 fields: index, letter, information and 20 frequencies; with_gap appends a 24th.
// Frequencies are rounded one by one, so the printed values need not sum to 1.00.
std::string format_freqccw(const Protein& p, bool with_gap) {
  std::string out = std::to_string(p.seq.size()) + "\n";
  for (std::size_t i = 0; i < p.seq.size(); ++i) {
    const auto& f = p.freq[i];
    std::string row = std::to_string(i + 1) + " " + p.seq[i] + " " + fixed_of(information(f), 2);
    for (int j = 0; j < kAmino; ++j) {
      row += ' ';
      row += fixed_of(f[j], 2);
    }
    if (with_gap) {
      row += ' ';
      row += fixed_of(p.gap[i], 3);
    }
    out += row + "\n";
  }
  return out;
}

std::string format_profw(const Protein& p) {
  std::string out = std::to_string(p.seq.size()) + "\n";
  for (std::size_t i = 0; i < p.seq.size(); ++i) {
    const auto& f = p.freq[i];
    std::string row = std::to_string(i + 1) + " " + p.seq[i] + " " + fixed_of(information(f), 2);
    for (int j = 0; j < kAmino; ++j) {
      // Natural-log units, not divided by kLambda as the PSSM scores are. A zero frequency gives
      // ln(0.15), about -1.897, and the upper limit of 3 is reached at roughly 20 times the
      // background.
      double v = log_odds(f, j, 0.15);
      v = v < -2.0 ? -2.0 : (v > 3.0 ? 3.0 : v);
      row += ' ';
      row += fixed_of(v, 3);
    }
    out += row + "\n";
  }
  return out;
}

std::string format_secdat(const Protein& p) {
  std::string out;
  for (std::size_t i = 0; i < p.seq.size(); ++i) {
    const char code = p.sec[i] == Sec::Helix ? '2' : (p.sec[i] == Sec::Strand ? '4' : '1');
    out += std::to_string(i + 1) + " " + p.seq[i] + " " + code + "\n";
  }
  return out;
}

// ---------------------------------------------------------------- program

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Returns 0 on success or help, 1 when generation fails and 2 for a bad command line.
  Options opt;
  try {
    if (!parse_args(args, opt)) {
      out << kUsage;
      return 0;
    }
  } catch (const UsageError& e) {
    err << "quorin-gendata: " << e.what() << "\n" << kUsage;
    return 2;
  }

  try {
    namespace fs = std::filesystem;
    const fs::path root(opt.outdir);
    // Created before any protein, so an unusable OUTDIR fails early and the lists have a place
    // even when both counts are 0.
    make_dirs(root / "bin");
    std::string train_list, test_list;
    const int total = opt.train + opt.test;
    for (int k = 0; k < total; ++k) {
      const Protein p = make_protein(opt.seed, k, opt.max_len, opt.min_len);
      ProteinFiles files{format_pssm(p),    format_mtx(p),         format_freqccw(p, false),
                         format_profw(p),   format_freqccw(p, true), format_secdat(p)};
      // Index 0 is a training protein here, because parse_args() rejects --malformed when there
      // are none.
      if (k == 0 && !opt.malformed.empty()) apply_malformed(opt.malformed, p, files);
      const fs::path dir = root / p.id;
      make_dirs(dir);
      write_file(dir / "pssm.txt", files.pssm);
      write_file(dir / "mtx", files.mtx);
      write_file(dir / "freqccw", files.freqccw);
      write_file(dir / "profw", files.profw);
      write_file(dir / "freqccwG", files.freqccwG);
      write_file(dir / "sec.dat", files.secdat);
      (k < opt.train ? train_list : test_list) += p.id + "\n";
    }
    // The lists come last, so a failure while writing a protein ends the run before they are
    // touched. Their names are fixed whatever the counts, and a count of 0 gives an empty file.
    write_file(root / "bin" / "list_train5527", train_list);
    write_file(root / "bin" / "list_test625", test_list);
  } catch (const std::exception& e) {
    err << "quorin-gendata: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace gendata
