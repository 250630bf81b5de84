/*
 * Checks how the image service goes from identifier to bytes: it decodes the path, asks the share
 * for the file's info, tests the type and only then reads. getImage runs that way once with a new
 * service over the test's own FakeFS, and the recorded calls show how far it came. An early
 * refusal must leave the later calls out.
 */
#include "internal/components/images/service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/components/images/uid.h"
#include "tests/support/fake_fs.h"

namespace tavelin::images {
namespace {

using coro::RunToEnd;
using support::FakeFS;

std::string uidOf(std::string_view path) {
  Result<std::string> uid = UIDFromPath(path);
  EXPECT_TRUE(uid.ok());
  return uid.ok() ? uid.value() : "";
}

Result<Image> getImage(FakeFS& fs, std::string_view path) {
  // The service, context and identifier are temporaries that live to the end of this expression,
  // and RunToEnd finishes the coroutine within it.
  return RunToEnd(New(fs).GetImage(context::Context(), uidOf(path)));
}

TEST(ImageService, DeliversFilesWhoseTypeBeginsWithImage) {
  struct Case {
    std::string type;
    bool delivered;
  };
  // The rule is a plain, case-sensitive prefix: image and imagex pass without a slash, while
  // Image/png and a leading space do not.
  const std::vector<Case> cases = {
      {"image/jpeg", true},  {"image/svg+xml; charset=utf-8", true},
      {"image", true},       {"imagex", true},
      {"Image/png", false},  {"imag", false},
      {"", false},           {"text/plain", false},
      {" image/png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    FakeFS fs;
    // The length is given because of the NUL: built from the pointer alone, the string would end
    // after four bytes.
    fs.AddFile("/P/file", c.type, std::string("\x89PNG\0\r\n", 7));
    Result<Image> image = getImage(fs, "/P/file");
    if (c.delivered) {
      ASSERT_TRUE(image.ok()) << image.error().Message();
      EXPECT_EQ(image->mime_type, c.type);
      EXPECT_EQ(*image->bytes, std::string("\x89PNG\0\r\n", 7));
    } else {
      ASSERT_FALSE(image.ok());
      EXPECT_EQ(image.error(), ErrNotAnImage);
      EXPECT_EQ(image.error().Message(), "not an image");
      EXPECT_EQ(fs.Calls(), std::vector<std::string>{"Stat /P/file"});
    }
  }
}

TEST(ImageService, FoldersAndEntriesWithoutTypeAreNoImages) {
  FakeFS fs;
  fs.AddDir("/P/");
  EXPECT_EQ(getImage(fs, "/P/").error(), ErrNotAnImage);
}

TEST(ImageService, EmptyImageIsDelivered) {
  FakeFS fs;
  fs.AddFile("/P/empty.gif", "image/gif", "");
  Result<Image> image = getImage(fs, "/P/empty.gif");
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(*image->bytes, "");
}

TEST(ImageService, BytesAreMovedFromTheStoreNotCopied) {
  FakeFS fs;
  // Large enough to lie on the heap, where a move keeps the address and a copy cannot have it.
  fs.AddFile("/P/big.jpg", "image/jpeg", std::string(1 << 20, 'x'));
  Result<Image> image = getImage(fs, "/P/big.jpg");
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->bytes->data(), fs.LastReadData());
}

TEST(ImageService, ParentSegmentsAreRefusedBeforeTheStoreIsAsked) {
  for (std::string path :
       {"/../other/x.jpg", "..", "/P/..", "../x.jpg", "/P/../../x.jpg", "/P/../"}) {
    SCOPED_TRACE(path);
    FakeFS fs;
    Result<Image> image = getImage(fs, path);
    ASSERT_FALSE(image.ok());
    EXPECT_TRUE(image.error().Message().starts_with("could not get path: "))
        << image.error().Message();
    EXPECT_TRUE(fs.Calls().empty());
  }
  // Dots that are not a whole .. segment pass, and the path goes to the share as written,
  // /P/./x.jpg included. The results still fail because the share is empty.
  for (std::string path : {"/P/..x.jpg", "/P/x..jpg", "/.../x.jpg", "/P/./x.jpg"}) {
    SCOPED_TRACE(path);
    FakeFS fs;
    EXPECT_FALSE(getImage(fs, path).ok());
    EXPECT_EQ(fs.Calls(), std::vector<std::string>{"Stat " + path});
  }
}

TEST(ImageService, IdentifiersThatDoNotDecodeKeepTheirCause) {
  for (const std::string& uid : std::vector<std::string>{
           "uid", "", "A", "0k9PLEpJzdNPzi9LLdLLKkgHAA=", "a+b", "a/b", std::string(100000, 'A')}) {
    // Cut short to keep the 100,000-letter case from filling the trace.
    SCOPED_TRACE(uid.substr(0, 40));
    FakeFS fs;
    Result<Image> image = RunToEnd(New(fs).GetImage(context::Context(), uid));
    ASSERT_FALSE(image.ok());
    EXPECT_TRUE(image.error().Message().starts_with("could not get path: "));
    Error cause = image.error().Unwrap();
    ASSERT_TRUE(cause);
    EXPECT_EQ(image.error().Message(), "could not get path: " + cause.Message());
    EXPECT_TRUE(fs.Calls().empty());
  }
}

TEST(ImageService, StoreFailuresGiveFixedTexts) {
  FakeFS fs;
  fs.AddFile("/P/a.jpg", "image/jpeg", "a");
  fs.Fail("Read /P/a.jpg", errors::New("secret detail"));
  fs.StatGivesNothing("/P/nothing.jpg");
  EXPECT_EQ(getImage(fs, "/P/missing.jpg").error().Message(),
            "image file info could not be fetched");
  EXPECT_EQ(getImage(fs, "/P/nothing.jpg").error().Message(),
            "image file info could not be fetched");
  Result<Image> unread = getImage(fs, "/P/a.jpg");
  EXPECT_EQ(unread.error().Message(), "image file could not be fetched");
  // The share's own error is left out of the text and out of the chain, so no caller can reach its
  // detail.
  EXPECT_FALSE(unread.error().Unwrap());
}

}  // namespace
}  // namespace tavelin::images
