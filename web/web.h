#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/http/file_tree.h"

namespace tavelin::web {

// A read-only view of the sub-tree "static" of the files held in the program: stylesheets,
// fonts, script, icon and robots file.
std::shared_ptr<const http::FileTree> GetStaticFS();

// The same files for the site's own pages, with the htmx preload extension beside the htmx script
// and a robots file that names the sitemap.
std::shared_ptr<const http::FileTree> GetSiteStaticFS();

// The same trees with robots.txt naming origin: the embedded one itself for the origin the build
// names, else one whose robots.txt is made from the same template, without compressed forms.
std::shared_ptr<const http::FileTree> GetStaticFS(std::string_view origin);
std::shared_ptr<const http::FileTree> GetSiteStaticFS(std::string_view origin);

// The address of the site's own embedded file at path ("/css/output.css") marked with its
// content's hash ("/css/output.css?v=<12 hex digits>"), which changes with every change of the
// file: under it the file may be kept for ever. path itself for a file there is none of.
std::string MarkedAddress(std::string_view path);

}  // namespace tavelin::web
