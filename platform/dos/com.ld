/* Layout of the .COM program: one 64 KB segment shared by code, data, BSS
   and stacks. DOS loads the file at offset 100h of the segment, right after
   the program segment prefix, and enters it at its first byte with
   CS = DS = ES = SS. The file is the flat image from 100h to the end of
   the initialised data (objcopy -O binary); the BSS and the stacks follow
   it in memory and are not stored. */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* Room kept above the BSS for the program's stack. */
VRK_STACK_BYTES = 0x1000;

SECTIONS
{
  . = 0x100;

  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }

  .rodata : {
    *(.rodata .rodata.*)
  }

  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }

  .data : {
    *(.data .data.*)
  }

  __image_end = .;

  .bss (NOLOAD) : ALIGN(4) {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
    *(.got .got.plt .plt .rel.* .dynamic .dynsym .dynstr .hash .gnu.hash)
  }
}

/* The lowest stack pointer the program accepts at start-up. DOS gives a
   .COM program the whole segment when it has 64 KB free, with SP = FFFEh. */
__stack_floor = __bss_end + VRK_STACK_BYTES;

ASSERT(__stack_floor <= 0xFFF0,
       "VRKAPP.COM: code, data, BSS and stack do not fit in one 64 KB segment")
