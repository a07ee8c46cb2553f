// Speed and memory on the largest maps. Each benchmark times its own baseline in the
// same iterations and reports the ratio: run build/bin/quillmark_bench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/dialogs.h"
#include "app/form1.h"
#include "editor/carry_out.h"
#include "editor/insertion.h"
#include "editor/staging.h"
#include "mapimage/codecs.h"
#include "mapimage/map_source.h"
#include "mapimage/signature.h"
#include "tests/support/map_builder.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

namespace quillmark {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kMapSize = 64 << 20;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct LargeMap {
  testing::TempDir dir;
  testing::BuiltMap built;
  std::string path;
  LargeMap() : built(testing::BuildMap(testing::LargeMapLayout(20000, false, kMapSize, 4000))) {
    path = dir.Write("large.map", built.bytes);
  }
};

const LargeMap& Large() {
  static const LargeMap map;
  return map;
}

std::vector<std::uint8_t> PlainRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// One write call and no flush: the cheapest way to put the bytes in a file.
void PlainWrite(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  ::close(fd);
}

// Runs the baseline and the measured work in every iteration; the iteration time is
// the measured work's, and `counter` reports the ratio of the two totals.
template <typename Baseline, typename Measured>
void TimeAgainstBaseline(benchmark::State& state, const char* counter, Baseline baselineWork,
                         Measured measuredWork) {
  double baseline = 0, measured = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    baselineWork();
    const auto t1 = Clock::now();
    measuredWork();
    const auto t2 = Clock::now();
    baseline += Seconds(t0, t1);
    measured += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t1, t2));
  }
  state.counters[counter] = measured / baseline;
}

void BM_Open(benchmark::State& state) {
  const auto& map = Large();
  TimeAgainstBaseline(
      state, "ratio_to_read", [&] { benchmark::DoNotOptimize(PlainRead(map.path)); },
      [&] {
        MapSource source;
        LoadMapImage(source, map.path);
        benchmark::DoNotOptimize(ListTags(source, "vehi"));
      });
}
BENCHMARK(BM_Open)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_StageRebuildWrite(benchmark::State& state) {
  const auto& map = Large();
  static WorkingCopy copy;
  const MapSource none;
  const std::string out = map.dir.File("out.map");
  TimeAgainstBaseline(
      state, "ratio_to_read_write", [&] { PlainWrite(out, PlainRead(map.path)); },
      [&] {
        InsertionInput input;
        input.target = {true, map.path, NumberToHex(map.built.metaOffsets[1]), "240", "44", map.built.magic};
        StageMap(copy, input.target);
        input.source = ChunkSource::CurrentReflexive;
        input.rows = {{true, "1", "4"}};
        auto prepared = PrepareInsertion(input, copy, none, out, InputFiles(map.path));
        benchmark::DoNotOptimize(Commit(std::move(std::get<PreparedChange>(prepared)), false));
      });
}
BENCHMARK(BM_StageRebuildWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ListTags(benchmark::State& state) {
  static std::map<std::int64_t, MapSource> sources;
  auto& source = sources[state.range(0)];
  if (!source.loaded) {
    const auto built = testing::BuildMap(testing::LargeMapLayout(static_cast<int>(state.range(0)), true, 0, 1));
    LoadMapBytes(source, ByteImage::FromBytes(built.bytes));
  }
  for (auto _ : state) benchmark::DoNotOptimize(ListTags(source, "vehi"));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ListTags)->Arg(5000)->Arg(10000)->Arg(20000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_FillChunkLists(benchmark::State& state) {
  testing::ScriptedDialogs dialogs;
  Form1 form(dialogs, std::string());
  form.show();
  for (auto _ : state) {
    form.FillChunkLists(65535);
    QApplication::processEvents();
    form.FillChunkLists(0);
  }
}
BENCHMARK(BM_FillChunkLists)->Unit(benchmark::kMillisecond);

// The window's Chunk View on the demo map, for Sizes from a chunk's own to far
// beyond any map, and chunks from the first to far past the block: each choice
// must come back at once (goal: within 100 ms), whatever the Size.
void BM_ChunkViewAnySize(benchmark::State& state) {
  static const char* const kSizes[] = {"176", "32767", "32768", "1000000000000000"};
  const char* size = kSizes[state.range(0)];
  const int chunk = static_cast<int>(state.range(1));
  testing::TempDir dir;
  const std::string xml = testing::DemoPluginXml();
  dir.Write("plugin.xml", std::vector<std::uint8_t>(xml.begin(), xml.end()));
  const std::string map = dir.Write("demo.map", testing::BuildMap(testing::DemoMapLayout()).bytes);
  testing::ScriptedDialogs dialogs;
  Form1 form(dialogs, dir.File("plugin.xml"));
  form.OpenAtStart(map);
  form.vehiList->setCurrentIndex(0);
  form.chuckoffset->setText("240");
  form.Chucksize->setText("176");
  form.LoadMap->click();
  form.FillChunkLists(chunk + 1);
  form.Chucksize->setText(size);
  form.chunkdata->setCurrentIndex(chunk);
  for (auto _ : state) {
    form.chunkdata_Click();
    QApplication::processEvents();
  }
  state.SetLabel(std::string("Size ") + size + ", chunk " + std::to_string(chunk));
}
BENCHMARK(BM_ChunkViewAnySize)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 1000}})->Unit(benchmark::kMillisecond);

