/*
 * Checks that context values are found by the type and value of their key, that a derived context
 * leaves its parent as it was, and that derived contexts see the cancellation of the one they came
 * from.
 */
#include "internal/platform/context/context.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelin::context {
namespace {

// Has the same underlying value as a plain int, so only the type can tell IntKey{0} from 0.
enum class IntKey : int {};
struct NameKey {
  std::string_view name;
  bool operator==(const NameKey&) const = default;
};

TEST(Context, KeysOfDifferentTypesNeverCollide) {
  Context base;
  Context ctx = base.WithValue(IntKey{0}, std::string("path")).WithValue(0, std::string("other"));
  ASSERT_NE(ctx.Value<std::string>(IntKey{0}), nullptr);
  EXPECT_EQ(*ctx.Value<std::string>(IntKey{0}), "path");
  EXPECT_EQ(*ctx.Value<std::string>(0), "other");
  // A missing key gives a null pointer, so a value must be checked before it is dereferenced.
  EXPECT_EQ(ctx.Value<std::string>(IntKey{1}), nullptr);
  EXPECT_EQ(ctx.Value<int>(IntKey{0}), nullptr);           // right key, wrong value type
  EXPECT_EQ(base.Value<std::string>(IntKey{0}), nullptr);  // the parent is unchanged
}

TEST(Context, InnerValueShadowsOuterAndCancellationIsShared) {
  auto cancellation = std::make_shared<Cancellation>();
  Context ctx = Context(cancellation).WithValue(NameKey{"language"}, std::string("de"));
  Context inner = ctx.WithValue(NameKey{"language"}, std::string("en"));
  EXPECT_EQ(*inner.Value<std::string>(NameKey{"language"}), "en");
  EXPECT_EQ(*ctx.Value<std::string>(NameKey{"language"}), "de");
  EXPECT_FALSE(inner.Cancelled());
  cancellation->Cancel();
  EXPECT_TRUE(inner.Cancelled());
}

}  // namespace
}  // namespace tavelin::context
