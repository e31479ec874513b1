// The training run, the evaluation and the prediction run, end to end on small
// data sets made of bundled real chains and hand-made files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

#include "driver/evaluation.hpp"
#include "driver/listed_protein.hpp"
#include "driver/predict_run.hpp"
#include "driver/protein_ring.hpp"
#include "driver/train_run.hpp"
#include "net/passes.hpp"
#include "net/weight_file.hpp"
#include "net/workers.hpp"
#include "simd/kernel_path.hpp"
#include "tests/run_util.hpp"
#include "tests/test_util.hpp"

namespace quorin {
namespace {

constexpr bool kQuorin3 = variant::kProgram == Program::quorin3;

namespace fs = std::filesystem;
using testing::in_child;
using testing::make_data_dir;
using testing::predict;
using testing::PredictOutput;
using testing::train;
using testing::train_into;
using testing::TrainOutput;
using testing::make_out_dirs;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::vector<std::string> kTrain = {"1ii7A", "1ejgA", "1lcdA"};
const std::vector<std::string> kTest = {"1a8oA", "1adzA"};

// A protein whose six files are well formed and hold no residue.
void write_empty_protein(const fs::path& dir) {
  write_file(dir / "pssm.txt", "\nLast position-specific scoring matrix computed\n  header\n\n");
  write_file(dir / "mtx", "0\n\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n");
  for (const char* name : {"freqccw", "profw", "freqccwG"}) write_file(dir / name, "0\n");
  write_file(dir / "sec.dat", "");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start + 1));
  return lines;
}

TEST(TrainRun, WritesOneResultAndOneSnapshotPerEpochAndPrintsTheProgressLines) {
  TempDir root;
  make_data_dir(root.path() / "data", kTrain, kTest);
  make_out_dirs(root.path() / "out");
  const TrainOutput run = train(root.path(), 2, "abc");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 6u) << run.out;
  for (int e = 1; e <= 2; ++e) {
    EXPECT_EQ(lines[3 * (e - 1)], std::to_string(e) + "===\n");
    EXPECT_EQ(lines[3 * (e - 1) + 1], "Repeat" + std::to_string(e) + ": 3 proteins\n");
    const std::string result = read_file(root.path() / ("out/test_rst$O$/abc" + std::to_string(e)));
    EXPECT_EQ(result, lines[3 * (e - 1) + 2]) << "the result file holds the printed report line";
    EXPECT_NE(result.find(" 141(2)\n"), std::string::npos) << result;  // 70 + 71 residues of two chains
  }
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(root.path() / "out/WGT$O$"))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"abc1", "abc2"})) << "no temporary file is left behind";

  // A snapshot loads and predicts.
  auto params = std::make_unique<Params>();
  InputFile snapshot((root.path() / "out/WGT$O$/abc2").c_str());
  ASSERT_TRUE(loadWgt(snapshot, "abc2", *params).ok);
  PredictSettings predict;
  predict.weights = (root.path() / "out/WGT$O$/abc2").string();
  predict.table = (root.path() / "table").string();
  predict.dir = std::string(QUORIN_REAL_DATA) + "1a8oA/";
  EXPECT_EQ(predict_run(predict), 0);
  EXPECT_EQ(lines_of(read_file(root.path() / "table")).size(), 71u);
}

TEST(TrainRun, GeneratedDataSetTrainsEvaluatesAndPredicts) {
  if (!fs::exists(QUORIN_GENDATA)) GTEST_SKIP() << "built without the companion tools";
  TempDir root;
  const fs::path data = root.path() / "data";
  const auto made = testing::run(std::string(QUORIN_GENDATA) + " --seed 3 --train 6 --test 3 --max-len 120 '" +
                                     data.string() + "'", root.path());
  ASSERT_EQ(made.status, 0) << made.err;
  make_out_dirs(root.path() / "out");
  const TrainOutput run = train(root.path(), 2);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("skipping"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("cannot open"), std::string::npos) << run.out;
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 6u) << run.out;
  EXPECT_EQ(lines[4], "Repeat2: 6 proteins\n");
  EXPECT_NE(lines[5].find("(3)\n"), std::string::npos) << lines[5];

  std::ifstream test_list(data / "bin/list_test625");
  std::string first;
  test_list >> first;
  const PredictOutput predicted = predict(root.path() / "out/WGT$O$/t2", (root.path() / "table").string(),
                                          (data / first).string() + "/");
  EXPECT_EQ(predicted.status, 0) << predicted.err;
  EXPECT_EQ(predicted.out, "");
}

TEST(TrainRun, TwoProcessesGiveIdenticalBytes) {
  TempDir a, b;
  for (const TempDir* root : {&a, &b}) {
    make_data_dir(root->path() / "data", kTrain, kTest);
    make_out_dirs(root->path() / "out");
  }
  const TrainOutput first = train(a.path(), 2), second = train(b.path(), 2);
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.out, second.out);
  for (const char* name : {"out/test_rst$O$/t1", "out/test_rst$O$/t2", "out/WGT$O$/t1", "out/WGT$O$/t2"})
    EXPECT_TRUE(read_file(a.path() / name) == read_file(b.path() / name)) << name;
}

