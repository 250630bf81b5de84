#include "internal/filesystem/file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavelin::filesystem {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;

// Larger than 2147483647, so it survives the trip through JSON only if the mode is not squeezed
// into a signed 32-bit number.
constexpr std::uint32_t kFolderMode = 2147484157;
constexpr std::uint32_t kFileMode = 436;
constexpr auto kMay1 = sys_days{2024y / 5 / 1};
// The arguments are whole seconds in UTC, a fraction of a second and the offset from UTC. With the
// last two at zero this is written as 2024-05-01T10:20:30Z.
const Time kPageTime(kMay1 + 10h + 20min + 30s, 0ns, 0s);

// A record every field of which differs from an empty one, to see that a failed decoding leaves
// it alone and a successful one replaces everything.
File::Fields previousFields() {
  // The time has a fraction and an offset as well, so a decoder that resets only the seconds would
  // still be noticed.
  return {.name = "old",
          .size = 7,
          .mode = 1,
          .mod_time = Time(kMay1, 1ns, 1h),
          .is_dir = true,
          .content_type = "text/old",
          .path = "/old/"};
}

// Encodes a record that is expected to be encodable. A failure is recorded without ending the
// test, and the empty string returned then makes the caller's comparison fail too instead of
// reading a value that is not there.
std::string marshal(const File::Fields& fields) {
  Result<std::string> text = File(fields).MarshalJSON();
  EXPECT_TRUE(text.ok()) << text.error().Message();
  return text.ok() ? text.value() : std::string();
}

// Fields left out of the initializer keep their defaults, and json must still spell them out,
// because the stored form has all seven members.
struct StoredFormCase {
  const char* what;
  File::Fields fields;
  std::string json;
};

// Pins the member order, the absence of whitespace and the spelling of each value, so reordering
// members in the encoder breaks this test even though the JSON would mean the same. In the second
// case 10:00 UTC with an offset of 2h is written as 12:00:00+02:00, and 250ms as .25 without
// trailing zeros.
TEST(FileMarshalJSONTest, WritesTheStoredFormByteForByte) {
  const StoredFormCase cases[] = {
      {"folder",
       {.name = "Page", .mode = kFolderMode, .mod_time = kPageTime, .is_dir = true},
       R"({"name":"Page","size":0,"mode":2147484157,"modTime":"2024-05-01T10:20:30Z",)"
       R"("isDir":true,"contentType":"","path":""})"},
      {"file with HTML characters, fraction and offset",
       {.name = "Tom & Jerry <1>.jpg",
        .size = 1234,
        .mode = kFileMode,
        .mod_time = Time(kMay1 + 10h, 250ms, 2h),
        .content_type = "image/jpeg",
        .path = "/Page/Tom & Jerry <1>.jpg"},
       R"({"name":"Tom \u0026 Jerry \u003c1\u003e.jpg","size":1234,"mode":436,)"
       R"("modTime":"2024-05-01T12:00:00.25+02:00","isDir":false,"contentType":"image/jpeg",)"
       R"("path":"/Page/Tom \u0026 Jerry \u003c1\u003e.jpg"})"},
      {"extreme numbers",
       {.size = std::numeric_limits<std::int64_t>::min(),
        .mode = std::numeric_limits<std::uint32_t>::max()},
       R"({"name":"","size":-9223372036854775808,"mode":4294967295,)"
       R"("modTime":"1970-01-01T00:00:00Z","isDir":false,"contentType":"","path":""})"},
  };
  for (const StoredFormCase& c : cases) {
    // Adds the case name to a failure reported inside marshal(), which does not know which case it
    // is working on.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(marshal(c.fields), c.json);
  }
}

