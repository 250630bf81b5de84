/*
 * Presents the embedded files as trees without their top directory name: one view is cut from a
 * single directory, the other merges two into a tree built on the first call and shared
 * afterwards.
 */
#include <cstdlib>
#include <map>
#include <string_view>

#include "web/embedded_files.h"
#include "web/web.h"

namespace tavelin::web {

std::shared_ptr<const http::FileTree> GetStaticFS() {
  static const http::FileTree* const tree = new http::FileTree(EmbeddedFiles());
  std::unique_ptr<http::FileTree> sub = tree->Sub("static");
  if (!sub) std::abort();
  return sub;
}

std::shared_ptr<const http::FileTree> GetSiteStaticFS() {
  static const std::shared_ptr<const http::FileTree> tree = [] {
    std::map<std::string, std::string_view> files;
    // The order matters: "site/" comes second, so static/a.css and site/a.css both become a.css
    // and the latter's bytes stay.
    for (std::string_view tree_name : {"static/", "site/"}) {
      for (const auto& [path, bytes] : EmbeddedFiles()) {
        if (path.starts_with(tree_name)) files[path.substr(tree_name.size())] = bytes;
      }
    }
    return std::make_shared<const http::FileTree>(
        std::vector<std::pair<std::string, std::string_view>>(files.begin(), files.end()));
  }();
  return tree;
}

}  // namespace tavelin::web