// A training run in this process on the given kernel path and thread count,
// from the generator's starting state as a new program has it.
TrainOutput train_here(const fs::path& root, int epochs, KernelPath path, int threads) {
  const KernelPath saved_path = kernel_path();
  const int saved_threads = workers::thread_count();
  unsigned short fresh[3] = {0, 0, 0};  // the state an unseeded generator starts from
  ::seed48(fresh);
  select_kernel_path(path);
  workers::set_thread_count(threads);
  TempDir capture;
  const int status = train_into(root, epochs, "t", capture.path());
  select_kernel_path(saved_path);
  workers::set_thread_count(saved_threads);
  ::seed48(fresh);  // as a new process has it again, for the tests that fork
  return {status, read_file(capture.path() / "out"), read_file(capture.path() / "err")};
}

TEST(TrainRun, EveryKernelPathAndThreadCountWritesTheSameBytes) {
  constexpr int kEpochs = 3;
  TempDir want_root;
  make_data_dir(want_root.path() / "data", kTrain, kTest);
  make_out_dirs(want_root.path() / "out");
  const TrainOutput want = train_here(want_root.path(), kEpochs, KernelPath::reference, 1);
  ASSERT_EQ(want.status, 0) << want.err;
  for (KernelPath path : {KernelPath::generic, KernelPath::avx2, KernelPath::avx512, KernelPath::neon}) {
    if (!processor_offers(path)) continue;
    for (int threads : {1, 2, 3, 4, 8}) {
      TempDir root;
      make_data_dir(root.path() / "data", kTrain, kTest);
      make_out_dirs(root.path() / "out");
      const TrainOutput got = train_here(root.path(), kEpochs, path, threads);
      const std::string where = std::string(name_of(path)) + ", " + std::to_string(threads) + " threads";
      ASSERT_EQ(got.status, 0) << where << ": " << got.err;
      EXPECT_EQ(got.out, want.out) << where;
      for (int e = 1; e <= kEpochs; ++e)
        for (const std::string dir : {"out/test_rst$O$/t", "out/WGT$O$/t"})
          EXPECT_TRUE(read_file(root.path() / (dir + std::to_string(e))) ==
                      read_file(want_root.path() / (dir + std::to_string(e))))
              << where << ": " << dir << e;
    }
  }
}

// A training run of the program on DATA with one kernel set and thread count,
// in a directory of its own under ROOT: its status, standard output and
// standard error, then every epoch's result file and snapshot.
std::vector<std::string> training_outputs(const fs::path& root, const fs::path& data, KernelPath path, int threads,
                                          int epochs) {
  const fs::path out = root / (std::string(name_of(path)) + "-" + std::to_string(threads));
  make_out_dirs(out);
  const auto run = testing::run("QUORIN_DATA_ROOT='" + data.string() + "/' QUORIN_TRAIN_OUT_ROOT='" + out.string() +
                                    "/' QUORIN_NEPOCH=" + std::to_string(epochs) + " QUORIN_KERNELS=" +
                                    name_of(path) + " OMP_NUM_THREADS=" + std::to_string(threads) + " " +
                                    QUORIN_PROGRAM + " train t",
                                out);
  std::vector<std::string> bytes = {std::to_string(run.status), run.out, run.err};
  for (int e = 1; e <= epochs; ++e)
    for (const std::string dir : {"test_rst$O$/t", "WGT$O$/t"})
      bytes.push_back(read_file(out / (dir + std::to_string(e))));
  return bytes;
}

