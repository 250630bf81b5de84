#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/filesystem/file.h"

namespace {

namespace json = boost::json;
using tavelin::filesystem::File;
using tavelin::filesystem::FileInfoPtr;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Serializing writes a number beyond double's range as "Infinity", which no parser reads back; any
// double stands for the same to the decoder.
void makeFinite(json::value& value) {
  if (value.is_double() && !std::isfinite(value.get_double())) value = 0.5;
  if (value.is_array()) {
    for (json::value& element : value.get_array()) makeFinite(element);
  }
  if (value.is_object()) {
    for (json::key_value_pair& member : value.get_object()) makeFinite(member.value());
  }
}

// The listing as a whole document and a record per element would give it: the array parsed with
// one level more room, each element written out and read back as one stored record.
std::optional<std::vector<File>> reference(std::string_view text) {
  json::parse_options options;
  ++options.max_depth;
  boost::system::error_code ec;
  json::value document = json::parse(json::string_view(text.data(), text.size()), ec, {}, options);
  if (ec || !document.is_array()) return std::nullopt;
  std::vector<File> files;
  for (json::value& element : document.get_array()) {
    makeFinite(element);
    File file;
    if (file.UnmarshalJSON(json::serialize(element))) return std::nullopt;
    files.push_back(std::move(file));
  }
  return files;
}

bool same(const std::vector<FileInfoPtr>& entries, const std::vector<File>& files) {
  if (entries.size() != files.size()) return false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto* file = dynamic_cast<const File*>(entries[i].get());
    if (file == nullptr || !(*file == files[i])) return false;
  }
  return true;
}

}  // namespace

// A stored listing decodes exactly when the document is an array of records that decode one by
// one, to the same records; a decoded listing is written and read back unchanged, and its stored
// form is stable.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tavelin::Result<std::vector<FileInfoPtr>> entries = tavelin::filesystem::UnmarshalListing(text);
  std::optional<std::vector<File>> want = reference(text);
  check(entries.ok() == want.has_value(), "decoder and reference disagree on success");
  if (!entries.ok()) return 0;
  check(same(entries.value(), *want), "decoder and reference disagree on the records");
  tavelin::Result<std::string> stored = tavelin::filesystem::MarshalListing(entries.value());
  if (!stored.ok()) return 0;  // a time with no RFC 3339 form cannot be stored
  tavelin::Result<std::vector<FileInfoPtr>> again =
      tavelin::filesystem::UnmarshalListing(stored.value());
  check(again.ok() && same(again.value(), *want), "listing changed on the way round");
  tavelin::Result<std::string> restored = tavelin::filesystem::MarshalListing(again.value());
  check(restored.ok() && restored.value() == stored.value(), "stored form not stable");
  return 0;
}
