#pragma once

#include <string>

#include "internal/platform/http/handler.h"

namespace tavelin::http {

// Whether an answer with status carries a body (and so a Content-Length).
bool BodyAllowed(int status);

// Appends the status line and header of w's answer: the handler's fields (a control byte in a
// value becomes a space, so that no value can start a field of its own), then Date,
// Content-Type (sniffed from a non-empty body) and Content-Length where they are missing, and the
// Connection field that keep_alive and the request's version ask for.
void AppendHead(std::string& out, const ResponseWriter& w, unsigned version, bool keep_alive);

// Appends the interim "100 Continue" answer.
void AppendContinue(std::string& out);

}  // namespace tavelin::http