// The programs as they start: the first protein's reading takes two threads,
// the passes after it every thread asked for, so the team grows at the
// second piece. Every kernel set on every thread count (more threads than
// cores included) must write the bytes of one thread on the plain loops.
TEST(TrainRun, TheProgramWritesTheSameBytesOnEveryKernelSetAndThreadCount) {
  if (!fs::exists(QUORIN_GENDATA)) GTEST_SKIP() << "built without the companion tools";
  constexpr int kEpochs = 3;
  TempDir root;
  const fs::path data = root.path() / "data";
  const auto made = testing::run(std::string(QUORIN_GENDATA) + " --seed 5 --train 6 --test 2 --max-len 250 '" +
                                     data.string() + "'", root.path());
  ASSERT_EQ(made.status, 0) << made.err;
  auto outputs_of = [&](KernelPath path, int threads) {
    return training_outputs(root.path(), data, path, threads, kEpochs);
  };
  const std::vector<std::string> want = outputs_of(KernelPath::reference, 1);
  ASSERT_EQ(want[0], "0") << want[2];
  ASSERT_EQ(want[2], "");
  ASSERT_NE(want.back(), "");
  for (KernelPath path : {KernelPath::generic, KernelPath::avx2, KernelPath::avx512, KernelPath::neon}) {
    if (!processor_offers(path)) continue;
    for (int threads : {1, 2, 3, 4, 8}) {
      const std::vector<std::string> got = outputs_of(path, threads);
      for (size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(got[i] == want[i]) << name_of(path) << ", " << threads << " threads: output " << i << " differs";
    }
  }
}

// A data directory whose lists mix every kind of protein a pass meets: a
// 3999-residue chain whose "sec.dat" has a code that earns a notice on
// standard error, short chains, a chain listed twice, one without residues,
// one without "mtx", one without any file, one whose files disagree on the
// count, one whose files disagree on a letter, and an identifier that is no
// plain directory name. Proteins of very different lengths follow each
// other, so that with several threads a protein lands in records that held
// longer and shorter ones before.
void make_mixed_data_dir(const fs::path& root, const fs::path& data) {
  const fs::path real(QUORIN_REAL_DATA);
  const auto long_chain = testing::run(std::string(QUORIN_GENDATA) + " --seed 7 --train 1 --test 0 --min-len 3999 " +
                                           "--max-len 3999 --malformed code '" + (root / "long").string() + "'",
                                       root);
  ASSERT_EQ(long_chain.status, 0) << long_chain.err;
  make_data_dir(data,
                {"g0001A", "1ii7A", "nomtx", "empty", "1lcdA", "mismatch", "../1ii7A", "1lcdA", "mixed", "nothing",
                 "1ejgA", "1cs4B"},
                {"1a8oA", "nomtx", "g0001A", "empty", "1adzA", "mixed", "1a8oA", "../x", "1lcdA"});
  fs::rename(root / "long/g0001A", data / "g0001A");
  for (const char* id : {"nomtx", "mismatch"}) fs::copy(real / "1adzA", data / id);
  fs::remove(data / "nomtx/mtx");
  fs::copy_file(real / "1a8oA/profw", data / "mismatch/profw", fs::copy_options::overwrite_existing);
  fs::copy(real / "1tiiC", data / "mixed");
  fs::copy_file(real / "1viiA/profw", data / "mixed/profw", fs::copy_options::overwrite_existing);
  write_empty_protein(data / "empty");
}

// Whole proteins per thread in the second-stage pass and the evaluation,
// and the next protein read ahead in the first-stage pass: on a list of
// every kind of protein, every thread count must print and write the bytes
// of one thread on the plain loops, standard error included; so must the
// plain loops themselves on several threads.
TEST(TrainRun, MixedListsGiveTheBytesOfOneThreadOnEveryThreadCount) {
  if (!fs::exists(QUORIN_GENDATA)) GTEST_SKIP() << "built without the companion tools";
  constexpr int kEpochs = 2;
  TempDir root;
  const fs::path data = root.path() / "data";
  make_mixed_data_dir(root.path(), data);
  auto outputs_of = [&](KernelPath path, int threads) {
    return training_outputs(root.path(), data, path, threads, kEpochs);
  };
  const std::vector<std::string> want = outputs_of(KernelPath::reference, 1);
  ASSERT_EQ(want[0], "0") << want[2];
  // Every kind of protein showed up where it stands in the lists.
  const std::string d = data.string() + "/";
  for (const std::string& line : std::vector<std::string>{
           "skipping nomtx: cannot open " + d + "nomtx/mtx\n", "cannot open file " + d + "nothing/sec.dat\n",
        "skipping mismatch: the files disagree on the residue count", "skipping mixed: the files disagree on residue",
        "skipping ../1ii7A: the identifier is not a plain directory name\n", "Repeat2: 12 proteins\n"})
    EXPECT_NE(want[1].find(line), std::string::npos) << line;
  EXPECT_NE(want[2].find("g0001A/sec.dat:1: notice: the structure code '3'"), std::string::npos) << want[2];
  EXPECT_NE(want[3].find(" 4261(9)\n"), std::string::npos) << want[3];  // 70 + 3999 + 71 + 70 + 51 residues scored

  const KernelPath fastest = best_kernel_path();
  const struct {
    KernelPath path;
    int threads;
  } runs[] = {{fastest, 1}, {fastest, 2}, {fastest, 3}, {fastest, 4}, {fastest, 8}, {KernelPath::reference, 3}};
  for (const auto& r : runs) {
    const std::vector<std::string> got = outputs_of(r.path, r.threads);
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_TRUE(got[i] == want[i]) << name_of(r.path) << ", " << r.threads << " threads: output " << i
                                     << " differs:\n" << got[i].substr(0, 2000) << "\ninstead of\n"
                                     << want[i].substr(0, 2000);
  }
}

// A thread stack larger than the address space (the stack limit sizes the
// threads' stacks): the system refuses the team's first worker.
TEST(TrainRun, AThreadTheSystemRefusesEndsTheRunWithAMessage) {
  TempDir root;
  make_data_dir(root.path() / "data", kTrain, kTest);
  make_out_dirs(root.path() / "out");
  const auto run = testing::run("ulimit -s 137438953472 && QUORIN_DATA_ROOT=data/ QUORIN_TRAIN_OUT_ROOT=out/ "
                                "QUORIN_NEPOCH=1 OMP_NUM_THREADS=3 " + std::string(QUORIN_PROGRAM) + " train t",
                                root.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string(variant::kProgramName) +
                         ": cannot start thread 2 of 2: Resource temporarily unavailable\n");
  EXPECT_FALSE(fs::exists(root.path() / "out/test_rst$O$/t1"));
  EXPECT_FALSE(fs::exists(root.path() / "out/WGT$O$/t1"));
}

// The third epoch's snapshot on real chains, pinned: any change to the
// arithmetic, the draw order or the read order of training shows here first.
TEST(TrainRun, ThirdSnapshotOnRealChainsIsPinned) {
  TempDir root;
  make_data_dir(root.path() / "data", {"1ii7A", "1ejgA", "1lcdA", "1d3zA", "1adzA"}, kTest);
  make_out_dirs(root.path() / "out");
  const TrainOutput run = train(root.path(), 3);
  ASSERT_EQ(run.status, 0) << run.err;
  // FNV-1a of the snapshot: every weight to six decimals.
  std::uint64_t digest = 14695981039346656037ull;
  for (unsigned char c : read_file(root.path() / "out/WGT$O$/t3")) digest = (digest ^ c) * 1099511628211ull;
  EXPECT_EQ(digest, kQuorin3 ? 3963632111216243162ull : 5527276718407233193ull);
}

TEST(TrainRun, ProgressLineGoesOnlyToTheTerminalAndIsClearedAtTheEnd) {
  TempDir root, plain;
  for (const TempDir* r : {&root, &plain}) {
    make_data_dir(r->path() / "data", kTrain, kTest);
    make_out_dirs(r->path() / "out");
  }
  const TrainOutput shown = train(root.path(), 2, "t", root.path() / "terminal");
  const TrainOutput quiet = train(plain.path(), 2);
  EXPECT_EQ(shown.out, quiet.out) << "standard output is the same with or without a terminal";
  EXPECT_EQ(shown.err, "");
  const std::string terminal = read_file(root.path() / "terminal");
  for (const char* part : {"epoch 1/2", "first stage", "second stage 3/3", "evaluation 2/2", "epoch 2/2", "elapsed"})
    EXPECT_NE(terminal.find(part), std::string::npos) << part;
  EXPECT_EQ(terminal.substr(terminal.size() - 4), "\r\033[K") << "the line is cleared at the end";
}

TEST(TrainRun, EmptyListsStillEvaluateAndSnapshotEveryEpoch) {
  TempDir root;
  make_data_dir(root.path() / "data", {}, {});
  make_out_dirs(root.path() / "out");
  const TrainOutput run = train(root.path(), 2);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "Repeat1: 0 proteins\n");
  // Nothing scored: both quotients are 0/0, printed as the platform prints a NaN.
  EXPECT_TRUE(lines[2] == "net1=0(   -nan) net2=0(   -nan) 0(0)\n" || lines[2] == "net1=0(    nan) net2=0(    nan) 0(0)\n")
      << lines[2];
  EXPECT_EQ(read_file(root.path() / "out/test_rst$O$/t2"), lines[5]);
  EXPECT_EQ(read_file(root.path() / "out/WGT$O$/t1"), read_file(root.path() / "out/WGT$O$/t2"))
      << "with no protein no update runs and the weights stay as initialised";
}

