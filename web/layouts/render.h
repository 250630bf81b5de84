#pragma once

#include "internal/platform/context/context.h"
#include "internal/platform/html/component.h"
#include "internal/platform/http/handler.h"

namespace tavelin::layouts {

// Writes component as the response body: alone for an htmx request ("HX-Request: true"), inside
// Base otherwise. Sets no status; a failed render is logged and leaves what was written.
void Render(const context::Context& ctx, http::ResponseWriter& w, http::Request& r,
            html::Component component);

}  // namespace tavelin::layouts
