#pragma once

#include <memory>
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

}  // namespace tavelin::web
