#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelin::http {

// A read-only tree of files held in memory. Files carry no modification time.
class FileTree {
 public:
  // A file's bytes in a content coding ("br", "gzip").
  struct Encoded {
    std::string_view coding;
    std::string_view data;
  };
  struct Entry {
    bool is_dir = false;
    std::string_view data;  // a file's bytes
    // The same bytes compressed, the most preferred coding first; each smaller than data.
    std::vector<Encoded> encoded;
    std::map<std::string, std::unique_ptr<Entry>, std::less<>> children;  // by name, in byte order
  };
  struct File {
    std::string path;  // like "css/output.css"
    std::string_view data;
    // Forms no smaller than data are left out of the tree: they are not worth their coding.
    std::vector<Encoded> encoded = {};
  };

  // files: paths like "css/output.css" with their bytes, which must outlive the tree.
  explicit FileTree(const std::vector<std::pair<std::string, std::string_view>>& files);
  explicit FileTree(const std::vector<File>& files);

  // The entry at a slash-separated path relative to the root ("" or "." is the root), or nullptr.
  const Entry* Find(std::string_view path) const;
  // The sub-tree rooted at a directory, sharing this tree's entries; nullptr when there is none.
  std::unique_ptr<FileTree> Sub(std::string_view dir) const;
  // Visits every entry below the root depth first, each directory's entries in byte order.
  void Walk(const std::function<void(std::string_view path, const Entry& entry)>& visit) const;

 private:
  FileTree(std::shared_ptr<const Entry> owner, const Entry* root);

  std::shared_ptr<const Entry> owner_;
  const Entry* root_;
};

}  // namespace tavelin::http
