#include "internal/platform/http/serializer.h"

#include <charconv>

#include "internal/platform/clock/clock.h"
#include "internal/platform/http/mime.h"

namespace tavelin::http {
namespace {

void AppendNumber(std::string& out, std::size_t n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

void AppendStatusLine(std::string& out, int status) {
  out += "HTTP/1.1 ";
  AppendNumber(out, static_cast<std::size_t>(status));
  out += ' ';
  out += StatusText(status);
  out += "\r\n";
}

// Control bytes other than tab have no place in a field value; CR and LF would even start a field
// of their own.
bool IsControl(char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F; }

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  std::size_t start = out.size();
  out += value;
  // Without a branch per byte, so that the compiler checks many bytes at once.
  char* end = out.data() + out.size();
  for (char* p = out.data() + start; p != end; ++p) *p = IsControl(*p) ? ' ' : *p;
  out += "\r\n";
}

}  // namespace

bool BodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

void AppendHead(std::string& out, const ResponseWriter& w, unsigned version, bool keep_alive) {
  int status = w.Status();
  AppendStatusLine(out, status);
  for (const auto& [name, value] : w.Header()) AppendField(out, name, value);
  if (!w.Header().Has("Date")) AppendField(out, "Date", clock::HttpDate());
  if (BodyAllowed(status)) {
    if (!w.Body().empty() && !w.Header().Has("Content-Type")) {
      AppendField(out, "Content-Type", SniffContentType(w.Body()));
    }
    out += "Content-Length: ";
    AppendNumber(out, w.Body().size());
    out += "\r\n";
  }
  if (!keep_alive) {
    out += "Connection: close\r\n";
  } else if (version < 11) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
}

void AppendContinue(std::string& out) {
  AppendStatusLine(out, 100);
  AppendField(out, "Date", clock::HttpDate());
  out += "\r\n";
}

}  // namespace tavelin::http
