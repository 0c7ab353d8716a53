// Calls a function through a plain code pointer with 32-bit arguments pushed
// last-first, as a stdcall caller does, and reports how far the stack pointer
// moved across the call. A stdcall callee pops its own arguments, so the
// distance is 0; a callee that leaves them for the caller (cdecl) gives
// -4 x count. The thunk puts the stack pointer back itself either way, so a
// mismatch is measured, not hidden by the caller's frame.
#pragma once

#include <cstdint>
#include <vector>

namespace zv::i686 {

struct StackCall {
    std::int32_t result;    // EAX after the call
    std::int32_t espMoved;  // stack pointer after the call minus before the pushes, in bytes
};

StackCall callPushingArguments(const void* function, const std::vector<std::uint32_t>& args);

}  // namespace zv::i686
