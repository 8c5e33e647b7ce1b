# The client's libFuzzer targets: the reply decoding with the category's one-pass reader beside it
# (fuzz_client_reply) and the form encoder (fuzz_client_form). They are built from the few App
# sources they need, not from the whole App, with clang 14's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer.
#
# tests/fuzz/CMakeLists.txt includes every fuzz_client_*.cmake, so tests/fuzz/build.sh builds
# these with the server's targets and tests/fuzz/run-all.sh runs them. On their own:
#     cmake -S tests/fuzz/fuzz_client_standalone -B build-fuzz-client -G Ninja \
#           -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14
#     cmake --build build-fuzz-client -j2
# Each binary runs with its seed corpus tests/fuzz/corpus/<name without "fuzz_">/ and, for the
# reply, the dictionary fuzz_client_reply.dict, e.g.
#     build-fuzz/fuzz_client_reply -dict=tests/fuzz/fuzz_client_reply.dict -max_total_time=60 \
#           NEW_CORPUS_DIR tests/fuzz/corpus/client_reply

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz targets need clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++-14")
endif()

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)

set(_fuzz_client_root ${CMAKE_CURRENT_LIST_DIR}/../..)
# appconfig.cpp reads settings of the build; loopback values do, since no request is ever sent here.
set(_fuzz_client_gen ${CMAKE_CURRENT_BINARY_DIR}/client_settings)
file(CONFIGURE OUTPUT ${_fuzz_client_gen}/tolvana_build_settings.h CONTENT
  "#pragma once\n#define TOLVANA_API_BASE_URL \"http://127.0.0.1:8080/api/\"\n#define TOLVANA_CHECKOUT_ORIGIN \"http://127.0.0.1:8080\"\n#define TOLVANA_DEV_OVERRIDES 0\n")

# clang 14 cannot emit the "function" check of UndefinedBehaviorSanitizer for coroutines (the
# backend's send()) together with libFuzzer's coverage ("Cannot represent a difference across
# sections"); every other check stays on.
set(_fuzz_client_flags -g -O1 -fno-omit-frame-pointer -fno-sanitize-recover=all)

add_library(fuzz_client_app STATIC
  ${_fuzz_client_root}/app/wire/apierror.cpp
  ${_fuzz_client_root}/app/wire/backend.cpp
  ${_fuzz_client_root}/app/shell/appconfig.cpp
  ${_fuzz_client_root}/app/records/values.cpp
  ${_fuzz_client_root}/app/records/listing.cpp
  ${_fuzz_client_root}/app/records/categoryreader.cpp)
target_compile_features(fuzz_client_app PUBLIC cxx_std_20)
target_include_directories(fuzz_client_app PUBLIC ${_fuzz_client_root}/app ${_fuzz_client_gen})
target_compile_options(fuzz_client_app PRIVATE ${_fuzz_client_flags} -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function)
target_link_libraries(fuzz_client_app PUBLIC Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network)
set_target_properties(fuzz_client_app PROPERTIES AUTOMOC OFF)

foreach(_fuzz_client_target fuzz_client_reply fuzz_client_form)
  add_executable(${_fuzz_client_target} ${CMAKE_CURRENT_LIST_DIR}/${_fuzz_client_target}.cpp)
  target_compile_options(${_fuzz_client_target} PRIVATE ${_fuzz_client_flags} -fsanitize=fuzzer,address,undefined -fno-sanitize=function)
  target_link_options(${_fuzz_client_target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${_fuzz_client_target} PRIVATE fuzz_client_app)
  set_target_properties(${_fuzz_client_target} PROPERTIES AUTOMOC OFF
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endforeach()
