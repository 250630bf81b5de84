#pragma once

#include <cstddef>
#include <iterator>
#include <limits>
#include <string_view>

// Small byte-string helpers for protocol text: splitting, trimming and ASCII case.
namespace tavelin::strings {

// The pieces of a text between the occurrences of one separator, visited lazily in order: n
// separators give n + 1 pieces, empty ones included, and "" gives one empty piece. With a limit
// (at least 1), there are at most that many pieces and the last one holds the rest unsplit.
class SplitView {
 public:
  class Iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Iterator(std::string_view rest, char sep, std::size_t limit)
        : rest_(rest), sep_(sep), left_(limit) {
      Find();
    }

    std::string_view operator*() const { return rest_.substr(0, end_); }
    Iterator& operator++() {
      if (end_ == std::string_view::npos) {
        done_ = true;
      } else {
        rest_.remove_prefix(end_ + 1);
        Find();
      }
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    void Find() { end_ = --left_ == 0 ? std::string_view::npos : rest_.find(sep_); }

    std::string_view rest_;
    std::size_t end_ = std::string_view::npos;
    char sep_ = 0;
    std::size_t left_ = 0;  // pieces still allowed, this one included
    bool done_ = false;
  };

  SplitView(std::string_view text, char sep, std::size_t limit)
      : text_(text), sep_(sep), limit_(limit) {}
  Iterator begin() const { return Iterator(text_, sep_, limit_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  std::string_view text_;
  char sep_;
  std::size_t limit_;
};

inline SplitView Split(std::string_view text, char sep,
                       std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  return SplitView(text, sep, limit);
}

// text without ASCII white space (space, \t, \n, \v, \f, \r) at either end.
std::string_view TrimSpace(std::string_view text);
// text without spaces and tabs at either end: the optional white space of HTTP fields.
std::string_view TrimBlanks(std::string_view text);

// c with A-Z mapped to a-z; every other byte stays as it is.
constexpr char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// Whether a and b are equal when A-Z and a-z count as the same.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace tavelin::strings
