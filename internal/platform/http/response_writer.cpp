/*
 * Keeps the body either as owned bytes or as a view of bytes held elsewhere, with has_static_body_
 * telling which one counts. The copy-free writers work only while the body is empty and otherwise
 * fall back to Write.
 */
#include "internal/platform/http/response_writer.h"

namespace tavelin::http {

void ResponseWriter::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
}

void ResponseWriter::Write(std::string_view bytes) {
  WriteHeader(200);
  if (has_static_body_) {
    // The viewed bytes must move into body_ first, or the text appended below would lack its
    // beginning.
    body_.assign(static_body_);
    has_static_body_ = false;
  }
  body_.append(bytes);
}

void ResponseWriter::WriteStatic(std::string_view bytes) {
  WriteHeader(200);
  if (body_.empty() && !has_static_body_) {
    static_body_ = bytes;
    has_static_body_ = true;
  } else {
    Write(bytes);
  }
}

void ResponseWriter::WriteOwned(std::string bytes) {
  if (body_.empty() && !has_static_body_) {
    WriteHeader(200);
    body_ = std::move(bytes);
  } else {
    Write(bytes);
  }
}

void ResponseWriter::WriteShared(std::shared_ptr<const std::string> bytes) {
  if (body_.empty() && !has_static_body_) {
    WriteStatic(*bytes);
    // Moving the pointer does not move the string, so the view just taken stays valid while
    // shared_body_ holds it.
    shared_body_ = std::move(bytes);
  } else {
    Write(*bytes);
  }
}

void ResponseWriter::ReplaceBody(std::string bytes) {
  body_ = std::move(bytes);
  has_static_body_ = false;
}

void WriteError(ResponseWriter& w, std::string_view text, int code) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  w.Write(text);
  w.Write("\n");
}

}  // namespace tavelin::http
