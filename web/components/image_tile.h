#pragma once

#include <string>

#include "internal/platform/html/component.h"

// Pieces of markup that several pages share.
namespace tavelin::components {

// A full-width image with its child content laid over it; src is escaped, not link-checked.
html::Component ImageTile(std::string src);
// The same, the image described by alt.
html::Component ImageTile(std::string src, std::string alt);

}  // namespace tavelin::components
