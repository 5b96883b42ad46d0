// A library the crash reporter's crash tests build twice from this file: the build that is loaded, and a
// different build (DZ_REPLACED_SHORT) that then replaces its file on disk, as an upgrade under a running
// program does. dz_replaced_fault is exported without a size, so a report names a pc in it only as far
// as its section reaches: in the loaded build the section holds the faulting store; in the other build
// the section of the same index ends long before it, and its file's header differs (a section more).

        .text
        .globl dz_replaced_fault
        .type dz_replaced_fault, @function
dz_replaced_fault:
#ifndef DZ_REPLACED_SHORT
        .rept 64
        nop
        .endr
#if defined(__x86_64__)
        movl $1, 0x10
#elif defined(__aarch64__)
        mov x0, #0x10
        str w0, [x0]
#else
#error "no faulting store for this processor"
#endif
#endif
        ret

#ifdef DZ_REPLACED_SHORT
        .section .dz_replaced_padding, "", @progbits
        .zero 4096
#endif

        .section .note.GNU-stack, "", @progbits
