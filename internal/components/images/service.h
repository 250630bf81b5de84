#pragma once

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "internal/filesystem/fs.h"
#include "internal/platform/context/context.h"
#include "internal/platform/errors/errors.h"

namespace tavelin::images {

template <typename Store>
concept readsFiles = requires(Store& store, std::string path) {
  { store.Read(path) } -> std::same_as<boost::asio::awaitable<Result<std::string>>>;
  { store.Stat(path) } -> std::same_as<boost::asio::awaitable<Result<filesystem::FileInfoPtr>>>;
};

// A store that can hand out one file's bytes to many readers at once without a copy each.
template <typename Store>
concept sharesFiles = requires(Store& store, std::string path) {
  {
    store.ReadShared(path)
    } -> std::same_as<boost::asio::awaitable<Result<std::shared_ptr<const std::string>>>>;
};

// What the image service reads of the content store: a reference to any store with Read and
// Stat, read through ReadShared where the store has it. It owns nothing; the store must outlive
// it.
class fileSystem {
 public:
  template <readsFiles Store>
  requires(!std::same_as<std::remove_cv_t<Store>, fileSystem>)
      fileSystem(Store& store)  // NOLINT(google-explicit-constructor): any such store is one
      : store_(const_cast<void*>(static_cast<const void*>(&store))),
        read_([](void* s, std::string path) { return readShared(*static_cast<Store*>(s), path); }),
        stat_([](void* s, std::string path) {
          return static_cast<Store*>(s)->Stat(std::move(path));
        }) {}

  boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> Read(std::string path) const {
    return read_(store_, std::move(path));
  }
  boost::asio::awaitable<Result<filesystem::FileInfoPtr>> Stat(std::string path) const {
    return stat_(store_, std::move(path));
  }

 private:
  template <readsFiles Store>
  static boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> readShared(
      Store& store, std::string path) {
    if constexpr (sharesFiles<Store>) {
      co_return co_await store.ReadShared(std::move(path));
    } else {
      Result<std::string> bytes = co_await store.Read(std::move(path));
      if (!bytes.ok()) co_return bytes.error();
      co_return std::make_shared<const std::string>(std::move(bytes).value());
    }
  }

  void* store_;
  boost::asio::awaitable<Result<std::shared_ptr<const std::string>>> (*read_)(void*, std::string);
  boost::asio::awaitable<Result<filesystem::FileInfoPtr>> (*stat_)(void*, std::string);
};

// The bytes of one image file and the content type the share reports for it.
struct Image {
  // Possibly shared with other requests for the same file at the same time.
  std::shared_ptr<const std::string> bytes;
  std::string mimeType;
};

// A file whose content type does not begin with "image".
extern const Error ErrNotAnImage;

// Delivers the image files of the share under their identifiers.
class Service {
 public:
  // The file uid stands for, when its content type begins with "image". A path with a ".."
  // segment is refused before the store is asked. ctx is not used.
  boost::asio::awaitable<Result<Image>> GetImage(context::Context ctx, std::string uid) const;

 private:
  friend Service New(fileSystem fs);
  explicit Service(fileSystem fs) : fs_(fs) {}

  // The content type as the store reports it, "" when the entry has none.
  boost::asio::awaitable<Result<std::string>> getMime(std::string path) const;

  fileSystem fs_;
};

Service New(fileSystem fs);

}  // namespace tavelin::images
