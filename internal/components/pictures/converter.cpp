/*
 * Makes a picture by fetching its original and converting it on the worker pool, each request
 * going through one table under its key.
 */
#include "internal/components/pictures/converter.h"

#include <utility>

#include "internal/filesystem/flights.h"

namespace tavelin::pictures {

struct Converter::Flights {
  filesystem::flights::Table<Picture> table;
};

Converter::Converter(workers::Pool& pool, Options options)
    : pool_(pool), options_(std::move(options)), flights_(std::make_unique<Flights>()) {}

// Defaulted here because destroying flights_ needs the complete Flights type.
Converter::~Converter() = default;

boost::asio::awaitable<Result<Picture>> Converter::Make(std::string key, int width, Format format,
                                                        Source source) {
  auto make = [this, width, format,
               &source](const std::string&) -> boost::asio::awaitable<Result<Picture>> {
    Result<Original> original = co_await source();
    if (!original.ok()) co_return original.error();
    // The original is moved into the job, so its data goes along to the pool and does not hang on
    // this coroutine's locals.
    auto convert = [original = std::move(original).value(), width, format, this] {
      return Convert(*original, width, format, options_);
    };
    co_return co_await pool_.Run<Picture>(std::move(convert));
  };
  co_return co_await flights_->table.Do(std::move(key), make);
}

}  // namespace tavelin::pictures
