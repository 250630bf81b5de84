#include "internal/components/markdown/markdown.h"

#include <md4c.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <exception>
#include <new>
#include <vector>

#include "internal/components/markdown/entities.h"
#include "internal/components/markdown/heading_ids.h"
#include "internal/components/markdown/source.h"
#include "internal/platform/html/escape.h"
#include "internal/platform/html/link.h"
#include "internal/platform/utf8/utf8.h"

namespace tavelin::markdown {
namespace {

constexpr unsigned kFlags =
    MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS | MD_FLAG_PERMISSIVEAUTOLINKS;
constexpr std::size_t kDescriptionChars = 160;
// Headings beyond these get no id and no link of their own: no page has that many sections, and
// a hostile one stays near its size.
constexpr int kMaxAnchoredHeadings = 1000;
// Of a heading's text, what its id is made from.
constexpr std::size_t kHeadingTextBytes = 1024;

// The characters of an entity as md4c reports it ("&amp;", "&#35;", "&#x23;"): a numeric one
// that names no scalar value is U+FFFD, an unknown name stays as written.
void appendEntity(std::string& out, std::string_view entity) {
  std::string_view body = entity.substr(1, entity.size() - 2);
  if (!body.starts_with('#')) {
    std::optional<std::string_view> chars = LookupEntity(body);
    out.append(chars ? *chars : entity);
    return;
  }
  body.remove_prefix(1);
  int base = 10;
  if (!body.empty() && (body[0] == 'x' || body[0] == 'X')) {
    base = 16;
    body.remove_prefix(1);
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, base);
  bool scalar = ec == std::errc() && end == body.data() + body.size() && value != 0 &&
                value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
  if (scalar) {
    utf8::AppendRune(out, value);
  } else {
    out.append(kReplacement);
  }
}

// An attribute's text with its entities decoded.
std::string decoded(const Source& source, const MD_ATTRIBUTE& attr) {
  std::string_view text = source.Clip(attr.text, attr.size);
  std::string out;
  // md4c leaves the pieces of an empty attribute unset.
  if (text.empty()) return out;
  for (unsigned i = 0; attr.substr_offsets[i] < text.size(); ++i) {
    std::size_t end = std::min<std::size_t>(attr.substr_offsets[i + 1], text.size());
    std::string_view piece = text.substr(attr.substr_offsets[i], end - attr.substr_offsets[i]);
    switch (attr.substr_types[i]) {
      case MD_TEXT_ENTITY:
        appendEntity(out, piece);
        break;
      case MD_TEXT_NULLCHAR:
        out.append(kReplacement);
        break;
      default:
        out.append(piece);
    }
  }
  return out;
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view alignment(const MD_BLOCK_TD_DETAIL& detail) {
  switch (detail.align) {
    case MD_ALIGN_LEFT:
      return " class=\"align-left\"";
    case MD_ALIGN_CENTER:
      return " class=\"align-center\"";
    case MD_ALIGN_RIGHT:
      return " class=\"align-right\"";
    default:
      return {};
  }
}

// The plain text of the first paragraph that has some, whitespace collapsed, gathered only as far
// as the cut needs.
class Description {
 public:
  void StartParagraph() {
    if (state_ == State::kWaiting) state_ = State::kGathering;
  }
  void EndParagraph() {
    if (state_ != State::kGathering) return;
    state_ = chars_ == 0 ? State::kWaiting : State::kDone;
  }
  void Add(std::string_view text) {
    if (state_ != State::kGathering) return;
    for (char c : text) {
      if (chars_ > kDescriptionChars) return;
      if (isSpace(c)) {
        space_ = chars_ > 0;
        continue;
      }
      if (space_) {
        text_ += ' ';
        ++chars_;
        space_ = false;
      }
      text_ += c;
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars_;
    }
  }
  std::string Take() {
    if (chars_ > kDescriptionChars) cut();
    return std::move(text_);
  }

 private:
  enum class State { kWaiting, kGathering, kDone };

  // Keeps the words that fit in kDescriptionChars characters (one word cut there when none fits).
  void cut() {
    std::size_t end = 0;
    std::size_t last_space = std::string::npos;
    for (std::size_t chars = 0; chars <= kDescriptionChars; ++end) {
      if ((static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) continue;
      if (chars == kDescriptionChars) break;
      if (text_[end] == ' ') last_space = end;
      ++chars;
    }
    // end is now the first byte of the character after the first kDescriptionChars.
    if (text_[end] == ' ') {
      text_.resize(end);
    } else {
      text_.resize(last_space == std::string::npos ? end : last_space);
    }
  }

  State state_ = State::kWaiting;
  std::string text_;
  std::size_t chars_ = 0;
  bool space_ = false;
};

class Renderer {
 public:
  Renderer(const Source& source, const Options& options)
      : source_(source), options_(options), heading_ids_(options.reserved_ids) {
    html_.reserve(source.Text().size() + source.Text().size() / 4 + 64);
  }

  int EnterBlock(MD_BLOCKTYPE type, void* detail);
  int LeaveBlock(MD_BLOCKTYPE type);
  int EnterSpan(MD_SPANTYPE type, void* detail);
  int LeaveSpan(MD_SPANTYPE type);
  int Text(MD_TEXTTYPE type, std::string_view text);
  std::string_view Clip(const char* p, std::size_t n) const { return source_.Clip(p, n); }

  // The document, with whatever md4c left open closed.
  Document Take() {
    while (!frames_.empty()) leave();
    return {std::move(html_), description_.Take()};
  }

 private:
  // What leaving an element does.
  enum class Kind {
    kNothing,
    kTag,        // writes close
    kNested,     // writes close; one level of nesting fewer
    kParagraph,  // writes close; ends the description's paragraph
    kRawHtml,    // drops the block's final line feeds, writes close
    kSkipped,    // ends a part that writes nothing
    kImage,      // ends the alt text, writes the rest of the img tag
    kAnchored,   // an h2-h4: gives it its id and a link to itself
  };
  struct Frame {
    Kind kind;
    std::string_view close = {};
    bool span = false;
    int type = 0;  // the MD_BLOCKTYPE or MD_SPANTYPE
  };

  // Markup, written only where tags may go.
  void tag(std::string_view markup) {
    if (skipped_ == 0 && alt_ == 0) html_.append(markup);
  }
  void attr(std::string_view name, std::string_view value) {
    if (skipped_ != 0 || alt_ != 0) return;
    html_ += ' ';
    html_.append(name);
    html_.append("=\"");
    html::AppendEscaped(html_, value);
    html_ += '"';
  }
  void text(std::string_view text) {
    if (skipped_ != 0) return;
    if (in_heading_ && heading_text_.size() < kHeadingTextBytes) heading_text_.append(text);
    html::AppendEscaped(html_, text);
    if (alt_ == 0) description_.Add(text);
  }
  Frame opened(std::string_view open, std::string_view close, Kind kind = Kind::kTag) {
    tag(open);
    return {kind, close};
  }
  // A table cell: its tag ("<td") and alignment.
  Frame cell(std::string_view open, std::string_view close, const MD_BLOCK_TD_DETAIL& detail) {
    tag(open);
    tag(alignment(detail));
    return opened(">", close);
  }
  // Opens a quote, list, item or span, or writes nothing for it beyond kMaxNesting.
  Frame nested(std::string_view open, std::string_view close) {
    if (skipped_ != 0 || alt_ != 0 || nesting_ >= kMaxNesting) return {Kind::kNothing};
    ++nesting_;
    tag(open);
    return {Kind::kNested, close};
  }
  Frame heading(const MD_BLOCK_H_DETAIL& detail);
  void anchor(const Frame& frame);
  void beforeBlock(MD_BLOCKTYPE type);
  void beforeInline();
  void closeLabel();
  Frame code(const MD_BLOCK_CODE_DETAIL& detail);
  Frame item(const MD_BLOCK_LI_DETAIL& detail);
  Frame orderedList(const MD_BLOCK_OL_DETAIL& detail);
  Frame link(const MD_SPAN_A_DETAIL& detail);
  Frame image(const MD_SPAN_IMG_DETAIL& detail);
  void leave();

  const Source& source_;
  const Options& options_;
  std::string html_;
  Description description_;
  std::vector<Frame> frames_;
  int nesting_ = 0;     // quotes, lists, items and spans written and open
  int containers_ = 0;  // quotes, lists and items open, written or not
  int skipped_ = 0;     // > 0 inside the title heading or a dropped image
  int alt_ = 0;         // > 0 inside an image's alt text
  bool title_seen_ = false;
  std::string image_title_;
  HeadingIds heading_ids_;
  int anchored_headings_ = 0;
  bool in_heading_ = false;
  std::size_t heading_start_ = 0;  // where the open h2-h4's content begins in html_
  std::string heading_text_;
  // A task item's checkbox waits for the item's first text, so that a label holds both.
  std::optional<bool> pending_task_;        // checked or not
  std::size_t task_item_ = 0;               // the item's frame
  std::optional<std::size_t> label_block_;  // the frame whose text the open label holds
};

std::string_view checkbox(bool checked) {
  return checked ? "<input type=\"checkbox\" disabled checked> "
                 : "<input type=\"checkbox\" disabled> ";
}

Renderer::Frame Renderer::heading(const MD_BLOCK_H_DETAIL& detail) {
  if (detail.level == 1 && containers_ == 0 && !title_seen_) {
    title_seen_ = true;
    ++skipped_;
    return {Kind::kSkipped};
  }
  static constexpr std::string_view kOpen[] = {"<h1>", "<h2>", "<h3>", "<h4>", "<h5>", "<h6>"};
  static constexpr std::string_view kClose[] = {"</h1>", "</h2>", "</h3>",
                                                "</h4>", "</h5>", "</h6>"};
  unsigned level = std::clamp(detail.level, 1u, 6u) - 1;
  if (level < 1 || level > 3 || anchored_headings_ == kMaxAnchoredHeadings) {
    return opened(kOpen[level], kClose[level]);
  }
  ++anchored_headings_;
  in_heading_ = true;
  heading_start_ = html_.size();
  heading_text_.clear();
  return {Kind::kAnchored, kClose[level]};
}

// <div class="heading"><h2 id="x">...</h2><a class="anchor" href="#x" aria-labelledby="x">#</a>
// </div>: the link stays out of the heading, whose name would otherwise take its text.
void Renderer::anchor(const Frame& frame) {
  in_heading_ = false;
  std::string content = html_.substr(heading_start_);
  html_.resize(heading_start_);
  std::string id = heading_ids_.Make(heading_text_);
  std::string href = "#" + id;
  std::string encoded;
  tag("<div class=\"heading\"><");
  tag(frame.close.substr(2, 2));
  attr("id", id);
  tag(">");
  html_.append(content);
  tag(frame.close);
  tag("<a class=\"anchor\"");
  attr("href", html::CheckLink(href, encoded));
  attr("aria-labelledby", id);
  tag(">#</a></div>");
}

Renderer::Frame Renderer::code(const MD_BLOCK_CODE_DETAIL& detail) {
  tag("<pre><code");
  if (detail.lang.size > 0) attr("class", "language-" + decoded(source_, detail.lang));
  return opened(">", "</code></pre>");
}

Renderer::Frame Renderer::item(const MD_BLOCK_LI_DETAIL& detail) {
  Frame frame = nested(detail.is_task ? "<li class=\"task\">" : "<li>", "</li>");
  if (detail.is_task) {
    pending_task_ = detail.task_mark != ' ';
    task_item_ = frames_.size();
  }
  return frame;
}

// A block ends the label's text; a task item whose first content is not a paragraph gets its
// checkbox without one.
void Renderer::beforeBlock(MD_BLOCKTYPE type) {
  closeLabel();
  if (pending_task_ && !(type == MD_BLOCK_P && frames_.size() == task_item_ + 1)) {
    tag(checkbox(*pending_task_));
    pending_task_.reset();
  }
}

void Renderer::beforeInline() {
  if (!pending_task_) return;
  tag("<label>");
  tag(checkbox(*pending_task_));
  pending_task_.reset();
  label_block_ = frames_.size() - 1;
}

void Renderer::closeLabel() {
  if (!label_block_) return;
  tag("</label>");
  label_block_.reset();
}

Renderer::Frame Renderer::orderedList(const MD_BLOCK_OL_DETAIL& detail) {
  if (detail.start == 1) return nested("<ol>", "</ol>");
  Frame frame = nested("<ol", "</ol>");
  if (frame.kind == Kind::kNested) {
    attr("start", std::to_string(detail.start));
    tag(">");
  }
  return frame;
}

Renderer::Frame Renderer::link(const MD_SPAN_A_DETAIL& detail) {
  Frame frame = nested("<a", "</a>");
  if (frame.kind != Kind::kNested) return frame;
  std::string address = decoded(source_, detail.href);
  std::optional<std::string> href = options_.link ? options_.link(address) : std::nullopt;
  std::string encoded;
  attr("href", html::CheckLink(href ? *href : address, encoded));
  if (detail.title.size > 0) attr("title", decoded(source_, detail.title));
  tag(">");
  return frame;
}

Renderer::Frame Renderer::image(const MD_SPAN_IMG_DETAIL& detail) {
  // An image in an image's alt text gives its own alt text only.
  if (skipped_ != 0 || alt_ != 0) return {Kind::kNothing};
  std::string address = decoded(source_, detail.src);
  std::optional<std::string> src =
      options_.image ? options_.image(address) : std::optional<std::string>(address);
  if (!src) {
    ++skipped_;
    return {Kind::kSkipped};
  }
  tag("<img");
  std::string encoded;
  attr("src", html::CheckLink(*src, encoded));
  tag(" alt=\"");
  ++alt_;
  image_title_ = decoded(source_, detail.title);
  return {Kind::kImage};
}

int Renderer::EnterBlock(MD_BLOCKTYPE type, void* detail) {
  beforeBlock(type);
  Frame frame{Kind::kNothing};
  switch (type) {
    case MD_BLOCK_DOC:
      break;
    case MD_BLOCK_QUOTE:
      ++containers_;
      frame = nested("<blockquote>", "</blockquote>");
      break;
    case MD_BLOCK_UL:
      ++containers_;
      frame = nested("<ul>", "</ul>");
      break;
    case MD_BLOCK_OL:
      ++containers_;
      frame = orderedList(*static_cast<MD_BLOCK_OL_DETAIL*>(detail));
      break;
    case MD_BLOCK_LI:
      ++containers_;
      frame = item(*static_cast<MD_BLOCK_LI_DETAIL*>(detail));
      break;
    case MD_BLOCK_HR:
      tag("<hr>");
      break;
    case MD_BLOCK_H:
      frame = heading(*static_cast<MD_BLOCK_H_DETAIL*>(detail));
      break;
    case MD_BLOCK_CODE:
      frame = code(*static_cast<MD_BLOCK_CODE_DETAIL*>(detail));
      break;
    case MD_BLOCK_HTML:
      frame = opened("<p>", "</p>", Kind::kRawHtml);
      break;
    case MD_BLOCK_P:
      if (skipped_ == 0) description_.StartParagraph();
      frame = opened("<p>", "</p>", Kind::kParagraph);
      break;
    case MD_BLOCK_TABLE:
      frame = opened("<table>", "</table>");
      break;
    case MD_BLOCK_THEAD:
      frame = opened("<thead>", "</thead>");
      break;
    case MD_BLOCK_TBODY:
      frame = opened("<tbody>", "</tbody>");
      break;
    case MD_BLOCK_TR:
      frame = opened("<tr>", "</tr>");
      break;
    case MD_BLOCK_TH:
      frame = cell("<th", "</th>", *static_cast<MD_BLOCK_TD_DETAIL*>(detail));
      break;
    case MD_BLOCK_TD:
      frame = cell("<td", "</td>", *static_cast<MD_BLOCK_TD_DETAIL*>(detail));
      break;
  }
  frame.type = type;
  frames_.push_back(frame);
  return 0;
}

// md4c 0.4.8 can leave a span it never entered, or leave spans open at the end of their block:
// a leave that does not match is ignored, and a block's end closes what is still open in it.
int Renderer::LeaveBlock(MD_BLOCKTYPE type) {
  auto block =
      std::find_if(frames_.rbegin(), frames_.rend(), [](const Frame& f) { return !f.span; });
  if (block == frames_.rend() || block->type != type) return 0;
  std::size_t depth = frames_.rend() - block - 1;
  while (frames_.size() > depth) leave();
  return 0;
}

int Renderer::EnterSpan(MD_SPANTYPE type, void* detail) {
  beforeInline();
  Frame frame{Kind::kNothing};
  switch (type) {
    case MD_SPAN_EM:
      frame = nested("<em>", "</em>");
      break;
    case MD_SPAN_STRONG:
      frame = nested("<strong>", "</strong>");
      break;
    case MD_SPAN_DEL:
      frame = nested("<del>", "</del>");
      break;
    case MD_SPAN_CODE:
      frame = opened("<code>", "</code>");
      break;
    case MD_SPAN_A:
      frame = link(*static_cast<MD_SPAN_A_DETAIL*>(detail));
      break;
    case MD_SPAN_IMG:
      frame = image(*static_cast<MD_SPAN_IMG_DETAIL*>(detail));
      break;
    default:
      break;
  }
  frame.span = true;
  frame.type = type;
  frames_.push_back(frame);
  return 0;
}

int Renderer::LeaveSpan(MD_SPANTYPE type) {
  if (!frames_.empty() && frames_.back().span && frames_.back().type == type) leave();
  return 0;
}

void Renderer::leave() {
  Frame frame = frames_.back();
  frames_.pop_back();
  if (label_block_ == frames_.size()) closeLabel();
  if (pending_task_ && task_item_ == frames_.size()) {
    tag(checkbox(*pending_task_));
    pending_task_.reset();
  }
  if (!frame.span && (frame.type == MD_BLOCK_QUOTE || frame.type == MD_BLOCK_UL ||
                      frame.type == MD_BLOCK_OL || frame.type == MD_BLOCK_LI)) {
    --containers_;
  }
  switch (frame.kind) {
    case Kind::kNothing:
      break;
    case Kind::kNested:
      --nesting_;
      tag(frame.close);
      break;
    case Kind::kParagraph:
      description_.EndParagraph();
      tag(frame.close);
      break;
    case Kind::kRawHtml:
      if (skipped_ == 0 && alt_ == 0) {
        while (html_.ends_with('\n')) html_.pop_back();
      }
      tag(frame.close);
      break;
    case Kind::kTag:
      tag(frame.close);
      break;
    case Kind::kSkipped:
      --skipped_;
      break;
    case Kind::kAnchored:
      anchor(frame);
      break;
    case Kind::kImage:
      --alt_;
      tag("\"");
      if (!image_title_.empty()) attr("title", image_title_);
      tag(" loading=\"lazy\">");
      break;
  }
}

int Renderer::Text(MD_TEXTTYPE type, std::string_view chars) {
  beforeInline();
  switch (type) {
    case MD_TEXT_NULLCHAR:
      text(kReplacement);
      break;
    case MD_TEXT_BR:
      if (alt_ == 0) {
        tag("<br>");
        description_.Add(" ");
      } else {
        text(" ");
      }
      break;
    case MD_TEXT_SOFTBR:
      text("\n");
      break;
    case MD_TEXT_ENTITY: {
      std::string characters;
      appendEntity(characters, chars);
      text(characters);
      break;
    }
    default:
      // Normal text, code, and raw HTML, which is shown as text.
      text(chars);
  }
  return 0;
}

// md4c is C: an exception must not pass through it. The first one is kept and thrown again once
// md_parse has returned.
struct Parse {
  Renderer renderer;
  std::exception_ptr failure;

  template <typename F>
  static int guarded(void* self, F f) {
    auto* parse = static_cast<Parse*>(self);
    try {
      return f(parse->renderer);
    } catch (...) {
      parse->failure = std::current_exception();
      return -1;
    }
  }
};

}  // namespace

Document Render(std::string_view markdown, const Options& options) {
  // md4c counts in unsigned ints.
  Source source(markdown.substr(0, UINT_MAX / 2));
  Parse parse{Renderer(source, options), nullptr};
  MD_PARSER parser{};
  parser.flags = kFlags;
  parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
    return Parse::guarded(self, [&](Renderer& r) { return r.EnterBlock(type, detail); });
  };
  parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
    return Parse::guarded(self, [&](Renderer& r) { return r.LeaveBlock(type); });
  };
  parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
    return Parse::guarded(self, [&](Renderer& r) { return r.EnterSpan(type, detail); });
  };
  parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
    return Parse::guarded(self, [&](Renderer& r) { return r.LeaveSpan(type); });
  };
  parser.text = [](MD_TEXTTYPE type, const MD_CHAR* chars, MD_SIZE size, void* self) {
    return Parse::guarded(self,
                          [&](Renderer& r) { return r.Text(type, std::string_view(chars, size)); });
  };
  std::string_view text = source.Text();
  int result = md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &parse);
  if (parse.failure) std::rethrow_exception(parse.failure);
  // md4c fails on its own only when it runs out of memory.
  if (result != 0) throw std::bad_alloc();
  return parse.renderer.Take();
}

}  // namespace tavelin::markdown