TEST(TrainRun, DamagedProteinsAreSkippedButCountedAsRead) {
  TempDir root;
  const fs::path data = root.path() / "data";
  make_data_dir(data, {"1ii7A", "nomtx", "mismatch", "../1ii7A", "empty"}, {"1a8oA", "nomtx", "empty"});
  make_out_dirs(root.path() / "out");
  // "nomtx": every file but "mtx"; "mismatch": "profw" of another chain.
  for (const char* id : {"nomtx", "mismatch"}) fs::copy(fs::path(QUORIN_REAL_DATA) / "1adzA", data / id);
  fs::remove(data / "nomtx/mtx");
  fs::copy_file(fs::path(QUORIN_REAL_DATA) / "1a8oA/profw", data / "mismatch/profw",
                fs::copy_options::overwrite_existing);
  write_empty_protein(data / "empty");

  const TrainOutput run = train(root.path(), 1);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string d = data.string() + "/";
  const std::string missing = "cannot open file " + d + "nomtx/mtx\n";
  const std::string skip_missing = "skipping nomtx: cannot open " + d + "nomtx/mtx\n";
  const std::string skip_mismatch =
      "skipping mismatch: the files disagree on the residue count (mtx 71, " +
      std::string(kQuorin3 ? "freqccw 71, " : "") + "profw 70, freqccwG 71)\n";
  const std::string skip_path = "skipping ../1ii7A: the identifier is not a plain directory name\n";
  const std::string pass = missing + skip_missing + skip_mismatch + skip_path;
  EXPECT_EQ(run.out, "1===\n" + pass + pass + "Repeat1: 5 proteins\n" + missing + skip_missing +
                         read_file(root.path() / "out/test_rst$O$/t1"));
  // The test list scored 1a8oA only, and counted all three identifiers.
  EXPECT_NE(read_file(root.path() / "out/test_rst$O$/t1").find(" 70(3)\n"), std::string::npos);
}

TEST(TrainRun, FilesNoNetworkUsesOnlyReportThemselves) {
  TempDir root;
  const fs::path data = root.path() / "data";
  make_data_dir(data, {"nopssm"}, {"nopssm"});
  make_out_dirs(root.path() / "out");
  fs::copy(fs::path(QUORIN_REAL_DATA) / "1a8oA", data / "nopssm");
  fs::remove(data / "nopssm/pssm.txt");
  if (!kQuorin3) fs::remove(data / "nopssm/freqccw");  // quorin6 has no freqccw input
  const TrainOutput run = train(root.path(), 1);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("skipping"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("cannot open file " + (data / "nopssm/pssm.txt").string() + "\n"), std::string::npos);
  EXPECT_NE(read_file(root.path() / "out/test_rst$O$/t1").find(" 70(1)\n"), std::string::npos);
}

