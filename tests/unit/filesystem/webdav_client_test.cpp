#include "internal/filesystem/webdav_client.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelin::filesystem {
namespace {

TEST(WebdavClientTest, HoldsItsBaseURLWithASlashAndWithoutCredentials) {
  EXPECT_EQ(WebdavClient("https://share.example/dav", "u", "p").BaseURL(),
            "https://share.example/dav/");
  EXPECT_EQ(WebdavClient("https://u:secret@share.example/dav/", "u", "p").BaseURL(),
            "https://share.example/dav/");
}

}  // namespace
}  // namespace tavelin::filesystem
