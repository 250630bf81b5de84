#include <cstdlib>
#include <map>
#include <string_view>

#include "web/embedded_files.h"
#include "web/web.h"

namespace tavelin::web {

std::shared_ptr<const http::FileTree> GetStaticFS() {
  static const http::FileTree* const kTree = new http::FileTree(EmbeddedFiles());
  std::unique_ptr<http::FileTree> sub = kTree->Sub("static");
  if (!sub) std::abort();
  return sub;
}

std::shared_ptr<const http::FileTree> GetSiteStaticFS() {
  static const std::shared_ptr<const http::FileTree> kTree = [] {
    std::map<std::string, http::FileTree::File> files;
    for (std::string_view tree_name : {"static/", "site/"}) {
      for (http::FileTree::File& file : EmbeddedFiles()) {
        if (!file.path.starts_with(tree_name)) continue;
        file.path.erase(0, tree_name.size());
        files[file.path] = std::move(file);
      }
    }
    std::vector<http::FileTree::File> merged;
    for (auto& [path, file] : files) merged.push_back(std::move(file));
    return std::make_shared<const http::FileTree>(merged);
  }();
  return kTree;
}

}  // namespace tavelin::web
