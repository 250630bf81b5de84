/*
 * Checks the two steps behind the readiness answer on tables of cases. Hysteresis turns a run of
 * probe results into the state of a store, and Decide turns the phase, both store states and the
 * kept-copy flag into a verdict with its one line of text. The states given to Decide are written
 * by hand, so the two steps are tested apart from each other.
 */
#include "internal/probe/readiness.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavelin::probe {
namespace {

using Health = StoreState::Health;

const StoreState kUp{Health::kUp, ""};
const StoreState kUnknown{Health::kUnknown, ""};
// Error texts appear word for word in the expected lines, after "share: " or "cache: ".
const StoreState kShareDown{Health::kDown, "PROPFIND /: 401"};
const StoreState kCacheDown{Health::kDown, "valkey: connect 127.0.0.1:6379: Connection refused"};

// The share down is a reason not to be ready unless a kept copy in a cache that answers serves
// the pages; a cache down never is.
TEST(Readiness, DecidedByThePhaseThenTheShareAndOnlyToldOfTheCache) {
  struct Case {
    std::string name;
    ReadinessInputs inputs;
    Readiness want;
  };
  // The phase outranks both stores: a starting program with its share down says only "starting".
  // The kept copy helps only when the share is known to be down, not when it is still unprobed.
  // For that copy an unprobed cache is good enough, and only a cache known to be down rules it
  // out.
  const Case cases[] = {
      {"serving, both up", {Phase::kServing, kUp, kUp}, {true, "ready"}},
      {"serving, no cache", {Phase::kServing, kUp, std::nullopt}, {true, "ready"}},
      {"cache not probed yet", {Phase::kServing, kUp, kUnknown}, {true, "ready"}},
      {"cache down",
       {Phase::kServing, kUp, kCacheDown},
       {true, "ready; cache: valkey: connect 127.0.0.1:6379: Connection refused"}},
      {"share down", {Phase::kServing, kShareDown, kUp}, {false, "share: PROPFIND /: 401"}},
      {"both down", {Phase::kServing, kShareDown, kCacheDown}, {false, "share: PROPFIND /: 401"}},
      {"share not probed yet", {Phase::kServing, kUnknown, kUp}, {false, "share: not probed yet"}},
      {"share down, pages from the kept copy",
       {Phase::kServing, kShareDown, kUp, true},
       {true, "ready; share: PROPFIND /: 401; pages from the kept copy"}},
      {"share down, kept copy not probed yet",
       {Phase::kServing, kShareDown, kUnknown, true},
       {true, "ready; share: PROPFIND /: 401; pages from the kept copy"}},
      {"share down, kept copy's cache down",
       {Phase::kServing, kShareDown, kCacheDown, true},
       {false, "share: PROPFIND /: 401"}},
      {"share not probed yet, kept copy",
       {Phase::kServing, kUnknown, kUp, true},
       {false, "share: not probed yet"}},
      {"starting", {Phase::kStarting, kUp, kUp}, {false, "starting"}},
      {"starting, share down", {Phase::kStarting, kShareDown, kUp}, {false, "starting"}},
      {"draining", {Phase::kDraining, kUp, kUp}, {false, "shutting down"}},
      {"draining, share down", {Phase::kDraining, kShareDown, kUp}, {false, "shutting down"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Readiness got = Decide(c.inputs);
    EXPECT_EQ(got.ready, c.want.ready);
    EXPECT_EQ(got.line, c.want.line);
  }
}

TEST(Hysteresis, ThreeFailuresInARowToGoDownOneSuccessToComeBack) {
  // The line break is there on purpose: CR and LF each become a space, hence the two spaces in the
  // expected text, and the state's error stays on one line.
  const Error lost = errors::New("connect: refused\r\nagain");
  struct Case {
    std::string name;
    std::vector<bool> probes;  // true: the probe succeeded
    Health want;
  };
  // The three failures are needed only to leave the up state; a store never probed goes down on
  // its first. In "failures not in a row" the success in the middle starts the count again, so the
  // last two failures reach 2 of 3 and the store stays up.
  const Case cases[] = {
      {"not probed", {}, Health::kUnknown},
      {"first probe fails", {false}, Health::kDown},
      {"first probe succeeds", {true}, Health::kUp},
      {"two failures after up", {true, false, false}, Health::kUp},
      {"three failures after up", {true, false, false, false}, Health::kDown},
      {"failures not in a row", {true, false, false, true, false, false}, Health::kUp},
      {"one success after down", {true, false, false, false, true}, Health::kUp},
      {"down again needs three", {false, true, false, false}, Health::kUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hysteresis store;
    for (bool ok : c.probes) store.Note(ok ? Error() : lost);
    EXPECT_EQ(store.State().health, c.want);
    // The error is expected only with a down store; failures that have not yet taken it down do
    // not show.
    EXPECT_EQ(store.State().error, c.want == Health::kDown ? "connect: refused  again" : "");
  }
}

}  // namespace
}  // namespace tavelin::probe
