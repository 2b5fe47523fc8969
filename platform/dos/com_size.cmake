# Reports the size of the .COM file made by the DOS build (script mode:
# cmake -DCOM=<file> -P com_size.cmake).
file(SIZE ${COM} size)
math(EXPR free "65536 - 256 - ${size}")
message(STATUS "VRKAPP.COM: ${size} bytes (${free} bytes of the segment left for BSS and stacks)")
