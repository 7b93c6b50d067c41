/*
 * Storage for the shared buffers, zero-filled before the program's code runs.
 */
#include "common/shared_buffers.h"

char gTextBuffer[TEXT_BUFFER_SIZE];
char gScratchBuffer[SCRATCH_BUFFER_SIZE];
