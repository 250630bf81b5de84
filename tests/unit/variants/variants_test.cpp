/*
 * Tests the service that describes pictures and hands out variants of them by version, width and
 * format, and the gate that admits callers by the bytes they ask for. The fixture fills a fake
 * file system with a photo, two files that must be refused and an SVG, and stacks the image
 * service, a worker pool and the variants service on it. A test first describes a picture to learn
 * its current version and then asks for variants; the fake's list of calls tells how often a file
 * was read. The service's coroutines are run to their end, while the gate's callers may have to
 * wait and are polled.
 */
#include "internal/components/variants/variants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/components/images/uid.h"
#include "internal/components/variants/memory_gate.h"
#include "internal/platform/asio/run_to_end.h"
#include "tests/support/fake_fs.h"
#include "tests/support/log_capture.h"
#include "tests/support/pictures/samples.h"

namespace tavelin::variants {
namespace {

using pictures::Format;

std::string uidOf(std::string_view path) { return images::UIDFromPath(path).value(); }

// Matches the whole entry, so other kinds of call on the same path aren't counted.
std::size_t reads(const support::FakeFS& fs, std::string_view path) {
  return std::count(fs.Calls().begin(), fs.Calls().end(), "Read " + std::string(path));
}

class VariantsService : public testing::Test {
 protected:
  VariantsService() {
    fs_.AddDir("/see/");
    fs_.AddFile("/see/photo.jpg", "image/jpeg", pictures::samples::PhoneJpeg(6, 700, 500));
    fs_.AddFile("/see/bomb.png", "image/png", pictures::samples::PngBomb());
    // Two MiB against the max_bytes of one MiB given to service_ below. The content is no JPEG,
    // which doesn't matter as the size alone decides.
    fs_.AddFile("/see/huge.jpg", "image/jpeg", std::string(std::size_t{2} << 20, 'x'));
    fs_.AddFile("/see/drawing.svg", "image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  }

  Picture describe(std::string_view path) {
    Described described = coro::RunToEnd(service_.Describe({uidOf(path)}));
    EXPECT_EQ(described.size(), 1u) << path;
    // EXPECT doesn't leave the function, so an empty result must not be dereferenced here.
    return described.empty() ? Picture{} : described.begin()->second;
  }
  Result<Variant> get(const std::string& version, std::string_view path, int width, Format format) {
    return coro::RunToEnd(service_.Get(version, uidOf(path), width, format));
  }

  // The order of these members matters: images_ is built on fs_, and service_ on images_ and
  // pool_. Destruction runs the other way, so service_ goes first.
  support::FakeFS fs_;
  images::Service images_ = images::New(fs_, images::HiddenFiles::kRefused);
  workers::Pool pool_{{.threads = 2, .queue = 4}};
  Service service_{images_, pool_, nullptr, Options{.convert = {.limits = {.max_bytes = 1 << 20}}}};
};

// The photo is 700 wide and is offered in 320 and 640. So 960 has no address, and neither has its
// own width of 700 nor the SVG format.
TEST_F(VariantsService, DescribesUprightAndAnswersEachAddressOfTheCurrentVersion) {
  Picture photo = describe("/see/photo.jpg");
  EXPECT_EQ(photo.format, Format::kJpeg);
  EXPECT_EQ(photo.width, 700);
  EXPECT_EQ(photo.height, 500);
  EXPECT_EQ(Widths(photo), (std::vector<int>{320, 640}));
  struct Case {
    std::string version;
    int width;
    Format format;
    std::string moved_to;  // or the media type
    std::optional<Error> err;
  };
  const std::string old = "000000000000";
  const Case cases[] = {
      {photo.version, 640, Format::kAvif, "image/avif", {}},
      {photo.version, 320, Format::kWebp, "image/webp", {}},
      {photo.version, 640, Format::kJpeg, "image/jpeg", {}},
      {photo.version, 960, Format::kJpeg, "", ErrNoSuchVariant},
      {photo.version, 700, Format::kJpeg, "", ErrNoSuchVariant},
      {photo.version, 0, Format::kSvg, "", ErrNoSuchVariant},
      // An older version leads to the nearest width the current one has.
      {old, 640, Format::kAvif, Address(photo, 640, Format::kAvif), {}},
      {old, 1920, Format::kWebp, Address(photo, 640, Format::kWebp), {}},
      {old, 100, Format::kJpeg, Address(photo, 320, Format::kJpeg), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + " " + std::to_string(c.width) + "." +
                 std::string(Extension(c.format)));
    Result<Variant> variant = get(c.version, "/see/photo.jpg", c.width, c.format);
    if (c.err) {
      EXPECT_TRUE(errors::Is(variant.error(), *c.err)) << variant.error().Message();
      continue;
    }
    ASSERT_TRUE(variant.ok()) << variant.error().Message();
    // For the old version moved_to holds an address, for the others the media type, so the two
    // kinds of case part here. With 320 and 640 to choose from, 1920 leads to 640 and 100 to 320.
    if (c.version == old) {
      EXPECT_EQ(variant->moved_to, c.moved_to);
      continue;
    }
    EXPECT_EQ(variant->media_type, c.moved_to);
    EXPECT_TRUE(variant->moved_to.empty());
    EXPECT_FALSE(variant->bytes->empty());
    // A leading quote means a strong ETag; a weak one would begin with W/.
    EXPECT_EQ(variant->etag.front(), '"');
  }
  // Made once each; asked again, kept.
  std::size_t made = reads(fs_, "/see/photo.jpg");
  EXPECT_TRUE(get(photo.version, "/see/photo.jpg", 640, Format::kAvif).ok());
  EXPECT_EQ(reads(fs_, "/see/photo.jpg"), made);
}

// An SVG isn't scaled or converted. Address gives image.svg even when asked for 640 and AVIF, Get
// answers width 0 with the file's own bytes, and a JPEG of 320 doesn't exist.
TEST_F(VariantsService, AnSvgIsItsOwnBytesUnderOneAddress) {
  Picture drawing = describe("/see/drawing.svg");
  EXPECT_EQ(drawing.format, Format::kSvg);
  EXPECT_EQ(Address(drawing, 640, Format::kAvif),
            "/pictures/" + drawing.version + "/" + drawing.uid + "/image.svg");
  Result<Variant> svg = get(drawing.version, "/see/drawing.svg", 0, Format::kSvg);
  ASSERT_TRUE(svg.ok()) << svg.error().Message();
  EXPECT_EQ(*svg->bytes, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  EXPECT_EQ(svg->media_type, "image/svg+xml");
  EXPECT_TRUE(errors::Is(get(drawing.version, "/see/drawing.svg", 320, Format::kJpeg).error(),
                         ErrNoSuchVariant));
}

TEST_F(VariantsService, HostileFilesAreRefusedOnceWithTheirPathAndNeverReadAgain) {
  struct Case {
    std::string_view path;
    Error refusal;
    std::size_t read;  // times the file is read: a file too large is judged by its entry
  };
  for (const Case& c : {Case{"/see/bomb.png", pictures::ErrTooManyPixels, 1},
                        Case{"/see/huge.jpg", pictures::ErrTooLarge, 0}}) {
    SCOPED_TRACE(c.path);
    // In place before describe, so a warning written at the first look at the file is counted as
    // well.
    support::LogCapture log;
    Picture refused = describe(c.path);
    EXPECT_TRUE(refused.refused);
    for (int i = 0; i < 3; ++i) {
      // For the good photo this version led to a new address; for a refused picture the refusal
      // comes instead. Asking three times shows that it is remembered: neither the reads nor the
      // warnings below go up.
      Result<Variant> variant = get("000000000000", c.path, 320, Format::kJpeg);
      EXPECT_TRUE(errors::Is(variant.error(), c.refusal)) << variant.error().Message();
    }
    EXPECT_EQ(reads(fs_, c.path), c.read);
    std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.find("WARN picture refused path=" +
                                               std::string(c.path)) != std::string::npos;
                            }),
              1);
  }
}

// The gate has a limit of 100 bytes and a line for two callers. The steps below fill it, overfill
// the line, and then give tickets back to see who comes in.
TEST(MemoryGate, LetsInWhatFitsInTurnOneAlwaysAndRefusesBeyondTheLine) {
  // Polled, not run: a caller in line keeps the loop at work.
  boost::asio::io_context io;
  auto gate = std::make_shared<MemoryGate>(100, 2);
  // An empty slot means that the caller is still waiting. A filled one holds a ticket or an error,
  // and resetting it gives the ticket back.
  std::vector<std::optional<Result<MemoryGate::TicketPtr>>> entered(5);
  // Starts one caller and lets it go as far as it can. The coroutine copies i and bytes because it
  // may resume long after this call has returned.
  auto enter = [&](std::size_t i, std::size_t bytes) {
    boost::asio::co_spawn(
        io,
        [&, i, bytes]() -> boost::asio::awaitable<void> {
          entered[i].emplace(co_await gate->Enter(bytes));
        },
        boost::asio::detached);
    // An io_context that ran out of work counts as stopped, and poll would do nothing until
    // restart is called.
    io.restart();
    io.poll();
  };
  // The sum is compared with where it stood at the start, since it needn't be zero.
  std::size_t budget = memory::Buffers().InUse();
  enter(0, 150);  // alone, more than the limit still gets in
  enter(1, 60);
  enter(2, 10);  // fits, but waits its turn behind the one before
  enter(3, 1);   // the line is full
  ASSERT_TRUE(entered[0] && entered[0]->ok());
  EXPECT_FALSE(entered[1] || entered[2]);
  ASSERT_TRUE(entered[3]);
  EXPECT_TRUE(errors::Is(entered[3]->error(), workers::ErrBusy));
  EXPECT_EQ(memory::Buffers().InUse(), budget + 150);
  // Giving back the 150 makes room for both in line: 60 + 10 = 70 is within 100.
  entered[0].reset();
  io.restart();
  io.poll();
  ASSERT_TRUE(entered[1] && entered[1]->ok());
  ASSERT_TRUE(entered[2] && entered[2]->ok());
  EXPECT_EQ(memory::Buffers().InUse(), budget + 70);
  enter(4, 40);  // 70 + 40 passes 100
  EXPECT_FALSE(entered[4]);
  // Leaves the 10 of the third caller, and 10 + 40 = 50 fits.
  entered[1].reset();
  io.restart();
  io.poll();
  ASSERT_TRUE(entered[4] && entered[4]->ok());
  // Drops the last two tickets, of 10 and 40, so the sum must be back where it began.
  entered.clear();
  EXPECT_EQ(memory::Buffers().InUse(), budget);
}

}  // namespace
}  // namespace tavelin::variants
