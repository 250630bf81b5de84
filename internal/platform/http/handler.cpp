#include "internal/platform/http/handler.h"

namespace tavelin::http {

boost::asio::awaitable<void> Done() { co_return; }

}  // namespace tavelin::http
