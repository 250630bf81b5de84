/*
 * Checks that wrapping an error adds text in front while the cause can still be found, by identity
 * with Is or by type with As, and that a Result holds either a value or an error.
 */
#include "internal/platform/errors/errors.h"

#include <gtest/gtest.h>

namespace tavelin::errors {
namespace {

class StatusDetail : public Detail {
 public:
  explicit StatusDetail(int status) : status(status) {}
  std::string Message() const override { return "status " + std::to_string(status); }
  int status;
};

const Error kErrSentinel = New("not found");

TEST(Errors, WrapJoinsTextsAndKeepsIdentityOfTheCause) {
  Error wrapped = Wrap("could not get path", Wrap("inner", kErrSentinel));
  EXPECT_EQ(wrapped.Message(), "could not get path: inner: not found");
  EXPECT_TRUE(Is(wrapped, kErrSentinel));
  EXPECT_FALSE(Is(wrapped, New("not found")));  // same text, another error
  EXPECT_FALSE(Is(Error(), kErrSentinel));
  // Two empty errors match, but an empty one does not match a real one.
  EXPECT_TRUE(Is(Error(), Error()));
}

TEST(Errors, AsFindsATypedDetailThroughWrapping) {
  Error status(std::make_shared<StatusDetail>(404));
  Error wrapped = Wrap("store", status);
  // The pointer leads to the detail held by the error, so the error has to stay alive while it is
  // used.
  const StatusDetail* found = As<StatusDetail>(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->status, 404);
  EXPECT_EQ(wrapped.Message(), "store: status 404");
  EXPECT_EQ(As<StatusDetail>(kErrSentinel), nullptr);
}

TEST(Errors, ResultHoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 7);
  // Both a plain value and an Error convert to a Result without naming it.
  Result<int> bad = kErrSentinel;
  EXPECT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.error(), kErrSentinel));
}

}  // namespace
}  // namespace tavelin::errors
