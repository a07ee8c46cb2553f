// Speed and memory on the largest maps. Each benchmark times its own baseline in the
// same iterations and reports the ratio: run build/bin/quillmark_bench. With
// QUILLMARK_PREVIOUS_CLI set to another build's quillmark-cli, the process
// benchmarks run it too, interleaved, and report its figures beside these.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/dialogs.h"
#include "app/form1.h"
#include "editor/insertion.h"
#include "editor/staging.h"
#include "finder/finder.h"
#include "mapimage/codecs.h"
#include "mapimage/map_source.h"
#include "mapimage/signature.h"
#include "output/carry_out.h"
#include "plugins/plugin_templates.h"
#include "recipes/recipe.h"
#include "tests/support/byte_image.h"
#include "tests/support/map_builder.h"
#include "tests/support/named_control.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

namespace quillmark {
namespace {

using Clock = std::chrono::steady_clock;
using testing::NamedControl;
constexpr std::int64_t kMapSize = 64 << 20;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// A map of `size` bytes (or as long as its metas need, where that is more) with
// `tags` tags (every tenth of class vehi), the first with a reflexive of 4,000
// chunks of 0x2C bytes, the second with one of 4.
struct LargeMap {
  testing::TempDir dir;
  testing::BuiltMap built;
  std::string path;
  LargeMap(std::int64_t size, int tags) : built(testing::BuildMap(testing::LargeMapLayout(tags, false, size, 4000))) {
    path = dir.Write("large.map", built.bytes);
    built.bytes = {};  // only the file is needed from here on
  }
  std::string Tag(int t) const { return NumberToHex(built.metaOffsets[static_cast<std::size_t>(t)]); }
};

const LargeMap& Large(std::int64_t size = kMapSize, int tags = 20000) {
  static std::map<std::pair<std::int64_t, int>, std::unique_ptr<LargeMap>> maps;
  auto& map = maps[{size, tags}];
  if (!map) map = std::make_unique<LargeMap>(size, tags);
  return *map;
}

// The maps of the write benchmarks by their size in MiB: 20,000 tags from 16 MiB
// up (their metas take 10 MB), 10,000 below.
const LargeMap& OfMiB(std::int64_t mib) { return Large(mib << 20, mib >= 16 ? 20000 : 10000); }

std::vector<std::uint8_t> PlainRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// One read of the whole file through a buffer of 1 MiB, as cat reads it.
std::int64_t ReadThrough(const std::string& path) {
  static std::vector<char> buffer(1 << 20);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::int64_t total = 0;
  for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer.data(), buffer.size())) > 0;) total += got;
  if (fd >= 0) ::close(fd);
  return total;
}

