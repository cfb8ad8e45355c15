# Sanitizer builds: -DOVM_SANITIZE=address,undefined (the whole suite) or
# -DOVM_SANITIZE=thread (the concurrency tests). Included before any target
# is made, so every target of the tree is compiled and linked with them.
set(OVM_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")

if(OVM_SANITIZE)
  if(OVM_SANITIZE MATCHES "thread" AND OVM_SANITIZE MATCHES "address")
    message(FATAL_ERROR "OVM_SANITIZE: thread cannot be combined with address")
  endif()
  # Line tables (-g1) are all a report's stack trace needs, and compile much
  # faster than full debug information.
  set(OVM_SANITIZE_FLAGS -fsanitize=${OVM_SANITIZE} -fno-omit-frame-pointer -g1)
  # Undefined behaviour stops the program, so no report goes unnoticed.
  if(OVM_SANITIZE MATCHES "undefined")
    list(APPEND OVM_SANITIZE_FLAGS -fno-sanitize-recover=undefined)
  endif()
  # GCC's flow analysis misreads its own instrumentation and flags
  # libstdc++'s <regex> as "may be used uninitialized"; the same code is clean
  # without sanitizers, where the warning stays on.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND OVM_SANITIZE_FLAGS -Wno-maybe-uninitialized)
  endif()
  add_compile_options(${OVM_SANITIZE_FLAGS})
  add_link_options(-fsanitize=${OVM_SANITIZE})
  message(STATUS "Sanitizers: ${OVM_SANITIZE}")
endif()

# libFuzzer targets (fuzz/), clang only: the whole tree gets the fuzzer's
# coverage instrumentation with ASan and UBSan. fuzz/CMakeLists.txt is read
# at the end of the top-level file, once the library target exists (a
# deferred call may not add a subdirectory, so it is included).
option(OVM_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(OVM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "OVM_FUZZ needs clang: configure with CXX=clang++-14")
  endif()
  if(OVM_SANITIZE)
    message(FATAL_ERROR "OVM_FUZZ brings its own sanitizers: leave OVM_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
  cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                 CALL include ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/CMakeLists.txt)
endif()
