#include "tests/i686/stdcall_thunk.h"

#if !defined(__i386__)
#error "the stack thunk is written for 32-bit x86"
#endif

// int zv_push_and_call(const void* fn, const uint32_t* args, uint32_t count,
//                      int32_t* espMoved)   (cdecl)
//
// EBX keeps the stack pointer from before the pushes; the callee must keep
// EBX, ESI and EDI as every x86 calling convention requires.
asm(R"(
    .text
    .p2align 4
    .globl _zv_push_and_call
    .def _zv_push_and_call; .scl 2; .type 32; .endef
_zv_push_and_call:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl  12(%ebp), %esi
    movl  16(%ebp), %ecx
    movl  %esp, %ebx
1:
    testl %ecx, %ecx
    jz    2f
    decl  %ecx
    pushl (%esi,%ecx,4)
    jmp   1b
2:
    call  *8(%ebp)
    movl  %esp, %ecx
    subl  %ebx, %ecx
    movl  %ebx, %esp
    movl  20(%ebp), %edx
    movl  %ecx, (%edx)
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");

extern "C" std::int32_t zv_push_and_call(const void* function, const std::uint32_t* args, std::uint32_t count,
                                         std::int32_t* espMoved);

namespace zv::i686 {

StackCall callPushingArguments(const void* function, const std::vector<std::uint32_t>& args) {
    StackCall call{};
    call.result = zv_push_and_call(function, args.data(), static_cast<std::uint32_t>(args.size()), &call.espMoved);
    return call;
}

}  // namespace zv::i686
