#include "internal/components/markdown/source.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "internal/platform/utf8/utf8.h"

namespace tavelin::markdown {
namespace {

constexpr std::size_t kPadding = 64;

// md4c 0.4.8 takes quadratic time on two shapes of text: each link or autolink in a block scans
// the block's lines from its first one, and once the document defines references, each pair of
// brackets hashes all it holds. A stretch of lines without a blank one whose estimate of either
// cost passes kCostPerByte per byte is tamed before parsing: a blank line after every
// kLinesPerBlock of its lines, brackets nested deeper than kBracketDepth escaped. A person's text
// stays far below that; a hostile one then costs md4c a bounded amount per byte.
constexpr std::uint64_t kCostPerByte = 64;
constexpr std::size_t kLinesPerBlock = 32;
constexpr int kBracketDepth = 8;

bool isAscii8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080u) == 0;
}

std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + kPadding);
  // Valid runs are copied whole; most texts are one run.
  std::size_t run = 0;
  char32_t rune;
  for (std::size_t i = 0; i < text.size();) {
    if (i + 8 <= text.size() && isAscii8(text.data() + i)) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8::DecodeRune(text, i, rune);
    if (n > 0) {
      i += n;
      continue;
    }
    out.append(text.substr(run, i - run));
    out.append(kReplacement);
    run = ++i;
  }
  out.append(text.substr(run));
  return out;
}

// The end of the line that starts at i, its line break included: md4c ends lines at "\n", "\r"
// and "\r\n".
std::size_t lineEnd(std::string_view text, std::size_t i) {
  while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
  if (i == text.size()) return i;
  if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
  return i + 1;
}

struct Stretch {
  std::size_t begin;
  std::size_t end;
  bool split;   // a blank line after every kLinesPerBlock lines
  bool escape;  // brackets nested deeper than kBracketDepth escaped
};

// The costs of the stretches of lines without a blank one, estimated in one pass; those to tame.
class Estimate {
 public:
  explicit Estimate(std::string_view text);

  std::vector<Stretch> Untamed() && { return std::move(untamed_); }

 private:
  enum Kind : std::uint8_t { kPlain, kBreak, kBackslash, kOpen, kClose, kMark, kDot };

  // The line from line_start_ ends at its line break at break_at; the next one starts at next.
  void endLine(std::string_view text, std::size_t break_at, std::size_t next);
  void close(std::size_t end);

  std::vector<Stretch> untamed_;
  std::vector<std::size_t> open_;  // where the brackets not yet closed are
  std::size_t begin_ = 0;          // where the stretch begins
  std::size_t line_start_ = 0;
  std::uint64_t marks_ = 0;  // possible links in the line
  std::uint64_t lines_ = 0;
  std::uint64_t link_cost_ = 0;
  std::uint64_t bracket_cost_ = 0;
};

Estimate::Estimate(std::string_view text) {
  static constexpr auto kKinds = [] {
    std::array<Kind, 256> kinds{};
    kinds['\n'] = kinds['\r'] = kBreak;
    kinds['\\'] = kBackslash;
    kinds['['] = kOpen;
    kinds[']'] = kClose;
    kinds[':'] = kinds['@'] = kMark;
    kinds['.'] = kDot;
    return kinds;
  }();
  auto is_www = [&](std::size_t dot) {
    return dot >= 3 && (text[dot - 3] | 0x20) == 'w' && (text[dot - 2] | 0x20) == 'w' &&
           (text[dot - 1] | 0x20) == 'w';
  };
  auto kind_at = [&](std::size_t i) { return kKinds[static_cast<unsigned char>(text[i])]; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    Kind kind = kind_at(i);
    // Most bytes are plain: passed over with one test that rarely fails.
    if (kind == kPlain) continue;
    switch (kind) {
      case kBreak: {
        std::size_t break_at = i;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        endLine(text, break_at, i + 1);
        break;
      }
      case kBackslash:
        if (i + 1 < text.size() && kind_at(i + 1) != kBreak) ++i;
        break;
      case kOpen:
        ++marks_;
        open_.push_back(i);
        break;
      case kClose:
        if (open_.empty()) break;
        bracket_cost_ += i - open_.back();
        open_.pop_back();
        break;
      case kMark:
        ++marks_;
        break;
      case kDot:
        if (is_www(i)) ++marks_;
        break;
      default:
        break;
    }
  }
  endLine(text, text.size(), text.size());
  close(text.size());
}

void Estimate::endLine(std::string_view text, std::size_t break_at, std::size_t next) {
  // Only spaces and tabs count as blank: other white space may not end a paragraph for md4c,
  // and seeing too few blank lines only overestimates.
  std::size_t k = line_start_;
  while (k < break_at && (text[k] == ' ' || text[k] == '\t')) ++k;
  if (k < break_at) {
    link_cost_ += lines_ * marks_;
    ++lines_;
  } else {
    close(next);
    begin_ = next;
  }
  line_start_ = next;
  marks_ = 0;
}

void Estimate::close(std::size_t end) {
  std::uint64_t budget = kCostPerByte * (end - begin_);
  if (link_cost_ > budget || bracket_cost_ > budget) {
    untamed_.push_back({begin_, end, link_cost_ > budget, bracket_cost_ > budget});
  }
  lines_ = 0;
  link_cost_ = 0;
  bracket_cost_ = 0;
  open_.clear();
}

void appendEscapingDeepBrackets(std::string& out, std::string_view line, int& depth) {
  for (std::size_t k = 0; k < line.size(); ++k) {
    char c = line[k];
    if (c == '\\' && k + 1 < line.size()) {
      out += c;
      c = line[++k];
    } else if (c == '[') {
      if (++depth > kBracketDepth) out += '\\';
    } else if (c == ']' && depth > 0) {
      if (depth-- > kBracketDepth) out += '\\';
    }
    out += c;
  }
}

void tame(std::string& out, std::string_view text, const Stretch& stretch) {
  int depth = 0;
  std::size_t lines = 0;
  for (std::size_t i = stretch.begin; i < stretch.end;) {
    std::size_t end = lineEnd(text, i);
    std::string_view line = text.substr(i, end - i);
    if (stretch.escape) {
      appendEscapingDeepBrackets(out, line, depth);
    } else {
      out.append(line);
    }
    if (stretch.split && ++lines % kLinesPerBlock == 0) {
      out += line.ends_with('\r') ? '\r' : '\n';
    }
    i = end;
  }
}

}  // namespace

Source::Source(std::string_view text) {
  std::string clean = validUtf8(text);
  std::vector<Stretch> untamed = Estimate(clean).Untamed();
  if (untamed.empty()) {
    copy_ = std::move(clean);
  } else {
    copy_.reserve(clean.size() + clean.size() / kLinesPerBlock + kPadding);
    std::size_t at = 0;
    for (const Stretch& stretch : untamed) {
      copy_.append(clean, at, stretch.begin - at);
      tame(copy_, clean, stretch);
      at = stretch.end;
    }
    copy_.append(clean, at);
  }
  size_ = copy_.size();
  copy_.append(kPadding, '\0');
}

std::string_view Source::Clip(const char* p, std::size_t n) const {
  const char* begin = copy_.data();
  if (p < begin || p >= begin + copy_.size()) return std::string_view(p, n);
  std::size_t at = p - begin;
  if (at >= size_) return {};
  return std::string_view(p, std::min(n, size_ - at));
}

}  // namespace tavelin::markdown
