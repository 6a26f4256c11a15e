// flotilla-bench: times the whole download path (boot downloader, programmer, images,
// restart), or with --update the whole update as flotilla-cli update runs it (NV backup and
// restore included), against stick-sim over pseudo-terminals and compares it with two floors:
// the same run on the virtual clock (the pauses the sequence mandates plus the waits for
// replies as the channels wait for them), and the link's own floor, which has no waiting of
// the host's in it: the mandated pauses, the time every byte takes on the line both ways at
// the link rate and the latency of every reply. A benchmark, not a test.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "images/image_set.h"
#include "images/programming.h"
#include "line/line_version.h"
#include "nvdata/nv_backup.h"
#include "platform/posix/files.h"
#include "protocol/diag.h"
#include "update/start_checks.h"
#include "update/program_update_host.h"
#include "update/update_worker.h"
#include "tools/mkimages/image_set.h"
#include "platform/prompts.h"
#include "platform/virtual_clock.h"
#include "sim/model/capture.h"
#include "sim/transport/inprocess_stick.h"
#include "update/downloader_steps.h"

namespace {

const char kUsage[] =
    "usage: flotilla-bench [--update] [--shipped-sizes | --amss-size N --efs-size N]\n"
    "                      [--latency-ms MS] [--bytes-per-second N] [--stick-ms MS]\n"
    "Runs update-path (with --update: the whole update, NV backup and restore included) of a\n"
    "generated image set against stick-sim over ptys and prints the wall time, the floor on the\n"
    "virtual clock, the link's floor (mandated pauses, bytes on the line, reply latencies), the\n"
    "ratios and flotilla-cli's CPU time and peak memory. --shipped-sizes takes the sizes of a\n"
    "real release (14,796,287 and 31,645,696 bytes). --stick-ms is the simulated stick's own time\n"
    "to answer a diagnostics request (stick-sim's --diag-delay, 5 ms unless given; 0: at once).\n";

// The application and file system images of a real release.
constexpr uint64_t kShippedAmssSize = 14796287;
constexpr uint64_t kShippedEfsSize = 31645696;

namespace fs = std::filesystem;
using namespace flotilla;

struct Options {
  uint64_t amss_size = mkimages::kDefaultAmssSize;
  uint64_t efs_size = mkimages::kDefaultEfsSize;
  uint32_t latency_ms = 2;
  uint32_t bytes_per_second = 11520;
  uint32_t stick_ms = sim::StickConfig().diag_reply_delay_ms;  // the stick's own time to answer
  bool update = false;  // the whole update rather than the download path
};

class QuietDisplay : public line::LineDisplay {
 public:
  void AppendLineStatus(int, const std::string&) override {}
  void SetLineProgress(int, int) override {}
};

// The start as the update sees it: the worker runs at once on the calling thread. The boxes
// go to the line's recording prompts.
class QuietStart : public update::StartThreads {
 public:
  explicit QuietStart(std::function<update::UpdateEnd()> run) : run_(std::move(run)) {}
  void PauseWatchers(int) override {}
  void ResumeWatchers(int) override {}
  bool StartWorker(int, line::LineOperation) override {
    end = run_();
    return true;
  }
  update::UpdateEnd end = update::UpdateEnd::StatusOnly;

