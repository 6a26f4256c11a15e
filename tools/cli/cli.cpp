// flotilla-cli: the service tool's commands, over the same operations the program uses.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli_platform.h"
#include "console_progress.h"
#include "discovery/stick_wait.h"
#include "discovery/diag_switch.h"
#include "discovery/at_command.h"
#include "discovery/port_lookup.h"
#include "images/image_set.h"
#include "images/programming.h"
#include "images/version_record.h"
#include "update/downloader_steps.h"
#include "line/line_context.h"
#include "protocol/diag.h"
#include "protocol/streaming.h"
#include "line/flotilla_doc.h"
#include "line/line_version.h"
#include "nvdata/nv_backup.h"
#include "nvdata/nv_file_check.h"
#include "platform/paths.h"
#include "update/start_checks.h"
#include "update/program_update_host.h"
#include "update/update_worker.h"

namespace flotilla::cli {
namespace {

constexpr int kLine = 0;
constexpr uint32_t kBaud = 115200;
// Port numbers given to ports named by path, where there are no COM numbers.
constexpr int kDiagHint = 1;
constexpr int kAtHint = 2;
// Why a PORT argument that names no port cannot be opened.
const char kNotAPortName[] = "not a port name (a device path, or COMn on Windows)";

// The progress view of the command, whose bar line makes room for other output.
ConsoleProgress* active_progress = nullptr;

int Fail(const std::string& text) {
  if (active_progress) active_progress->Interrupt();
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

bool Complain(const std::string& text) {
  Fail(text);
  return false;
}

std::string Hex(const uint8_t* data, size_t length) {
  std::string out;
  char digits[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", data[i]);
    out += digits;
  }
  return out;
}

using nvdata::DirectoryOf;

// Empty when a file can be made in `directory`; otherwise why not. The check writes an empty
// file and removes it again, so a failure shows before the stick is touched.
std::string WhyNotWritable(CliPlatform& host, const std::string& directory) {
  platform::FileSystem& files = host.Files();
  if (!platform::PathExists(files, directory)) return "the directory " + directory + " does not exist";
  if (!host.IsDirectory(directory)) return directory + " is not a directory";
  const std::string probe = platform::JoinPath(directory, ".flotilla-cli-write-check.tmp");
  if (!files.CreateForWriting(probe)) return "the directory " + directory + " cannot be written";
  files.DeleteFile(probe);
  return "";
}

bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1 || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
      return false;
    out.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

// Standard output as the progress view writes it.
void WriteOut(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// Boxes on the console: the success on standard output, the rest on standard error. A
// question has no one to answer it: it is printed, and answered Yes only when the command line
// said so beforehand (--confirm-owner). There is no window to close; the end of the program
// after a success is noted for the update command, which returns then.
class ConsolePrompts : public platform::Prompts {
 public:
  explicit ConsolePrompts(const bool& confirmed) : confirmed_(confirmed) {}
  void ShowBox(platform::BoxKind kind, const std::string& text) override {
    if (active_progress) active_progress->Interrupt();
    switch (kind) {
      case platform::BoxKind::Success: std::printf("%s\n", text.c_str()); break;
      case platform::BoxKind::Error: std::fprintf(stderr, "Error: %s\n", text.c_str()); break;
      case platform::BoxKind::Message:
      case platform::BoxKind::Mismatch: std::fprintf(stderr, "%s\n", text.c_str()); break;
    }
  }
  bool AskYesNo(const std::string& text) override {
    if (active_progress) active_progress->Interrupt();
    std::fprintf(stderr, "%s\n%s\n", text.c_str(),
                 confirmed_ ? "Yes (--confirm-owner)" : "No (--confirm-owner answers Yes)");
    return confirmed_;
  }
  void RequestClose() override { close_requested = true; }
  void EndProgram() override { ended = true; }

  bool close_requested = false;
  bool ended = false;

 private:
  const bool& confirmed_;
};

struct Options {
  std::string diag;
  std::string at;
  std::string spc = "000000";
  uint16_t nv_item = 0;
  std::string nv_hex;
  std::string amss_file;
  std::string file;
  std::string image_dir;
  std::string at_command;
  int nv_mode = 2;
  std::string nv_dir;
  std::string default_nv_file;
  bool german = false;
  std::string diag_switch = "on";
  bool confirm_owner = false;
  std::string progress;  // bar, plain, none; empty: bar on a terminal, plain otherwise
};

ProgressStyle StyleFor(CliPlatform& platform, const Options& options) {
  ProgressStyle style = ProgressStyle::Plain;
  if (!ParseProgressStyle(options.progress, style))
    style = platform.StdoutIsTerminal() ? ProgressStyle::Bar : ProgressStyle::Plain;
  return style;
}

// The start of a headless update: no watchers to pause, the worker runs on the calling thread.
class ConsoleStart : public update::StartThreads {
 public:
  explicit ConsoleStart(const std::function<update::UpdateEnd(int, line::LineOperation)>& run) : run_(run) {}
  void PauseWatchers(int) override {}
  void ResumeWatchers(int) override {}
  bool StartWorker(int line, line::LineOperation operation) override {
    end = run_(line, operation);
    return true;
  }

  update::UpdateEnd end = update::UpdateEnd::StatusOnly;

 private:
  std::function<update::UpdateEnd(int, line::LineOperation)> run_;
};

// The download mode's name for the console; nullptr for a stick in none.
const char* DownloadModeName(line::DeviceState state) {
  switch (state) {
    case line::DeviceState::InDownloader: return "boot downloader";
    case line::DeviceState::InProgrammer: return "flash programmer";
    default: return nullptr;
  }
}

class Session {
 public:
  Session(CliPlatform& platform, const Options& options)
      : platform_(platform),
        options_(options),
        doc_(line::DocEnvironment{platform.SerialDevices(), platform.Clock(),
                                    options.german ? line::kGermanLanguageId : platform.LanguageId(),
                                    platform.ModuleFileName(), &platform.Files()}),
        display_(StyleFor(platform, options), platform.Clock(), WriteOut,
                 [&platform] { return platform.TerminalColumns(); }),
        prompts_(options.confirm_owner) {
    active_progress = &display_;
    line::AnnounceChannelWaits(doc_, kLine, display_);
  }
  ~Session() { active_progress = nullptr; }

  protocol::PhoneChannel& Diag() { return doc_.Line(kLine).diag_channel; }

  // Opens the diagnostics port named on the command line.
  bool OpenDiag() {
    if (options_.diag.empty()) return Complain("no --diag port given");
    const int port = platform_.PortNumber(options_.diag, kDiagHint);
    if (port == 0) return Complain("cannot open the diagnostics port " + options_.diag + ": " + kNotAPortName);
    if (!doc_.OpenDiagPort(kLine, port, kBaud))
      return Complain("cannot open the diagnostics port " + options_.diag + ": " + Diag().Port().OpenFailure());
    if (!Diag().SetServiceProgrammingCode(options_.spc))
      return Complain("the service programming code must be six digits");
    return true;
  }

  int Version() {
    if (!OpenDiag()) return 1;
    protocol::UnlockServiceProgramming(Diag());
    const bool found = line::QueryDeviceVersion(doc_, kLine);
    std::printf("version: %s\n", doc_.Line(kLine).texts.VersionText().c_str());
    if (!found) {
      // DIAG is silent: the stick may wait in a download mode, which is told rather than a
      // time-out.
      const std::string error = Diag().ErrorText();
      const char* mode = DownloadModeName(line::QueryDownloadMode(doc_, kLine));
      if (!mode) return Fail(error);
      std::printf("mode: %s\n", mode);
      return Fail(std::string("the stick is in its ") + mode +
                  ", not running its firmware: an earlier update did not finish (`update` finishes it)");
    }
    protocol::VersionSet texts;
    if (!protocol::QueryVersionSet(Diag(), texts)) return Fail(Diag().ErrorText());
    for (size_t i = 0; i < texts.size(); ++i) std::printf("text %zu: %s\n", i + 1, texts[i].c_str());
    return 0;
  }

  int Esn() {
    if (!OpenDiag()) return 1;
    uint32_t esn = 0;
    if (!protocol::QueryEsn(Diag(), esn)) return Fail(Diag().ErrorText());
    std::printf("esn: %08x\n", esn);
    return 0;
  }

  int NvRead() {
    if (!OpenDiag()) return 1;
    protocol::NvData data{};
    uint16_t status = 0;
    if (!protocol::ReadNvItem(Diag(), options_.nv_item, data, status)) return Fail(Diag().ErrorText());
    std::printf("nv %u: %s\n", unsigned{options_.nv_item}, Hex(data.data(), data.size()).c_str());
    return 0;
  }

  int NvWrite() {
    std::vector<uint8_t> bytes;
    if (!ParseHex(options_.nv_hex, bytes) || bytes.size() > protocol::kNvDataBytes) {
      std::fprintf(stderr, "nv-write wants up to 128 bytes as hex digits\n");
      return 2;
    }
    if (!OpenDiag()) return 1;
    protocol::NvData data{};
    std::copy(bytes.begin(), bytes.end(), data.begin());
    uint16_t status = 0;
    protocol::UnlockServiceProgramming(Diag());
    if (!protocol::WriteNvItem(Diag(), options_.nv_item, data, status)) return Fail(Diag().ErrorText());
    std::printf("nv %u written\n", unsigned{options_.nv_item});
    return 0;
  }

  int Simple(bool (*operation)(protocol::PhoneChannel&), const char* done) {
    if (!OpenDiag()) return 1;
    if (!operation(Diag())) return Fail(Diag().ErrorText());
    std::printf("%s\n", done);
    return 0;
  }

  // Why `path` cannot be opened for reading: the path and the reason.
  std::string CannotOpen(const std::string& path) {
    const std::string why = platform_.WhyNotReadable(path);
    return path + " " + (why.empty() ? "cannot be read" : why);
  }

  // Empty when the file at `path` can be read and holds at least `least` bytes; otherwise the
  // path and why not.
  std::string Unreadable(const std::string& path, uint64_t least) {
    const std::string why = platform_.WhyNotReadable(path);
    if (!why.empty()) return path + " " + why;
    std::unique_ptr<platform::FileHandle> file = platform_.Files().OpenForReading(path);
    uint64_t length = 0;
    if (!file || !file->Length(length)) return path + " cannot be read";
    if (length < least) return path + (length == 0 ? " is empty" : " is too short");
    return "";
  }

  int DownloadCheck() {
    platform::FileSystem& files = platform_.Files();
    const std::string why = platform_.WhyNotReadable(options_.amss_file);
    if (!why.empty()) return Fail("download-check: " + options_.amss_file + " " + why + "; nothing was sent to the stick");
    std::unique_ptr<platform::FileHandle> image = files.OpenForReading(options_.amss_file);
    if (!image) return Fail("download-check: " + CannotOpen(options_.amss_file) + "; nothing was sent to the stick");
    protocol::VersionRecord record{};
    if (!images::FindVersionRecord(*image, record))
      std::fprintf(stderr, "no version record in %s; sending zeros\n", options_.amss_file.c_str());
    if (!OpenDiag()) return 1;
    int result = -1;
    if (!protocol::DownloadCheck(Diag(), record, result)) return Fail(Diag().ErrorText());
    std::printf("download check passed\n");
    return 0;
  }

  // The check an update makes of its image set, on the set in the given directory; there is
  // no stick to wait for.
  int CheckImages() {
    platform::FileSystem& files = platform_.Files();
    if (!images::FillImageSetPaths(doc_, kLine, options_.image_dir))
      return Fail("the image directory is too long: " + options_.image_dir);
    if (!images::CheckImageSet(doc_, files, prompts_, kLine, false)) {
      NameUnusableImageFile(files);
      return Fail(images::ImageSetFailureText(doc_.German()));
    }
    std::printf("image set complete: %s\n", options_.image_dir.c_str());
    return 0;
  }

  // Which file of the set the check refused, for a user who would otherwise have to guess.
  void NameUnusableImageFile(platform::FileSystem& files) {
    const std::string unusable = images::FirstUnusableImageFile(doc_, files, kLine);
    if (!unusable.empty()) Fail("missing or empty: " + unusable);
  }

  int VersionRecord() {
    platform::FileSystem& files = platform_.Files();
    if (!line::SetPath(doc_.Line(kLine).paths.amss, options_.amss_file, line::kPathWidth))
      return Fail("the file name is too long: " + options_.amss_file);
    line::LineContext context = Line();
    protocol::VersionRecord record{};
    // A missing file is told by the record's own search; what else keeps it from being read,
    // a directory among it, is told here.
    const std::string why = platform_.WhyNotReadable(options_.amss_file);
    if (!why.empty() && why != "does not exist") return Fail("version-record: " + options_.amss_file + " " + why);
    if (!images::LocateVersionRecord(context, files, record))
      return Fail(files.OpenForReading(options_.amss_file) ? "no version record in " + options_.amss_file
                                                           : "version-record: " + CannotOpen(options_.amss_file));
    std::printf("version record: %s\n", protocol::VersionTextOfRecord(record.data(), record.size()).c_str());
    return 0;
  }

  // The download steps run on line 0 with the ports named on the command line.
  line::LineContext Line() {
    return line::LineContext{doc_, platform_.Registry(), display_, prompts_, kLine};
  }

  bool PrepareLine() {
    if (!OpenDiag()) return false;
    line::LineRecord& line = doc_.Line(kLine);
    line.diag_port = platform_.PortNumber(options_.diag, kDiagHint);
    if (!options_.at.empty()) line.data_port = platform_.PortNumber(options_.at, kAtHint);
    line.running = 1;
    return true;
  }

  int Step(const char* what, bool (*step)(line::LineContext&)) {
    line::LineContext context = Line();
    if (!step(context)) return Fail(std::string(what) + " failed: " + Diag().ErrorText());
    display_.Print(std::string(what) + ": done");
    return 0;
  }

  int EnterDownloader() {
    if (!PrepareLine()) return 1;
    return Step("enter-downloader", update::EnterBootDownloader);
  }

  int UploadProgrammer() {
    // The step finds a missing file only as the program's status text, which names no path.
    const std::string unusable = Unreadable(options_.file, 1);
    if (!unusable.empty()) return Fail("upload-programmer: " + unusable + "; nothing was sent to the stick");
    if (!PrepareLine()) return 1;
    doc_.Line(kLine).paths.flash_programmer = options_.file;
    return Step("upload-programmer", update::UploadFlashProgrammer);
  }

  int StartProgrammer() {
    if (!PrepareLine()) return 1;
    return Step("start-programmer", update::StartFlashProgrammer);
  }

  // The programming passes, where a stop is not a failure of the stick.
  static bool WriteImages(line::LineContext& context) {
    return images::ProgramImages(context) == images::ProgrammingResult::Written;
  }

  // A path of the image set in full, with the separators the user wrote: the set's paths are
  // built with "\", which a directory given as "/tmp/images" does not use, and a relative
  // directory is taken from the current one.
  std::string Shown(const std::string& path) {
    const std::string& directory = options_.image_dir;
    std::string shown = path;
    if (directory.find('\\') == std::string::npos && path.size() > directory.size() &&
        path.compare(0, directory.size(), directory) == 0 && path[directory.size()] == '\\')
      shown[directory.size()] = '/';
    const bool absolute = !shown.empty() && (shown[0] == '/' || shown[0] == '\\' ||
                                             (shown.size() > 1 && shown[1] == ':'));
    if (absolute) return shown;
    const std::string current = platform_.Files().CurrentDirectory();
    if (current.empty()) return shown;
    return current + (current.find('\\') == std::string::npos ? "/" : "\\") + shown;
  }

  // Why the image set's file at `path` cannot be used.
  std::string WhyUnusable(const std::string& path) {
    platform::FileSystem& files = platform_.Files();
    if (!files.Exists(path)) return "does not exist";
    const std::string why = platform_.WhyNotReadable(path);
    if (!why.empty()) return why;
    std::unique_ptr<platform::FileHandle> file = files.OpenForReading(path);
    uint64_t length = 0;
    if (!file || !file->Length(length)) return "cannot be read";
    return length == 0 ? "is empty" : "is shorter than 2 bytes";
  }

  // The image set in --image-dir for the line, every file a command will read checked before
  // the stick is touched: a file found missing halfway leaves the stick in its boot downloader
  // or flash programmer. `with_programmer`: the command uploads armprg.bin too.
  int UseImageDirectory(const char* command, bool with_programmer) {
    platform::FileSystem& files = platform_.Files();
    if (!images::FillImageSetPaths(doc_, kLine, options_.image_dir))
      return Fail(std::string(command) + ": the image directory is too long: " + options_.image_dir);
    const std::string unusable = with_programmer ? images::FirstUnusableImageFile(doc_, files, kLine)
                                                 : images::FirstUnusableProgrammingFile(doc_, files, kLine);
    if (unusable.empty()) return 0;
    return Fail(std::string(command) + ": the image set is incomplete: " + Shown(unusable) + " " +
                WhyUnusable(unusable) + "; nothing was sent to the stick");
  }

  int Program() {
    if (int rc = UseImageDirectory("program", false)) return rc;
    if (!PrepareLine()) return 1;
    // The passes would wait minutes for a flash programmer that is not there; a no-op, which
    // the programmer takes at any point, tells at once.
    std::printf("program: asking the flash programmer on %s for a no-op\n", options_.diag.c_str());
    std::fflush(stdout);
    if (!protocol::StreamNop(Diag()))
      return Fail("program: no flash programmer answers on " + options_.diag + " (" + Diag().ErrorText() +
                  "); a stick running its firmware needs enter-downloader, upload-programmer and "
                  "start-programmer first, or update-path");
    if (int rc = Step("program", WriteImages)) return rc;
    if (int rc = Step("restart", update::RestartAfterProgramming)) return rc;
    display_.Print("version: " + doc_.Line(kLine).texts.VersionText());
    return 0;
  }

  int UpdatePath() {
    if (int rc = UseImageDirectory("update-path", true)) return rc;
    if (!PrepareLine()) return 1;
    if (int rc = Step("enter-downloader", update::EnterBootDownloader)) return rc;
    if (int rc = Step("upload-programmer", update::UploadFlashProgrammer)) return rc;
    if (int rc = Step("start-programmer", update::StartFlashProgrammer)) return rc;
    if (int rc = Step("program", WriteImages)) return rc;
    if (int rc = Step("restart", update::RestartAfterProgramming)) return rc;
    display_.Print("version: " + doc_.Line(kLine).texts.VersionText());
    return 0;
  }

  // Opens the AT port named on the command line; false, with the reason said, when it cannot.
  bool OpenAt() {
    if (options_.at.empty()) return Complain("no --at port given");
    const int port = platform_.PortNumber(options_.at, kAtHint);
    if (port == 0) return Complain("cannot open the AT port " + options_.at + ": " + kNotAPortName);
    if (!doc_.OpenAtPort(kLine, port, kBaud))
      return Complain("cannot open the AT port " + options_.at + ": " +
                      doc_.Line(kLine).at_channel.Port().OpenFailure());
    return true;
  }

  int AtCommand() {
    if (!OpenAt()) return 1;
    const bool ok = discovery::SendLineAtCommand(doc_, kLine, options_.at_command) == 1;
    std::string line;
    if (!protocol::FirstReplyLine(doc_.Line(kLine).at_channel.LastReply(), line))
      return Fail(doc_.Line(kLine).at_channel.LastReply().empty()
                      ? "no answer to " + options_.at_command + " on the AT port " + options_.at
                      : "no complete answer to " + options_.at_command + " on the AT port " + options_.at);
    std::printf("%s\n", line.c_str());
    return ok ? 0 : 1;
  }

  // The switch as the window's port buttons run it; the window's memory of an earlier switch-on
  // is what the command line says.
  int SwitchDiag() {
    // The switch reopens the port itself and says nothing when it cannot; the port is tried
    // first, so that its reason is told.
    if (!OpenAt()) return 1;
    doc_.Line(kLine).at_channel.Port().Close();
    line::LineRecord& line = doc_.Line(kLine);
    line.data_port = platform_.PortNumber(options_.at, kAtHint);
    const bool on = options_.diag_switch == "on";
    discovery::DiagSwitchState state;
    state.switched_on = !on;
    line::LineContext context = Line();
    const bool switched = discovery::SwitchDiagnosticsPort(context, state);
    if (on) std::printf("version: %s\n", state.version.c_str());
    if (!switched) return Fail(std::string("the diagnostics interface could not be switched ") + (on ? "on" : "off"));
    std::printf("diagnostics interface %s\n", on ? "on" : "off");
    return 0;
  }

  // The version record for the download check that opens the NV operations: from --amss
  // when given, otherwise 128 zeros as when the image holds none.
  nvdata::NvEnvironment NvFiles() {
    nvdata::NvEnvironment environment{platform_.Files(), nullptr};
    if (!options_.amss_file.empty())
      environment.locate_version_record = [this](line::LineContext&, protocol::VersionRecord& record) {
        auto image = platform_.Files().OpenForReading(options_.amss_file);
        return image && images::FindVersionRecord(*image, record);
      };
    return environment;
  }

  // Empty when --amss is not given or names a readable file; otherwise what is wrong with it.
  std::string AmssProblem() {
    if (options_.amss_file.empty()) return "";
    const std::string why = platform_.WhyNotReadable(options_.amss_file);
    return why.empty() ? "" : "the --amss file " + options_.amss_file + " " + why;
  }

  int NvBackup() {
    if (platform_.IsDirectory(options_.file))
      return Fail("nv-backup: " + options_.file + " is a directory; FILE names the backup file to write"
                  "; nothing was read from the stick");
    const std::string why = WhyNotWritable(platform_, DirectoryOf(options_.file));
    if (!why.empty()) return Fail("nv-backup: " + why + "; nothing was read from the stick");
    const std::string amss = AmssProblem();
    if (!amss.empty()) return Fail("nv-backup: " + amss + "; nothing was read from the stick");
    if (!PrepareLine()) return 1;
    line::LineContext context = Line();
    nvdata::NvEnvironment environment = NvFiles();
    display_.SetLabel("NV backup");
    display_.SetRange(nvdata::kBackupProgressFirst, nvdata::kBackupProgressSpan);
    if (!nvdata::BackupNvItems(context, environment, options_.file))
      return Fail("nv-backup failed; " + options_.file + " was left as it was");
    display_.SetLineProgress(kLine, nvdata::kBackupProgressFirst + nvdata::kBackupProgressSpan);
    display_.Interrupt();
    std::printf("nv backup written to %s\n", options_.file.c_str());
    return 0;
  }

  int NvRestore() {
    // The whole file is judged before the stick is asked anything; the restore's own check
    // would find a broken file only after the download check.
    const std::string why = platform_.WhyNotReadable(options_.file);
    if (!why.empty() && why != "does not exist")
      return Fail("nv-restore: " + options_.file + " " + why + "; nothing was sent to the stick");
    const std::string amss = AmssProblem();
    if (!amss.empty()) return Fail("nv-restore: " + amss + "; nothing was sent to the stick");
    const nvdata::NvFileVerdict verdict = nvdata::CheckNvBackupFile(platform_.Files(), options_.file);
    if (!verdict.Whole())
      return Fail("nv-restore: " + options_.file + " " + nvdata::NvFileFaultText(verdict, false) +
                  (verdict.fault == nvdata::NvFileFault::Missing ? "" : std::string(" (") + nvdata::kNvFileDestroyed + ")") +
                  "; nothing was sent to the stick");
    if (!PrepareLine()) return 1;
    doc_.nv_mode = static_cast<line::NvMode>(options_.nv_mode);
    protocol::UnlockServiceProgramming(Diag());
    line::LineContext context = Line();
    nvdata::NvEnvironment environment = NvFiles();
    display_.SetLabel("NV restore");
    display_.SetRange(nvdata::kRestoreProgressFirst, nvdata::kRestoreProgressSpan);
    if (!nvdata::RestoreNvRun(context, environment, options_.file))
      return Fail("nv-restore failed: " + (!Diag().ErrorText().empty() ? Diag().ErrorText()
                                           : !display_.last_status.empty() ? display_.last_status
                                                                           : std::string("see the lines above")));
    display_.SetLineProgress(kLine, nvdata::kRestoreProgressFirst + nvdata::kRestoreProgressSpan);
    display_.Interrupt();
    std::printf("nv items restored from %s\n", options_.file.c_str());
    return 0;
  }

  // A whole update as the window runs it: the start checks, then the update worker, with the
  // boxes on the console. Exit code 0 only after the success box.
  int Update() {
    // Every mode keeps a copy of the stick's NV items in --nv-dir, or in the current directory
    // as the window keeps its own in its directory; modes 1 and 2 also write Channel1.nvm there
    // and restore from it. Checked before the stick is taken offline.
    platform::FileSystem& files = platform_.Files();
    const std::string nv_dir = options_.nv_dir.empty() ? files.CurrentDirectory() : options_.nv_dir;
    const bool restores_backup = options_.nv_mode == 1 || options_.nv_mode == 2;
    const std::string why = WhyNotWritable(platform_, nv_dir);
    if (!why.empty())
      return Fail("update: " + why +
                  (restores_backup ? " (the NV backup Channel1.nvm goes there; --nv-dir names another)"
                                   : " (a copy of the stick's NV items is kept there; --nv-dir names another)"));
    // Mode 3 finds a missing or broken default NV file only after the images are written,
    // when the stick's own items are gone.
    if (options_.nv_mode == 3) {
      const nvdata::NvFileVerdict verdict = nvdata::CheckNvBackupFile(files, options_.default_nv_file);
      if (verdict.fault == nvdata::NvFileFault::NotGiven)
        return Fail("update: --nv-mode 3 loads the default NV file, and no --default-nv FILE was given; "
                    "nothing was sent to the stick");
      const std::string why = platform_.WhyNotReadable(options_.default_nv_file);
      if (!why.empty() && why != "does not exist")
        return Fail("update: the default NV file " + options_.default_nv_file + " " + why +
                    "; nothing was sent to the stick");
      if (!verdict.Whole())
        return Fail("update: the default NV file " + options_.default_nv_file + " " +
                    nvdata::NvFileFaultText(verdict, false) + "; nothing was sent to the stick");
    }
    line::LineRecord& line = doc_.Line(kLine);
    if (!images::FillImageSetPaths(doc_, kLine, options_.image_dir))
      return Fail("the image set's paths are too long: " + options_.image_dir);
    // Every file the update reads, named before the stick is touched; the start check refuses
    // the set all the same.
    const std::string unusable = images::FirstUnusableImageFile(doc_, files, kLine);
    if (!unusable.empty())
      return Fail("update: the image set is incomplete: " + Shown(unusable) + " " + WhyUnusable(unusable) +
                  "; nothing was sent to the stick");
    std::string where;
    if (restores_backup) {
      where = "the NV backup goes to Channel1.nvm in " + nv_dir +
              ", and a copy is kept there under the stick's IMEI and the time";
    } else {
      where = "a copy of the stick's NV items is kept in " + nv_dir +
              " under its IMEI and the time (this mode does not restore it)";
      if (options_.nv_mode == 3) where += "; the NV items are loaded from " + options_.default_nv_file;
    }
    std::printf("update: %s\n", where.c_str());
    std::fflush(stdout);
    if (!PrepareLine()) return 1;
    line.running = 0;
    if (line.data_port != 0) doc_.OpenAtPort(kLine, line.data_port, kBaud);
    line.paths.nv_directory = nv_dir;
    line.paths.nv_backup_file = nvdata::NvBackupFilePath(nv_dir, kLine + 1);
    line.paths.default_nv_file = options_.default_nv_file;
    doc_.nv_mode = static_cast<line::NvMode>(options_.nv_mode);
    line.operation = line::LineOperation::Update;
    // As the window's watch asks before it enables UPDATE. A stick that does not answer is
    // told as such, not as a version that does not fit: the model check would find its empty
    // version text.
    protocol::UnlockServiceProgramming(Diag());
    if (!line::QueryDeviceVersion(doc_, kLine)) {
      const std::string error = Diag().ErrorText();
      // A stick an earlier update left in a download mode: the update finishes that one.
      const line::DeviceState state = line::QueryDownloadMode(doc_, kLine);
      const char* mode = DownloadModeName(state);
      if (!mode)
        return Fail("update: the stick does not answer on " + options_.diag + " (" + error +
                    "); nothing was started");
      line.device_state = state;
      std::printf("update: the stick is in its %s: finishing an earlier update\n", mode);
      std::fflush(stdout);
    }

    update::LineCompletion completion{files, files.CurrentDirectory(), nullptr};
    line::LineContext context = Line();
    std::unique_ptr<update::ProgramUpdateHost> host;
    ConsoleStart start([&](int, line::LineOperation) {
      return update::UpdateThreadProc(context, completion, *host);
    });
    host = std::make_unique<update::ProgramUpdateHost>(update::ProgramParts{files});
    prompts_.ended = false;
    if (!update::StartLineOperation(context, files, start)) {
      NameUnusableImageFile(files);
      return Fail("the update did not start");
    }
    if (start.end != update::UpdateEnd::Succeeded || !prompts_.ended) return Fail("the update failed");
    return AwaitStickBack();
  }

  // The update's last step resets the stick: the update is over for the user only when the
  // stick answers again, with the version it now runs.
  int AwaitStickBack() {
    line::LineContext context = Line();
    if (!discovery::WaitForPorts(context, [](const line::LineRecord&) { return true; }, nullptr,
                                 "the stick to come back after its last reset") ||
        !discovery::WaitForAnswer(context, "the stick to answer after its last reset"))
      return Fail("update: the new firmware was written, but the stick did not answer on " + options_.diag +
                  " after its last reset (" + Diag().ErrorText() + ")");
    display_.Interrupt();
    std::printf("the stick now runs %s\n", doc_.Line(kLine).texts.VersionText().c_str());
    return 0;
  }

  int Lookup() {
    // The ports named on the command line are where the lookup may look for a stick.
    if (!options_.diag.empty()) platform_.PortNumber(options_.diag, kDiagHint);
    if (!options_.at.empty()) platform_.PortNumber(options_.at, kAtHint);
    line::LineRecord& line = doc_.Line(kLine);
    line.diag_port = 0;
    if (!discovery::LocateDevicePorts(doc_, kLine, platform_.Registry()))
      return Fail("no stick is registered");
    const int data = line.data_port, diag = line.diag_port;
    std::printf("data port: %d (%s)\ndiag port: %d (%s)\n", data, platform_.Describe(data).c_str(),
                diag, platform_.Describe(diag).c_str());
    return 0;
  }

 private:
  CliPlatform& platform_;
  const Options& options_;
  line::CFlotillaDoc doc_;
  ConsoleProgress display_;
  ConsolePrompts prompts_;
};

// The first word on the command line that is neither an option nor an option's value: the
// command. nullptr when there is none.
const char* CommandWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--diag" || word == "--at" || word == "--spc" || word == "--progress") {
      ++i;
      continue;
    }
    if (!word.empty() && word[0] == '-') continue;
    return argv[i];
  }
  return nullptr;
}

}  // namespace

