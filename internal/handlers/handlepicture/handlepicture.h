#pragma once

#include "internal/components/variants/variants.h"
#include "internal/platform/http/handler.h"

// The route of the markdown site's pictures: GET /pictures/{version}/{uid}/{file}, file being
// "{width}.{avif|webp|jpg}" or an SVG's "image.svg". Answers, none of them redirected by language:
// - 200: the variant, immutable for a year, with its ETag; an SVG as the share has it, under a
//   policy that runs none of its scripts; 304 for an If-None-Match that names the ETag;
// - 302 to the current version's address when the file has changed since;
// - 404 for an address that names no picture, width or format the site offers;
// - 422 for a file the picture library refuses (too large, too many pixels, not a picture, does
//   not decode), which is logged once;
// - 503 with Retry-After when the conversions' queue is full, 502 when the share fails.
namespace tavelin::handlepicture {

// srv must outlive the handler.
http::Handler Picture(const variants::Service& srv);

// The route GET /images/{uid} of the markdown site: a picture srv can describe is sent on (302)
// to its widest JPEG variant, which carries none of the camera's metadata; anything else, as
// original answers it. srv must outlive the handler.
http::Handler Original(const variants::Service& srv, http::Handler original);

}  // namespace tavelin::handlepicture
