// Training settings from the environment, over the values built in, and the
// program run with them; the whole chain's figures a prediction of one
// segment of it takes from the environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "driver/settings.hpp"
#include "tests/test_util.hpp"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// The roots already end in a slash and 200 is an epoch count that no case sets, so a field that
// was left alone can be told from one that was overridden.
const TrainDefaults kDefaults = {"./data/", "./train_out/", 200};

// What one call left behind: its return status, the settings as it filled them, and the text it
// wrote to the error stream.
struct Applied {
  int status;
  TrainSettings settings;
  std::string err;
};

// Feeds apply_environment from a map instead of the process environment, so cases cannot disturb
// each other or pick up variables of the shell that started the tests. The error stream is a file
// in a temporary directory, read back into the result before that directory goes out of scope.
Applied apply(const std::map<std::string, std::string>& variables) {
  TempDir capture;
  const fs::path err = capture.path() / "err";
  Applied result{0, {}, ""};
  result.settings.errors = std::fopen(err.c_str(), "w");
  result.status = apply_environment(result.settings, kDefaults, [&](const char* name) -> const char* {
    const auto found = variables.find(name);
    // A null pointer stands for an unset variable, which is not the same as one set to nothing:
    // the tests expect the first to keep the default and the second to be refused. The returned
    // pointer refers to a string inside the map, which outlives the call.
    return found == variables.end() ? nullptr : found->second.c_str();
  });
  // Closing flushes the buffered messages, so it has to come before the file is read back.
  std::fclose(result.settings.errors);
  // The closed stream must not travel out in the returned settings, so the pointer is set to one
  // that stays valid.
  result.settings.errors = stderr;
  result.err = read_file(err);
  return result;
}

// Each case sets some of the variables and expects the rest to keep their defaults. A directory
// comes back with exactly one slash at its end: one is added when missing, an existing one is not
// doubled, and "/" stays "/". The largest epoch count accepted here is 2147483647, the top of a
// 32-bit int.
TEST(Environment, OverridesTheValuesBuiltIn) {
  TempDir dir;
  const std::string d = dir.path().string();
  const struct {
    std::map<std::string, std::string> variables;
    std::string data_root, out_root;
    int epochs;
  } cases[] = {
      {{}, "./data/", "./train_out/", 200},
      {{{"QUORIN_DATA_ROOT", d}}, d + "/", "./train_out/", 200},
      {{{"QUORIN_DATA_ROOT", d + "/"}, {"QUORIN_TRAIN_OUT_ROOT", d}}, d + "/", d + "/", 200},
      {{{"QUORIN_TRAIN_OUT_ROOT", "/"}}, "./data/", "/", 200},
      {{{"QUORIN_NEPOCH", "3"}}, "./data/", "./train_out/", 3},
      {{{"QUORIN_NEPOCH", "2147483647"}}, "./data/", "./train_out/", 2147483647},
  };
  for (const auto& c : cases) {
    const Applied a = apply(c.variables);
    const std::string label = c.data_root + " " + c.out_root + " " + std::to_string(c.epochs);
    EXPECT_EQ(a.status, 0) << label << ": " << a.err;
    EXPECT_EQ(a.err, "") << label;
    EXPECT_EQ(a.settings.data_root, c.data_root) << label;
    EXPECT_EQ(a.settings.out_root, c.out_root) << label;
    EXPECT_EQ(a.settings.epochs, c.epochs) << label;
  }
}

