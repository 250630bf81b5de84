/*
 * Serves the embedded files as trees: the plain "static" one, and the site's, which lays "site"
 * over "static". Trees for the build's origin come straight from the embedded bytes; for another
 * origin the tree is copied with a new robots.txt made from a template. What is costly to make is
 * kept in function statics: the base trees, the robots texts and the table of marked addresses.
 */
#include "web/web.h"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/platform/memo/memo.h"
#include "web/embedded_files.h"

namespace tavelin::web {
namespace {

constexpr std::string_view kBuildOrigin = TAVELIN_SITE_ORIGIN;
constexpr std::string_view kOriginMark = "@TAVELIN_SITE_ORIGIN@";

// Returns a view of the embedded bytes. A missing path ends the process, since the paths asked for
// are part of the program itself.
std::string_view embedded(std::string_view path) {
  for (const http::FileTree::File& file : EmbeddedFiles()) {
    if (file.path == path) return file.data;
  }
  std::abort();
}

// The template's text with origin in place of every mark. The texts live as long as the process,
// as the embedded bytes beside them do.
std::string_view robotsFor(std::string_view tree_name, std::string_view origin) {
  static std::mutex mutex;
  static std::map<std::string, std::string, std::less<>> made;
  std::string key = std::string(tree_name) + " " + std::string(origin);
  // Held over both lookup and insertion, so concurrent callers neither race on the map nor make
  // the same text twice.
  std::lock_guard lock(mutex);
  if (auto it = made.find(key); it != made.end()) return it->second;
  std::string text(embedded("templates/" + std::string(tree_name) + "/robots.txt.in"));
  for (std::size_t at; (at = text.find(kOriginMark)) != std::string::npos;) {
    text.replace(at, kOriginMark.size(), origin);
  }
  // Map nodes stay in place when others are added, and nothing is erased here, so the returned
  // view remains valid.
  return made.emplace(std::move(key), std::move(text)).first->second;
}

std::shared_ptr<const http::FileTree> withRobots(const http::FileTree& tree,
                                                 std::string_view robots) {
  std::vector<http::FileTree::File> files;
  tree.Walk([&](std::string_view path, const http::FileTree::Entry& entry) {
    if (entry.is_dir) return;
    if (path == "robots.txt") {
      // encoded is left unset because the compressed forms belong to the old text.
      files.push_back({.path = std::string(path), .data = robots});
    } else {
      files.push_back({.path = std::string(path), .data = entry.data, .encoded = entry.encoded});
    }
  });
  return std::make_shared<const http::FileTree>(files);
}

}  // namespace

std::shared_ptr<const http::FileTree> GetStaticFS() {
  static const http::FileTree* const kTree = new http::FileTree(EmbeddedFiles());
  std::unique_ptr<http::FileTree> sub = kTree->Sub("static");
  if (!sub) std::abort();
  return sub;
}

std::shared_ptr<const http::FileTree> GetSiteStaticFS() {
  static const std::shared_ptr<const http::FileTree> kTree = [] {
    std::map<std::string, http::FileTree::File> files;
    // The order decides: "site/" comes second, so its file replaces one of the same path from
    // "static/".
    for (std::string_view tree_name : {"static/", "site/"}) {
      for (http::FileTree::File& file : EmbeddedFiles()) {
        if (!file.path.starts_with(tree_name)) continue;
        file.path.erase(0, tree_name.size());
        // The key is copied from path before the assignment moves the file, so path must already
        // be stripped here.
        files[file.path] = std::move(file);
      }
    }
    std::vector<http::FileTree::File> merged;
    for (auto& [path, file] : files) merged.push_back(std::move(file));
    return std::make_shared<const http::FileTree>(merged);
  }();
  return kTree;
}

std::string MarkedAddress(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> kMarked = [] {
    std::map<std::string, std::string, std::less<>> marked;
    GetSiteStaticFS()->Walk([&](std::string_view file, const http::FileTree::Entry& entry) {
      if (entry.is_dir) return;
      std::string address = "/" + std::string(file);
      // The shift drops the low 16 bits of a 64-bit hash, leaving 48, which is 12 hex digits;
      // 0x0123456789abcdef gives "0123456789ab", the padding keeping the leading zero.
      marked[address] =
          fmt::format("{}?v={:012x}", address, memo::StableHashText(entry.data) >> 16);
    });
    return marked;
  }();
  // Keys start with "/", so a path without it is not found and comes back unmarked.
  auto it = kMarked.find(path);
  return it == kMarked.end() ? std::string(path) : it->second;
}

std::shared_ptr<const http::FileTree> GetStaticFS(std::string_view origin) {
  if (origin == kBuildOrigin) return GetStaticFS();
  // The robots text is remembered per origin, but the tree around it is built again on each call.
  return withRobots(*GetStaticFS(), robotsFor("static", origin));
}

std::shared_ptr<const http::FileTree> GetSiteStaticFS(std::string_view origin) {
  if (origin == kBuildOrigin) return GetSiteStaticFS();
  return withRobots(*GetSiteStaticFS(), robotsFor("site", origin));
}

}  // namespace tavelin::web