// Reading on two threads splits the files between them; what the record, the
// verdict and the messages end up as must be what reading in order gives.
TEST(ProteinLoader, TwoThreadsReadWhatOneThreadReads) {
  TempDir root;
  const fs::path real(QUORIN_REAL_DATA);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"whole", [](const fs::path&) {}},
      {"no pssm.txt, no profw", [](const fs::path& d) { fs::remove(d / "pssm.txt"), fs::remove(d / "profw"); }},
      {"no score matrices", [](const fs::path& d) { fs::remove(d / "pssm.txt"), fs::remove(d / "mtx"); }},
      {"no profiles", [](const fs::path& d) {
         for (const char* f : {"freqccw", "profw", "freqccwG"}) fs::remove(d / f);
       }},
      {"freqccw without a count", [](const fs::path& d) { write_file(d / "freqccw", "x\n1 M 0.1\n"); }},
      {"mtx count differs", [](const fs::path& d) {
         std::string text = read_file(d / "mtx");
         write_file(d / "mtx", "69" + text.substr(text.find('\n')));
       }},
      {"nothing", [](const fs::path& d) { fs::remove_all(d); }},
  };
  const int saved = workers::thread_count();
  for (const Case& c : cases) {
    std::string messages[2];
    std::unique_ptr<Protein> records[2];
    bool usable[2];
    std::string reasons[2];
    for (int threads : {1, 2}) {
      const fs::path dir = root.path() / (std::to_string(threads) + c.name);
      fs::copy(real / "1a8oA", dir);
      c.damage(dir);
      records[threads - 1] = std::make_unique<Protein>();
      Protein& p = *records[threads - 1];
      // An earlier, longer protein whose rows the record still holds.
      ProteinLoader earlier(nullptr);
      ASSERT_TRUE(earlier.load(real.string() + "/", "1cs4B", true, p));
      TempDir capture;
      std::FILE* out = std::fopen((capture.path() / "m").c_str(), "w");
      workers::set_thread_count(threads);
      ProteinLoader loader(out, /*side_by_side=*/true);
      usable[threads - 1] = loader.load((root.path() / "").string(), dir.filename().string(), true, p);
      reasons[threads - 1] = loader.reason();
      std::fclose(out);
      messages[threads - 1] = read_file(capture.path() / "m");
      // The two runs read copies in directories of their own: their names aside, all must agree.
      const std::string prefix = (root.path() / "").string() + std::to_string(threads);
      for (std::string* text : {&messages[threads - 1], &reasons[threads - 1]})
        for (size_t at; (at = text->find(prefix)) != std::string::npos;) text->replace(at, prefix.size(), "DIR");
    }
    workers::set_thread_count(saved);
    EXPECT_EQ(usable[0], usable[1]) << c.name;
    EXPECT_EQ(reasons[0], reasons[1]) << c.name;
    EXPECT_EQ(messages[0], messages[1]) << c.name;
    if (!usable[0]) continue;  // an unusable protein's record is never used
    const Protein &a = *records[0], &b = *records[1];
    ASSERT_EQ(a.Len, b.Len) << c.name;
    const size_t rows = static_cast<size_t>(a.Len) + 1;
    EXPECT_EQ(std::memcmp(a.StrA1, b.StrA1, rows), 0) << c.name;
    EXPECT_EQ(std::memcmp(a.StrA2, b.StrA2, rows), 0) << c.name;
    for (FeatureKind kind : variant::kBlocks)
      EXPECT_EQ(std::memcmp(a.table(kind), b.table(kind), rows * sizeof a.table(kind)[0]), 0) << c.name;
  }
}

// The records of the threads are overwritten protein after protein and
// never cleared, so a usable protein must be wholly what its own files make
// of it. Every table, letter, output and work array of the record and of
// the workspace set to 0xff bytes (NaN in every float) before the protein is
// read must leave the labels, both stages' outputs and the weights after its
// first-stage and second-stage training as a clean record and workspace give
// them, on every kernel set.
TEST(ProteinRecord, AUsableProteinIsWhatItsOwnFilesMakeOfIt) {
  TempDir root;
  const fs::path real(QUORIN_REAL_DATA);
  fs::copy(real / "1a8oA", root.path() / "nopssm");
  fs::remove(root.path() / "nopssm/pssm.txt");  // no network reads it
  write_empty_protein(root.path() / "empty");
  const std::string dirs[] = {real.string() + "/1cs4B/", real.string() + "/1lcdA/", (root.path() / "nopssm/").string(),
                              (root.path() / "empty/").string()};
  auto fill = [](auto& object) { std::memset(static_cast<void*>(&object), 0xff, sizeof object); };
  const KernelPath saved_path = kernel_path();
  const int saved_threads = workers::thread_count();
  workers::set_thread_count(2);
  for (KernelPath path : kKernelPaths) {
    if (!select_kernel_path(path)) continue;
    for (const std::string& dir : dirs) {
      SCOPED_TRACE(std::string(name_of(path)) + ": " + dir);
      WorkspacePtr ws[2] = {Workspace::create(), Workspace::create()};
      ProteinWorkPtr work[2] = {create_mapped<ProteinWork>(), create_mapped<ProteinWork>()};
      for (int k = 0; k < 2; ++k) {
        InputFile weights(QUORIN_EXAMPLE_WEIGHTS);
        ASSERT_TRUE(loadWgt(weights, QUORIN_EXAMPLE_WEIGHTS, ws[k]->params).ok);
      }
      Protein& stale = work[1]->protein;
      stale.Len = MAX_RESIDUES;
      for (auto* table : {&stale.Score, &stale.Score1, &stale.Score2, &stale.Score3, &stale.Score4}) fill(*table);
      fill(stale.StrA1), fill(stale.StrA2), fill(stale.nout), fill(stale.pout), fill(stale.prdA2);
      // Not the second stage's work vectors: in quorin3 their last 15 inputs
      // are never written and stay zero from the start, whatever protein.
      fill(work[1]->stage1), fill(work[1]->arrays), fill(ws[1]->batch), fill(ws[1]->stage1);
      for (int k = 0; k < 2; ++k) {
        ProteinLoader loader(nullptr);
        ASSERT_TRUE(loader.load(dir, "", true, work[k]->protein)) << loader.reason();
        both_stages_alone(*work[k], ws[k]->params);
        prepare_first_stage_training(*work[k]);
        auto aside = [] {};
        train_first_stage_beside(*ws[k], *work[k], aside);
        train_second_stage_given_nout(*ws[k], work[k]->protein);
      }
      const Protein &a = work[0]->protein, &b = work[1]->protein;
      ASSERT_EQ(a.Len, b.Len);
      const size_t rows = static_cast<size_t>(a.Len) + 1;
      EXPECT_EQ(std::memcmp(a.StrA2 + 1, b.StrA2 + 1, rows - 1), 0);
      EXPECT_EQ(std::memcmp(a.nout[1], b.nout[1], (rows - 1) * sizeof a.nout[0]), 0);
      EXPECT_EQ(std::memcmp(a.pout[1], b.pout[1], (rows - 1) * sizeof a.pout[0]), 0);
      const auto clean = weight_matrices(ws[0]->params), dirty = weight_matrices(ws[1]->params);
      for (size_t m = 0; m < clean.size(); ++m)
        for (int i = 0; i < clean[m].count(); ++i)
          ASSERT_EQ(std::memcmp(&clean[m][i], &dirty[m][i], sizeof(float)), 0) << "weight table " << m << ", " << i;
    }
  }
  select_kernel_path(saved_path);
  workers::set_thread_count(saved_threads);
}

