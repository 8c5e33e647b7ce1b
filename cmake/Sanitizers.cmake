# TOLVANA_SANITIZE=ON builds every target of the project with AddressSanitizer (LeakSanitizer
# included) and UndefinedBehaviorSanitizer. Any report stops the program (no recovery), so a
# test that trips one fails. The test command builds this in a second build directory
# (build-asan) next to the normal one; the options the runs use are in
# tests/sanitizers/sanitizers.env.
option(TOLVANA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(TOLVANA_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "TOLVANA_SANITIZE needs g++ or clang++ (found ${CMAKE_CXX_COMPILER_ID})")
  endif()
  set(_tolvana_sanitize_flags
    -fsanitize=address,undefined
    -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  # Directory-wide, so that every library, plug-in, program and test below the top level gets
  # the same instrumentation, compile and link alike.
  add_compile_options(${_tolvana_sanitize_flags})
  add_link_options(${_tolvana_sanitize_flags})
  message(STATUS "Tolvana: building with AddressSanitizer and UndefinedBehaviorSanitizer")
endif()
