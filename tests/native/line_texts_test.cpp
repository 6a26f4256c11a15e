// The table of a line's texts: every text there in both languages, at its own place.
#include "line/line_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace flotilla::line {
namespace {

TEST(LineTexts, EveryTextHasItsEnglishAndGermanWords) {
  // The last text of the enumeration; a text added after it must move this mark.
  constexpr int kLast = static_cast<int>(LineText::CloseCaption);
  for (int i = 0; i <= kLast; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(std::string(TextOf(static_cast<LineText>(i), false)).empty());
    EXPECT_FALSE(std::string(TextOf(static_cast<LineText>(i), true)).empty());
  }
  // A number outside the enumeration gets no other text's words.
  EXPECT_EQ(std::string(TextOf(static_cast<LineText>(kLast + 1), false)), "");
}

TEST(LineTexts, TheUpdateSaysItsOutcomeInTheDocumentsLanguage) {
  EXPECT_STREQ(TextOf(LineText::UpdateSucceeded, false), "The update was successful.");
  EXPECT_STREQ(TextOf(LineText::UpdateSucceeded, true), "Update wurde erfolgreich durchgeführt.");
  EXPECT_STREQ(TextOf(LineText::UpdateSucceededBox, true), "Das Update wurde erfolgreich durchgeführt.");
}

}  // namespace
}  // namespace flotilla::line
