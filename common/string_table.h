// Texts by number. The Windows build loads them from the resources (code page 932); the
// portable build from a table made from the same list (UTF-8).
#pragma once

enum StringId : int {
  STR_CMD_RESET = 1,          // "atz1"
  STR_CMD_DOWNLOAD_MODE = 2,  // "at#dl" and the access code
  STR_CMD_IDENTIFY = 3,       // "ati4"
  STR_CMD_IDENTIFY_SHORT = 4, // "ati2"
  STR_CMD_INFO = 5,           // "ati3"
  STR_PRODUCT_NAME = 6,       // "Q-VARD Q-57TM3"
  STR_PRODUCT_SHORT = 7,      // "Q-VARD"
  STR_PROMPT = 100,
  STR_PROMPT_CAPTION = 101,
  STR_FAILURE_SUFFIX = 200,
  STR_NO_TARGET = 201,
  STR_NO_RIGHTS = 204,
};

// Every text is loaded into a buffer of this size: at most 127 bytes and the NUL.
constexpr int TEXT_CAPACITY = 128;

// Copies string `id` into `buffer` (at most capacity - 1 bytes, always NUL-terminated when
// capacity > 0) and returns the number of bytes copied; 0 for an unknown id, like LoadStringA.
int LoadText(int id, char* buffer, int capacity);
