#include "internal/filesystem/webdav_entry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "internal/filesystem/store_error.h"

namespace tavelin::filesystem {
namespace {

using namespace std::chrono_literals;

const std::string kDate = "Mon, 21 Dec 2026 12:37:29 GMT";
const Time kDateTime(std::chrono::sys_days{2026y / 12 / 21} + 12h + 37min + 29s, 0ns, 0s);

DavResponse folder(std::string href) {
  return DavResponse{std::move(href), DavProperties{.is_collection = true, .last_modified = kDate}};
}

DavResponse file(std::string href, DavProperties props = {}) {
  return DavResponse{std::move(href), std::move(props)};
}

const WebdavEntry& asEntry(const FileInfoPtr& info) {
  return dynamic_cast<const WebdavEntry&>(*info);
}

// A TZ setting for one test, so that the local epoch has a known zone.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(ListingFromAnswerTest, FormsEveryFieldOfAnEntry) {
  const std::string base = "/remote.php/dav/files/test/website/Page/";
  std::vector<DavResponse> answer = {
      folder(base),
      file(base + "a%20b.jpg", {.display_name = "ignored",
                                .content_length = "73",
                                .content_type = "image/jpeg",
                                .etag = "\"49-1\"",
                                .last_modified = kDate}),
      DavResponse{base + "img/", DavProperties{.is_collection = true, .content_length = "4096"}},
      DavResponse{base + "gone", std::nullopt},
      file(base + "%zz", {.display_name = "Shown by name"}),
      file("https://share.example/dav/Page/full.txt"),
      file(""),
      file("///"),
      file(base + "Blick%20%C3%BCber%2Fden%20Rhein.png"),
  };
  Result<std::vector<FileInfoPtr>> got = ListingFromAnswer("/Page/", answer);
  ASSERT_TRUE(got.ok()) << got.error().Message();

  struct Want {
    std::string name;
    std::string path;
    bool is_dir;
    std::int64_t size;
    std::uint32_t mode;
  };
  const std::vector<Want> want = {
      {"a b.jpg", "/Page/a b.jpg", false, 73, 436},
      {"img", "/Page/img/", true, 0, 2147484157},
      {"Shown by name", "/Page/Shown by name", false, 0, 436},
      {"full.txt", "/Page/full.txt", false, 0, 436},
      {".", "/Page/.", false, 0, 436},
      {"/", "/Page//", false, 0, 436},
      {"den Rhein.png", "/Page/den Rhein.png", false, 0, 436},
  };
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const WebdavEntry& e = asEntry((got.value())[i]);
    EXPECT_EQ(e.Name(), want[i].name) << i;
    EXPECT_EQ(e.Path(), want[i].path) << i;
    EXPECT_EQ(e.IsDir(), want[i].is_dir) << i;
    EXPECT_EQ(e.Size(), want[i].size) << i;
    EXPECT_EQ(e.Mode(), want[i].mode) << i;
  }
  const WebdavEntry& jpeg = asEntry((got.value())[0]);
  EXPECT_EQ(jpeg.ContentType(), "image/jpeg");
  EXPECT_EQ(jpeg.ETag(), "\"49-1\"");
  EXPECT_EQ(jpeg.ModTime(), kDateTime);
  EXPECT_EQ(jpeg.Zone(), "GMT");
}

TEST(ListingFromAnswerTest, TheFirstResponseMustBeTheFolder) {
  struct Case {
    const char* name;
    std::vector<DavResponse> answer;
    std::optional<std::size_t> entries;  // nothing: fails with 405
  };
  const Case cases[] = {
      {"no responses", {}, 0},
      {"only the folder", {folder("/Page/")}, 0},
      {"a file first", {file("/Page"), file("/Page/x")}, std::nullopt},
      {"no properties first", {DavResponse{"/Page/", std::nullopt}, file("/Page/x")}, std::nullopt},
      {"a second folder entry is an entry", {folder("/Page/"), folder("/Page/")}, 1},
  };
  for (const Case& c : cases) {
    Result<std::vector<FileInfoPtr>> got = ListingFromAnswer("/Page/", c.answer);
    if (c.entries) {
      ASSERT_TRUE(got.ok()) << c.name;
      EXPECT_EQ(got->size(), *c.entries) << c.name;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_TRUE(IsStoreStatus(got.error(), 405)) << c.name;
    EXPECT_EQ(got.error().Message(), "ReadDir /Page/: 405") << c.name;
  }
}

TEST(ListingFromAnswerTest, LengthsThatAreNoLengthGiveZero) {
  struct Case {
    std::string text;
    std::int64_t want;
  };
  const Case cases[] = {
      {"0", 0},
      {"73", 73},
      {"+73", 73},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", 0},
      {"99999999999999999999999", 0},
      {"-5", 0},
      {"", 0},
      {" 5", 0},
      {"5 ", 0},
      {"0x10", 0},
      {"1e3", 0},
  };
  for (const Case& c : cases) {
    std::vector<DavResponse> answer = {folder("/P/"), file("/P/f", {.content_length = c.text})};
    Result<std::vector<FileInfoPtr>> got = ListingFromAnswer("/P/", answer);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->front()->Size(), c.want) << '"' << c.text << '"';
  }
}

