#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/filesystem/multistatus.h"
#include "internal/filesystem/webdav_entry.h"

namespace {

using namespace tavelin::filesystem;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void checkEntries(const std::vector<DavResponse>& responses) {
  const std::string folder = "/Page/";
  tavelin::Result<std::vector<FileInfoPtr>> listing = ListingFromAnswer(folder, responses);
  if (listing.ok()) {
    for (const FileInfoPtr& info : listing.value()) {
      const auto& entry = dynamic_cast<const WebdavEntry&>(*info);
      check(entry.Path().starts_with(folder), "entry outside its folder");
      check(entry.Size() >= 0, "negative size");
      check(!entry.IsDir() || (entry.Size() == 0 && entry.Path().ends_with('/')),
            "folder with a size or without its slash");
      check(entry.Mode() == (entry.IsDir() ? 2147484157u : 436u), "wrong mode");
      check(!entry.String().empty(), "no text form");
    }
  }
  std::optional<FileInfoPtr> lookup = LookupFromAnswer("/Page/x", responses);
  if (lookup) {
    const auto& entry = dynamic_cast<const WebdavEntry&>(**lookup);
    check(entry.Path().starts_with("/Page/x"), "lookup names another path");
  }
}

}  // namespace

// The first byte picks where the body is split: decoding it in two pieces must give what
// decoding it whole gives. The responses then go through the entry rules.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  tavelin::Result<std::vector<DavResponse>> whole = DecodeMultistatus(body);

  MultistatusDecoder pieces;
  std::size_t cut = body.empty() ? 0 : data[0] % (body.size() + 1);
  pieces.Feed(body.substr(0, cut));
  pieces.Feed(body.substr(cut));
  tavelin::Result<std::vector<DavResponse>> split = pieces.Finish();
  // Where expat places an error may depend on where a piece ended; that it fails may not.
  check(split.ok() == whole.ok(), "decoding in pieces fails differently");
  if (!whole.ok()) return 0;
  check(split.value() == whole.value(), "decoding in pieces differs");

  checkEntries(whole.value());
  return 0;
}
