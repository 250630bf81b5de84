# cmake -DSOURCE_DIR=<tree> -DVERSION=<version> -DOUTPUT=<file.cpp> -P build_info.cmake: writes the
# version and the tree's revision as constants. Run at every build; the file is only rewritten
# when its text changes, so an unchanged tree rebuilds nothing.
execute_process(
  COMMAND git -c safe.directory=* -C "${SOURCE_DIR}" describe --tags --always --dirty
  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR revision STREQUAL "")
  set(revision unknown)
endif()
set(text "namespace tavelin::build {\n\
extern const char kVersion[] = \"${VERSION}\";\n\
extern const char kRevision[] = \"${revision}\";\n\
}  // namespace tavelin::build\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT text STREQUAL old)
  file(WRITE "${OUTPUT}" "${text}")
endif()
