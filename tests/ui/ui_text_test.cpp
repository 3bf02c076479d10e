// The text table: platform words name ours, and the typography rules hold for
// every text (an ellipsis is one character after a space; separators are a
// middle dot between spaces). Reads the table's source so that no text escapes.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "QtTestApp.h"
#include "ui/UiText.h"

namespace kv::ui {
namespace {

std::vector<std::string> tableTexts() {
  std::ifstream file(std::string(KV_SOURCE_DIR) + "/src/ui/UiText.h");
  std::stringstream content;
  content << file.rdbuf();
  std::string source = content.str();
  // Adjacent literals of one constant are joined first.
  source = std::regex_replace(source, std::regex("\"\\s*\\n\\s*\""), "");
  std::vector<std::string> texts;
  std::regex literal("inline constexpr char \\w+\\[\\] =\\s*\"([^\"]*)\";");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), literal);
       it != std::sregex_iterator(); ++it) {
    texts.push_back((*it)[1].str());
  }
  return texts;
}

TEST(UiText, PlatformWordsNameOurs) {
  std::vector<std::string> texts = tableTexts();
  ASSERT_GT(texts.size(), 100u);
  std::regex appleWords("\\b(Mac|macOS|Finder)\\b|Mac-");
  for (const std::string& text : texts) {
    EXPECT_FALSE(std::regex_search(text, appleWords)) << text;
  }
}

TEST(UiText, EllipsisAndSeparatorTypography) {
  const std::string ellipsis = "\u2026", middleDot = "\u00b7";
  for (const std::string& text : tableTexts()) {
    EXPECT_EQ(text.find("..."), std::string::npos) << text;
    for (auto at = text.find(ellipsis); at != std::string::npos; at = text.find(ellipsis, at + 1)) {
      ASSERT_GT(at, 0u) << text;
      EXPECT_EQ(text[at - 1], ' ') << text;
    }
    for (auto at = text.find(middleDot); at != std::string::npos;
         at = text.find(middleDot, at + 1)) {
      ASSERT_GT(at, 0u) << text;
      EXPECT_EQ(text[at - 1], ' ') << text;
      EXPECT_EQ(text[at + middleDot.size()], ' ') << text;
    }
  }
}

TEST(UiText, ComposedTexts) {
  EXPECT_EQ(renameAccessibleName(QStringLiteral("Büro")), QStringLiteral("Büro umbenennen"));
  EXPECT_EQ(removeAccessibleName(QStringLiteral("Büro")), QStringLiteral("Büro entfernen"));
  EXPECT_TRUE(removeMessage(QStringLiteral("Büro"), true)
                  .startsWith(QStringLiteral("Büro\n\nDie Verbindung und der Kestrovane-Drucker")));
  EXPECT_TRUE(removeMessage(QStringLiteral("Büro"), false)
                  .startsWith(QStringLiteral("Büro\n\nDie Freigaben werden beendet")));
  EXPECT_EQ(mediaCountText(12), QStringLiteral("12 Formate im Druckdialog"));
  EXPECT_EQ(percentText(7), QStringLiteral("7 %"));
  EXPECT_EQ(qtext(text::menu::statusReady), QStringLiteral("Kestrovane \u00b7 Verbunden"));
}

}  // namespace
}  // namespace kv::ui
