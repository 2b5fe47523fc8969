// DOS services (INT 21h) used by the run sequence, the form and the
// application file writer.
#pragma once

#include "platform/types.h"

// Function 08h: read one key without echo. An extended key arrives as 00h,
// then its scan code on the next call.
uint8_t DosReadKey();

// Function 0Ah: buffered line input into record, laid out as DOS expects it:
// byte 0 the limit (closing CR included), byte 1 the count the call sets,
// then the characters and the CR. Echoes at the cursor; Enter returns the
// cursor to column 0 of the same row.
void DosReadLine(uint8_t* record);

// Function 3Ch: create (or truncate) the file name with attributes. Returns
// 1 and the handle when the file was created, 0 when DOS refused (carry
// set), in which case handle is left as it was.
uint8_t DosCreateFile(const char* name, uint16_t attributes, uint16_t* handle);

// Function 40h: write count bytes from data to handle.
void DosWriteFile(uint16_t handle, const uint8_t* data, uint16_t count);

// Function 3Eh: close handle.
void DosCloseFile(uint16_t handle);

// Function 09h: print text up to (not including) its "$".
void DosPrintString(const char* text);

// Function 4Ch: end the program with a return code. Does not return.
[[noreturn]] void DosTerminate(uint8_t returnCode);

// Sets the Ctrl-C / Ctrl-Break handler (vector 23h through function 25h).
// DOS calls it from a keyboard service when a break arrives there; the
// handler ends the program itself.
void DosSetBreakHandler(void (*handler)());
