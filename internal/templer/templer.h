#pragma once

#include <string>

#include "internal/platform/context/context.h"
#include "internal/platform/http/handler.h"

// Keeps the request path as it arrived, before any layer rewrites it.
namespace tavelin::templer {

// Stores the request's URL path in the context of the request passed on to next.
http::Handler Middleware(http::Handler next);

// The stored path without its leading "/"; "" (and an ERROR line) when none is stored.
std::string Path(const context::Context& ctx);

}  // namespace tavelin::templer
