#pragma once
// Marks the entry points of real-time code: the render, the chain, the probe
// and the route callbacks. Clang's real-time sanitizer fails such a function
// the moment it allocates, frees, locks or waits; g++ does not know the
// attribute, so there the macro is empty and an allocation-counting test
// guard stands in for it.
#if defined(__clang__) && defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define VANTREL_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef VANTREL_NONBLOCKING
#define VANTREL_NONBLOCKING
#endif
