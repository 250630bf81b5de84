/*
 * Runs a small in-memory FS to show that entries obtained through Stat and ReadDir still give
 * access to their content type and path. The test drives each coroutine with RunToEnd, then reads
 * the shared entry it returns.
 */
#include "internal/filesystem/fs.h"

#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <optional>

#include "internal/filesystem/file.h"
#include "internal/platform/asio/run_to_end.h"

namespace tavelin::filesystem {
namespace {

// A store over a fixed table, to show that a consumer reaches the FileInfo operations of the
// shared entries through the interface.
class TableFS : public FS {
 public:
  explicit TableFS(std::map<std::string, File> files) : files_(std::move(files)) {}

  boost::asio::awaitable<Result<std::string>> Read(std::string path) override {
    co_return errors::New("no content");
  }
  // Ignores the path and returns the whole table, ordered by key.
  boost::asio::awaitable<Result<std::vector<FileInfoPtr>>> ReadDir(std::string path) override {
    std::vector<FileInfoPtr> entries;
    for (const auto& [name, file] : files_) entries.push_back(std::make_shared<const File>(file));
    co_return entries;
  }
  boost::asio::awaitable<Result<FileInfoPtr>> Stat(std::string path) override {
    auto it = files_.find(path);
    if (it == files_.end()) co_return errors::New("not found");
    // Hands out a copy, so the entry does not depend on the lifetime of the table.
    co_return std::make_shared<const File>(it->second);
  }

 private:
  std::map<std::string, File> files_;
};

using coro::RunToEnd;

TEST(FSTest, EntriesOfferTheirFileInfoThroughTheInterface) {
  TableFS fs(
      {{"/Page/cover.jpg",
        File({.name = "cover.jpg", .content_type = "image/jpeg", .path = "/Page/cover.jpg"})}});

  Result<FileInfoPtr> entry = RunToEnd(fs.Stat("/Page/cover.jpg"));
  ASSERT_TRUE(entry.ok()) << entry.error().Message();
  // The plain pointer is usable only while entry keeps the object alive. It is checked for null
  // before use because an entry may lack the full interface.
  const auto* info = entry.value()->Full();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->ContentType(), "image/jpeg");

  Result<std::vector<FileInfoPtr>> listing = RunToEnd(fs.ReadDir("/Page/"));
  ASSERT_TRUE(listing.ok());
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ(listing->front()->Name(), "cover.jpg");

  EXPECT_FALSE(RunToEnd(fs.Stat("/missing")).ok());
}

}  // namespace
}  // namespace tavelin::filesystem
