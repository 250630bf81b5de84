#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/log/log.h"

namespace tavelin::support {

// Sends standard error (or the descriptor fd) to a temporary file while it lives, so that a test
// can read the lines the logger wrote.
class LogCapture {
 public:
  explicit LogCapture(int fd = 2) : file_(std::tmpfile()), fd_(fd), saved_(dup(fd)) {
    log::Flush();
    dup2(fileno(file_), fd_);
  }
  ~LogCapture() {
    log::Flush();
    dup2(saved_, fd_);
    close(saved_);
    std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const {
    log::Flush();
    struct stat info {};
    fstat(fileno(file_), &info);
    std::string text(static_cast<size_t>(info.st_size), '\0');
    ssize_t got = pread(fileno(file_), text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The lines that hold needle.
  std::vector<std::string> Matching(const std::string& needle) const {
    std::vector<std::string> hits;
    for (auto& line : Lines()) {
      if (line.find(needle) != std::string::npos) hits.push_back(line);
    }
    return hits;
  }

 private:
  std::FILE* file_;
  int fd_;
  int saved_;
};

}  // namespace tavelin::support
