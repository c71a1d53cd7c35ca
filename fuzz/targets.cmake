# What the fuzz project (fuzz/CMakeLists.txt) and the test build (the replay driver the fuzz suite runs) share.

# command_decoders.inc in GEN_DIR: one decoder per command of the table, taken from the table source.
function(varnok_fuzz_decoders ROOT GEN_DIR)
  set(TABLE_SOURCE ${ROOT}/src/command_table.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TABLE_SOURCE})
  file(STRINGS ${TABLE_SOURCE} TABLE_LINES REGEX "(task|sync|bounded|open_ended)_command<&[a-z0-9_:]+>\\(\"[a-z0-9_]+\"\\)")
  file(STRINGS ${TABLE_SOURCE} ALL_TABLE_LINES REGEX "_command<&")
  list(LENGTH TABLE_LINES matched)
  list(LENGTH ALL_TABLE_LINES all)
  if(NOT matched EQUAL all)
    message(FATAL_ERROR "command table: ${matched} of ${all} entries understood; extend the pattern")
  endif()
  set(DECODERS "")
  foreach(line ${TABLE_LINES})
    string(REGEX REPLACE ".*_command<(&[a-z0-9_:]+)>\\((\"[a-z0-9_]+\")\\).*" "decoder<\\1>(\\2)," entry "${line}")
    string(APPEND DECODERS "${entry}\n")
  endforeach()
  file(WRITE ${GEN_DIR}/command_decoders.inc.new "${DECODERS}")
  file(COPY_FILE ${GEN_DIR}/command_decoders.inc.new ${GEN_DIR}/command_decoders.inc ONLY_IF_DIFFERENT)
endfunction()

# fuzz_replay: every target in one executable, `fuzz_replay TARGET INPUT...`, so that the large sanitized core is
# linked once. Each target's entry point is renamed after it.
function(varnok_fuzz_replay ROOT GEN_DIR CORE)
  varnok_fuzz_decoders(${ROOT} ${GEN_DIR})
  file(GLOB TARGET_SOURCES CONFIGURE_DEPENDS ${ROOT}/fuzz/targets/*.cpp)
  set(DECLARATIONS "")
  set(ENTRIES "")
  # The small targets compile as one unit with the driver: each is a few lines over the same headers, which
  # took nearly all of its compile time. command_args instantiates every command's argument reader and
  # compiles as long as all the others together, so it stays a unit of its own and builds beside them.
  set(MERGED "// Written by fuzz/targets.cmake: the small fuzz targets and the replay driver as one unit.\n")
  set(SEPARATE "")
  foreach(src ${TARGET_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    if(name STREQUAL "command_args")
      set_source_files_properties(${src} PROPERTIES COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=varnok_fuzz_${name}")
      list(APPEND SEPARATE ${src})
    else()
      string(APPEND MERGED "#define LLVMFuzzerTestOneInput varnok_fuzz_${name}\n#include \"${src}\"\n"
        "#undef LLVMFuzzerTestOneInput\n")
    endif()
    string(APPEND DECLARATIONS "extern \"C\" int varnok_fuzz_${name}(const std::uint8_t*, std::size_t);\n")
    string(APPEND ENTRIES "{\"${name}\", &varnok_fuzz_${name}},\n")
  endforeach()
  string(APPEND MERGED "#include \"${ROOT}/fuzz/replay_main.cpp\"\n")
  file(WRITE ${GEN_DIR}/replay_targets.inc.new "${DECLARATIONS}constexpr ReplayTarget kTargets[] = {\n${ENTRIES}};\n")
  file(COPY_FILE ${GEN_DIR}/replay_targets.inc.new ${GEN_DIR}/replay_targets.inc ONLY_IF_DIFFERENT)
  file(WRITE ${GEN_DIR}/replay_merged.cpp.new "${MERGED}")
  file(COPY_FILE ${GEN_DIR}/replay_merged.cpp.new ${GEN_DIR}/replay_merged.cpp ONLY_IF_DIFFERENT)
  add_executable(fuzz_replay ${SEPARATE} ${GEN_DIR}/replay_merged.cpp)
  target_include_directories(fuzz_replay PRIVATE ${ROOT}/fuzz ${GEN_DIR})
  target_link_libraries(fuzz_replay PRIVATE ${CORE})
  # Most of the targets' compile time is the JSON and standard headers, parsed once here.
  target_precompile_headers(fuzz_replay PRIVATE <nlohmann/json.hpp> <filesystem> <string> <string_view> <vector>)
endfunction()
