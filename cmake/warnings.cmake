# Warnings set per target; errors only where a build asks for them (the test script and CI do).
option(PLOVEX_WERROR "Treat warnings as errors" OFF)

function(plovex_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wno-unused-parameter)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 pairs a coroutine frame's operator new with the free() inside Asio's recycling
    # allocator and reports a mismatch that is not there (only at -O2 and above).
    # It also reports overlapping copies inside std::string's operator+ at -O3 that cannot
    # happen (GCC bug 105329).
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete -Wno-restrict)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang's -Wconversion also takes in sign changes, which g++'s leaves out for C++.
    target_compile_options(${target} PRIVATE -Wno-sign-conversion)
  endif()
  if(PLOVEX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