// A pass that records the order in which proteins are handed on, and
// throws from one protein's work.
class OrderPass final : public RingPass {
 public:
  explicit OrderPass(std::string throw_at = "") : throw_at_(std::move(throw_at)) {}
  void work(RingRecord& record) override {
    if (record.id == throw_at_) throw std::runtime_error("work failed on " + record.id);
  }
  void begin(RingRecord& record) override { begun += record.id + " "; }
  void use(RingRecord& record) override { used += record.id + " "; }
  std::string begun, used;

 private:
  std::string throw_at_;
};

// What a thread's work throws reaches the caller once every thread has
// stopped, whichever thread met it: no thread waits for a protein that will
// never be done, and the ring and the team serve the next pass in order.
TEST(ProteinRing, WhatAThreadThrowsEndsThePassAndTheRingServesTheNext) {
  TempDir root;
  const fs::path data = root.path() / "data";
  std::vector<std::string> ids;
  for (int k = 0; k < 5; ++k)
    for (const char* id : {"1ii7A", "1cs4B", "1lcdA", "1a8oA"}) ids.push_back(id);
  ids.insert(ids.begin() + 9, "boom");
  make_data_dir(data, ids, {});
  fs::create_directory_symlink(fs::path(QUORIN_REAL_DATA) / "1lcdA", data / "boom");
  std::string in_order;
  for (const std::string& id : ids) in_order += id + " ";
  auto ws = Workspace::create();
  ProteinLoader loader(nullptr);
  const std::string data_root = data.string() + "/";
  const int saved = workers::thread_count();
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    workers::set_thread_count(threads);
    ProteinRing ring(ring_records(threads), nullptr);
    EvalContext ctx{*ws, loader, data_root, nullptr, nullptr, 0, 0, {}, {}};
    ProteinList list;
    ASSERT_TRUE(list.open(data_root + "bin/list_train5527"));
    OrderPass failing("boom");
    EXPECT_THROW(run_ring_pass(ring, list, ctx, failing), std::runtime_error);
    EXPECT_EQ(in_order.rfind(failing.used, 0), 0u) << "handed on in order up to where it stopped: " << failing.used;
    EXPECT_EQ(failing.used.find("boom"), std::string::npos);
    ASSERT_TRUE(list.rewind());
    OrderPass whole;
    EXPECT_TRUE(run_ring_pass(ring, list, ctx, whole));
    EXPECT_EQ(whole.begun, in_order);
    EXPECT_EQ(whole.used, in_order);
  }
  workers::set_thread_count(saved);
}

