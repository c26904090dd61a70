#pragma once
// Checked invariants: a condition the code relies on, stated where it must
// hold. Builds that check them (KELVO_CHECK_INVARIANTS: the Debug builds,
// the sanitizer runs among them) write a failed check's text, file and line
// to the log at error and abort, so that a broken invariant stops the
// program where it broke rather than somewhere later. Other builds do not
// evaluate the condition at all: a check may cost what it needs.

#include <string_view>

namespace kelvo {

#ifdef KELVO_CHECK_INVARIANTS
inline constexpr bool invariants_checked = true;
#else
inline constexpr bool invariants_checked = false;
#endif

// Logs "FILE:LINE: WHAT (CONDITION)" in the area "invariant" and aborts.
[[noreturn]] void invariant_failed(std::string_view what, const char* condition, const char* file, int line);

}  // namespace kelvo

#ifdef KELVO_CHECK_INVARIANTS
#define KELVO_INVARIANT(condition, what) \
    ((condition) ? static_cast<void>(0) : ::kelvo::invariant_failed((what), #condition, __FILE__, __LINE__))
#else
// Unevaluated, so that what the condition names still counts as used.
#define KELVO_INVARIANT(condition, what) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif
