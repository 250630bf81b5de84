#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "internal/components/pictures/pictures.h"
#include "internal/platform/errors/errors.h"
#include "internal/platform/workers/pool.h"

namespace tavelin::pictures {

// Conversions off the serving threads, on a pool of workers, and one per variant in flight in the
// process: whoever asks for a variant while it is being made waits for that same conversion.
class Converter {
 public:
  using Original = std::shared_ptr<const std::string>;
  // Gives the original's bytes; asked only by the one caller who makes the variant.
  using Source = std::function<boost::asio::awaitable<Result<Original>>()>;

  Converter(workers::Pool& pool, Options options);
  ~Converter();

  // The variant that key names (the original's version, width and format), made from source's
  // bytes. workers::ErrBusy when the pool's queue is full; the refusals of Convert otherwise.
  boost::asio::awaitable<Result<Picture>> Make(std::string key, int width, Format format,
                                               Source source);

 private:
  struct Flights;
  workers::Pool& pool_;
  const Options options_;
  std::unique_ptr<Flights> flights_;
};

}  // namespace tavelin::pictures