// Two kinds of refusal are kept apart by status: 2 for text that is malformed in itself, 1 for a
// well-formed path that cannot be used as a directory. For epochs even forms that number parsers
// commonly accept are refused, such as a sign, surrounding blanks or leading zeros. 2147483648 is
// one past the int range, and the twenty nines do not fit in 64 bits either.
TEST(Environment, RefusesUnusableValuesNamingTheVariableAndTheValue) {
  TempDir dir;
  const std::string file = (dir.path() / "file").string();
  // An existing regular file, so that the refusal is about its kind and not about a missing path.
  testing::write_file(file, "");
  const struct {
    const char* variable;
    std::string value;
    int status;
    const char* why;
  } cases[] = {
      {"QUORIN_NEPOCH", "", 2, "positive integer"},
      {"QUORIN_NEPOCH", "0", 2, "positive integer"},
      {"QUORIN_NEPOCH", "-3", 2, "positive integer"},
      {"QUORIN_NEPOCH", "+3", 2, "positive integer"},
      {"QUORIN_NEPOCH", " 3", 2, "positive integer"},
      {"QUORIN_NEPOCH", "3 ", 2, "positive integer"},
      {"QUORIN_NEPOCH", "007", 2, "positive integer"},
      {"QUORIN_NEPOCH", "1e3", 2, "positive integer"},
      {"QUORIN_NEPOCH", "2147483648", 2, "positive integer"},
      {"QUORIN_NEPOCH", "99999999999999999999", 2, "positive integer"},
      {"QUORIN_DATA_ROOT", "", 2, "must not be empty"},
      {"QUORIN_TRAIN_OUT_ROOT", "", 2, "must not be empty"},
      {"QUORIN_DATA_ROOT", (dir.path() / "missing").string(), 1, "No such file or directory"},
      {"QUORIN_TRAIN_OUT_ROOT", file, 1, "is not a directory"},
  };
  for (const auto& c : cases) {
    const Applied a = apply({{c.variable, c.value}});
    // Built in the very form the message has to contain, for example QUORIN_NEPOCH="007", so it
    // serves both as search text and as failure label.
    const std::string label = std::string(c.variable) + "=\"" + c.value + "\"";
    EXPECT_EQ(a.status, c.status) << label;
    EXPECT_NE(a.err.find(label), std::string::npos) << a.err;
    EXPECT_NE(a.err.find(c.why), std::string::npos) << a.err;
    // The first newline must also be the last character. For an empty text both sides would be
    // npos, so it is the two searches above that demand a message at all.
    EXPECT_EQ(a.err.find('\n'), a.err.size() - 1) << "one line: " << a.err;
  }
  // A malformed value is refused before any directory is looked at.
  const Applied both = apply({{"QUORIN_DATA_ROOT", file}, {"QUORIN_NEPOCH", "x"}});
  // The regular file used as data root is unusable too, so status 2 together with the variable's
  // name shows which check came first.
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("QUORIN_NEPOCH"), std::string::npos) << both.err;
}

// The program trains on the directories and for the epochs the environment
// names; a slash more or less changes nothing.
TEST(Program, TrainsWithRunTimeDirectoriesAndEpochs) {
  TempDir root;
  testing::make_data_dir(root.path() / "data", {"1ii7A", "1ejgA"}, {"1a8oA"});
  for (const char* run : {"a", "b"}) testing::make_out_dirs(root.path() / run);
  const std::string program = QUORIN_PROGRAM;
  // A training run does not look at the chain's variables of a prediction.
  const auto a = testing::run("QUORIN_CHAIN_LENGTH= QUORIN_DATA_ROOT=data QUORIN_TRAIN_OUT_ROOT=a QUORIN_NEPOCH=2 " +
                                  program + " train t",
                              root.path());
  // The same directories as in the first run, now absolute and with a closing slash, where that
  // run named them relative to its working directory and without one.
  const auto b = testing::run("QUORIN_DATA_ROOT=" + root.str() + "data/ QUORIN_TRAIN_OUT_ROOT=" + root.str() +
                                  "b/ QUORIN_NEPOCH=2 " + program + " train t",
                              root.path());
  // The checks below cut pieces out of the output and read result files, so a failed run ends the
  // test here.
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, b.out);
  // Takes the character before the last "===" together with the marker, so the last epoch
  // announced must be 2, as the environment asked, and not a built-in count.
  EXPECT_EQ(a.out.substr(a.out.rfind("===") - 1, 4), "2===") << a.out;
  for (const char* name : {"test_rst$O$/t1", "test_rst$O$/t2", "WGT$O$/t2"}) {
    const std::string first = read_file(root.path() / "a" / name);
    // Two empty texts would compare equal below, so each file must first be shown to have content.
    EXPECT_FALSE(first.empty()) << name;
    EXPECT_EQ(first, read_file(root.path() / "b" / name)) << name;
  }
  // Output files carry the run name and the epoch number, so t3 would mean a third epoch was
  // trained.
  EXPECT_FALSE(fs::exists(root.path() / "a/WGT$O$/t3"));
  EXPECT_NE(a.out.find(read_file(root.path() / "a/test_rst$O$/t2")), std::string::npos);

  // Refused: nothing is read or written. A prediction does not look at the variables.
  const auto refused = testing::run("QUORIN_TRAIN_OUT_ROOT=a QUORIN_NEPOCH=0 " + program + " train u", root.path());
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(fs::exists(root.path() / "a/test_rst$O$/u1"));
  // Both settings here would stop a training run with status 2. The weights are those the first
  // run wrote after its second epoch, and the backslashes keep the shell from expanding $O in the
  // path.
  const auto predicted = testing::run("cd data/1a8oA && QUORIN_NEPOCH=0 QUORIN_DATA_ROOT= " + program +
                                          " " + root.str() + "a/WGT\\$O\\$/t2 -",
                                      root.path());
  EXPECT_EQ(predicted.status, 0) << predicted.err;
  // The output opens with the protein's length, 70, right-aligned in five columns.
  EXPECT_EQ(predicted.out.substr(0, 5), "   70");
}

