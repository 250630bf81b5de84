/*
 * Holds the settings table to its word in three places: the process environment, the README's
 * table and the memory budget's own default. The README test turns the file into pairs of name and
 * default and compares them with kAll index by index, so the order of the rows counts as much as
 * their text. The environment test changes variables of the whole process and unsets each one
 * again after its case.
 */
#include "internal/platform/settings/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/memory/budget.h"

namespace tavelin::settings {
namespace {

TEST(SettingsGet, UnsetOrEmptyMeansTheDefault) {
  struct Case {
    const Setting& setting;
    std::optional<std::string> env;
    std::string want;
  };
  // Only unset and empty mean the default. A single space is a value and comes back untrimmed.
  const Case cases[] = {
      {kValkeyAddr, std::nullopt, "127.0.0.1:6379"},
      {kValkeyAddr, "", "127.0.0.1:6379"},
      {kValkeyAddr, "127.0.0.1:7000", "127.0.0.1:7000"},
      {kValkeyAddr, " ", " "},
      {kLogLevel, std::nullopt, ""},
      {kLogLevel, "warn", "warn"},
  };
  for (const Case& c : cases) {
    std::string name(c.setting.name);
    SCOPED_TRACE(name + (c.env ? "=\"" + *c.env + "\"" : " unset"));
    c.env ? setenv(name.c_str(), c.env->c_str(), 1) : unsetenv(name.c_str());
    EXPECT_EQ(Get(c.setting), c.want);
    unsetenv(name.c_str());
  }
}

struct Row {
  std::string name, fallback;
};

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  // A cell of spaces alone leaves begin at npos, and substr would throw on that.
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

std::string Unquote(const std::string& cell) {
  // The size check keeps a lone backtick, which is both front and back, as it is.
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') {
    return cell.substr(1, cell.size() - 2);
  }
  return cell;
}

// The rows of the table under "## Environment": "| `NAME` | meaning | default |", the default
// in backticks or "empty".
std::vector<Row> ReadmeRows() {
  std::ifstream readme(TAVELIN_README);
  std::vector<Row> rows;
  bool in_section = false;
  for (std::string line; std::getline(readme, line);) {
    // The next "## " heading ends the section, while a "### " heading does not match and stays
    // inside it.
    if (line.starts_with("## ")) in_section = line == "## Environment";
    if (!in_section || !line.starts_with("| `")) continue;
    std::vector<std::string> cells;
    // Starts at 1 to skip the leading bar. Text after the last bar is dropped, so a row of four
    // bars gives three cells.
    for (size_t at = 1, next; (next = line.find('|', at)) != std::string::npos; at = next + 1) {
      cells.push_back(Trim(line.substr(at, next - at)));
    }
    if (cells.size() != 3) {
      ADD_FAILURE() << "not three cells: " << line;
      continue;
    }
    std::string fallback = cells[2] == "empty" ? "" : Unquote(cells[2]);
    rows.push_back({Unquote(cells[0]), fallback});
  }
  return rows;
}

TEST(SettingsTable, TheReadmeListsEverySettingWithItsDefault) {
  std::vector<Row> rows = ReadmeRows();
  // Fatal, because the loop indexes kAll by the number of README rows.
  ASSERT_EQ(rows.size(), std::size(kAll));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, kAll[i].name);
    EXPECT_EQ(rows[i].fallback, kAll[i].fallback) << kAll[i].name;
  }
}

TEST(SettingsTable, TheBufferBudgetsDefaultIsTheBudgetsOwn) {
  EXPECT_EQ(memory::ParseByteSize(kBufferBudget.fallback), memory::kDefaultBufferLimit);
}

}  // namespace
}  // namespace tavelin::settings
