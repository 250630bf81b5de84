#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/http/handler.h"
#include "internal/platform/http/headers.h"

namespace tavelin::http {

// Which of offered (content codings, the most preferred first) to answer a request with these
// headers in: the index of the one its Accept-Encoding fields rank highest, the first of equal
// ones; nothing for the bytes as they are, which is also the answer without Accept-Encoding or
// when every offered coding is refused (q=0) or unlisted. An element with a malformed q counts as
// unlisted; "*" stands for every coding not listed by name; identity wins only when its own or
// "*"'s q is higher than the best coding's.
std::optional<std::size_t> ChooseCoding(const Headers& request,
                                        std::span<const std::string_view> offered);

// Smaller pages would gain less than a packet from gzip.
inline constexpr std::size_t kGzipPagesOver = 1024;

// Whether a gzipped body may answer the request: it accepts gzip and asks for no range.
bool AcceptsGzip(const Request& request);

// Gzips (fast level) the text/html answers of next with bodies over min_bytes for requests that
// accept gzip and have no Range, setting Content-Encoding; every other answer passes unchanged.
Middleware GzipHtml(std::size_t min_bytes);

// body gzipped as GzipHtml does it; nothing when that makes it no smaller or fails.
std::optional<std::string> GzipFast(std::string_view body);

}  // namespace tavelin::http
