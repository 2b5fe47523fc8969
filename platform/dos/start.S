/* Start-up code and interrupt entries of the DOS program.

   The program is a .COM file: one 64 KB segment, loaded at offset 100h with
   CS = DS = ES = SS. The compiler's 16-bit mode emits 32-bit register code
   that runs in real mode with 16-bit segments: every address is an offset
   into this one segment, so the upper half of ESP must be clear and the
   segment registers must all hold the program's segment whenever compiled
   code runs. The entries below make sure of that.

   Calls into compiled code use the 32-bit convention (calll: a 4-byte
   return address, arguments on the stack, EBX, ESI, EDI and EBP kept). */

        .code16

/* ---- Start-up ------------------------------------------------------------ */

        .section .text.start, "ax"
        .globl  _start
_start:
        cld
        /* DOS puts SP at the top of the memory it gave us; we need the
           whole image, the BSS and a stack below it. */
        movw    %sp, %ax
        cmpw    $__stack_floor, %ax
        jb      .Lno_memory

        /* Zero the BSS (ES = DS = our segment). */
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorw    %ax, %ax
        rep stosb

        /* A 32-bit stack pointer with its upper half clear, 4-aligned. */
        movzwl  %sp, %esp
        andl    $-4, %esp
        movl    %esp, vrkMainStackTop

        /* Static constructors, if any unit has them. */
        movw    $__init_array_start, %si
.Lnext_constructor:
        cmpw    $__init_array_end, %si
        jae     .Lconstructors_done
        calll   *(%si)
        addw    $4, %si
        jmp     .Lnext_constructor
.Lconstructors_done:

        calll   VrkDosMain
        movw    $0x4c00, %ax
        int     $0x21

.Lno_memory:
        movw    $.Lno_memory_text, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4c01, %ax
        int     $0x21

.Lno_memory_text:
        .ascii  "Not enough memory.\r\n$"

/* ---- Hardware interrupt entry -------------------------------------------- */

/* Entered through an interrupt vector, with interrupts disabled by the
   processor and the interrupt's return frame (FLAGS, CS, IP) on the
   interrupted code's stack. Saves every register, reaches the program's
   segment, and calls the handler set by InterruptEntryAddress. Interrupts
   stay disabled throughout.

   The handler runs on the interrupted stack when that stack is ours.
   When the interrupt came during a DOS or BIOS service that runs on a
   stack of its own, compiled code cannot use that stack (it addresses
   its locals through DS), so the handler runs on a private interrupt
   stack instead; the interrupted stack keeps only the saved registers.

   The handler ends with ChainToInterrupt, which comes back here to restore
   the registers and jump to the next handler with the return frame as the
   processor left it. A handler that returns instead ends the interrupt
   with IRET. */

        .text
        .globl  VrkInterruptEntry
VrkInterruptEntry:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movl    %esp, vrkFrameEsp
        movw    %ss, vrkFrameSs
        movw    %ss, %bx
        cmpw    %ax, %bx
        je      .Lown_stack
        movw    %ax, %ss
        movl    $vrkInterruptStackTop, %esp
        jmp     .Lstack_ready
.Lown_stack:
        movzwl  %sp, %esp
        andl    $-4, %esp
.Lstack_ready:
        cld
        calll   *vrkInterruptHandler

        /* The handler returned without chaining. */
        lssl    %cs:vrkFrameEsp, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        iret

/* extern "C" void VrkChainInterrupt(const FarPointer* target):
   called by the handler as its last action. Takes the far address, drops
   the handler's stack, restores the interrupted code's registers and
   passes control to target by a far jump. The return frame is untouched,
   so the next handler runs as if the processor had entered it. */
        .globl  VrkChainInterrupt
VrkChainInterrupt:
        movl    4(%esp), %eax
        movl    (%eax), %eax
        movl    %eax, %cs:vrkChainTarget
        lssl    %cs:vrkFrameEsp, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        ljmpw   *%cs:vrkChainTarget

/* ---- Ctrl-C / Ctrl-Break entry (vector 23h) ------------------------------- */

/* DOS enters this from a keyboard service when a break arrives. The break
   handler ends the program itself, so the interrupted run is not resumed:
   the handler gets the program's segment in every segment register and the
   top of the main stack, with interrupts enabled so that the services it
   calls work as usual. Should it return, the program ends with code 0. */
        .globl  VrkBreakEntry
VrkBreakEntry:
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movl    vrkMainStackTop, %esp
        cld
        sti
        calll   *vrkBreakHandler
        movw    $0x4c00, %ax
        int     $0x21

/* ---- Data ------------------------------------------------------------------ */

        .data
        .balign 4
        .globl  vrkInterruptHandler, vrkBreakHandler
vrkInterruptHandler:    .long 0         /* handler called by the entry */
vrkBreakHandler:        .long 0         /* handler called on a break */
vrkMainStackTop:        .long 0         /* ESP at start-up */
vrkChainTarget:         .word 0, 0      /* far jump target: offset, segment */
vrkFrameEsp:            .long 0         /* the interrupted stack after the */
vrkFrameSs:             .word 0         /* saved registers (for LSS) */

        .bss
        .balign 4
vrkInterruptStack:
        .space  2048
vrkInterruptStackTop:

        .section .note.GNU-stack, "", @progbits
