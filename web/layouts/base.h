#pragma once

#include <string>

#include "internal/platform/html/component.h"

// The frame of every page and the one way a page leaves the server.
namespace tavelin::layouts {

// The whole document: head with icon, stylesheet and scripts, the header with the home link and
// one link per language, and the child content inside main.
html::Component Base(std::string title);

}  // namespace tavelin::layouts
