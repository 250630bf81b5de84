/*
 * Checks both ways between a path and its identifier: the path as a raw DEFLATE stream, written in
 * URL-safe base64 without padding. Fixed identifiers pin what the decoder takes and refuses, and
 * round trips through UIDFromPath and PathFromUID tie the two together. Several identifiers may
 * stand for one path, but encoding the same path again gives the same one.
 */
#include "internal/components/images/uid.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tavelin::images {
namespace {

constexpr char kCoverPath[] = "/garden/cover.jpg";
// A fixed-code block without the final mark, then an empty stored block with it.
constexpr char kCoverTwoBlocks[] = "0k9PLEpJzdNPzi9LLdLLKkgHBAAA__8";
// The same fixed-code block carrying the final mark itself.
constexpr char kCoverOneBlock[] = "009PLEpJzdNPzi9LLdLLKkgHAA";

TEST(PathFromUIDTest, DecodesValidIdentifiers) {
  // AQAA__8 is 01 00 00 FF FF, a final stored block of length 0, so it gives the empty path. Line
  // breaks are skipped, bytes after the final block are ignored, and so are the spare bits that
  // set __9 apart from __8.
  const std::pair<std::string, std::string> cases[] = {
      {kCoverTwoBlocks, kCoverPath},
      {kCoverOneBlock, kCoverPath},
      {"AQAA__8", ""},
      {"AQAA__9", ""},
      {"0k9PLEpJzdNPzi9\nLLdLLKkgHBAAA__8", kCoverPath},
      {"\r\n0k9PLEpJzdNPzi9LLdLLKkgHBAAA__8\r\n", kCoverPath},
      {"AQAA\r\n__8", ""},
      {"009PLEpJzdNPzi9LLdLLKkgHAA"
       "_-_-",
       kCoverPath},
      {"AQAA__8A"
       "AAAA",
       ""},
  };
  for (const auto& [uid, path] : cases) {
    Result<std::string> decoded = PathFromUID(uid);
    ASSERT_TRUE(decoded.ok()) << uid << ": " << decoded.error().Message();
    EXPECT_EQ(decoded.value(), path) << uid;
  }
}

TEST(PathFromUIDTest, RejectsWhatIsNoIdentifier) {
  // Bw is the byte 07, whose block type bits are 11. AQAAAAA has length 0 with check 0 where FF FF
  // is due. One character left over holds six bits, too few for a byte.
  const std::pair<const char*, std::string> cases[] = {
      {"empty identifier", ""},
      {"only line breaks", "\r\n"},
      {"single character", "A"},
      {"single character before a line break", "A\n"},
      {"single character after a valid stream", "AQAA__8AA"},
      {"padding", "009PLEpJzdNPzi9LLdLLKkgHAA=="},
      {"single padding character", "AQAA__8="},
      {"standard alphabet plus", "+"},
      {"standard alphabet slash", "/"},
      {"plus inside", "0k9PLEpJzdNPzi9LLdLLKkgHBAAA++8"},
      {"space", "AQAA __8"},
      {"non-ASCII byte", "AQAA\xc3\xbc__8"},
      {"NUL byte", std::string("AQAA\0__8", 8)},
      {"stream cut before the final block", "0k9PLEpJzdNPzi9LLdLLKkgHBAAA"},
      {"stream cut inside the final block", "009PLEpJzdNPzi9LLdLL"},
      {"reserved block type", "Bw"},
      {"stored block with a bad length check", "AQAAAAA"},
  };
  for (const auto& [what, uid] : cases) {
    Result<std::string> decoded = PathFromUID(uid);
    EXPECT_FALSE(decoded.ok()) << what << ": " << decoded.value();
  }
}

TEST(PathFromUIDTest, RefusesPathsLongerThanTheBound) {
  for (std::size_t size : {kMaxPathSize + 1, std::size_t{1} << 20}) {
    // Encoding sets no bound here; decoding does. DEFLATE can pack a long run of zeros into
    // little, so the identifier's own length would not show the path's size.
    Result<std::string> uid = UIDFromPath(std::string(size, '\0'));
    ASSERT_TRUE(uid.ok());
    EXPECT_FALSE(PathFromUID(uid.value()).ok()) << size;
  }
}

TEST(UIDFromPathTest, RoundTripsPathsByteForByte) {
  // The e in the third path is written \x65 because a plain e after \x9f would be read as part of
  // the hex escape. The last path is exactly at the bound and must pass.
  const std::string cases[] = {
      kCoverPath,
      "",
      "/Gr\xc3\xbc\xc3\x9f\x65 aus M\xc3\xbcnchen/\xc3\x84pfel und Birnen.jpg",
      "/a b/  c  .png",
      std::string("/\0\xff\x80/x", 6),
      std::string(kMaxPathSize, 'a'),
  };
  for (const std::string& path : cases) {
    Result<std::string> uid = UIDFromPath(path);
    ASSERT_TRUE(uid.ok()) << uid.error().Message();
    EXPECT_FALSE(uid.value().empty());
    EXPECT_EQ(uid.value().find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << uid.value();
    Result<std::string> decoded = PathFromUID(uid.value());
    ASSERT_TRUE(decoded.ok()) << decoded.error().Message();
    EXPECT_EQ(decoded.value(), path);
  }
}

TEST(UIDFromPathTest, GivesTheSameIdentifierEveryTime) {
  Result<std::string> first = UIDFromPath(kCoverPath);
  Result<std::string> second = UIDFromPath(kCoverPath);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value(), second.value());
}

}  // namespace
}  // namespace tavelin::images
