#pragma once

#include <string>
#include <vector>

#include "internal/platform/context/context.h"

// Addresses of the current request's pages in its own language or another one, for the requests
// that passed the language middleware. Paths come without their leading "/".
namespace tavelin::translate {

// The request's language code, or "" when the context holds none.
std::string Language(const context::Context& ctx);

// The codes of the context's translation service, in no defined order; none (and an ERROR line)
// without a service.
std::vector<std::string> SupportedLanguages(const context::Context& ctx);

// PathForLang in the request's own language.
std::string Path(const context::Context& ctx, const std::vector<std::string>& segments);

// lang joined with segments, a leading language segment of segments replaced by lang; empty
// segments are skipped and the result is cleaned. Without a service in the context: segments
// alone, joined the same way, and an ERROR line.
std::string PathForLang(const context::Context& ctx, const std::string& lang,
                        const std::vector<std::string>& segments);

}  // namespace tavelin::translate
