#pragma once

#include "internal/components/page/page.h"
#include "internal/components/variants/variants.h"
#include "internal/platform/html/component.h"

// The markdown site's content page.
namespace tavelin::pages {

// The page's own cover, when it has one, under its title, then its dates and its text in a column
// sized for reading. A text in a language other than the visitor's carries its own and a note in
// the visitor's. A cover or image of the text that pictures describes is a picture, the cover
// loaded first.
html::Component Article(page::SitePage content, variants::Described pictures = {});

}  // namespace tavelin::pages
