// The window seam: what the core asks of the user and of the program's window. Every box of
// a start or a worker, the close request and the program's end go this one way.
#pragma once

#include <string>
#include <vector>

namespace flotilla::platform {

// How a box looks; each has an OK button and returns when the user has closed it.
enum class BoxKind {
  Message,   // the program's caption, no icon: refusals and notices
  Mismatch,  // the program's caption, exclamation icon: the device does not fit the update
  Error,     // caption "Error", error icon: a failed update, the reinsert request
  Success,   // the program's caption, information icon: the update's success
};

// Every call may come from a worker thread, which waits here for the user; a window
// implementation shows the box on its own thread.
class Prompts {
 public:
  virtual ~Prompts() = default;
  virtual void ShowBox(BoxKind kind, const std::string& text) = 0;
  void ShowMessage(const std::string& text) { ShowBox(BoxKind::Message, text); }
  // A question with Yes and No buttons; true when the user answered Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // A close request to the main window, answered before it returns: at once when no line
  // runs, by the user's answer to the close confirmation otherwise. Nothing without a window.
  virtual void RequestClose() = 0;
  // After the success box: the program ends with exit code 0.
  virtual void EndProgram() = 0;
};

// The prefix a recording of a box of `kind` starts with ("error: " ...); empty for Message.
inline const char* BoxPrefix(BoxKind kind) {
  switch (kind) {
    case BoxKind::Message: return "";
    case BoxKind::Mismatch: return "mismatch: ";
    case BoxKind::Error: return "error: ";
    case BoxKind::Success: return "success: ";
  }
  return "";
}

// Keeps every box and request instead of showing it; for tests and tools without a window.
class RecordingPrompts : public Prompts {
 public:
  // Messages are kept in `messages`; every other box in `boxes`, after its BoxPrefix.
  void ShowBox(BoxKind kind, const std::string& text) override {
    if (kind == BoxKind::Message) {
      messages.push_back(text);
    } else {
      boxes.push_back(BoxPrefix(kind) + text);
    }
  }
  // Each question is kept and answered with the next of `answers`, then with `answer`.
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    return questions.size() <= answers.size() ? answers[questions.size() - 1] : answer;
  }
  void RequestClose() override { ++close_requests; }
  void EndProgram() override { program_ended = true; }

  std::vector<std::string> messages;
  std::vector<std::string> boxes;
  std::vector<std::string> questions;
  std::vector<bool> answers;
  bool answer = false;
  int close_requests = 0;
  bool program_ended = false;
};

}  // namespace flotilla::platform
