/*
 * Checks that a mirror finds a piece of memory by where its bytes lie, not by what they say, and
 * gives its offset in a file. The shared helper takes the factory function as a parameter, so the
 * mirror of the program's file and the one on huge pages must pass the same lookups.
 */
#include "internal/platform/http/static_mirror.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavelin::http {
namespace {

// The program's read-only data, as the embedded files are.
constexpr char kFirst[] = "first region";
constexpr char kSecond[] = "second";

// Each body found in the mirror reads back from where Find says it starts; bytes that only equal a
// region's, or run past its end, are not found.
void ExpectFindsSlicesOfRegions(
    Result<std::shared_ptr<const StaticMirror>> (*create)(std::span<const std::string_view>)) {
  const std::string_view first = kFirst, second = kSecond;
  const std::vector<std::string_view> regions = {second, first};
  auto mirror = create(regions);
  ASSERT_TRUE(mirror.ok()) << mirror.error().Message();
  const StaticMirror& m = *mirror.value();
  // The string holds its own copy of the twelve bytes at another address, so Find must not match
  // it.
  const std::string elsewhere = "first region";
  const std::pair<std::string_view, std::string_view> found[] = {
      {"whole second", second},
      {"whole first", first},
      {"slice of first", first.substr(6, 3)},
  };
  for (const auto& [name, body] : found) {
    SCOPED_TRACE(name);
    std::optional<off_t> offset = m.Find(body);
    ASSERT_TRUE(offset);
    std::string bytes(body.size(), '\0');
    ASSERT_EQ(pread(m.Fd(), bytes.data(), bytes.size(), *offset), ssize_t(body.size()));
    EXPECT_EQ(bytes, body);
  }
  EXPECT_EQ(m.Find(elsewhere), std::nullopt) << "equal bytes elsewhere";
  // Starts 6 bytes into a region of 12 but keeps the length 12, so it would end at 18.
  EXPECT_EQ(m.Find(std::string_view(first.data() + 6, first.size())), std::nullopt)
      << "past the end";
}

TEST(StaticMirror, FindsSlicesOfRegionsInTheProgramsFile) {
  ExpectFindsSlicesOfRegions(&StaticMirror::InProgramFile);
  // These bytes are copied at run time and have no place in the program's file, so creation itself
  // must fail.
  const std::string on_the_heap = kFirst;
  const std::vector<std::string_view> regions = {on_the_heap};
  EXPECT_FALSE(StaticMirror::InProgramFile(regions).ok());
}

TEST(StaticMirror, FindsSlicesOfRegionsOnHugePagesThatNobodyCanChange) {
  const std::vector<std::string_view> regions = {kFirst};
  auto mirror = StaticMirror::OnHugePages(regions);
  // A machine that cannot provide huge pages skips the test instead of failing it.
  if (!mirror.ok()) GTEST_SKIP() << mirror.error().Message();
  EXPECT_EQ(pwrite(mirror.value()->Fd(), "x", 1, 0), -1) << "the copy is not sealed";
  ExpectFindsSlicesOfRegions(&StaticMirror::OnHugePages);
}

}  // namespace
}  // namespace tavelin::http
