#include "internal/platform/log/line_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavelin::log {
namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
};

// Reads exactly size bytes (the writer keeps its end open for ever).
std::string ReadBytes(int fd, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, bytes.data() + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// "<thread> <sequence> <filler>\n", with a length that varies with the sequence; every 97th line
// is larger than a thread's whole ring.
std::string NumberedLine(int thread, int sequence) {
  std::size_t filler = sequence % 97 == 0 ? LineWriter::kRingBytes + 100 : (sequence * 37) % 300;
  return std::to_string(thread) + ' ' + std::to_string(sequence) + ' ' +
         std::string(filler, static_cast<char>('a' + sequence % 26)) + '\n';
}

// The pipe is not read until every line is pushed, so the writer blocks, the rings fill and
// lines spill: each thread's lines must still arrive whole and in the order it pushed them.
TEST(LineWriter, LinesOfManyThreadsArriveWholeAndInEachThreadsOrder) {
  Pipe pipe;
  auto* writer = new LineWriter(pipe.write_end);  // lives for the process, as in the server
  constexpr int kThreads = 6;
  constexpr int kLines = 700;
  std::size_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int s = 0; s < kLines; ++s) total += NumberedLine(t, s).size();
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([writer, t] {
      for (int s = 0; s < kLines; ++s) writer->Push(NumberedLine(t, s));
    });
  }
  for (auto& thread : threads) thread.join();

  std::istringstream lines(ReadBytes(pipe.read_end, total));
  std::map<int, int> next;
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    int thread = -1;
    int sequence = -1;
    fields >> thread >> sequence;
    ASSERT_EQ(line + '\n', NumberedLine(thread, sequence));
    ASSERT_EQ(sequence, next[thread]++) << "thread " << thread;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// Threads that come and go hand their rings on; Flush returns only once their lines are out.
TEST(LineWriter, FlushWaitsForTheLinesOfThreadsThatEnded) {
  Pipe pipe;
  auto* writer = new LineWriter(pipe.write_end);
  std::string expected;
  for (int t = 0; t < 40; ++t) {
    std::string line = NumberedLine(t, 1);
    std::thread([writer, line] { writer->Push(line); }).join();
    expected += line;
  }
  writer->Flush();
  ::fcntl(pipe.read_end, F_SETFL, O_NONBLOCK);
  EXPECT_EQ(ReadBytes(pipe.read_end, expected.size() + 1), expected);
}

// A thread's object made before its first line and destroyed after its ring was handed back
// still gets its line out.
TEST(LineWriter, ALineLoggedAsItsThreadEndsIsWritten) {
  Pipe pipe;
  auto* writer = new LineWriter(pipe.write_end);
  struct LogsWhenDestroyed {
    LineWriter* writer = nullptr;
    ~LogsWhenDestroyed() {
      if (writer != nullptr) writer->Push("last\n");
    }
  };
  std::thread([writer] {
    thread_local LogsWhenDestroyed late;
    late.writer = writer;
    writer->Push("first\n");
  }).join();
  writer->Flush();
  ::fcntl(pipe.read_end, F_SETFL, O_NONBLOCK);
  EXPECT_EQ(ReadBytes(pipe.read_end, 100), "first\nlast\n");
}

}  // namespace
}  // namespace tavelin::log
