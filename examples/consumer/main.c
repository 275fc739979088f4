/* Starts the runtime, lists the cards, opens card 1, fills card memory and
 * reads it back. */
#include <stdio.h>

#include "tirm_rt.h"

/* Stops the runtime and leaves main when a call fails. */
#define CHECK(call)                                                \
    do {                                                           \
        const tirmrtStatus status = (call);                        \
        if (status != TIRM_SUCC) {                                 \
            fprintf(stderr, "%s failed: 0x%08x\n", #call, status); \
            tirmFinalize();                                        \
            return 1;                                              \
        }                                                          \
    } while (0)

int main(void) {
    tirmrtDeviceList cards;
    void* memory = NULL;
    char text[16] = {0};
    CHECK(tirmInit(NULL));
    CHECK(tirmrtGetDeviceList(&cards));
    CHECK(tirmrtSetDevice(1));
    CHECK(tirmrtMalloc(&memory, sizeof text, 0));
    CHECK(tirmrtMemset(memory, 'A', sizeof text - 1));
    CHECK(tirmrtMemcpy(text, memory, sizeof text - 1, TIRM_MEMCPY_DEVICE_TO_HOST));
    printf("%u card(s); card 1 memory reads \"%s\"\n", cards.num, text);
    CHECK(tirmrtFree(memory));
    CHECK(tirmrtResetDevice(1));
    return tirmFinalize() == TIRM_SUCC ? 0 : 1;
}