 private:
  std::function<update::UpdateEnd()> run_;
};

// The two floors of a run, in milliseconds.
struct Floors {
  long long virtual_ms = -1;  // -1: the run failed
  double pauses_ms = 0;       // every sleep of the host, its waits for bytes left out
  double wire_ms = 0;         // every byte both ways at the link rate
  double latency_ms = 0;      // before every reply: the stick's time to answer and the link's latency
  double link_latency_ms = 0; // of that, the link's latency alone
  uint64_t replies = 0;
  double LinkMs() const { return pauses_ms + wire_ms + latency_ms; }
};

// The path on the virtual clock against the in-process stick, with what the link alone needs.
Floors FloorMs(const fs::path& images, const fs::path& nv_dir, const Options& o) {
  Floors floors;
  platform::VirtualClock clock;
  sim::LinkModel link;
  link.latency_ms = o.latency_ms;
  link.bytes_per_second = o.bytes_per_second;
  sim::StickConfig config;
  config.diag_reply_delay_ms = o.stick_ms;
  sim::InProcessStick stick(clock, config, link);
  sim::Capture capture;  // no file: it counts the bytes and the replies
  stick.SetCapture(&capture);
  auto finish = [&](bool ok) {
    if (!ok) return floors;
    floors.virtual_ms = static_cast<long long>(clock.NowMs());
    uint64_t slept = 0;
    for (uint32_t ms : clock.Sleeps()) slept += ms;
    floors.pauses_ms = static_cast<double>(slept - clock.WaitedMs());
    const uint64_t bytes =
        capture.Bytes(sim::Direction::HostToDevice) + capture.Bytes(sim::Direction::DeviceToHost);
    floors.wire_ms = o.bytes_per_second ? bytes * 1000.0 / o.bytes_per_second : 0;
    floors.replies = capture.Chunks(sim::Direction::DeviceToHost);
    floors.latency_ms = static_cast<double>(capture.ReplyLeadMs());
    floors.link_latency_ms = static_cast<double>(floors.replies) * o.latency_ms;
    return floors;
  };
  platform::MemoryRegistry registrations;
  stick.SetRegistry(&registrations);
  stick.SetPortNumbers(3, 4);
  platform::PosixFileSystem files;
  line::CFlotillaDoc doc(line::DocEnvironment{stick, clock, 0x0409, "flotilla-bench", &files});
  QuietDisplay display;
  platform::RecordingPrompts prompts;
  line::LineContext context{doc, stick.HostRegistry(), display, prompts, 0};
  auto& line = doc.Line(0);
  line.diag_port = 4;
  line.data_port = 3;
  line.running = 1;
  line.paths.image_directory = images.string();
  line.paths.flash_programmer = (images / "armprg.bin").string();
  if (!doc.OpenDiagPort(0, 4, 115200) || !doc.OpenAtPort(0, 3, 115200)) return floors;
  if (o.update) {
    // As flotilla-cli update runs it: the start checks, then the worker with the program's
    // own update host, the NV backup in a directory of the bench's own.
    line.running = 0;
    if (!images::FillImageSetPaths(doc, 0, images.string())) return floors;
    line.paths.nv_directory = nv_dir.string();
    line.paths.nv_backup_file = nvdata::NvBackupFilePath(nv_dir.string(), 1);
    line.operation = line::LineOperation::Update;
    protocol::UnlockServiceProgramming(line.diag_channel);
    line::QueryDeviceVersion(doc, 0);
    update::LineCompletion completion{files, nv_dir.string(), nullptr};
    std::unique_ptr<update::ProgramUpdateHost> host;
    QuietStart start([&] { return update::UpdateThreadProc(context, completion, *host); });
    host = std::make_unique<update::ProgramUpdateHost>(update::ProgramParts{files});
    const bool ok = update::StartLineOperation(context, files, start) &&
                    start.end == update::UpdateEnd::Succeeded;
    return finish(ok);
  }
  bool ok = update::EnterBootDownloader(context) && update::UploadFlashProgrammer(context) &&
            update::StartFlashProgrammer(context) &&
            images::ProgramImages(context) == images::ProgrammingResult::Written &&
            update::RestartAfterProgramming(context);
  return finish(ok);
}

// Starts a program; its output goes to `output` when one is named.
pid_t Spawn(const std::vector<std::string>& args, const std::string& output = std::string()) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!output.empty()) {
      const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// flotilla-cli's peak resident size so far (VmHWM), in KiB; 0 when it cannot be read, or
// while the child is still the bench's copy before its exec.
uint64_t PeakResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  bool cli = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Name:", 0) == 0) cli = line.find("flotilla-cli") != std::string::npos;
    if (line.rfind("VmHWM:", 0) == 0) return cli ? std::strtoull(line.c_str() + 6, nullptr, 10) : 0;
  }
  return 0;
}

