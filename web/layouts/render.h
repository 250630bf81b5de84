#pragma once

#include "internal/platform/context/context.h"
#include "internal/platform/html/component.h"
#include "internal/platform/http/handler.h"
#include "web/layouts/base.h"

namespace tavelin::layouts {

// Writes component as the response body: alone for an htmx request ("HX-Request: true"), inside
// Base otherwise. Sets no status; a failed render is logged and leaves what was written.
void Render(const context::Context& ctx, http::ResponseWriter& w, http::Request& r,
            html::Component component);

// What every render writes before the page: its log lines and the content type. For an answer
// rendered before, whose bytes the caller writes.
void Begin(http::ResponseWriter& w, http::Request& r);

// Render for the site's own pages: inside SiteBase(head) for a full document; for an htmx
// request the component after the page's title and the header that replaces the shown one.
void RenderSite(const context::Context& ctx, http::ResponseWriter& w, http::Request& r, Head head,
                html::Component component);

}  // namespace tavelin::layouts
