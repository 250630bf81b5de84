#pragma once

// Fixed when the binary is built (build_info.cpp is written by cmake/build_info.cmake).
namespace tavelin::build {

// The project's version.
extern const char kVersion[];
// The source revision as git describes it, "unknown" when built outside a git checkout.
extern const char kRevision[];

}  // namespace tavelin::build
