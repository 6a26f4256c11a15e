// The form's texts in both languages and the composition of the version and port texts.
#include "app/form_texts.h"

#include <algorithm>

#include "line/line_texts.h"

namespace flotilla::app {
namespace {

// One form text in both languages, indexed by the FormText value's position in kTexts.
struct LanguagePair {
  const char* english;
  const char* german;
};

// In the order of FormText.
constexpr LanguagePair kTexts[kFormTextCount] = {
    {"This update tool is compatible with Windows XP (SP2/SP3), Windows Vista (SP1/SP2) and "
     "Windows 7.",
     "Dieses Update-Programm ist kompatibel mit Windows XP (SP2/SP3), Windows Vista (SP1/SP2) "
     "und Windows 7."},
    {"Follow these steps to update your USB Stick:",
     "Bitte führen Sie folgende Schritte zum aktualisieren des XV300 durch:"},
    {"1. Remove the SIM card from the stick then insert the stick.",
     "1. Bitte entnehmen Sie vor dem Update die SIM-Karte und stecken das XV300 erneut ein."},
    {"2. Wait until this tool automatically detects the stick and the \"UPDATE\" button becomes "
     "available.",
     "2. Bitte warten Sie bis das System den XV300 erkannt hat. Sobald das Gerät erkannt wurde, "
     "wird die Schaltfläche für die Aktualisierung aktiviert."},
    {"3. Click the UPDATE button to start the update.",
     "3. Durch klicken auf \"UPDATE\" wird die Aktualisierung gestartet."},
    {"Do not switch off your computer or start any other applications until the update is "
     "complete.",
     "Bitte schalten Sie während des Update-Prozesses den Computer nicht aus oder starten "
     "irgendwelche Anwendungen."},
    {"The update will fail if your computer goes to sleep, standby or hibernates during the "
     "update. Make sure it is connected to mains power.",
     "Bitte stellen Sie eine permanente Stromversorgung für den PC/Laptop sicher. Bitte "
     "deaktivieren Sie unbedingt den Standbybetrieb/Ruhemodus."},
    {"Do not insert or remove any USB devices until the update is complete.",
     "Stecken oder entfernen Sie bitte während des Updates keine Geräte."},
    {"The update should take approximately 15 minutes to complete.",
     "Im Durchschnitt benötigt der Update-Prozess ca. 15 Minuten. Dieses ist abhängig vom "
     "PC/Laptop."},
    {"Port information:", "Port Information:"},
    {"Current version:", "Bisherige Version:"},
    {"Progress", "Fortschritt:"},
    {"Update version:", "Neue Version:"},
};

// The driver packages the build's firmware (kNewFirmwareVersion) belongs to.
constexpr const char* kNewWindowsPackage = "WIN_V1.0.1B07";
// Shown under "Update version:" through NewMacText, next to the Windows package and
// kNewFirmwareVersion.
constexpr const char* kNewMacPackage = "MAC_V1.0.1B07";

// The text for any field with no value: ports 0 and 1, and all three versions while string 3 is
// empty or the stick is in a download mode.
constexpr const char* kNoValue = "NULL";

}  // namespace

// An index outside 0..kFormTextCount-1 (a value cast from an int such as 13) returns the empty
// string rather than reading past kTexts.
const char* FormTextFor(FormText which, bool german) {
  const int index = static_cast<int>(which);
  if (index < 0 || index >= kFormTextCount) return "";
  return german ? kTexts[index].german : kTexts[index].english;
}

// These use the same suffixes as ComposeVersionDisplay, so the update column reads like the
// current one: "BD_VELQ482B3F3V1.0.1B07 (Firmware)".
std::string NewFirmwareText() { return std::string(kNewFirmwareVersion) + " (Firmware)"; }
std::string NewWindowsText() { return std::string(kNewWindowsPackage) + " (Windows)"; }
std::string NewMacText() { return std::string(kNewMacPackage) + " (Mac)"; }

std::string PortText(int diag_port) {
  // Example: 6 gives "COM6"; 0 and 1 both give "NULL".
  return diag_port == 0 || diag_port == 1 ? kNoValue : "COM" + std::to_string(diag_port);
}

std::string PercentText(int percent) {
  return std::to_string(std::clamp(percent, 0, 100)) + "%";
}

VersionDisplay ComposeVersionDisplay(const std::string& version_text, const std::string& string3,
                                     const std::string& string5, bool german, bool download_mode) {
  VersionDisplay shown;
  // Download mode is checked before string 3, so the stick is ready here even though it reports no
  // version strings at all.
  if (download_mode) {
    shown.firmware = shown.windows = shown.mac = kNoValue;
    shown.status = line::TextOf(line::LineText::InDownloadMode, german);
    shown.ready = true;
    return shown;
  }
  // Only string 3 decides whether versions are shown. An empty string 5 with a non-empty string 3
  // still shows the Mac field, as just " (Mac)".
  if (!string3.empty()) {
    shown.firmware = version_text + " (Firmware)";
    shown.windows = string3 + " (Windows)";
    shown.mac = string5 + " (Mac)";
  } else {
    shown.firmware = shown.windows = shown.mac = kNoValue;
  }
  // The firmware text is either "NULL" or ends in " (Firmware)", so outside download mode ready is
  // true exactly when string 3 is non-empty.
  shown.ready = shown.firmware != kNoValue && shown.firmware != "No Phone";
  if (shown.ready) {
    shown.status = german ? "Fertig, bitte UPDATE drücken um den Prozess zu starten"
                          : "Ready to start update.";
  } else {
    // Shown whenever string 3 is empty, which keeps the window in its searching state until the
    // watch reports a version.
    shown.status = german ? "Gerät wird gesucht..." : "Searching communication ports...";
  }
  return shown;
}

}  // namespace flotilla::app