TEST(LookupFromAnswerTest, NamesTheEntryByItsDisplayName) {
  struct Case {
    std::string path;
    std::vector<DavResponse> answer;
    std::optional<std::string> name;  // nothing: no entry
    std::string want_path;
  };
  const Case cases[] = {
      {"/about/cover.png",
       {file("/x/cover.png", {.display_name = "Titelbild"})},
       "Titelbild",
       "/about/cover.png"},
      {"/about/cover.png", {file("/x/cover.png")}, "", "/about/cover.png"},
      {"/about", {folder("/x/about/")}, "", "/about/"},
      {"/about/", {folder("/x/about/")}, "", "/about/"},
      {"about", {folder("/x/about/")}, "", "about/"},
      {"/a",
       {DavResponse{"/a", std::nullopt}, file("/a", {.display_name = "second"})},
       "second",
       "/a"},
      {"/a", {DavResponse{"/a", std::nullopt}}, std::nullopt, ""},
      {"/a", {}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::optional<FileInfoPtr> got = LookupFromAnswer(c.path, c.answer);
    ASSERT_EQ(got.has_value(), c.name.has_value()) << c.path;
    if (!got) continue;
    EXPECT_EQ((*got)->Name(), *c.name) << c.path;
    EXPECT_EQ(asEntry(*got).Path(), c.want_path) << c.path;
  }
}

TEST(ParseRFC1123Test, ReadsHTTPDatesStrictly) {
  struct Case {
    std::string text;
    std::optional<std::string> want;  // the entry time text, or nothing
  };
  const Case cases[] = {
      {kDate, "2026-12-21 12:37:29 +0000 GMT"},
      {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37 +0000 GMT"},
      {"sun, 06 NOV 1994 08:49:37 UTC", "1994-11-06 08:49:37 +0000 UTC"},
      // The day name is not checked against the date.
      {"Fri, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37 +0000 GMT"},
      {"Thu, 29 Feb 2024 23:59:59 CEST", "2024-02-29 23:59:59 +0000 CEST"},
      {"Thu, 29 Feb 2023 23:59:59 GMT", std::nullopt},
      {"Mon, 31 Apr 2024 10:00:00 GMT", std::nullopt},
      {"Mon, 00 Jan 2024 10:00:00 GMT", std::nullopt},
      {"Mon, 01 Jan 2024 24:00:00 GMT", std::nullopt},
      {"Mon, 01 Jan 2024 10:60:00 GMT", std::nullopt},
      {"Mon, 01 Jan 2024 10:00:60 GMT", std::nullopt},
      {"Mon, 1 Jan 2024 10:00:00 GMT", std::nullopt},
      {"Mon, 01 Jan 24 10:00:00 GMT", std::nullopt},
      {"Mon, 01 Foo 2024 10:00:00 GMT", std::nullopt},
      {"Xyz, 01 Jan 2024 10:00:00 GMT", std::nullopt},
      {"Mon, 01 Jan 2024 10:00:00 +0100", std::nullopt},
      {"Mon, 01 Jan 2024 10:00:00 gmt", std::nullopt},
      {"Mon, 01 Jan 2024 10:00:00 GMT ", std::nullopt},
      {"Mon, 01 Jan 2024 10:00:00", std::nullopt},
      {"2024-01-01T10:00:00Z", std::nullopt},
      {"Monday, 01-Jan-24 10:00:00 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<ZonedTime> got = ParseRFC1123(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(FormatEntryTime(*got), *c.want) << c.text;
    }
  }
}

TEST(ListingFromAnswerTest, ADateThatDoesNotParseGivesTheLocalEpoch) {
  ScopedZone zone("Europe/Berlin");
  std::vector<DavResponse> answer = {folder("/P/"), file("/P/a", {.last_modified = "yesterday"}),
                                     file("/P/b")};
  Result<std::vector<FileInfoPtr>> got = ListingFromAnswer("/P/", answer);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 2u);
  for (const FileInfoPtr& entry : got.value()) {
    EXPECT_EQ(entry->ModTime(), Time(std::chrono::sys_seconds{}, 0ns, 1h));
    EXPECT_EQ(FormatEntryTime({entry->ModTime(), asEntry(entry).Zone()}),
              "1970-01-01 01:00:00 +0100 CET");
  }
}

TEST(WebdavEntryTest, WritesItsTextForm) {
  WebdavEntry file({.name = "a b.jpg",
                    .path = "/Page/a b.jpg",
                    .size = 73,
                    .mod_time = {kDateTime, "GMT"},
                    .content_type = "image/jpeg",
                    .etag = "\"49-1\""});
  EXPECT_EQ(file.String(),
            "File: '/Page/a b.jpg' SIZE: 73 MODIFIED: 2026-12-21 12:37:29 +0000 GMT ETAG: \"49-1\" "
            "CTYPE: image/jpeg");
  WebdavEntry dir({.name = "img", .path = "/Page/img/", .is_dir = true});
  EXPECT_EQ(dir.String(), "Dir : '/Page/img/' - 'img'");
}

TEST(FormatEntryTimeTest, WritesTheFractionOnlyWhenThereIsOne) {
  auto at = std::chrono::sys_days{2024y / 5 / 1} + 10h;
  struct Case {
    ZonedTime time;
    std::string want;
  };
  const Case cases[] = {
      {{Time(at, 0ns, 0s), "UTC"}, "2024-05-01 10:00:00 +0000 UTC"},
      {{Time(at, 500ms, 0s), "UTC"}, "2024-05-01 10:00:00.5 +0000 UTC"},
      {{Time(at, 1ns, 2h), "CEST"}, "2024-05-01 12:00:00.000000001 +0200 CEST"},
      {{Time(at, 0ns, -(9h + 30min)), "X"}, "2024-05-01 00:30:00 -0930 X"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatEntryTime(c.time), c.want);
}

}  // namespace
}  // namespace tavelin::filesystem
