// The table of the texts a line shows: English left, German right.
#include "line/line_texts.h"

#include <iterator>

namespace flotilla::line {
namespace {

// One row of the table: the enumerator it serves and its two texts. The row carries its enumerator
// so that TextOf can confirm that the row it reached by index is the one asked for. If the table
// drifts from the enumeration, the caller gets an empty text instead of a neighbour's text.
struct TextPair {
  // Must equal the row's own position read as a LineText. The enumerators carry no explicit
  // values, so they count up from 0 in declaration order: row 0 holds Searching, row 1 NoStick,
  // and so on.
  LineText text;
  // Shown when the caller does not ask for German. It is not always a translation of the German
  // column. For FailureBox the English is the error box's text while the German is a status line,
  // and several failure rows share one German text.
  const char* english;
  // A text with printf-style fields lists them in the same order as its English twin, because the
  // caller passes one argument list for whichever column is chosen. Where the German drops the
  // line's "%d", as in NoDefaultNvFile and DefaultNvFile, the arguments differ by language.
  const char* german;
};

// Indexed directly by the enumerator. A row that is added, removed or moved needs the same change
// at the same place in the enumeration, or every row after it fails TextOf's check. Rows whose two
// columns are equal are shown as they stand in either language. Every entry is a literal, so the
// pointers live as long as the program.
constexpr TextPair kTexts[] = {
    {LineText::Searching, "Searching communication ports...", "Gerät wird gesucht..."},
    {LineText::NoStick, "NULL", "Kein Telefon"},
    {LineText::InDownloadMode,
     "The stick is in its download mode: an earlier update did not finish. Click UPDATE to finish it.",
     "Der Stick ist im Download-Modus: ein Update wurde nicht beendet. Mit UPDATE abschließen."},

    {LineText::Downloading, "Downloading...", "Gerät wird aktualisiert..."},
    {LineText::FailureBox, "Download failure, Please download again!", "Download fehlgeschlagen"},
    {LineText::StickLost, "reset modem fail!", "Download fehlgeschlagen!"},
    {LineText::EntryFailed, "switch to DownLoad mode fail!", "Download fehlgeschlagen"},
    {LineText::Stopped, "action stop!", "Download fehlgeschlagen"},
    {LineText::ProgrammerNotUploaded, "Download armprg.bin fail!", "Download fehlgeschlagen!"},
    {LineText::ProgrammerNotStarted, "skip fail!", "Download fehlgeschlagen!"},
    {LineText::ImagesNotWritten, "Download fail, please check the log file to get fail information!",
     "Download fehlgeschlagen!"},
    {LineText::RestoreFailed, "Restore NV fail!", "Download fehlgeschlagen"},
    {LineText::RfRestoreFailed, "Restore NV fail!", "fehlgeschlagen"},
    {LineText::NotBack,
     "The firmware and the NV items are written, but the stick did not come back afterwards. "
     "Please unplug it and plug it in again.",
     "Firmware und NV-Daten sind geschrieben, aber der Stick hat sich danach nicht wieder "
     "gemeldet. Bitte ziehen Sie ihn ab und stecken Sie ihn erneut ein."},
    {LineText::UpdateSucceeded, "The update was successful.", "Update wurde erfolgreich durchgeführt."},
    {LineText::UpdateSucceededBox, "The update was successful.", "Das Update wurde erfolgreich durchgeführt."},
    {LineText::Reinsert, "Please reinsert the Stick, then press \"OK\" to finish the update.",
     "Bitte stecken Sie das Gerät erneut ein und bestätigen Sie mit \"OK\" um das Update abzuschließen."},
    {LineText::ModelMismatch, "Selected Update Version does not apply to your device!",
     "Gewählte Software Version stimmt nicht mit dem Gerät überein!"},
    {LineText::ImageSetFailed, "Download  fail, please check if   the config file is exist!",
     "Download fehlgeschlagen"},
    {LineText::LeftInLoader, "线路%d任务失败，请手动重启相应手机", "线路%d任务失败，请手动重启相应手机"},
    {LineText::ProgrammerFileMissing, "Line%d :\tOpen armprg.bin fail!", "Line%d :\tOpen armprg.bin fail!"},
    {LineText::ProgrammerFileUnreadable, "Line%d :\tRead armprg.bin fail!", "Line%d :\tRead armprg.bin fail!"},
    {LineText::PendingNotMarked,
     "Line%d: the NV backup %s could not be marked as pending; nothing was written to the stick",
     "Line%d: the NV backup %s could not be marked as pending; nothing was written to the stick"},
    {LineText::PendingMarkNotCleared,
     "Line%d: the NV items are restored, but the mark of the pending backup %s could not be removed",
     "Line%d: the NV items are restored, but the mark of the pending backup %s could not be removed"},
    {LineText::FinishingEarlierUpdate,
     "The stick is in its download mode: finishing an earlier update.",
     "Der Stick ist im Download-Modus: ein früheres Update wird abgeschlossen."},
    {LineText::NvNotRestored,
     "The firmware is written and the stick runs, but its NV items could not be restored.",
     "Die Firmware ist geschrieben und der Stick läuft, aber seine NV-Daten konnten nicht "
     "wiederhergestellt werden."},

    {LineText::NoNvDirectory, "Line%d No NV directory!", "Line%d No NV directory!"},
    {LineText::NvFileNotWritable, "Line%d can't create or open NV file!", "Line%d can't create or open NV file!"},
    {LineText::NoDefaultNvFile, "Line%d No default NV file!", "Keine Standard-NV-Datei gewählt!"},
    {LineText::DefaultNvFile, "Line%d default NV file ", "Die Standard-NV-Datei "},

    {LineText::NvFileNotWhole, "is not a whole NV backup file: ", "ist keine vollständige NV-Sicherung: "},
    {LineText::NvFileMissing, "does not exist", "existiert nicht"},
    {LineText::NvFileUnreadable, "cannot be read", "kann nicht gelesen werden"},
    {LineText::NvFileLength, "it has %s bytes, a backup file has %s", "sie hat %s Bytes, eine NV-Sicherung hat %s"},
    {LineText::NvFileOutOfOrder, "its NV items are not in the table's order",
     "ihre NV-Einträge stehen nicht in der Reihenfolge der Tabelle"},
    {LineText::NvFileNoEndMark, "its list of NV items does not end with the end mark 10000",
     "ihre Liste der NV-Einträge endet nicht mit der Endmarke 10000"},

    {LineText::NoImei, "no IMEI", "keine IMEI"},
    {LineText::TimeUnknown, "time not known", "Zeitpunkt unbekannt"},
    {LineText::NoPendingBackupChosen,
     "Line%d: the stick gives no IMEI and was not told to be the stick of a pending NV backup; "
     "nothing was written to it",
     "Linie %d: Der Stick meldet keine IMEI und wurde keiner offenen NV-Sicherung zugeordnet; es "
     "wurde nichts auf ihn geschrieben"},
    {LineText::PendingBackupQuestion,
     "Line%d: this stick gives no IMEI. An earlier update on this line did not finish for the "
     "stick with %s, whose NV items were backed up at %s (%s). Is this that stick?\n\nYes: its "
     "NV items are restored into it.\nNo: nothing is written to this stick.",
     "Linie %d: Dieser Stick meldet keine IMEI. Ein früheres Update auf dieser Linie wurde für "
     "den Stick mit %s nicht abgeschlossen; seine NV-Daten wurden am %s gesichert (%s). Ist "
     "dies dieser Stick?\n\nJa: seine NV-Daten werden eingespielt.\nNein: es wird nichts auf "
     "den Stick geschrieben."},
    {LineText::UnprovenBackupQuestion,
     "Line%d: this stick gives %s, and the NV backup %s holds %s (backed up at %s). That the "
     "backup is this stick's cannot be proven. Restore it into this stick?\n\nNo: nothing is "
     "written to this stick.",
     "Linie %d: Der Stick meldet %s, die NV-Sicherung %s enthält %s (gesichert am %s). Dass "
     "die Sicherung von diesem Stick stammt, lässt sich nicht belegen. Soll sie in diesen "
     "Stick eingespielt werden?\n\nNein: es wird nichts auf den Stick geschrieben."},

    {LineText::NvDirectoryNotMade, "不能建立NV区目录，请检查备份路径设置是否正确!",
     "不能建立NV区目录，请检查备份路径设置是否正确!"},
    {LineText::NvDirectoryMade, "NV区备份目录建立成功", "NV区备份目录建立成功"},
    {LineText::NvBackupStarts, "现在开始备份NV区", "现在开始备份NV区"},
    {LineText::NvBackupDone, "备份NV区成功", "备份NV区成功"},
    {LineText::NvRestoreStarts, "重载NV区参数", "重载NV区参数"},
    {LineText::NvRestoreFailed, "重载NV区参数失败", "重载NV区参数失败"},
    {LineText::NvDefaultLoadStarts, "装载缺省NV区", "装载缺省NV区"},
    {LineText::NvDefaultLoadFailed, "装载缺省NV区失败", "装载缺省NV区失败"},
    {LineText::NvRestoreDone, "恢复NV区成功", "恢复NV区成功"},

    {LineText::CloseQuestion,
     "Update is running, stopping the application will damage the datacard，Are you sure to quit?",
     "Still Running, You really want to exit?"},
    {LineText::CloseCaption, "Warning", "Waring"},
};

}  // namespace

// Returns a pointer into the static table, never null and never owned by the caller, so it may be
// kept or passed straight to a formatting call. Example: LineText::Downloading is the fourth
// enumerator, value 3; kTexts[3].text is Downloading, so with german false the result is
// "Downloading...".
const char* TextOf(LineText text, bool german) {
  // A LineText made by casting a negative int wraps here to a huge size_t. It then fails the bound
  // test below rather than indexing before the table.
  const auto index = static_cast<size_t>(text);
  // The table lists every text in the enumeration's order; a text not found there is a fault
  // of this file, shown as an empty text rather than another text.
  if (index >= std::size(kTexts) || kTexts[index].text != text) return "";
  // Both columns are set in every row, so the result is a non-empty literal whenever the row check
  // passes.
  return german ? kTexts[index].german : kTexts[index].english;
}

}  // namespace flotilla::line
