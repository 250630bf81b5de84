#include "internal/platform/http/file_tree.h"

namespace tavelin::http {
namespace {

void WalkFrom(const FileTree::Entry& dir, const std::string& prefix,
              const std::function<void(std::string_view, const FileTree::Entry&)>& visit) {
  for (const auto& [name, child] : dir.children) {
    std::string path = prefix.empty() ? name : prefix + "/" + name;
    visit(path, *child);
    if (child->is_dir) WalkFrom(*child, path, visit);
  }
}

}  // namespace

FileTree::FileTree(const std::vector<std::pair<std::string, std::string_view>>& files) {
  auto root = std::make_shared<Entry>();
  root->is_dir = true;
  for (const auto& [path, data] : files) {
    Entry* dir = root.get();
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
      auto& child = dir->children[path.substr(start, slash - start)];
      if (!child) {
        child = std::make_unique<Entry>();
        child->is_dir = true;
      }
      dir = child.get();
    }
    auto file = std::make_unique<Entry>();
    file->data = data;
    dir->children[path.substr(start)] = std::move(file);
  }
  root_ = root.get();
  owner_ = std::move(root);
}

FileTree::FileTree(std::shared_ptr<const Entry> owner, const Entry* root)
    : owner_(std::move(owner)), root_(root) {}

const FileTree::Entry* FileTree::Find(std::string_view path) const {
  const Entry* entry = root_;
  if (path.empty() || path == ".") return entry;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view name =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!entry->is_dir) return nullptr;
    auto it = entry->children.find(name);
    if (it == entry->children.end()) return nullptr;
    entry = it->second.get();
    if (slash == std::string_view::npos) return entry;
    start = slash + 1;
  }
}

std::unique_ptr<FileTree> FileTree::Sub(std::string_view dir) const {
  const Entry* entry = Find(dir);
  if (entry == nullptr || !entry->is_dir) return nullptr;
  return std::unique_ptr<FileTree>(new FileTree(owner_, entry));
}

void FileTree::Walk(
    const std::function<void(std::string_view path, const Entry& entry)>& visit) const {
  WalkFrom(*root_, "", visit);
}

}  // namespace tavelin::http