// The reading beside a protein's training may throw: the training still
// completes, as without the reading, before the exception reaches the caller.
TEST(ProteinPasses, AReadingBesideTheTrainingThatThrowsLeavesTheTrainingWhole) {
  const int saved = workers::thread_count();
  for (int threads : {2, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    workers::set_thread_count(threads);
    WorkspacePtr ws[2] = {Workspace::create(), Workspace::create()};
    ProteinWorkPtr work = create_mapped<ProteinWork>();
    ProteinLoader loader(nullptr);
    ASSERT_TRUE(loader.load(std::string(QUORIN_REAL_DATA) + "1cs4B/", "", true, work->protein));
    ASSERT_TRUE(loader.load(std::string(QUORIN_REAL_DATA) + "1cs4B/", "", true, ws[0]->protein));
    for (WorkspacePtr& w : ws) {
      InputFile weights(QUORIN_EXAMPLE_WEIGHTS);
      ASSERT_TRUE(loadWgt(weights, QUORIN_EXAMPLE_WEIGHTS, w->params).ok);
    }
    train_first_stage_pass(*ws[0]);
    prepare_first_stage_training(*work);
    auto aside = [] { throw std::runtime_error("cannot read"); };
    EXPECT_THROW(train_first_stage_beside(*ws[1], *work, aside), std::runtime_error);
    const auto want = weight_matrices(ws[0]->params), got = weight_matrices(ws[1]->params);
    for (size_t m = 0; m < want.size(); ++m)
      for (int i = 0; i < want[m].count(); ++i)
        ASSERT_EQ(std::memcmp(&want[m][i], &got[m][i], sizeof(float)), 0) << "weight table " << m << ", " << i;
  }
  workers::set_thread_count(saved);
}

TEST(TrainRun, FailsFastWhenTheListsOrTheOutputDirectoryCannotBeUsed) {
  const struct {
    const char* what;
    bool lists;
    const char* out;  // "" for none, "dir" or "file"
    const char* named;
  } cases[] = {
      {"no lists", false, "dir", "bin/list_train5527"},
      {"no output directory", true, "", "out/test_rst$O$/ is missing and cannot be made: No such file"},
      {"output directory is a file", true, "file", "out/test_rst$O$/ cannot be used: Not a directory"},
  };
  for (const auto& c : cases) {
    TempDir root;
    if (c.lists) make_data_dir(root.path() / "data", kTrain, kTest);
    if (std::string(c.out) == "dir") fs::create_directories(root.path() / "out");
    if (std::string(c.out) == "file") write_file(root.path() / "out", "");
    const TrainOutput run = train(root.path(), 1);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_FALSE(fs::exists(root.path() / "out/test_rst$O$")) << c.what;
  }
}

// The output directories are made when missing, and said so on standard
// error only: standard output is the same as with the directories there.
TEST(TrainRun, MakesMissingOutputDirectoriesAndSaysSo) {
  TempDir made, there;
  for (const TempDir* root : {&made, &there}) make_data_dir(root->path() / "data", kTrain, kTest);
  fs::create_directories(made.path() / "out/WGT$O$");
  make_out_dirs(there.path() / "out");
  const TrainOutput run = train(made.path(), 1), usual = train(there.path(), 1);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, std::string(variant::kProgramName) + ": created the output directory " +
                         (made.path() / "out/test_rst$O$/").string() + "\n");
  EXPECT_EQ(run.out, usual.out);
  EXPECT_EQ(read_file(made.path() / "out/test_rst$O$/t1"), read_file(there.path() / "out/test_rst$O$/t1"));
}

TEST(TrainRun, AFailedWriteStopsTheRunAndKeepsEarlierEpochsComplete) {
  TempDir root;
  make_data_dir(root.path() / "data", {"1ii7A"}, {"1ejgA"});
  make_out_dirs(root.path() / "out");
  // A directory where epoch 2's snapshot must go: it cannot be replaced.
  fs::create_directories(root.path() / "out/WGT$O$/t2/x");
  const TrainOutput run = train(root.path(), 3);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("WGT$O$/t2"), std::string::npos) << run.err;
  EXPECT_EQ(lines_of(read_file(root.path() / "out/WGT$O$/t1")).size(), static_cast<size_t>(kWeightCount));
  EXPECT_FALSE(fs::exists(root.path() / "out/test_rst$O$/t3")) << "the run stopped at epoch 2";
  for (const auto& entry : fs::directory_iterator(root.path() / "out/WGT$O$"))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "temporary file left: " << entry.path();
}

TEST(Evaluation, MaxTakesTheFirstLargestScore) {
  const struct {
    float v[3];
    int want;
  } cases[] = {{{0.4f, 0.4f, 0.2f}, 0},  {{0.1f, 0.45f, 0.45f}, 1}, {{0.2f, 0.3f, 0.5f}, 2},
               {{-5.0f, -3.0f, -4.0f}, 1}, {{NAN, 0.1f, NAN}, 1},    {{NAN, NAN, NAN}, -1}};
  for (const auto& c : cases) EXPECT_EQ(Max(c.v, 3), c.want) << c.v[0] << " " << c.v[1] << " " << c.v[2];
}

TEST(Evaluation, ReportLineWithSinglePrecisionQuotients) {
  EXPECT_STREQ(report_line({10, 7, 8, 1}).text, "net1=7(0.70000) net2=8(0.80000) 10(1)\n");
  EXPECT_STREQ(report_line({2705, 1014, 2027, 10}).text, "net1=1014(0.37486) net2=2027(0.74935) 2705(10)\n");
}

TEST(PredictRun, DecisionTiesGoToHThenE) {
  const struct {
    float h, e, c;
    char want;
  } cases[] = {{0.3f, 0.3f, 0.3f, 'H'}, {0.1f, 0.4f, 0.4f, 'E'}, {0.5f, 0.2f, 0.5f, 'H'},
               {0.1f, 0.2f, 0.9f, 'C'}, {NAN, 0.2f, 0.9f, '\0'}, {0.1f, NAN, 0.2f, '\0'}};
  for (const auto& c : cases) EXPECT_EQ(decide_class(c.h, c.e, c.c, '\0'), c.want) << c.h << " " << c.e << " " << c.c;
}

// A weight file of zeros: every score is 0.5 and every residue is predicted H.
fs::path zero_weights(const fs::path& dir, long count = kWeightCount) {
  std::ofstream out(dir / "zeros");
  for (long k = 0; k < count; ++k) out << "0.000000\n";
  return dir / "zeros";
}

TEST(PredictRun, WritesTheTableWithLettersAndScores) {
  TempDir dir;
  const fs::path weights = zero_weights(dir.path());
  const PredictOutput run = predict(weights, (dir.path() / "t").string(), std::string(QUORIN_REAL_DATA) + "1a8oA/");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const auto lines = lines_of(read_file(dir.path() / "t"));
  ASSERT_EQ(lines.size(), 71u);
  EXPECT_EQ(lines[0], "   70        H      E      C\n");
  EXPECT_EQ(lines[1], "   1 M H  0.500  0.500  0.500\n");
  EXPECT_EQ(lines[70], "  70 G H  0.500  0.500  0.500\n");
}

