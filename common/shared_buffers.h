// The two shared buffers. Each use fills and consumes a buffer within one step; nothing stays in
// them from one step to the next.
#pragma once

constexpr int TEXT_BUFFER_SIZE = 128;
constexpr int SCRATCH_BUFFER_SIZE = 256;

extern char gTextBuffer[TEXT_BUFFER_SIZE];       // commands, messages, the prompt
extern char gScratchBuffer[SCRATCH_BUFFER_SIZE];  // captions, expected answers, record lines