bool ParseSize(const char* text, uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  if (*text == '-') return false;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (!*text || *end || errno) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool shipped = false;
  bool sized = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--update") {
      o.update = true;
      continue;
    }
    if (a == "--shipped-sizes") {
      shipped = true;
      continue;
    }
    if (a != "--amss-size" && a != "--efs-size" && a != "--latency-ms" && a != "--bytes-per-second" &&
        a != "--stick-ms") {
      std::fprintf(stderr, "flotilla-bench: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
    uint64_t v = 0;
    if (i + 1 == argc || !ParseSize(argv[i + 1], v)) {
      std::fprintf(stderr, "flotilla-bench: %s needs a number\n%s", a.c_str(), kUsage);
      return 2;
    }
    // The link's settings go to stick-sim, which takes them in these ranges only; a value it
    // would refuse is refused here, before anything is built or started.
    const bool rate = a == "--bytes-per-second";
    if ((rate && (v < 1 || v > 100000000)) || ((a == "--latency-ms" || a == "--stick-ms") && v > 60000)) {
      std::fprintf(stderr, "flotilla-bench: %s must be from %s\n%s", a.c_str(),
                   rate ? "1 to 100000000 bytes per second" : "0 to 60000 ms", kUsage);
      return 2;
    }
    ++i;
    if (a == "--amss-size") o.amss_size = v, sized = true;
    else if (a == "--efs-size") o.efs_size = v, sized = true;
    else if (a == "--latency-ms") o.latency_ms = static_cast<uint32_t>(v);
    else if (a == "--stick-ms") o.stick_ms = static_cast<uint32_t>(v);
    else o.bytes_per_second = static_cast<uint32_t>(v);
  }
  if (shipped && sized) {
    std::fprintf(stderr, "flotilla-bench: --shipped-sizes sets the image sizes itself\n%s", kUsage);
    return 2;
  }
  if (shipped) {
    o.amss_size = kShippedAmssSize;
    o.efs_size = kShippedEfsSize;
  }

  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const fs::path work = fs::temp_directory_path() / ("flotilla-bench-" + std::to_string(getpid()));
  const fs::path images = work / "images";
  mkimages::ImageSetOptions image_options;
  image_options.amss_size = o.amss_size;
  image_options.efs_size = o.efs_size;
  std::printf("images: amss %llu bytes, efs %llu bytes; link %u ms latency, %u bytes/s; "
              "the stick answers in %u ms\n",
              static_cast<unsigned long long>(o.amss_size),
              static_cast<unsigned long long>(o.efs_size), o.latency_ms, o.bytes_per_second,
              o.stick_ms);
  std::fflush(stdout);
  auto made = mkimages::WriteImageSet(images, image_options);
  if (made.outcome != mkimages::ImageSetResult::Outcome::kWritten) {
    // Sizes the image set cannot have are bad usage; a file that cannot be written is not.
    const bool refused = made.outcome == mkimages::ImageSetResult::Outcome::kRefused;
    std::fprintf(stderr, "flotilla-bench: %s\n%s", made.message.c_str(), refused ? kUsage : "");
    fs::remove_all(work);
    return refused ? 2 : 1;
  }

  const char* what = o.update ? "update" : "update-path";
  std::printf("the floor: %s on the virtual clock ...\n", what);
  std::fflush(stdout);
  const fs::path floor_nv = work / "floor-nv";
  fs::create_directories(floor_nv);
  const Floors floors = FloorMs(images, floor_nv, o);
  const long long floor_ms = floors.virtual_ms;
  if (floor_ms < 0) {
    std::fprintf(stderr, "flotilla-bench: %s failed on the virtual clock\n", what);
    fs::remove_all(work);
    return 1;
  }

  const fs::path links = work / "stick";
  const fs::path nv = work / "nv";
  fs::create_directories(links);
  fs::create_directories(nv);
  const std::string ready = (work / "ready").string();
  pid_t sim = Spawn({(bin / "stick-sim").string(), "--link-dir", links.string(), "--ready-file",
                     ready, "--log", (work / "sim.log").string(), "--latency-ms",
                     std::to_string(o.latency_ms), "--bytes-per-second",
                     std::to_string(o.bytes_per_second), "--diag-delay", std::to_string(o.stick_ms),
                     "--programmer",
                     (images / "armprg.bin").string()});
  for (int i = 0; i < 100 && !fs::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!fs::exists(ready)) {
    std::fprintf(stderr, "flotilla-bench: stick-sim did not bring its ports up; its log:\n");
    std::ifstream log(work / "sim.log");
    for (std::string line; std::getline(log, line);) std::fprintf(stderr, "  %s\n", line.c_str());
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    fs::remove_all(work);
    return 1;
  }

  std::printf("the wall time: flotilla-cli %s against stick-sim over ptys ...\n", what);
  std::fflush(stdout);
  std::vector<std::string> command = {(bin / "flotilla-cli").string(), "--diag", (links / "diag").string(),
                                      "--at", (links / "at").string(), what, images.string()};
  if (o.update) command.insert(command.end(), {"--nv-dir", nv.string()});
  const auto start = std::chrono::steady_clock::now();
  const std::string cli_log = (work / "cli.log").string();
  pid_t cli = Spawn(command, cli_log);
  int status = 0;
  rusage usage{};
  // The child's own peak, read while it runs: ru_maxrss would also count the pages it shared
  // with the bench before its exec, the whole virtual-clock run among them.
  uint64_t peak_kib = 0;
  while (wait4(cli, &status, WNOHANG, &usage) == 0) {
    peak_kib = std::max(peak_kib, PeakResidentKib(cli));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) {
    // What the tool said last, for the failure.
    std::ifstream log(cli_log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    for (size_t i = lines.size() > 10 ? lines.size() - 10 : 0; i < lines.size(); ++i)
      std::fprintf(stderr, "  %s\n", lines[i].c_str());
  }
  fs::remove_all(work);

  const double cpu_s = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("%s: %s\n", what, ok ? "succeeded" : "FAILED");
  std::printf("wall time:   %.2f s\n", wall_s);
  std::printf("floor:       %.2f s (the same run on the virtual clock)\n", floor_ms / 1000.0);
  const double link_s = floors.LinkMs() / 1000.0;
  std::printf("link floor:  %.2f s (pauses %.2f s, bytes on the line %.2f s, the lead of %llu "
              "replies %.2f s: link latency %.2f s, the stick's own time to answer %.2f s)\n",
              link_s, floors.pauses_ms / 1000.0, floors.wire_ms / 1000.0,
              static_cast<unsigned long long>(floors.replies), floors.latency_ms / 1000.0,
              floors.link_latency_ms / 1000.0,
              (floors.latency_ms - floors.link_latency_ms) / 1000.0);
  std::printf("ratio:       %.3f (to the virtual-clock floor)\n", wall_s / (floor_ms / 1000.0));
  const double bare_s = (floors.LinkMs() - floors.latency_ms + floors.link_latency_ms) / 1000.0;
  std::printf("link ratio:  %.3f (to the link floor; %.3f to %.2f s, the floor of a stick that "
              "answers at once)\n",
              wall_s / link_s, wall_s / bare_s, bare_s);
  std::printf("host CPU:    %.2f s (flotilla-cli), %.2f %% of the wall time\n", cpu_s,
              100.0 * cpu_s / wall_s);
  std::printf("peak memory: %.1f MiB (flotilla-cli)\n", peak_kib / 1024.0);
  return ok ? 0 : 1;
}
