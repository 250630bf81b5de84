/*
 * Renders components into a Writer through a fixed 4096-byte buffer. The outermost Render borrows
 * that buffer from the thread's pool, wraps it in an Out and runs the body; components nested in
 * it write to the same Out, so their bytes keep document order. Text and attribute values are
 * escaped on their way into the buffer, while tags, attribute names and raw markup go in as given.
 * A write failure stays in the Out and keeps later components from starting.
 */
#include "internal/platform/html/component.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "internal/platform/html/escape.h"
#include "internal/platform/html/link.h"

namespace tavelin::html {
namespace {

constexpr std::size_t kBufferSize = 4096;
// A thread renders one page at a time; a few spare buffers cover renders nested by a caller.
constexpr std::size_t kSpareBuffers = 4;

using Buffer = std::array<char, kBufferSize>;

// Each thread keeps its own buffers, so taking one needs no lock.
class BufferPool {
 public:
  std::unique_ptr<Buffer> Take() {
    if (free_.empty()) return std::make_unique<Buffer>();
    std::unique_ptr<Buffer> buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
  }
  void Give(std::unique_ptr<Buffer> buffer) {
    if (free_.size() < kSpareBuffers) free_.push_back(std::move(buffer));
  }

 private:
  std::vector<std::unique_ptr<Buffer>> free_;
};

thread_local BufferPool pool;

}  // namespace

const Error ErrCanceled = errors::New("context canceled");

// A piece that exactly fills the buffer also lands here, so until a write fails used_ stays below
// capacity_ between calls. With 4090 bytes used, a 10-byte piece copies 6, drains, then copies 4.
void Out::putSpilling(std::string_view bytes) {
  while (!bytes.empty() && !err_) {
    std::size_t n = std::min(bytes.size(), capacity_ - used_);
    std::memcpy(buffer_ + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
    if (used_ == capacity_) drain();
  }
}

void Out::drain() {
  if (used_ == 0 || err_) return;
  err_ = w_->Write(std::string_view(buffer_, used_));
  used_ = 0;
  // Nothing more is written after a failure: no piece fits any more.
  if (err_) capacity_ = 0;
}

void Out::Text(std::string_view text) {
  EscapeInto(text, [this](std::string_view piece) { put(piece); });
}

void Out::Raw(std::string_view html) { put(html); }

void Out::attrValue(std::string_view value) {
  put("=\"");
  Text(value);
  put("\"");
}

void Out::Open(std::string_view tag, std::initializer_list<Attr> attrs) {
  put("<");
  put(tag);
  for (const Attr& attr : attrs) {
    put(" ");
    put(attr.name);
    switch (attr.kind) {
      case Attr::Kind::kText:
        attrValue(attr.value);
        break;
      case Attr::Kind::kLink: {
        // CheckLink may return a view into encoded, which therefore has to live until attrValue
        // has copied it.
        std::string encoded;
        attrValue(CheckLink(attr.value, encoded));
        break;
      }
      case Attr::Kind::kBare:
        break;
    }
  }
  put(">");
}

void Out::Close(std::string_view tag) {
  put("</");
  put(tag);
  put(">");
}

void RenderContext::SetChildren(Component children) { children_ = std::move(children); }

Component RenderContext::TakeChildren() { return std::move(children_); }

bool Component::cancelled(const RenderContext& ctx) { return ctx.Request().Cancelled(); }

Error Component::Render(RenderContext& ctx, Out& out) const {
  if (!body_) return {};
  if (out.Err()) return out.Err();
  return body_->Call(ctx, out);
}

Error Component::Render(RenderContext& ctx, Writer& w) const {
  std::unique_ptr<Buffer> buffer = pool.Take();
  Out out(buffer->data(), buffer->size(), w);
  Error err = Render(ctx, out);
  // Runs even when the body failed, so markup made before the error still goes out.
  out.drain();
  Error flushed = out.Err() ? Error() : w.Flush();
  pool.Give(std::move(buffer));
  // The body's error wins over a write error, which wins over a failed flush.
  if (err) return err;
  if (out.Err()) return out.Err();
  return flushed;
}

}  // namespace tavelin::html
