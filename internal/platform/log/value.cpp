/*
 * Turns attribute values into the text of a log line, so that each value reads as one token.
 * AppendTo picks the form by the type held: text is scanned first and copied bare when nothing in
 * it needs quotes, otherwise escaped between quotes. Integers, flags and durations skip the scan,
 * since their output cannot contain a character that needs quoting. Durations are built from the
 * last character to the first in a fixed buffer, which lets digits come straight from remainders.
 */
#include "internal/platform/log/value.h"

#include <fmt/format.h>

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/platform/strings/strings.h"
#include "internal/platform/utf8/utf8.h"

namespace tavelin::log {
namespace {

// A space counts as printable here, so NeedsQuoting tests for it separately. Invisible,
// private-use and special code points are refused, U+FFFD among them.
bool IsPrintableRune(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return !(r < 0xA1 || r == 0xAD || r == 0x1680 || (r >= 0x2000 && r <= 0x200F) ||
           (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x206F) || r == 0x3000 ||
           r == 0xFEFF || (r >= 0xE000 && r <= 0xF8FF) || (r >= 0xFFF0 && r <= 0xFFFF) ||
           r >= 0xF0000);
}

#if defined(__SSE2__)
// Whether all sixteen bytes at p are printable ASCII other than a space, "=" and a double quote.
bool AllPlain16(const char* p) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed: bytes from 0x80 up count as below the space and go to the exact check.
  __m128i plain = _mm_cmpgt_epi8(bytes, _mm_set1_epi8(' '));
  for (char c : {'\x7f', '=', '"'}) {
    // Clears the lanes that match an excluded byte; the block passes only if all sixteen lanes are
    // still set.
    plain = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)), plain);
  }
  return _mm_movemask_epi8(plain) == 0xFFFF;
}
#endif

// Empty text needs quotes so that the value stays visible after "=". The first block that is not
// all plain ends the wide scan, and the rest goes byte by byte, decoding only what the quick test
// rejects. "café" stays bare: its last letter decodes to U+00E9, which is printable.
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  size_t i = 0;
#if defined(__SSE2__)
  while (i + 16 <= s.size() && AllPlain16(s.data() + i)) i += 16;
#endif
  while (i < s.size()) {
    auto byte = static_cast<unsigned char>(s[i]);
    if (byte > ' ' && byte < 0x7F && byte != '=' && byte != '"') {
      ++i;
      continue;
    }
    char32_t r = 0;
    size_t len = utf8::DecodeRune(s, i, r);
    if (len == 0) return true;
    if (r == ' ' || r == '=' || r == '"' || !IsPrintableRune(r)) return true;
    i += len;
  }
  return false;
}

// A backslash, kind and value as that many lowercase hex digits ("\xff", "\u00ad"). A hostile
// value may need this for every byte, so it is a plain append, not a formatting call.
void AppendHexEscape(std::string& out, char kind, char32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  char buf[10] = {'\\', kind};
  // Takes the highest digit first: 0xAD with four digits gives 0, 0, a, d. The buffer has room for
  // at most eight digits.
  for (int i = 0; i < digits; ++i) buf[2 + i] = kHex[(value >> (4 * (digits - 1 - i))) & 0xF];
  out.append(buf, 2 + digits);
}

void AppendEscapedRune(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  // Valid runes from 0x80 up take the u or U form, so an x escape above 7f in the output always
  // marks a byte that was not valid UTF-8.
  if (r < 0x20 || r == 0x7F) {
    AppendHexEscape(out, 'x', r, 2);
  } else if (r < 0x10000) {
    AppendHexEscape(out, 'u', r, 4);
  } else {
    AppendHexEscape(out, 'U', r, 8);
  }
}

bool IsPlainInQuotes(unsigned char byte) {
  return byte >= ' ' && byte < 0x7F && byte != '"' && byte != '\\';
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    if (IsPlainInQuotes(static_cast<unsigned char>(s[i]))) {
      size_t end = i + 1;
      while (end < s.size() && IsPlainInQuotes(static_cast<unsigned char>(s[end]))) ++end;
      out.append(s.substr(i, end - i));
      i = end;
      continue;
    }
    char32_t r = 0;
    size_t len = utf8::DecodeRune(s, i, r);
    if (len == 0) {
      AppendHexEscape(out, 'x', static_cast<unsigned char>(s[i]), 2);
      // Skips just the one bad byte, so decoding can pick up again at the next and the loop always
      // advances.
      ++i;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrintableRune(r)) {
      out.append(s.substr(i, len));
    } else {
      AppendEscapedRune(out, r);
    }
    i += len;
  }
  out += '"';
}

// Writes the fraction v / 10^prec, without trailing zeros, in front of buf's tail at w.
uint64_t PutFraction(char* buf, size_t& w, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = static_cast<char>(v % 10);
    // Stays true from the first nonzero digit on, so only trailing zeros are dropped: 1500000000
    // with prec 9 skips eight zeros, writes ".5" and returns 1.
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return v;
}

// Writes at least one digit, so a zero part still shows, as in "1h0m0s".
void PutInteger(char* buf, size_t& w, uint64_t v) {
  do {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
}

}  // namespace

void Value::AppendTo(std::string& out) const {
  struct Visitor {
    std::string& out;
    void Text(std::string_view s) const {
      if (NeedsQuoting(s)) {
        AppendQuoted(out, s);
      } else {
        out += s;
      }
    }
    void operator()(std::string_view s) const { Text(s); }
    void operator()(const std::string& s) const { Text(s); }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(double d) const { Text(fmt::format("{}", d)); }
    void operator()(std::int64_t i) const { fmt::format_to(std::back_inserter(out), "{}", i); }
    void operator()(std::uint64_t u) const { fmt::format_to(std::back_inserter(out), "{}", u); }
    void operator()(Duration d) const { out += FormatDuration(d); }
    void operator()(const List& list) const {
      // The joining spaces make a list of two or more texts quoted as a whole: "[a b]" in quotes,
      // but [a] bare.
      Text("[" + fmt::format("{}", fmt::join(list, " ")) + "]");
    }
  };
  std::visit(Visitor{out}, v_);
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  char buf[32];
  size_t w = sizeof buf;
  bool negative = d.count() < 0;
  // Negated as unsigned, because the most negative count has no positive counterpart in the signed
  // type.
  uint64_t u = negative ? -static_cast<uint64_t>(d.count()) : static_cast<uint64_t>(d.count());
  buf[--w] = 's';
  if (u < 1'000'000'000) {
    int prec = 0;
    if (u == 0) {
      return "0s";
    } else if (u < 1'000) {
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      // The two UTF-8 bytes go in last byte first, as the buffer fills backwards.
      buf[--w] = '\xB5';  // the micro sign, U+00B5
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = PutFraction(buf, w, u, prec);
    PutInteger(buf, w, u);
  } else {
    u = PutFraction(buf, w, u, 9);
    // For 3723.5 seconds the fraction leaves 3723: 3 seconds, then 62 minutes give 2, and 1 hour
    // remains, making "1h2m3.5s".
    PutInteger(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      PutInteger(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        PutInteger(buf, w, u);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

std::string QuoteIfNeeded(std::string_view text) {
  if (!NeedsQuoting(text)) return std::string(text);
  std::string out;
  AppendQuoted(out, text);
  return out;
}

}  // namespace tavelin::log
