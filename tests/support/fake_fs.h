/*
 * Stands in for the remote store in tests, answering reads, listings and stats from maps in
 * memory. Tests first fill it through the Add methods, and may set a failure or an empty stat for
 * a given path; each store call is then recorded, checked against the set failures and only after
 * that looked up. Listings, entries and contents are separate maps, so a path can be known to one
 * operation and absent for another. The coroutines never suspend, so each finishes as soon as it
 * is run.
 */
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/filesystem/file.h"
#include "internal/filesystem/fs.h"
#include "internal/filesystem/store_error.h"
#include "internal/platform/asio/run_to_end.h"

namespace tavelin::support {

// An in-memory share that answers like the WebDAV store: a missing folder is a PROPFIND 404, a
// file listed as a folder a ReadDir 405, a missing file a ReadStream 404. Every call is recorded.
class FakeFS : public filesystem::FS {
 public:
  // Indexing creates an empty listing, so the root can be listed before anything is added. It gets
  // no entry, so Stat of "/" is a 404.
  FakeFS() { listings_["/"]; }

  // A folder under its parent, path ending in "/".
  void AddDir(const std::string& path) {
    add(filesystem::File({.name = baseName(path),
                          .mode = filesystem::kModeDir | 0775,
                          .is_dir = true,
                          .path = path}));
    // Creates the folder's own listing if there is none and keeps one already filled by files
    // added earlier.
    listings_[path];
  }
  void AddFile(const std::string& path, std::string content_type, std::string content = "") {
    add(filesystem::File({.name = baseName(path),
                          .size = static_cast<std::int64_t>(content.size()),
                          .mode = 0664,
                          .content_type = std::move(content_type),
                          .path = path}));
    contents_[path] = std::move(content);
  }
  // An entry of folder that has no content type or path of its own.
  void AddBasicEntry(const std::string& folder, std::string name) {
    // The entry shows up in the listing only; Stat and Read do not find it. folder is used as
    // given, so it needs its slashes at both ends to match what ReadDir looks up.
    listings_[folder].push_back(std::make_shared<const BasicOnly>(std::move(name)));
  }
  // The next call "<op> <path>" (op: Read, ReadDir, Stat) fails with err.
  void Fail(const std::string& call, Error err) { failures_[call] = std::move(err); }
  // Stat of path answers with no entry and no error.
  void StatGivesNothing(const std::string& path) { empty_stats_.push_back(path); }

  const std::vector<std::string>& Calls() const { return calls_; }
  // Where the bytes of the last Read were when they left the store.
  const char* LastReadData() const { return last_read_data_; }

  boost::asio::awaitable<Result<std::string>> Read(std::string path) override {
    if (auto err = call("Read", path)) co_return *err;
    auto it = contents_.find(path);
    if (it == contents_.end()) {
      co_return filesystem::NewStoreError("ReadStream", path, filesystem::NewHttpStatusError(404));
    }
    std::string bytes = it->second;
    // Serves for comparing addresses, to see whether the bytes were moved or copied on their way;
    // the pointer does not keep them alive.
    last_read_data_ = bytes.data();
    co_return bytes;
  }

  boost::asio::awaitable<Result<std::vector<filesystem::FileInfoPtr>>> ReadDir(
      std::string path) override {
    // "de", "/de" and "/de/" all become "/de/" before the call is recorded, so they share one
    // record and one failure key.
    if (!path.starts_with('/')) path.insert(0, "/");
    if (!path.ends_with('/')) path += '/';
    if (auto err = call("ReadDir", path)) co_return *err;
    auto it = listings_.find(path);
    if (it != listings_.end()) co_return it->second;
    // Without its slash the path may name a file: "/a.md/" has no listing, but "/a.md" has
    // contents and gives the 405.
    path.pop_back();
    if (contents_.contains(path)) {
      co_return filesystem::NewStoreError("ReadDir", path + "/",
                                          filesystem::NewHttpStatusError(405));
    }
    co_return filesystem::NewStoreError("PROPFIND", path + "/",
                                        filesystem::NewHttpStatusError(404));
  }

  boost::asio::awaitable<Result<filesystem::FileInfoPtr>> Stat(std::string path) override {
    if (auto err = call("Stat", path)) co_return *err;
    for (const auto& empty : empty_stats_) {
      // A null pointer inside a good Result, which callers must tell apart from the 404 below.
      if (empty == path) co_return filesystem::FileInfoPtr();
    }
    auto it = entries_.find(path);
    if (it == entries_.end()) {
      co_return filesystem::NewStoreError("PROPFIND", path, filesystem::NewHttpStatusError(404));
    }
    co_return it->second;
  }

 private:
  class BasicOnly final : public filesystem::BasicFileInfo {
   public:
    explicit BasicOnly(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const override { return name_; }
    std::int64_t Size() const override { return 0; }
    std::uint32_t Mode() const override { return 0664; }
    filesystem::Time ModTime() const override { return {}; }
    bool IsDir() const override { return false; }

   private:
    std::string name_;
  };

  static std::string baseName(std::string path) {
    if (path.ends_with('/')) path.pop_back();
    return path.substr(path.rfind('/') + 1);
  }
  // The parent keeps its slash to match the listing keys: "/de/guide/" gives "/de/" and "/a.md"
  // gives "/".
  static std::string parentOf(std::string path) {
    if (path.ends_with('/')) path.pop_back();
    return path.substr(0, path.rfind('/') + 1);
  }

  // Stat and ReadDir share one entry object. A parent never added gets a listing here but no
  // entry, and adding a path twice lists it twice while Stat gives the later one.
  void add(filesystem::File file) {
    auto entry = std::make_shared<const filesystem::File>(std::move(file));
    entries_[entry->Path()] = entry;
    listings_[parentOf(entry->Path())].push_back(entry);
  }

  // Records the call before looking for a failure, so failed calls appear in Calls() as well.
  std::optional<Error> call(const std::string& op, const std::string& path) {
    std::string key = op + " " + path;
    calls_.push_back(key);
    auto it = failures_.find(key);
    if (it == failures_.end()) return std::nullopt;
    return it->second;
  }

  std::map<std::string, std::vector<filesystem::FileInfoPtr>> listings_;
  std::map<std::string, filesystem::FileInfoPtr> entries_;
  std::map<std::string, std::string> contents_;
  std::map<std::string, Error> failures_;
  std::vector<std::string> empty_stats_;
  std::vector<std::string> calls_;
  const char* last_read_data_ = nullptr;
};

}  // namespace tavelin::support
