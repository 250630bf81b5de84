#include <cstdlib>

#include "web/embedded_files.h"
#include "web/web.h"

namespace tavelin::web {

std::shared_ptr<const http::FileTree> GetStaticFS() {
  static const http::FileTree* const tree = new http::FileTree(EmbeddedFiles());
  std::unique_ptr<http::FileTree> sub = tree->Sub("static");
  if (!sub) std::abort();
  return sub;
}

}  // namespace tavelin::web
