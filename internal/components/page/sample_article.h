#pragma once

#include <string>

namespace tavelin::page {

// The fixed article every content page shows: headings, eight filler paragraphs and four
// external placeholder images.
const std::string& sampleArticle();

}  // namespace tavelin::page
