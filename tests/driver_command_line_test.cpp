// The command line, as parsed and as the program answers it.
#include <gtest/gtest.h>


#include "driver/command_line.hpp"
#include "variant.hpp"
#include "tests/test_util.hpp"

namespace quorin {
namespace {

using Kind = Command::Kind;

// Only the exact word "train" starts training, and the options count only when they stand alone:
// with a second word every other first word is a prediction. Words past those a run needs are
// ignored.
TEST(ParseCommandLine, SelectsTheRunFromTheFirstWord) {
  const struct {
    std::vector<const char*> args;
    Kind kind;
    const char* first;
    const char* second;
  } cases[] = {
      {{"q"}, Kind::usage, "", ""},
      {{"q", "train"}, Kind::usage, "", ""},
      {{"q", "weights"}, Kind::usage, "", ""},
      {{"q", "--help"}, Kind::help, "", ""},
      {{"q", "-h"}, Kind::help, "", ""},
      {{"q", "--version"}, Kind::version, "", ""},
      {{"q", "train", "abc"}, Kind::train, "abc", ""},
      {{"q", "train", "abc", "ignored", "too"}, Kind::train, "abc", ""},
      {{"q", "train", ""}, Kind::bad_tag, "", ""},
      {{"q", "train", "../x"}, Kind::bad_tag, "../x", ""},
      {{"q", "Train", "out"}, Kind::predict, "Train", "out"},
      {{"q", "train ", "out"}, Kind::predict, "train ", "out"},
      {{"q", "trai", "out"}, Kind::predict, "trai", "out"},
      {{"q", "./train", "out", "x"}, Kind::predict, "./train", "out"},
      {{"q", "--help", "out"}, Kind::predict, "--help", "out"},
  };
  for (const auto& c : cases) {
    // These vectors lack the null pointer that ends a real argv, so the parser has to go by the
    // count.
    const Command command = parse_command_line(static_cast<int>(c.args.size()), c.args.data());
    EXPECT_EQ(command.kind, c.kind) << c.args.size() << " words, first " << (c.args.size() > 1 ? c.args[1] : "");
    // A refused tag is still handed back in first, while usage, help and version leave both words
    // empty.
    EXPECT_EQ(command.first, c.first);
    EXPECT_EQ(command.second, c.second);
  }
}

TEST(Program, UsageTextOnStandardErrorWithStatusTwo) {
  testing::TempDir dir;
  for (const char* args : {"", " train", " weights"}) {
    // Each entry brings its own leading blank, so the empty one runs the program with no argument
    // at all.
    const auto result = testing::run(std::string(QUORIN_PROGRAM) + args, dir.path());
    EXPECT_EQ(result.status, 2) << args;
    EXPECT_EQ(result.err, "USAGE: train/test(or not), weight file > output file\n");
    EXPECT_EQ(result.err.size(), 53u);
    EXPECT_EQ(result.out, "");
  }
}

TEST(Program, HelpAndVersionOnStandardOutputWithStatusZero) {
  testing::TempDir dir;
  const auto help = testing::run(std::string(QUORIN_PROGRAM) + " --help", dir.path());
  EXPECT_EQ(help.status, 0);
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(help.out.rfind(kUsage, 0), 0u) << "help starts with the usage text";
  EXPECT_NE(help.out.find("test_rst$O$"), std::string::npos);
  EXPECT_EQ(help.err, "");
  // Fixing the kernels and the thread count in the environment lets the whole version line be
  // compared on any machine.
  const auto version = testing::run("QUORIN_KERNELS=generic OMP_NUM_THREADS=3 " + std::string(QUORIN_PROGRAM) + " --version", dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out,
            std::string(variant::kProgramName) + " " + QUORIN_VERSION + " (kernels: generic, threads: 3)\n");
  // Every write to /dev/full fails for lack of space, and the braces tie that redirection to the
  // program alone.
  EXPECT_NE(testing::run("{ " + std::string(QUORIN_PROGRAM) + " --help >/dev/full; }", dir.path()).status, 0)
      << "a help text that cannot be written is a failure";
}

// Names are matched by case, so "AVX512" is refused although "avx512" is in the list. An empty
// value is accepted like "auto"; for these two the kernels named depend on the machine, so only
// the opening of the text is checked.
TEST(Program, KernelPathFromTheEnvironment) {
  testing::TempDir dir;
  const struct {
    const char* value;
    int status;
    const char* says;
  } cases[] = {
      {"auto", 0, "(kernels: "},
      {"reference", 0, "(kernels: reference,"},
      {"generic", 0, "(kernels: generic,"},
      {"AVX512", 2, "QUORIN_KERNELS must be auto, avx512, avx2, neon, generic or reference, got \"AVX512\""},
      {"", 0, "(kernels: "},
  };
  for (const auto& c : cases) {
    const auto r = testing::run("QUORIN_KERNELS='" + std::string(c.value) + "' " + QUORIN_PROGRAM + " --version",
                                dir.path());
    EXPECT_EQ(r.status, c.status) << c.value;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << c.value << ": " << r.out << r.err;
  }
}

TEST(Program, UnusableRunTagIsRefusedBeforeAnythingHappens) {
  testing::TempDir dir;
  // The quotes carry an empty argument through the shell; without them the command would be a bare
  // "train" and get the usage text.
  for (const char* tag : {"''", "a/b", "/tmp/x"}) {
    const auto result = testing::run(std::string(QUORIN_PROGRAM) + " train " + tag, dir.path());
    EXPECT_EQ(result.status, 2) << tag;
    EXPECT_NE(result.err.find("run tag"), std::string::npos) << result.err;
    // The first newline is also the last character. An empty text would pass here as well, since
    // npos equals 0 - 1, so the search for "run tag" above is needed too.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line";
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace quorin