std::string ProgramFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

struct ChildRun {
  double seconds = 0;
  long peakKilobytes = 0;
};

// A child's peak memory counts the memory of whoever forked it up to its exec. So
// the children are started by a small launcher forked before this process loads
// any map, and the figures are the children's own.
class Launcher {
 public:
  static Launcher& Get() {
    static Launcher launcher;
    return launcher;
  }
  void Start() {
    int toLauncher[2], fromLauncher[2];
    if (::pipe(toLauncher) != 0 || ::pipe(fromLauncher) != 0) std::abort();
    if (::fork() == 0) {
      ::close(toLauncher[1]);
      ::close(fromLauncher[0]);
      Serve(toLauncher[0], fromLauncher[1]);
      ::_exit(0);
    }
    ::close(toLauncher[0]);
    ::close(fromLauncher[1]);
    request_ = toLauncher[1];
    reply_ = fromLauncher[0];
  }
  ChildRun Run(const std::vector<std::string>& words) {
    std::string message;
    for (const auto& word : words) message += word + '\0';
    const std::uint32_t length = static_cast<std::uint32_t>(message.size());
    if (::write(request_, &length, 4) != 4 || ::write(request_, message.data(), length) != length) std::abort();
    ChildRun run;
    if (::read(reply_, &run, sizeof run) != sizeof run || run.seconds < 0) std::abort();
    return run;
  }

 private:
  static bool ReadAll(int fd, char* to, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::read(fd, to, size);
      if (n <= 0) return false;
      to += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  static void Serve(int requests, int replies) {
    std::uint32_t length = 0;
    while (ReadAll(requests, reinterpret_cast<char*>(&length), 4)) {
      std::string message(length, '\0');
      if (!ReadAll(requests, message.data(), length)) return;
      std::vector<char*> argv;
      for (std::size_t at = 0; at < message.size(); at = message.find('\0', at) + 1) argv.push_back(&message[at]);
      argv.push_back(nullptr);
      const auto t0 = Clock::now();
      const pid_t pid = ::fork();
      if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
      }
      int status = 0;
      rusage usage{};
      ::wait4(pid, &status, 0, &usage);
      ChildRun run{Seconds(t0, Clock::now()), usage.ru_maxrss};
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) run.seconds = -1;
      if (::write(replies, &run, sizeof run) != sizeof run) return;
    }
  }
  int request_ = -1;
  int reply_ = -1;
};

ChildRun RunChild(const std::vector<std::string>& words) { return Launcher::Get().Run(words); }

// Whole processes, interleaved: quillmark-cli add against cp of the same file, and
// against cp followed by flushing the copy to disk, which is what add's atomic
// write does before its rename.
void BM_CliAddVersusCp(benchmark::State& state) {
  const auto& map = Large();
  const std::vector<std::string> add = {ProgramFolder() + "/quillmark-cli", "add", map.path, "--tag",
                                        NumberToHex(map.built.metaOffsets[1]), "--offset", "240", "--size", "44",
                                        "--add", "1:4", "--output", map.dir.File("cli.map")};
  const std::vector<std::string> cp = {"cp", map.path, map.dir.File("cp.map")};
  const std::vector<std::string> flushCopy = {"sync", "--data", map.dir.File("cp.map")};
  double copies = 0, flushes = 0, adds = 0;
  long peak = 0;
  for (auto _ : state) {
    copies += RunChild(cp).seconds;
    flushes += RunChild(flushCopy).seconds;
    const ChildRun run = RunChild(add);
    adds += run.seconds;
    peak = std::max(peak, run.peakKilobytes);
    state.SetIterationTime(run.seconds);
  }
  state.counters["ratio_to_cp"] = adds / copies;
  state.counters["ratio_to_cp_sync"] = adds / (copies + flushes);
  state.counters["peak_rss_to_map"] = static_cast<double>(peak) * 1024 / static_cast<double>(kMapSize);
}
BENCHMARK(BM_CliAddVersusCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// quillmark-cli add --sign against the same add without it, interleaved: what the
// signature's one pass over the map costs.
void BM_CliAddSigned(benchmark::State& state) {
  const auto& map = Large();
  std::vector<std::string> add = {ProgramFolder() + "/quillmark-cli", "add", map.path, "--tag",
                                  NumberToHex(map.built.metaOffsets[1]), "--offset", "240", "--size", "44",
                                  "--add", "1:4", "--output", map.dir.File("cli.map")};
  std::vector<std::string> signedAdd = add;
  signedAdd.push_back("--sign");
  double plain = 0, signedSeconds = 0;
  for (auto _ : state) {
    plain += RunChild(add).seconds;
    const ChildRun run = RunChild(signedAdd);
    signedSeconds += run.seconds;
    state.SetIterationTime(run.seconds);
  }
  state.counters["ratio_to_add"] = signedSeconds / plain;
}
BENCHMARK(BM_CliAddSigned)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ComputeSignature(benchmark::State& state) {
  const auto& map = Large();
  const MemoryBytes image(ByteImage::FromBytes(map.built.bytes));
  for (auto _ : state) benchmark::DoNotOptimize(ComputeSignature(image, image.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * image.size());
}
BENCHMARK(BM_ComputeSignature)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmark

int main(int argc, char** argv) {
  quillmark::Launcher::Get().Start();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
