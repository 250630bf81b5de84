#pragma once

#include <vector>

#include "internal/platform/http/file_tree.h"

namespace tavelin::web {

// Every file compiled into the program, by its path below web/ ("static/css/output.css"), text
// files with their brotli and gzip forms.
std::vector<http::FileTree::File> EmbeddedFiles();

}  // namespace tavelin::web
