// The user prompt seam: message boxes the core shows through the platform.
#pragma once

#include <string>
#include <vector>

namespace flotilla::platform {

class Prompts {
 public:
  virtual ~Prompts() = default;
  // A message box with an OK button; returns when the user has closed it.
  virtual void ShowMessage(const std::string& text) = 0;
  // A question with Yes and No buttons; true when the user answered Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
};

// Keeps every message instead of showing it; for tests and tools without a window.
class RecordingPrompts : public Prompts {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  // Each question is kept and answered with the next of `answers`, then with `answer`.
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    return questions.size() <= answers.size() ? answers[questions.size() - 1] : answer;
  }
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  std::vector<bool> answers;
  bool answer = false;
};

}  // namespace flotilla::platform