TEST(FileMarshalJSONTest, EscapesStringsLikeAnHTMLSafeJSONEncoder) {
  // The control character case passes its length of 6 explicitly, since its first byte is NUL and
  // would otherwise end the string. Literals such as "a\xff" "b" are split because a hex escape
  // would take the following letter as another digit.
  const std::pair<std::string, std::string> cases[] = {
      {"quote \" backslash \\ slash /", R"(quote \" backslash \\ slash /)"},
      {"\n\r\t", R"(\n\r\t)"},
      {std::string("\x00\x01\x08\x0c\x1f\x7f", 6), "\\u0000\\u0001\\u0008\\u000c\\u001f\x7f"},
      {"Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xf0\x9f\x8c\xb3",
       "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xf0\x9f\x8c\xb3"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"(\u2028\u2029)"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"a\xff"
       "b",
       R"(a\ufffdb)"},
      {"\xe2\x82"
       "A",
       R"(\ufffd\ufffdA)"},
      {"\xc0\xaf", R"(\ufffd\ufffd)"},
      {"\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"\xf0\x9f\x8c", R"(\ufffd\ufffd\ufffd)"},
  };
  for (const auto& [name, escaped] : cases) {
    std::string json = marshal({.name = name});
    // Cuts the text before the size member, which relies on name being written first and size
    // second. A quote inside a name is escaped, so the name itself cannot contain the searched
    // text. If the member were missing, the whole text would be compared and the case would fail.
    EXPECT_EQ(json.substr(0, json.find(",\"size\"")), "{\"name\":\"" + escaped + "\"") << name;
  }
}

// The year 10000 does not fit the four digits of the time format, so the time's failure has to
// surface as the failure of the whole record. MarshalJSON is called directly because marshal()
// would count the expected error as a test failure.
TEST(FileMarshalJSONTest, FailsWithoutTextOutsideYearsZeroTo9999) {
  File file(
      {.name = "Page", .mod_time = Time(sys_days{std::chrono::year{10000} / 1 / 1}, 0ns, 0s)});
  EXPECT_FALSE(file.MarshalJSON().ok());
}

// The cases cover both ends of the year range, the largest numbers, a negative size, and offsets
// such as -09:30, which must return unchanged and not be converted to UTC. The last case is an
// empty record, so decoding it has to clear every field the target held before.
TEST(FileJSONTest, RoundTripsEveryField) {
  const File::Fields cases[] = {
      {.name = "Page",
       .mode = kFolderMode,
       .mod_time = kPageTime,
       .is_dir = true,
       .path = "/Page/"},
      {.name = "a & b <c> \"d\" \\e\n\t\x01 \xe2\x80\xa8 M\xc3\xbcnchen",
       .size = 1234,
       .mode = kFileMode,
       .mod_time = Time(kMay1, 123456789ns, -(9h + 30min)),
       .content_type = "image/jpeg; charset=\"x\"",
       .path = "/Gr\xc3\xbc\xc3\x9f\x65/cover photo.jpg"},
      {.mod_time = Time(kMay1, 100ms, 14h)},
      {.size = std::numeric_limits<std::int64_t>::max(),
       .mode = std::numeric_limits<std::uint32_t>::max(),
       .mod_time = Time(sys_days{9999y / 12 / 31} + 23h + 59min + 59s, 999999999ns, 0s)},
      {.size = -1, .mod_time = Time(sys_days{std::chrono::year{0} / 1 / 1}, 0ns, 0s)},
      {},
  };
  for (const File::Fields& fields : cases) {
    std::string json = marshal(fields);
    File decoded(previousFields());
    Error err = decoded.UnmarshalJSON(json);
    // An Error is true when something went wrong. The assertion ends the test here because
    // comparing a record that was not decoded would only add noise.
    ASSERT_FALSE(err) << json << ": " << err.Message();
    EXPECT_EQ(decoded, File(fields)) << json;
  }
}

// A field not named in fields is expected at its default, not at the value the target held before
// decoding.
struct DecodeCase {
  const char* what;
  const char* json;
  File::Fields fields;
};

// Key matching ignores case, including the long s that folds to s, but accepts no other
// difference. Members take effect in order, so for the same field the later one wins unless it is
// null. An exactly repeated key first replaces the value at its original position: name a, NAME b,
// name c becomes name c, NAME b, and the result is b.
TEST(FileUnmarshalJSONTest, FillsEveryFieldFromTheObject) {
  const DecodeCase cases[] = {
      {"stored form with Z comes back in UTC",
       R"({"name":"Page","size":0,"mode":2147484157,"modTime":"2024-05-01T10:20:30Z",)"
       R"("isDir":true,"contentType":"","path":""})",
       {.name = "Page", .mode = kFolderMode, .mod_time = kPageTime, .is_dir = true}},
      {"escapes decoded",
       R"({"name":"Tom \u0026 Jerry \u003c1\u003e","path":"/a\/b\u00fc"})",
       {.name = "Tom & Jerry <1>", .path = "/a/b\xc3\xbc"}},
      {"absent path and other members",
       R"({"name":"x.jpg","size":5,"modTime":"2024-05-01T12:20:30+02:00"})",
       {.name = "x.jpg", .size = 5, .mod_time = Time(kMay1 + 10h + 20min + 30s, 0ns, 2h)}},
      {"null counts as an empty object", "null", {}},
      {"empty object", "{}", {}},
      {"whitespace between tokens",
       " {\n\t\"name\" : \"a\" ,\r\n \"isDir\" : true } ",
       {.name = "a", .is_dir = true}},
      {"keys without regard to case",
       R"({"NAME":"a","Size":1,"MODE":2,"modtime":"2024-05-01T10:20:30Z","ISDIR":true,)"
       R"("ContentType":"t","PATH":"/p"})",
       {.name = "a",
        .size = 1,
        .mode = 2,
        .mod_time = kPageTime,
        .is_dir = true,
        .content_type = "t",
        .path = "/p"}},
      {"long s folds to s", "{\"\xc5\xbfize\":3}", {.size = 3}},
      {"near-misses are other keys", R"({"names":"a","nam":"b","náme":"c","size ":1})", {}},
      {"unknown members of any kind ignored",
       R"({"etag":"x","extra":{"name":"inner","a":[1,{"b":null}]},"n":1.5,"name":"a"})",
       {.name = "a"}},
      {"null members leave the field empty",
       R"({"name":null,"size":null,"mode":null,"modTime":null,"isDir":null,)"
       R"("contentType":null,"path":null})",
       {}},
      {"a later member of the same field wins", R"({"name":"a","Name":"b"})", {.name = "b"}},
      {"a later null keeps the earlier value", R"({"name":"a","NAME":null})", {.name = "a"}},
      {"an exactly repeated key stands at its first place",
       R"({"name":"a","NAME":"b","name":"c"})",
       {.name = "b"}},
      {"smallest and largest numbers",
       R"({"size":-9223372036854775808,"mode":4294967295})",
       {.size = std::numeric_limits<std::int64_t>::min(),
        .mode = std::numeric_limits<std::uint32_t>::max()}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from a filled record shows that absent and null members end up empty; from an empty
    // record both would pass even if decoding left the fields untouched.
    File file(previousFields());
    Error err = file.UnmarshalJSON(c.json);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(file, File(c.fields));
  }
}

// Decoding is all or nothing. In the last case name and size are valid and only isDir is wrong, so
// a decoder writing straight into the record would leave "new" behind. Numbers must be plain
// integers in range: 1.0 and 4e2 are refused although their values are whole, and 4294967296 is
// one more than a 32-bit mode can hold.
TEST(FileUnmarshalJSONTest, FailsAndLeavesTheRecordUnchanged) {
  const std::pair<const char*, std::string> cases[] = {
      {"empty input", ""},
      {"unfinished object", R"({"name":"a")"},
      {"trailing comma", R"({"name":"a",})"},
      {"unquoted key", R"({name:"a"})"},
      {"text after the object", R"({"name":"a"} {})"},
      {"invalid UTF-8 in a string", "{\"name\":\"\xff\"}"},
      {"lone surrogate escape", R"({"name":"\ud800"})"},
      {"array", R"([{"name":"a"}])"},
      {"string", R"("Page")"},
      {"number", "1"},
      {"bool", "true"},
      {"number for a string", R"({"name":1})"},
      {"object for a string", R"({"path":{}})"},
      {"bool for a string", R"({"contentType":false})"},
      {"string for a number", R"({"size":"1"})"},
      {"string for mode", R"({"mode":"436"})"},
      {"array for a number", R"({"size":[1]})"},
      {"string for a bool", R"({"isDir":"true"})"},
      {"number for a bool", R"({"isDir":1})"},
      {"number for modTime", R"({"modTime":0})"},
      {"size beyond int64", R"({"size":9223372036854775808})"},
      {"size far beyond int64", R"({"size":1e30})"},
      {"mode beyond uint32", R"({"mode":4294967296})"},
      {"negative mode", R"({"mode":-1})"},
      {"fractional size", R"({"size":1.5})"},
      {"integral size written with a fraction", R"({"size":1.0})"},
      {"mode written with an exponent", R"({"mode":4e2})"},
      {"modTime without zone", R"({"modTime":"2024-05-01T10:20:30"})"},
      {"modTime with lower-case t", R"({"modTime":"2024-05-01t10:20:30Z"})"},
      {"modTime on a day the month lacks", R"({"modTime":"2023-02-29T10:20:30Z"})"},
      {"empty modTime", R"({"modTime":""})"},
      {"error after valid members", R"({"name":"new","size":1,"isDir":"no"})"},
  };
  for (const auto& [what, json] : cases) {
    SCOPED_TRACE(what);
    // A new record for each case keeps a change made by one failing case from affecting the next.
    File file(previousFields());
    EXPECT_TRUE(file.UnmarshalJSON(json));
    EXPECT_EQ(file, File(previousFields()));
  }
}

// Offers only the basic interface, so there is no content type or path for ParseToFile to find.
class BasicEntry : public BasicFileInfo {
 public:
  const std::string& Name() const override { return name_; }
  std::int64_t Size() const override { return 42; }
  std::uint32_t Mode() const override { return kFileMode; }
  Time ModTime() const override { return kPageTime; }
  bool IsDir() const override { return false; }

 private:
  // Name() returns a reference, so the string has to live in the entry and is valid only as long
  // as the entry is.
  std::string name_ = "cover.jpg";
};

class FullEntry : public FileInfo {
 public:
  const std::string& Name() const override { return name_; }
  std::int64_t Size() const override { return 0; }
  std::uint32_t Mode() const override { return kFolderMode; }
  Time ModTime() const override { return Time(kMay1, 5ns, -3h); }
  bool IsDir() const override { return true; }
  const std::string& ContentType() const override { return content_type_; }
  const std::string& Path() const override { return path_; }

 private:
  std::string name_ = "Page";
  std::string content_type_ = "httpd/unix-directory";
  std::string path_ = "/Page/";
};

TEST(ParseToFileTest, LeavesContentTypeAndPathEmptyForABasicEntry) {
  // The entry is a temporary destroyed at the end of this statement, so the checks below also need
  // the File to hold its own copy of the name.
  File file = ParseToFile(BasicEntry());
  EXPECT_EQ(file,
            File({.name = "cover.jpg", .size = 42, .mode = kFileMode, .mod_time = kPageTime}));
  Result<std::string> json = file.MarshalJSON();
  ASSERT_TRUE(json.ok()) << json.error().Message();
  EXPECT_EQ(json.value(),
            R"({"name":"cover.jpg","size":42,"mode":436,"modTime":"2024-05-01T10:20:30Z",)"
            R"("isDir":false,"contentType":"","path":""})");
}

// The size is not listed in the expected record because the entry's 0 equals the default.
TEST(ParseToFileTest, CopiesAllSevenValuesOfAFileInfo) {
  EXPECT_EQ(ParseToFile(FullEntry()), File({.name = "Page",
                                            .mode = kFolderMode,
                                            .mod_time = Time(kMay1, 5ns, -3h),
                                            .is_dir = true,
                                            .content_type = "httpd/unix-directory",
                                            .path = "/Page/"}));
}

TEST(ParseToFileTest, SeesAFileBehindTheBasicInterfaceAsAFileInfo) {
  const File original({.name = "a.md",
                       .size = 3,
                       .mode = kFileMode,
                       .mod_time = kPageTime,
                       .content_type = "text/markdown",
                       .path = "/Page/a.md"});
  // The static type has no content type or path, so ParseToFile must discover at run time that the
  // object behind it offers them.
  std::shared_ptr<const BasicFileInfo> entry = std::make_shared<const File>(original);
  EXPECT_EQ(ParseToFile(*entry), original);
}

// Copies the entries into File values in the same order, since comparing the shared pointers would
// compare addresses. Each pointer is dereferenced and must not be null.
std::vector<File> filesOf(const std::vector<FileInfoPtr>& entries) {
  std::vector<File> files;
  for (const FileInfoPtr& entry : entries) files.push_back(ParseToFile(*entry));
  return files;
}

// Elements follow the rules for single records: in the second case NAME b is followed by name
// a.md, and the later member wins.
TEST(ListingJSONTest, ReadsEachElementAsARecord) {
  const File::Fields folder = {
      .name = "Page", .mode = kFolderMode, .mod_time = kPageTime, .is_dir = true, .path = "/Page/"};
  const std::pair<const char*, std::string> cases[] = {
      {"stored form", "[" + marshal(folder) + "," + marshal({.name = "a.md"}) + "]"},
      {"whitespace and null",
       " [\n" + marshal(folder) + " ,\t{\"NAME\":\"b\",\"name\":\"a.md\"}] "},
  };
  for (const auto& [what, json] : cases) {
    SCOPED_TRACE(what);
    Result<std::vector<FileInfoPtr>> entries = UnmarshalListing(json);
    ASSERT_TRUE(entries.ok()) << entries.error().Message();
    EXPECT_EQ(filesOf(entries.value()), (std::vector<File>{File(folder), File({.name = "a.md"})}));
  }
  // A null element counts as an empty record, as it does for a single record. It is neither
  // dropped nor turned into a null pointer, which filesOf() would dereference.
  Result<std::vector<FileInfoPtr>> nulls = UnmarshalListing("[null,{}]");
  ASSERT_TRUE(nulls.ok());
  EXPECT_EQ(filesOf(nulls.value()), (std::vector<File>{File(), File()}));
  ASSERT_TRUE(UnmarshalListing("[]").ok());
  EXPECT_TRUE(UnmarshalListing("[]")->empty());
}

TEST(ListingJSONTest, FailsForAnythingButAnArrayOfRecords) {
  // 31 levels inside a record are what a record alone may hold; one more is too deep.
  std::string deepest = R"([{"x":)" + std::string(31, '[') + std::string(31, ']') + "}]";
  std::string too_deep = R"([{"x":)" + std::string(32, '[') + std::string(32, ']') + "}]";
  ASSERT_TRUE(UnmarshalListing(deepest).ok());
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"a record alone", R"({"name":"a"})"},
      {"a number in the array", R"([{"name":"a"},1])"},
      {"an array in the array", R"([[]])"},
      {"a string in the array", R"(["a"])"},
      {"a bad member", R"([{"name":"a"},{"size":"1"}])"},
      {"unfinished", R"([{"name":"a"})"},
      {"trailing comma", R"([{"name":"a"},])"},
      {"text after the array", R"([] [])"},
      {"invalid UTF-8", "[{\"name\":\"\xff\"}]"},
      {"too deep", too_deep},
  };
  for (const auto& [what, json] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(UnmarshalListing(json).ok());
  }
}

// Mixes a File with another implementation of the interface: each element must be exactly the text
// its own record gives, joined by bare commas. No entries give an empty array, not null.
TEST(ListingJSONTest, StoredFormIsTheRecordsInOneArray) {
  std::vector<FileInfoPtr> entries{std::make_shared<const File>(previousFields()),
                                   std::make_shared<const FullEntry>()};
  Result<std::string> stored = MarshalListing(entries);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.value(), "[" + marshal(previousFields()) + "," +
                                ParseToFile(FullEntry()).MarshalJSON().value() + "]");
  EXPECT_EQ(MarshalListing({}).value(), "[]");
}

}  // namespace
}  // namespace tavelin::filesystem
