#include "internal/filesystem/webdav_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "internal/platform/context/context.h"

namespace tavelin::filesystem {
namespace {

TEST(WebdavClientTest, HoldsItsBaseURLWithASlashAndWithoutCredentials) {
  EXPECT_EQ(WebdavClient("https://share.example/dav", "u", "p").BaseURL(),
            "https://share.example/dav/");
  EXPECT_EQ(WebdavClient("https://u:secret@share.example/dav/", "u", "p").BaseURL(),
            "https://share.example/dav/");
}

Error transferError(long status, bool timed_out) {
  return Error(
      std::make_shared<curl::TransferError>("GET http://share/x: broke", status, timed_out));
}

// What the metrics count an exchange's outcome as: answers by status, transfers by how they ended.
TEST(WebdavClientTest, FailuresAreToldApartByKind) {
  struct Case {
    std::string name;
    Result<curl::Response> answer;
    std::optional<ShareFailure> kind;
  };
  const Case cases[] = {
      {"207", curl::Response{207, ""}, std::nullopt},
      {"404 is a missing page", curl::Response{404, ""}, std::nullopt},
      {"401", curl::Response{401, ""}, ShareFailure::kAuth},
      {"403", curl::Response{403, ""}, ShareFailure::kAuth},
      {"500", curl::Response{500, ""}, ShareFailure::k5xx},
      {"503", curl::Response{503, ""}, ShareFailure::k5xx},
      {"no connection", transferError(0, false), ShareFailure::kUnreachable},
      {"out of time before an answer", transferError(0, true), ShareFailure::kTimeout},
      {"too slow within an answer", transferError(200, true), ShareFailure::kTimeout},
      {"cut short", transferError(200, false), ShareFailure::kBroken},
      {"not decoded", transferError(207, false), ShareFailure::kBroken},
      {"visitor gone", errors::Wrap("GET http://share/x", context::ErrCancelled), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailureOf(c.answer), c.kind);
  }
}

}  // namespace
}  // namespace tavelin::filesystem
