// The texts a line shows the user (status lines, boxes, questions), each in English and German
// side by side in one table. A text with "%d" takes the line's number counted from 1 first;
// its other fields follow in the same order in both languages.
#pragma once

namespace flotilla::line {

enum class LineText : int {
  // The device watch and the document.
  Searching,
  NoStick,
  InDownloadMode,       // the stick waits in its boot downloader or its flash programmer
  // The update.
  Downloading,
  FailureBox,           // English: the error box of a failed update; German: its status line
  StickLost,
  EntryFailed,
  Stopped,
  ProgrammerNotUploaded,
  ProgrammerNotStarted,
  ImagesNotWritten,
  RestoreFailed,
  RfRestoreFailed,
  NotBack,
  UpdateSucceeded,
  UpdateSucceededBox,
  Reinsert,
  ModelMismatch,
  ImageSetFailed,
  LeftInLoader,
  ProgrammerFileMissing,
  ProgrammerFileUnreadable,
  PendingNotMarked,        // the archived backup's path
  PendingMarkNotCleared,   // the archived backup's path
  FinishingEarlierUpdate,  // the update of a stick found in a download mode begins
  NvNotRestored,           // a finished earlier update whose stick's NV items could not be restored
  // The start checks.
  NoNvDirectory,
  NvFileNotWritable,
  NoDefaultNvFile,      // German: without the line's number
  DefaultNvFile,        // followed by the path, a space, the cause and "!"; German: no number
  // What is wrong with an NV backup file.
  NvFileNotWhole,
  NvFileMissing,
  NvFileUnreadable,
  NvFileLength,         // its length, then the length of a whole file
  NvFileOutOfOrder,
  NvFileNoEndMark,
  // Whose NV items a backup holds.
  NoImei,
  TimeUnknown,
  NoPendingBackupChosen,
  PendingBackupQuestion,   // the backup's IMEI, its time, its path
  UnprovenBackupQuestion,  // the stick's IMEI, the backup's path, its IMEI, its time
  // The NV backup and NV restore runs (shown as they are in either language).
  NvDirectoryNotMade,
  NvDirectoryMade,
  NvBackupStarts,
  NvBackupDone,
  NvRestoreStarts,
  NvRestoreFailed,
  NvDefaultLoadStarts,
  NvDefaultLoadFailed,
  NvRestoreDone,
  // The window's close question while a line runs, and its caption.
  CloseQuestion,
  CloseCaption,
};

// The text in English, or in German when `german` is set.
const char* TextOf(LineText text, bool german);

}  // namespace flotilla::line