// Runs the baseline and the measured work in every iteration; the iteration time is
// the measured work's, and `counter` reports the ratio of the two totals.
template <typename Baseline, typename Measured>
void TimeAgainstBaseline(benchmark::State& state, const char* counter, Baseline baselineWork, Measured measuredWork) {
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
        if (LoadMapImage(source, map.path)) state.SkipWithError("the map could not be opened");
        benchmark::DoNotOptimize(ListTags(source, "vehi"));
      });
}
BENCHMARK(BM_Open)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ListTags(benchmark::State& state) {
  static std::map<std::int64_t, MapSource> sources;
  auto& source = sources[state.range(0)];
  if (!source.loaded) {
    const auto built = testing::BuildMap(testing::LargeMapLayout(static_cast<int>(state.range(0)), true, 0, 1));
    if (LoadMapBytes(source, ByteImage::FromBytes(built.bytes))) state.SkipWithError("the map could not be loaded");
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
  NamedControl<QComboBox>(form, "vehiList")->setCurrentIndex(0);
  NamedControl<QLineEdit>(form, "chuckoffset")->setText("240");
  auto* sizeBox = NamedControl<QLineEdit>(form, "Chucksize");
  sizeBox->setText("176");
  NamedControl<QPushButton>(form, "LoadMap")->click();
  form.FillChunkLists(chunk + 1);
  sizeBox->setText(size);
  auto* chunkdata = NamedControl<QComboBox>(form, "chunkdata");
  chunkdata->setCurrentIndex(chunk);
  for (auto _ : state) {
    emit chunkdata->activated(chunk);  // the chunk chosen, as a click on the list chooses it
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

std::string Program(const char* name) { return ProgramFolder() + "/" + name; }

// The build measured, and optionally a previous one beside it.
std::vector<std::string> Clis() {
  std::vector<std::string> clis = {Program("quillmark-cli")};
  if (const char* previous = std::getenv("QUILLMARK_PREVIOUS_CLI")) clis.emplace_back(previous);
  return clis;
}

// Before a cold run: the disk done with what earlier runs wrote, and a pause, as
// between two commands a user types.
void Pause() {
  ::sync();
  ::usleep(500 * 1000);
}

// `command` with quillmark-cli replaced by `cli`.
std::vector<std::string> With(const std::string& cli, std::vector<std::string> command) {
  command[0] = cli;
  return command;
}

// The output a command writes is removed before it runs: the tool refuses to
// replace a file unless told, and an older build knows no --force.
void RemoveTheOutputOf(const std::vector<std::string>& command) {
  const auto output = std::find(command.begin(), command.end(), "--output");
  if (output != command.end() && output + 1 != command.end()) std::filesystem::remove(*(output + 1));
}

// A command of each build against the durable copy of the same map, interleaved;
// state.range(0) is 1 for cold runs. The counters are each build's time over the
// copy's; `previousToo` is false for a request that a previous build refuses.
// Every write makes a new name, the copy's as the command's: a rename over a file
// frees the old one's blocks in the same call, which the command is spared.
void TimeAgainstDurableCopy(benchmark::State& state, const std::string& map, const std::vector<std::string>& command,
                            bool previousToo = true) {
  const bool cold = state.range(0) == 1;
  auto clis = Clis();
  if (!previousToo) clis.resize(1);
  const std::vector<std::string> copy = {Program("durable_copy"), map, map + ".copy"};
  double copies = 0;
  std::vector<double> runs(clis.size(), 0);
  for (auto _ : state) {
    std::filesystem::remove(copy.back());
    if (cold) Pause();
    copies += RunChild(copy).seconds;
    double last = 0;
    for (std::size_t c = 0; c < clis.size(); ++c) {
      RemoveTheOutputOf(command);
      if (cold) Pause();
      last = RunChild(With(clis[c], command)).seconds;
      runs[c] += last;
      if (c == 0) state.SetIterationTime(last);
    }
  }
  state.counters["ratio_to_durable_copy"] = runs[0] / copies;
  if (clis.size() > 1) state.counters["previous_ratio"] = runs[1] / copies;
  state.SetLabel(std::string(cold ? "cold" : "warm") + ", " + std::to_string(state.range(1)) + " MiB");
}

// Cold and warm runs (state.range(0)) on the maps of 8 and 64 MiB (state.range(1)).
void ColdAndWarmAtEightAndSixtyFour(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgsProduct({{1, 0}, {8, 64}})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
}

// The second tag's reflexive, 4 chunks of 0x2C bytes at 240, as the target of
// `command` on the map of state.range(1) MiB, written to `output` beside it.
void TimeOnTheSecondTag(benchmark::State& state, std::vector<std::string> command, const std::string& output) {
  const auto& map = OfMiB(state.range(1));
  command.insert(command.begin() + 2, {map.path, "--tag", map.Tag(1), "--offset", "240", "--size", "44"});
  command.insert(command.end(), {"--output", map.dir.File(output)});
  TimeAgainstDurableCopy(state, map.path, command);
}

void BM_AddVersusDurableCopy(benchmark::State& state) {
  TimeOnTheSecondTag(state, {"quillmark-cli", "add", "--add", "1:4"}, "cli.map");
}
BENCHMARK(BM_AddVersusDurableCopy)->Apply(ColdAndWarmAtEightAndSixtyFour);

void BM_SignVersusDurableCopy(benchmark::State& state) {
  const auto& map = OfMiB(state.range(1));
  TimeAgainstDurableCopy(state, map.path, {"quillmark-cli", "sign", map.path, "--output", map.dir.File("signed.map")});
}
BENCHMARK(BM_SignVersusDurableCopy)->Apply(ColdAndWarmAtEightAndSixtyFour);

// A removal of chunk 0, written in place: its checks look for fields that point
// into the block anywhere in the metas and past them.
void BM_RemoveVersusDurableCopy(benchmark::State& state) {
  TimeOnTheSecondTag(state, {"quillmark-cli", "remove", "--chunk", "0"}, "removed.map");
}
BENCHMARK(BM_RemoveVersusDurableCopy)->Apply(ColdAndWarmAtEightAndSixtyFour)->Args({0, 32})->Args({1, 32});

// A block that takes five growths of 65536 bytes: 6,004 chunks of 0x2C bytes.
void BM_GrowthByFiveSteps(benchmark::State& state) {
  const auto& map = Large();
  TimeAgainstDurableCopy(state, map.path,
                         {"quillmark-cli", "add", map.path, "--tag", map.Tag(1), "--offset", "240", "--size", "44",
                          "--add", "1:6000", "--output", map.dir.File("grown.map")},
                         false);  // before, a block was refused when it did not fit one growth
}
BENCHMARK(BM_GrowthByFiveSteps)->Args({0, 64})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// apply of a recipe of 200 steps on the tag of 4 chunks (the first grows the map,
// the others fill the room it made), against one add of a chunk, interleaved, on
// the 8 and the 64 MiB map: apply reads the structure once, plans each step against
// it and makes one write. Its dry run is measured beside it, against the write.
void BM_ApplyTwoHundredStepsVersusOneAdd(benchmark::State& state) {
  const auto& map = Large(state.range(0) << 20);
  const auto layout = testing::LargeMapLayout(20000, false, state.range(0) << 20, 4000);
  Recipe recipe;
  for (int i = 0; i < 200; ++i) {
    RecipeStep step;
    step.tag = {layout.tags[1].classCode, layout.tags[1].path, std::nullopt};
    step.fieldOffset = 240;
    step.chunkSize = 44;
    step.rows = {{i % 4, 1}};
    step.grew = i == 0 ? 1 : 0;
    recipe.steps.push_back(step);
  }
  const std::string recipeFile = map.dir.File("two-hundred.json");
  {
    std::ofstream out(recipeFile);
    out << RecipeJson(recipe);
  }
  const std::string cli = Program("quillmark-cli");
  const std::vector<std::string> apply = {cli, "apply", map.path, recipeFile, "--output", map.dir.File("applied.map")};
  const std::vector<std::string> dryRun = {cli, "apply", map.path, recipeFile, "--dry-run"};
  const std::vector<std::string> add = {cli,
                                        "add",
                                        map.path,
                                        "--tag",
                                        map.Tag(1),
                                        "--offset",
                                        "240",
                                        "--size",
                                        "44",
                                        "--add",
                                        "1:1",
                                        "--output",
                                        map.dir.File("added.map")};
  double applies = 0, adds = 0, dryRuns = 0;
  for (auto _ : state) {
    RemoveTheOutputOf(add);
    adds += RunChild(add).seconds;
    RemoveTheOutputOf(apply);
    const double seconds = RunChild(apply).seconds;
    applies += seconds;
    dryRuns += RunChild(dryRun).seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["ratio_to_one_add"] = applies / adds;
  state.counters["dry_run_to_apply"] = dryRuns / applies;
}
BENCHMARK(BM_ApplyTwoHundredStepsVersusOneAdd)
    ->Arg(8)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Peak memory of each command above the program's own start-up (quillmark-cli
// --version), in MiB, on a map of state.range(0) MiB.
void BM_PeakMemoryAboveStartUp(benchmark::State& state) {
  const auto& map = Large(state.range(0) << 20);
  const std::string cli = Program("quillmark-cli");
  const std::vector<std::string> target = {"--tag", map.Tag(1), "--offset", "240", "--size", "44"};
  const auto command = [&](std::vector<std::string> words, bool withTarget) {
    words.insert(words.begin(), cli);
    if (withTarget) words.insert(words.begin() + 3, target.begin(), target.end());
    return words;
  };
  const std::vector<std::pair<const char*, std::vector<std::string>>> commands = {
      {"add", command({"add", map.path, "--add", "1:4", "--output", map.dir.File("peak.map")}, true)},
      {"sign", command({"sign", map.path, "--output", map.dir.File("peak.map")}, false)},
      {"remove", command({"remove", map.path, "--chunk", "0", "--output", map.dir.File("peak.map")}, true)},
      {"reflexive", command({"reflexive", map.path}, true)},
      {"dump", command({"dump", map.path, "--chunk", "1"}, true)},
      {"tags", command({"tags", map.path}, false)},
      {"info", command({"info", map.path}, false)}};
  std::map<std::string, long> peaks;
  long startUp = 0;
  for (auto _ : state) {
    startUp = std::max(startUp, RunChild({cli, "--version"}).peakKilobytes);
    for (const auto& [name, words] : commands) {
      RemoveTheOutputOf(words);
      peaks[name] = std::max(peaks[name], RunChild(words).peakKilobytes);
    }
  }
  for (const auto& [name, peak] : peaks)
    state.counters[name + std::string("_mib")] = static_cast<double>(peak - startUp) / 1024.0;
}
BENCHMARK(BM_PeakMemoryAboveStartUp)->Arg(16)->Arg(64)->Iterations(3)->Unit(benchmark::kMillisecond);

// tags against the program's start-up, and info against the start-up and one read
// of the file (cat), interleaved.
void BM_TagsAndInfoVersusStartUp(benchmark::State& state) {
  const auto& map = Large();
  const std::string cli = Program("quillmark-cli");
  double startUp = 0, read = 0, tags = 0, info = 0;
  for (auto _ : state) {
    startUp += RunChild({cli, "--version"}).seconds;
    read += RunChild({"cat", map.path}).seconds;
    tags += RunChild({cli, "tags", map.path}).seconds;
    const double last = RunChild({cli, "info", map.path}).seconds;
    info += last;
    state.SetIterationTime(last);
  }
  state.counters["tags_to_start_up"] = tags / startUp;
  // The goal is 1.3 times the start-up plus one read: this is info over that.
  state.counters["info_to_goal"] = info / (1.3 * startUp + read);
}
BENCHMARK(BM_TagsAndInfoVersusStartUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A map of `tags` tags, all of class vehi, so that `tags` lists every one.
const std::string& ManyTags(int tags) {
  struct Map {
    testing::TempDir dir;
    std::string path;
  };
  static std::map<int, std::unique_ptr<Map>> maps;
  auto& map = maps[tags];
  if (!map) {
    map = std::make_unique<Map>();
    map->path = map->dir.Write("tags.map", testing::BuildMap(testing::LargeMapLayout(tags, true, 0, 4)).bytes);
  }
  return map->path;
}

// tags (range 1: 0) or tags --json (1) listing state.range(0) tags, against the
// start-up (--version), interleaved; and its peak memory above the start-up's.
void BM_TagsVersusStartUp(benchmark::State& state) {
  const std::string& map = ManyTags(static_cast<int>(state.range(0)));
  const std::string cli = Program("quillmark-cli");
  const auto clis = Clis();
  double startUp = 0;
  long startUpPeak = 0, peak = 0;
  std::vector<double> runs(clis.size(), 0);
  for (auto _ : state) {
    const ChildRun start = RunChild({cli, "--version"});
    startUp += start.seconds;
    startUpPeak = std::max(startUpPeak, start.peakKilobytes);
    for (std::size_t c = 0; c < clis.size(); ++c) {
      std::vector<std::string> words = {clis[c], "tags", map};
      if (state.range(1) == 1) words.emplace_back("--json");
      const ChildRun run = RunChild(words);
      runs[c] += run.seconds;
      if (c == 0) {
        peak = std::max(peak, run.peakKilobytes);
        state.SetIterationTime(run.seconds);
      }
    }
  }
  state.counters["ratio_to_start_up"] = runs[0] / startUp;
  if (clis.size() > 1) state.counters["previous_ratio"] = runs[1] / startUp;
  state.counters["mib_above_start_up"] = static_cast<double>(peak - startUpPeak) / 1024.0;
  state.SetLabel(state.range(1) == 1 ? "json" : "text");
}
BENCHMARK(BM_TagsVersusStartUp)
    ->ArgsProduct({{1000, 10000, 50000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21);

// info and reflexive on maps of state.range(0) tags with no room past their metas
// (50,000 tags: 26 MB), interleaved with the program's start-up and one read of the
// file (cat). info's goal is 1.3 times the start-up plus one read, reflexive's (a
// field inside the tag's meta) twice the start-up: each counter is the command over
// its goal.
void BM_InfoAndReflexiveVersusStartUp(benchmark::State& state) {
  const auto& map = Large(0, static_cast<int>(state.range(0)));
  const std::string cli = Program("quillmark-cli");
  const std::vector<std::string> reflexive = {cli,        "reflexive", map.path, "--tag", map.Tag(1),
                                              "--offset", "240",       "--size", "44"};
  const auto clis = Clis();
  std::vector<double> startUp(clis.size(), 0), info(clis.size(), 0), staged(clis.size(), 0);
  double read = 0;
  for (auto _ : state) {
    double last = 0;
    for (std::size_t c = 0; c < clis.size(); ++c) {
      startUp[c] += RunChild({clis[c], "--version"}).seconds;
      if (c == 0) read += RunChild({"cat", map.path}).seconds;
      last = RunChild({clis[c], "info", map.path}).seconds;
      info[c] += last;
      staged[c] += RunChild(With(clis[c], reflexive)).seconds;
      if (c == 0) state.SetIterationTime(last);
    }
  }
  for (std::size_t c = 0; c < clis.size(); ++c) {
    const std::string prefix = c == 0 ? "" : "previous_";
    state.counters[prefix + "info_to_goal"] = info[c] / (1.3 * startUp[c] + read);
    state.counters[prefix + "info_to_start_up"] = info[c] / startUp[c];
    state.counters[prefix + "reflexive_to_start_up"] = staged[c] / startUp[c];
  }
  state.SetLabel(std::to_string(state.range(0)) + " tags");
}
BENCHMARK(BM_InfoAndReflexiveVersusStartUp)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The window opening the map and staging its reflexive, each in a process of its
// own (window_probe): the memory each adds, and its time against the
// command-line tool's tags and reflexive of the same map.
void BM_WindowOpenAndStage(benchmark::State& state) {
  const auto& map = Large();
  const std::string cli = Program("quillmark-cli"), result = map.dir.File("probe.txt");
  double open = 0, stage = 0, tags = 0, reflexive = 0, openKib = 0, stageKib = 0;
  for (auto _ : state) {
    tags += RunChild({cli, "tags", map.path}).seconds;
    reflexive += RunChild({cli, "reflexive", map.path, "--tag", map.Tag(1), "--offset", "240", "--size", "44"}).seconds;
    RunChild({Program("window_probe"), map.path, map.Tag(1), result});
    std::ifstream in(result);
    double openSeconds = 0, stageSeconds = 0;
    long openPeak = 0, stagePeak = 0;
    in >> openPeak >> openSeconds >> stagePeak >> stageSeconds;
    open += openSeconds;
    stage += stageSeconds;
    openKib = std::max<double>(openKib, static_cast<double>(openPeak));
    stageKib = std::max<double>(stageKib, static_cast<double>(stagePeak));
    state.SetIterationTime(openSeconds + stageSeconds);
  }
  state.counters["open_mib"] = openKib / 1024;
  state.counters["stage_mib"] = stageKib / 1024;
  state.counters["open_to_cli_tags"] = open / tags;
  state.counters["stage_to_cli_reflexive"] = stage / reflexive;
}
BENCHMARK(BM_WindowOpenAndStage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The window from its start to the first paint of a 70 MB map's tag list
// (window_probe paint, offscreen), the map opened as quillmark MAP opens it once
// the window is shown. Goal: 100 ms.
void BM_WindowFirstPaint(benchmark::State& state) {
  const auto& map = Large(70000000);
  for (auto _ : state) {
    const ChildRun run = RunChild({Program("window_probe"), "paint", map.path});
    state.SetIterationTime(run.seconds);
  }
}
BENCHMARK(BM_WindowFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The reflexive finder over every tag of a 64 MiB map with 20,000 tags, against
// one read of the file: the benchmarks' map (0), whose metas take 10 MB of it, and
// one whose metas fill it (1), each holding its two reflexives' chunks.
const std::string& MetasFillingTheMap() {
  static const struct FilledMap {
    testing::TempDir dir;
    std::string path;
    FilledMap() {
      auto layout = testing::LargeMapLayout(20000, false, 0, 4);
      for (auto& tag : layout.tags) {
        tag.metaSize = 3072;
        tag.reflexives = {{0xF0, 0xB0, 4}, {0x138, 0x20, 2}};
      }
      layout.blocksInMetas = true;
      path = dir.Write("metas.map", testing::BuildMap(layout).bytes);
    }
  } map;
  return map.path;
}

void BM_FindReflexivesInEveryTag(benchmark::State& state) {
  const std::string& path = state.range(0) == 0 ? Large().path : MetasFillingTheMap();
  std::size_t found = 0;
  TimeAgainstBaseline(
      state, "scan_to_read", [&] { benchmark::DoNotOptimize(ReadThrough(path)); },
      [&] {
        MapSource source;
        if (LoadMapImage(source, path)) state.SkipWithError("the map could not be opened");
        found = 0;
        const auto every = FindReflexivesOfEveryTag(MapView::Of(source));
        if (std::holds_alternative<Refusal>(every)) state.SkipWithError("the map could not be read whole");
        for (const auto& reflexives : std::get<FoundPerTag>(every)) found += reflexives.size();
      });
  state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_FindReflexivesInEveryTag)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// One tag's query against info on a compact map of 40,000 tags and 100,000
// reflexives (every tag of one class of ten, its blocks in its meta): the time of
// quillmark-cli reflexives --tag over info's, and the memory it takes above
// start-up, in MiB.
void BM_OneTagVersusInfo(benchmark::State& state) {
  static const struct CompactMap {
    testing::TempDir dir;
    std::string path;
    std::string tag;
    CompactMap() {
      auto layout = testing::LargeMapLayout(40000, false, 0, 4);
      for (std::size_t t = 0; t < layout.tags.size(); ++t) {
        auto& tag = layout.tags[t];
        tag.metaSize = 512;
        tag.reflexives = {{0x40, 0x20, 2}, {0x4C, 0x10, 1}};
        if (t % 2 == 0) tag.reflexives.push_back({0x58, 0x08, 3});
      }
      layout.blocksInMetas = true;
      const auto built = testing::BuildMap(layout);
      path = dir.Write("compact.map", built.bytes);
      tag = NumberToHex(built.metaOffsets[20000]);
    }
  } map;
  const std::string cli = Program("quillmark-cli");
  double info = 0, query = 0;
  long startUp = 0, peak = 0;
  for (auto _ : state) {
    startUp = std::max(startUp, RunChild({cli, "--version"}).peakKilobytes);
    info += RunChild({cli, "info", map.path}).seconds;
    const ChildRun run = RunChild({cli, "reflexives", map.path, "--tag", map.tag});
    query += run.seconds;
    peak = std::max(peak, run.peakKilobytes);
    state.SetIterationTime(run.seconds);
  }
  state.counters["ratio_to_info"] = query / info;
  state.counters["mib_above_start_up"] = static_cast<double>(peak - startUp) / 1024.0;
}
BENCHMARK(BM_OneTagVersusInfo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Maps no game made, as reflexives --tag meets them: 100,000 tags sharing one meta
// of 60 MB (0), a chain of fields through a meta of 69 MB (1), fields every 8
// bytes of a meta of 60 MB (2). The goal: each at most 512 MiB and 30 s, listed or
// refused; the counters give its seconds and MiB above start-up.
void BM_FinderOnHostileMaps(benchmark::State& state) {
  static std::map<std::int64_t, std::pair<testing::TempDir, std::string>> maps;
  auto& [dir, path] = maps[state.range(0)];
  if (path.empty()) {
    const auto built = state.range(0) == 0   ? testing::HostileMap(testing::HostileShape::SharedMeta, 100000, 60000000)
                       : state.range(0) == 1 ? testing::HostileMap(testing::HostileShape::Chain, 1, 69000000)
                                             : testing::HostileMap(testing::HostileShape::Wide, 1, 60000000);
    path = dir.Write("hostile.map", built.bytes);
  }
  const std::string cli = Program("quillmark-cli");
  MapSource source;
  if (LoadMapImage(source, path)) state.SkipWithError("the map could not be opened");
  const std::string tag = NumberToHex(source.tags.front().metaOffset);
  double seconds = 0;
  long startUp = 0, peak = 0;
  for (auto _ : state) {
    startUp = std::max(startUp, RunChild({cli, "--version"}).peakKilobytes);
    // Refused or listed, it must end: the launcher reports a refusal as a failed run.
    std::vector<std::string> words = {"sh", "-c", "\"$0\" reflexives \"$1\" --tag \"$2\" >/dev/null 2>&1; true",
                                      cli,  path, tag};
    const auto t0 = Clock::now();
    const ChildRun run = RunChild(words);
    const double elapsed = Seconds(t0, Clock::now());
    seconds = std::max(seconds, elapsed);
    peak = std::max(peak, run.peakKilobytes);
    state.SetIterationTime(elapsed);
  }
  state.counters["seconds"] = seconds;
  state.counters["mib_above_start_up"] = static_cast<double>(peak - startUp) / 1024.0;
  state.SetLabel(state.range(0) == 0 ? "shared meta" : state.range(0) == 1 ? "chain" : "wide");
}
BENCHMARK(BM_FinderOnHostileMaps)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A template file at its limit of 16 MiB, one element of it holding a million
// attributes (0), and one of ordinary templates (1): the first is refused, in one
// pass, the second read; neither more than linear in the file.
void BM_TemplateFileAtItsLimit(benchmark::State& state) {
  static std::map<std::int64_t, std::pair<testing::TempDir, std::string>> files;
  auto& [dir, path] = files[state.range(0)];
  if (path.empty()) {
    std::string xml = "<plugin><vehi";
    if (state.range(0) == 0) {
      for (int i = 0; xml.size() < (std::size_t{16} << 20) - 64; ++i) xml += " a" + std::to_string(i) + "=\"\"";
      xml += "></vehi></plugin>";
    } else {
      xml += ">";
      for (int i = 0; xml.size() < (std::size_t{16} << 20) - 128; ++i) {
        xml += "<struct><n>Seats" + std::to_string(i) + "</n><o>240</o><s>176</s></struct>";
      }
      xml += "</vehi></plugin>";
    }
    path = dir.Write("plugin.xml", std::vector<std::uint8_t>(xml.begin(), xml.end()));
  }
  bool refused = false;
  for (auto _ : state) refused = std::holds_alternative<Refusal>(ReadPluginTemplates(path, "vehi"));
  state.SetLabel(refused ? "refused" : "read");
}
BENCHMARK(BM_TemplateFileAtItsLimit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ComputeSignature(benchmark::State& state) {
  const MemoryBytes image(ByteImage::FromBytes(PlainRead(Large().path)));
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
