#pragma once
// Counts the bytes the whole test program asks the global allocator for, so a
// test can tell how much memory a piece of work took without timing anything.
#include <cstddef>

namespace quelmar::test {

std::size_t bytes_allocated_so_far();

}  // namespace quelmar::test