// The whole prediction path, pinned: the tables of the example test chains
// with the bundled weights, byte for byte as the program wrote them when its
// output was checked against an independent implementation.
TEST(PredictRun, ExampleTestChainsGiveTheKeptTables) {
  TempDir dir;
  const fs::path kept = fs::path(QUORIN_TEST_DATA) / "predictions" / variant::kProgramName;
  ProteinList list;
  ASSERT_TRUE(list.open(std::string(QUORIN_REAL_DATA) + "bin/list_test625"));
  int chains = 0;
  for (std::string id; list.next(id); ++chains) {
    const fs::path table = dir.path() / id;
    const PredictOutput run = predict(QUORIN_EXAMPLE_WEIGHTS, table.string(), std::string(QUORIN_REAL_DATA) + id + "/");
    ASSERT_EQ(run.status, 0) << id << ": " << run.err;
    EXPECT_TRUE(read_file(table) == read_file(kept / (id + ".table"))) << id << ": the table differs from the kept one";
  }
  EXPECT_EQ(chains, 10);
}

TEST(PredictRun, EmptyProteinGivesTheHeaderAlone) {
  TempDir dir;
  write_empty_protein(dir.path() / "p");
  const PredictOutput run = predict(zero_weights(dir.path()), (dir.path() / "t").string(), (dir.path() / "p/").string());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(dir.path() / "t"), "    0        H      E      C\n");
}

TEST(PredictRun, RefusesWhatWouldGiveAWrongTable) {
  TempDir dir;
  const fs::path protein = dir.path() / "p";
  fs::copy(fs::path(QUORIN_REAL_DATA) / "1a8oA", protein);
  fs::copy(fs::path(QUORIN_REAL_DATA) / "1adzA", dir.path() / "short");
  std::ofstream(dir.path() / "short/freqccwG", std::ios::trunc) << "71\n1 M 0.5\n";
  TempDir other;
  const long other_count = kQuorin3 ? 181770 : 161970;
  const struct {
    const char* what;
    fs::path weights;
    std::string dir;
    const char* message;
  } cases[] = {
      {"missing weights", dir.path() / "nothing", protein.string() + "/", "cannot open weight file"},
      {"foreign weights", zero_weights(other.path(), other_count), protein.string() + "/", "this looks like a quorin"},
      {"damaged profile", zero_weights(dir.path()), (dir.path() / "short/").string(), "short/freqccwG:2: expected"},
      {"no profiles", zero_weights(dir.path()), (dir.path() / "none/").string(), "cannot predict: cannot open"},
  };
  for (const auto& c : cases) {
    const PredictOutput run = predict(c.weights, (dir.path() / "table").string(), c.dir);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_FALSE(fs::exists(dir.path() / "table")) << c.what << ": no table is written";
  }
}

TEST(PredictRun, OutputTargetsStandardOutputDevicesAndExistingFiles) {
  TempDir dir;
  const fs::path weights = zero_weights(dir.path());
  const std::string protein = std::string(QUORIN_REAL_DATA) + "1lcdA/";
  // "-" writes to standard output: run the program itself in the protein's directory.
  const auto to_stdout = testing::run(std::string(QUORIN_PROGRAM) + " " + weights.string() + " -", protein);
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out.substr(0, 30), "   51        H      E      C\n ");
  // A device is written directly, and a write that fails is the run's failure.
  const PredictOutput full = predict(weights, "/dev/full", protein);
  EXPECT_EQ(full.status, 255);
  EXPECT_NE(full.err.find("/dev/full"), std::string::npos) << full.err;
  // An existing file, even one of the inputs, is replaced once everything is read.
  fs::copy(protein, dir.path() / "p");
  const PredictOutput over = predict(weights, (dir.path() / "p/mtx").string(), (dir.path() / "p/").string());
  EXPECT_EQ(over.status, 0);
  EXPECT_EQ(read_file(dir.path() / "p/mtx").substr(0, 30), "   51        H      E      C\n ");
  // A link is followed: the file it names gets the table and the link stays.
  fs::create_symlink(dir.path() / "p/profw", dir.path() / "link");
  EXPECT_EQ(predict(weights, (dir.path() / "link").string(), protein).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(read_file(dir.path() / "p/profw").substr(0, 30), "   51        H      E      C\n ");
}

// A table on standard output stays a table: the notice about the missing
// "pssm.txt" (which no network reads) goes to standard error, and only there.
// Written to a file, the table leaves standard output to the notices as before.
TEST(PredictRun, NoticesLeaveATableOnStandardOutputClean) {
  TempDir dir;
  const fs::path protein = dir.path() / "p";
  fs::copy(fs::path(QUORIN_REAL_DATA) / "1lcdA", protein);
  fs::remove(protein / "pssm.txt");
  const std::string program = std::string(QUORIN_PROGRAM) + " '" + zero_weights(dir.path()).string() + "' ";
  for (const char* table : {"-", "/dev/stdout"}) {
    const auto to_stdout = testing::run(program + table, protein);
    EXPECT_EQ(to_stdout.status, 0) << table << ": " << to_stdout.err;
    EXPECT_EQ(to_stdout.out.substr(0, 29), "   51        H      E      C\n") << table;
    EXPECT_EQ(lines_of(to_stdout.out).size(), 52u) << table;
    EXPECT_EQ(to_stdout.err, "cannot open file pssm.txt\n") << table;
  }
  const auto to_file = testing::run(program + "table", protein);
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "cannot open file pssm.txt\n");
  EXPECT_EQ(to_file.err, "");
}

}  // namespace
}  // namespace quorin
