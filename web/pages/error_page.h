#pragma once

#include <string>
#include <string_view>

#include "internal/platform/html/component.h"

namespace tavelin::pages {

// The title of the answer with status 404 (no such page) or any other error status, in language.
std::string ErrorTitle(int status, std::string_view language);
// The sentence under that title, the page's description.
std::string ErrorText(int status, std::string_view language);

// A short note in the request's language of what went wrong, with a link to the home page.
html::Component ErrorPage(int status);

}  // namespace tavelin::pages
