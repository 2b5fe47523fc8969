// The few C library routines the compiler may call on its own (struct
// copies, array initialisation) in a build without a C library. Built with
// -fno-tree-loop-distribute-patterns so that these loops do not turn back
// into calls of themselves.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
    auto* d = static_cast<uint8_t*>(destination);
    const auto* s = static_cast<const uint8_t*>(source);
    while (count--) {
        *d++ = *s++;
    }
    return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
    auto* d = static_cast<uint8_t*>(destination);
    const auto* s = static_cast<const uint8_t*>(source);
    if (d < s) {
        while (count--) {
            *d++ = *s++;
        }
    } else {
        while (count--) {
            d[count] = s[count];
        }
    }
    return destination;
}

void* memset(void* destination, int value, size_t count) {
    auto* d = static_cast<uint8_t*>(destination);
    while (count--) {
        *d++ = static_cast<uint8_t>(value);
    }
    return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    for (; count; --count, ++x, ++y) {
        if (*x != *y) {
            return *x < *y ? -1 : 1;
        }
    }
    return 0;
}

size_t strlen(const char* text) {
    size_t n = 0;
    while (text[n]) {
        ++n;
    }
    return n;
}

}  // extern "C"
