// Precondition checks. A failed check reports
//   Assertion failed: <expression>, file <file>, line <line>
// on the standard error stream and ends the process abnormally. They guard against programming
// errors only: no input to the library reaches them.
#pragma once

namespace vesk::detail {

[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line);

}  // namespace vesk::detail

#define VESK_ASSERT(expression)          \
    ((expression) ? static_cast<void>(0) \
                  : ::vesk::detail::AssertionFailed(#expression, __FILE__, __LINE__))