int RunCli(int argc, char** argv, CliPlatform& platform) {
  Options options;
  CLI::App app{"flotilla-cli: service tool for the stick's diagnostics and AT ports"};
  app.name("flotilla-cli");
  app.require_subcommand(1);
  app.add_option("--diag", options.diag, "the diagnostics port (a device path, or COMn on Windows)");
  app.add_option("--at", options.at, "the AT (modem) port");
  app.add_option("--spc", options.spc, "the six-digit service programming code");
  app.add_option("--progress", options.progress,
                 "bar: one line that redraws itself; plain: a line per phase and at most one "
                 "progress line every 5 s; none (default: bar on a terminal, plain otherwise)")
      ->check(CLI::IsMember({"bar", "plain", "none"}));

  auto* version = app.add_subcommand("version", "the device version and the nine version texts");
  auto* esn = app.add_subcommand("esn", "the ESN");
  auto* nv_read = app.add_subcommand("nv-read", "read one NV item");
  nv_read->add_option("ID", options.nv_item, "NV item number")->required();
  auto* nv_write = app.add_subcommand("nv-write", "write one NV item");
  nv_write->add_option("ID", options.nv_item, "NV item number")->required();
  nv_write->add_option("HEX", options.nv_hex, "up to 128 data bytes as hex")->required();
  auto* offline = app.add_subcommand("offline", "put the stick offline");
  auto* reset = app.add_subcommand("reset", "reset the stick");
  auto* check = app.add_subcommand("download-check", "the download check of an application image");
  check->add_option("AMSS_FILE", options.amss_file, "the application image (amss.mbn)")->required();
  auto* lookup = app.add_subcommand("lookup", "find the stick's ports through the driver registrations");
  auto* at = app.add_subcommand("at", "send one AT command on the AT port and print the answer");
  at->add_option("COMMAND", options.at_command, "the command, e.g. AT+GMR")->required();
  auto* enter = app.add_subcommand("enter-downloader", "take the running stick into its boot downloader");
  auto* upload = app.add_subcommand("upload-programmer", "write the flash programmer into the stick's memory");
  upload->add_option("FILE", options.file, "the flash programmer (armprg.bin)")->required();
  auto* start = app.add_subcommand("start-programmer", "start the uploaded flash programmer");
  auto* program = app.add_subcommand("program", "write an image set, then bring the stick back");
  program->add_option("IMAGE_DIR", options.image_dir, "directory of the image set")->required();
  auto* update_path = app.add_subcommand("update-path", "enter-downloader, upload-programmer, start-programmer and program in a row");
  update_path->add_option("IMAGE_DIR", options.image_dir, "directory of the image set")->required();
  auto* check_images = app.add_subcommand("check-images", "the check an update makes of the image set in DIR");
  check_images->add_option("DIR", options.image_dir, "directory of the image set")->required();
  auto* version_record = app.add_subcommand("version-record", "the version text of an application image's version record");
  version_record->add_option("AMSS_FILE", options.amss_file, "the application image (amss.mbn)")->required();

  auto* nv_backup = app.add_subcommand("nv-backup", "back the stick's NV items up into a 153,000-byte file");
  nv_backup->add_option("FILE", options.file, "the backup file (replaced only by a complete backup)")->required();
  nv_backup->add_option("--amss", options.amss_file, "the application image whose version record the download check sends");
  auto* nv_restore = app.add_subcommand("nv-restore", "write the NV items of a backup file back to the stick");
  nv_restore->add_option("FILE", options.file, "the backup file")->required();
  nv_restore->add_option("--nv-mode", options.nv_mode, "1: without the IMEI items 550 and 4051; 2: all items")
      ->check(CLI::IsMember({1, 2}));
  nv_restore->add_option("--amss", options.amss_file, "the application image whose version record the download check sends");
  nv_restore->add_flag("--confirm-owner", options.confirm_owner,
                       "the file is this stick's: restore it even when the stick gives no IMEI to prove it");

  auto* switch_diag = app.add_subcommand("switch-diag", "switch the stick's diagnostics interface on (reading the firmware version) or off over the AT port");
  switch_diag->add_option("STATE", options.diag_switch, "on (default) or off")->check(CLI::IsMember({"on", "off"}));

  auto* update = app.add_subcommand("update", "a whole update as the program runs it, with its boxes on the console");
  update->add_option("IMAGE_DIR", options.image_dir, "directory of the image set")->required();
  update->add_option("--nv-dir", options.nv_dir, "existing directory of the NV backup file Channel1.nvm and the archive of backups (default: the current directory)");
  update->add_option("--nv-mode", options.nv_mode, "0: no NV restore (a copy is still kept); 1: restore without the IMEI items; 2: all items; 3: the default NV file")
      ->check(CLI::IsMember({0, 1, 2, 3}));
  update->add_option("--default-nv", options.default_nv_file, "the default NV file of --nv-mode 3");
  update->add_flag("--german", options.german, "the German texts");
  update->add_flag("--confirm-owner", options.confirm_owner,
                   "a stick that gives no IMEI is the stick of the line's pending NV backup: restore it");

  // Bad usage: what is wrong, the usage, exit code 2, as in every other tool. The parser would
  // call an unknown command a missing one, so the command word is looked at first.
  const auto bad_usage = [&app](const std::string& what) {
    std::fprintf(stderr, "flotilla-cli: %s\n%s", what.c_str(), app.help().c_str());
    return 2;
  };
  if (const char* word = CommandWord(argc, argv)) {
    const std::vector<CLI::App*> commands = app.get_subcommands({});
    if (std::none_of(commands.begin(), commands.end(), [word](CLI::App* c) { return c->check_name(word); }))
      return bad_usage(std::string("unknown command ") + word);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return bad_usage(e.what());
  }

  // A command that talks to the stick needs the port it talks on: without it the command is
  // bad usage, told before anything is opened.
  for (CLI::App* command : {version, esn, nv_read, nv_write, offline, reset, check, enter, upload, start,
                            program, update_path, nv_backup, nv_restore, update})
    if (command->parsed() && options.diag.empty())
      return bad_usage(command->get_name() + " needs --diag PORT, the diagnostics port");
  for (CLI::App* command : {at, switch_diag})
    if (command->parsed() && options.at.empty())
      return bad_usage(command->get_name() + " needs --at PORT, the AT port");

  Session session(platform, options);
  if (version->parsed()) return session.Version();
  if (esn->parsed()) return session.Esn();
  if (nv_read->parsed()) return session.NvRead();
  if (nv_write->parsed()) return session.NvWrite();
  if (offline->parsed()) return session.Simple(protocol::PutOffline, "offline");
  if (reset->parsed()) return session.Simple(protocol::ResetPhone, "reset");
  if (check->parsed()) return session.DownloadCheck();
  if (lookup->parsed()) return session.Lookup();
  if (at->parsed()) return session.AtCommand();
  if (enter->parsed()) return session.EnterDownloader();
  if (upload->parsed()) return session.UploadProgrammer();
  if (start->parsed()) return session.StartProgrammer();
  if (program->parsed()) return session.Program();
  if (update_path->parsed()) return session.UpdatePath();
  if (check_images->parsed()) return session.CheckImages();
  if (version_record->parsed()) return session.VersionRecord();
  if (nv_backup->parsed()) return session.NvBackup();
  if (nv_restore->parsed()) return session.NvRestore();
  if (update->parsed()) return session.Update();
  if (switch_diag->parsed()) return session.SwitchDiag();
  return 2;
}

}  // namespace flotilla::cli