struct ChainApplied {
  int status;
  WholeChain chain;
  std::string err;
};

// The counterpart of apply for the whole chain's figures. Here the stream is passed as an argument
// of its own, so no pointer to it remains in the result.
ChainApplied apply_chain(const std::map<std::string, std::string>& variables) {
  TempDir capture;
  const fs::path err = capture.path() / "err";
  ChainApplied result{0, {}, ""};
  std::FILE* errors = std::fopen(err.c_str(), "w");
  result.status = apply_chain_environment(result.chain, errors, [&](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
  std::fclose(errors);
  result.err = read_file(err);
  return result;
}

TEST(ChainEnvironment, TakesTheWholeChainsFiguresExactly) {
  const ChainApplied none = apply_chain({});
  EXPECT_EQ(none.status, 0);
  // A length of 0 means not given, which is unambiguous because 0 is refused as a value. The means
  // need an optional instead, since zero is a legitimate mean.
  EXPECT_EQ(none.chain.length, 0);
  EXPECT_FALSE(none.chain.freq_mean.has_value());
  EXPECT_FALSE(none.chain.freqG_mean.has_value());

  // The shortest text Python prints for a double gives that double back.
  const ChainApplied all = apply_chain({{"QUORIN_CHAIN_LENGTH", "5000"},
                                        {"QUORIN_CHAIN_FREQCCW_MEAN", "0.05263157894736842"},
                                        {"QUORIN_CHAIN_FREQCCWG_MEAN", "-2.5e-3"}});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.chain.length, 5000);
  // Compared without tolerance on purpose: the parsed text must give the same double, bit for bit.
  // An empty optional would compare unequal, so this also checks that the value was set.
  EXPECT_EQ(all.chain.freq_mean, 1.0 / 19.0);
  EXPECT_EQ(all.chain.freqG_mean, -0.0025);
  const ChainApplied one = apply_chain({{"QUORIN_CHAIN_FREQCCWG_MEAN", "0"}});
  EXPECT_EQ(one.chain.length, 0);
  EXPECT_FALSE(one.chain.freq_mean.has_value());
  // A mean given as "0" is present and zero, not absent.
  EXPECT_EQ(one.chain.freqG_mean, 0.0);
}

// Every refusal here has status 2, as no directory is involved. The means must be plain finite
// decimals, so spellings that strtod would take, such as "nan", "inf", "0x1p-3" or a leading plus,
// are refused, and so is 1e999, which overflows a double.
TEST(ChainEnvironment, RefusesMalformedValuesNamingTheVariableAndTheValue) {
  const struct {
    const char* variable;
    const char* value;
    const char* why;
  } cases[] = {
      {"QUORIN_CHAIN_LENGTH", "", "positive integer"},
      {"QUORIN_CHAIN_LENGTH", "0", "positive integer"},
      {"QUORIN_CHAIN_LENGTH", "-5000", "positive integer"},
      {"QUORIN_CHAIN_LENGTH", "+5000", "positive integer"},
      {"QUORIN_CHAIN_LENGTH", " 5000", "positive integer"},
      {"QUORIN_CHAIN_LENGTH", "05000", "positive integer"},
      {"QUORIN_CHAIN_LENGTH", "5e3", "positive integer"},
      {"QUORIN_CHAIN_LENGTH", "2147483648", "positive integer"},
      {"QUORIN_CHAIN_FREQCCW_MEAN", "", "finite decimal number"},
      {"QUORIN_CHAIN_FREQCCW_MEAN", "nan", "finite decimal number"},
      {"QUORIN_CHAIN_FREQCCW_MEAN", "inf", "finite decimal number"},
      {"QUORIN_CHAIN_FREQCCWG_MEAN", "1e999", "finite decimal number"},
      {"QUORIN_CHAIN_FREQCCWG_MEAN", "0x1p-3", "finite decimal number"},
      {"QUORIN_CHAIN_FREQCCWG_MEAN", "+0.5", "finite decimal number"},
      {"QUORIN_CHAIN_FREQCCWG_MEAN", "0.5 ", "finite decimal number"},
      {"QUORIN_CHAIN_FREQCCWG_MEAN", "0,5", "finite decimal number"},
  };
  for (const auto& c : cases) {
    const ChainApplied a = apply_chain({{c.variable, c.value}});
    const std::string label = std::string(c.variable) + "=\"" + c.value + "\"";
    EXPECT_EQ(a.status, 2) << label;
    EXPECT_NE(a.err.find(label), std::string::npos) << a.err;
    EXPECT_NE(a.err.find(c.why), std::string::npos) << a.err;
    EXPECT_EQ(a.err.find('\n'), a.err.size() - 1) << "one line: " << a.err;
  }
}

// The mean a reader centres a profile on, from the file as the readers read
// its values: single precision, summed in double in file order.
std::string own_mean(const fs::path& path, int values) {
  std::istringstream text(read_file(path));
  int count = 0;
  text >> count;
  double sum = 0.0;
  for (int r = 0; r < count; ++r) {
    std::string number, letter, skipped, value;
    // Each row starts with three fields that do not enter the mean; the profile values follow.
    text >> number >> letter >> skipped;
    for (int k = 0; k < values; ++k) {
      text >> value;
      // Rounding to float first matters: 0.1 enters the sum as about 0.10000000149. Parsing
      // straight to double could shift the mean and with it the predicted bytes.
      sum += static_cast<double>(std::strtof(value.c_str(), nullptr));
    }
  }
  char shown[40];
  // Seventeen significant digits are enough for a double to survive the trip through text
  // unchanged.
  std::snprintf(shown, sizeof shown, "%.17g", sum / (static_cast<double>(count) * values));
  return shown;
}

// The figures the protein would give itself change no byte; other figures
// change the scores but not the rows, which stay the protein's own.
TEST(Program, PredictsWithTheWholeChainsFigures) {
  const std::string protein = std::string(QUORIN_REAL_DATA) + "1a8oA";
  const std::string command = std::string(QUORIN_PROGRAM) + " " + QUORIN_EXAMPLE_WEIGHTS + " -";
  TempDir dir;
  // The assignments stand directly before the program, so they hold for that one run. The shell
  // has changed into the protein's directory by then, so relative program or weight paths would be
  // looked up from there.
  const auto predict = [&](const std::string& variables) {
    return testing::run("cd " + protein + " && " + variables + " " + command, dir.path());
  };
  const auto plain = predict("");
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The length and both means are worked out from the protein's own files, with 20 values per row
  // in one profile and 21 in the other.
  const std::string own = "QUORIN_CHAIN_LENGTH=70 QUORIN_CHAIN_FREQCCW_MEAN=" + own_mean(protein + "/freqccw", 20) +
                          " QUORIN_CHAIN_FREQCCWG_MEAN=" + own_mean(protein + "/freqccwG", 21);
  const auto same = predict(own);
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, plain.out) << own;

  // One figure is replaced at a time, which shows that each of them reaches the scores without the
  // others being given.
  for (const char* other : {"QUORIN_CHAIN_LENGTH=5000", "QUORIN_CHAIN_FREQCCWG_MEAN=0.2"}) {
    const auto changed = predict(other);
    EXPECT_EQ(changed.status, 0) << changed.err;
    EXPECT_NE(changed.out, plain.out) << other;
    EXPECT_EQ(changed.out.substr(0, 5), "   70") << other;
    // One line for the length and one for each of the 70 residues make 71, even when the chain is
    // said to be 5000 long.
    EXPECT_EQ(std::count(changed.out.begin(), changed.out.end(), '\n'), 71) << other;
  }

  // Refused before anything is read or written.
  const auto refused = predict("QUORIN_CHAIN_LENGTH=-1");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("QUORIN_CHAIN_LENGTH=\"-1\""), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace quorin
