/*
 * Builds a directory tree from a flat list of paths and answers lookups, sub-trees and walks over
 * it. Each directory owns its children, and the root is held by a shared pointer that sub-trees
 * share, so one of them can outlive the tree it came from. File bytes are kept as views and stay
 * the caller's.
 */
#include "internal/platform/http/file_tree.h"

#include "internal/platform/strings/strings.h"

namespace tavelin::http {
namespace {

void WalkFrom(const FileTree::Entry& dir, const std::string& prefix,
              const std::function<void(std::string_view, const FileTree::Entry&)>& visit) {
  for (const auto& [name, child] : dir.children) {
    // The path is built afresh for each entry, so visit must copy the view it gets if it wants to
    // keep it.
    std::string path = prefix.empty() ? name : prefix + "/" + name;
    visit(path, *child);
    if (child->is_dir) WalkFrom(*child, path, visit);
  }
}

std::vector<FileTree::File> Plain(
    const std::vector<std::pair<std::string, std::string_view>>& files) {
  std::vector<FileTree::File> plain;
  for (const auto& [path, data] : files) plain.push_back({path, data});
  return plain;
}

}  // namespace

// The temporary list may go after construction, since the entries copy its names and hold views of
// the caller's bytes.
FileTree::FileTree(const std::vector<std::pair<std::string, std::string_view>>& files)
    : FileTree(Plain(files)) {}

FileTree::FileTree(const std::vector<File>& files) {
  auto root = std::make_shared<Entry>();
  root->is_dir = true;
  for (const auto& [path, data, encoded] : files) {
    Entry* dir = root.get();
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      for (std::string_view name : strings::Split(std::string_view(path).substr(0, slash), '/')) {
        // The first file below a directory creates it; later ones find the same entry and join it.
        auto& child = dir->children[std::string(name)];
        if (!child) {
          child = std::make_unique<Entry>();
          child->is_dir = true;
        }
        dir = child.get();
      }
    }
    auto file = std::make_unique<Entry>();
    file->data = data;
    for (const Encoded& form : encoded) {
      if (form.data.size() < data.size()) file->encoded.push_back(form);
    }
    // Without a slash npos + 1 wraps to 0 and the whole path is the name. A repeated path replaces
    // the earlier file.
    dir->children[path.substr(slash + 1)] = std::move(file);
  }
  // Taken before the move below, which leaves root empty.
  root_ = root.get();
  owner_ = std::move(root);
}

FileTree::FileTree(std::shared_ptr<const Entry> owner, const Entry* root)
    : owner_(std::move(owner)), root_(root) {}

const FileTree::Entry* FileTree::Find(std::string_view path) const {
  const Entry* entry = root_;
  if (path.empty() || path == ".") return entry;
  for (std::string_view name : strings::Split(path, '/')) {
    if (!entry->is_dir) return nullptr;
    auto it = entry->children.find(name);
    if (it == entry->children.end()) return nullptr;
    entry = it->second.get();
  }
  return entry;
}

std::unique_ptr<FileTree> FileTree::Sub(std::string_view dir) const {
  const Entry* entry = Find(dir);
  if (entry == nullptr || !entry->is_dir) return nullptr;
  // The constructor is private, out of reach of make_unique. Passing owner_ keeps the whole tree
  // alive, not just this branch.
  return std::unique_ptr<FileTree>(new FileTree(owner_, entry));
}

void FileTree::Walk(
    const std::function<void(std::string_view path, const Entry& entry)>& visit) const {
  WalkFrom(*root_, "", visit);
}

}  // namespace tavelin::http
