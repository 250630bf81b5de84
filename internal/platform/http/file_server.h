#pragma once

#include <memory>

#include "internal/platform/http/file_tree.h"
#include "internal/platform/http/handler.h"

namespace tavelin::http {

// A handler that answers the cleaned URL path with the file of that path in tree, whatever the
// method: a file with its bytes (single and multiple byte ranges too), or whole in the content
// coding the request's Accept-Encoding ranks highest of those the file is held in; a directory
// with a redirect to its name with "/" or a list of links, a missing path with 404.
Handler FileServer(std::shared_ptr<const FileTree> tree);

}  // namespace tavelin::http
