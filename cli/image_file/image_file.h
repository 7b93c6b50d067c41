// --image FILE and --image-version X.YY: firmware from an S-record file, read once and checked by
// the S-record library (srec/srec_file.h) before any port is opened.
#pragma once

#include <functional>
#include <optional>
#include <string>

// "1.10" -> 110: digits, a point, exactly two digits; nothing for anything else or a value
// beyond the descriptor's 32-bit version.
std::optional<int> ParseVersionText(const std::string& text);

// Reads `path` once, whatever it is (a file, a pipe such as bash's <(...), a FIFO), and converts
// it; on success it becomes the active image (cli/image_file/image_source.h) with `version`
// (nothing: unknown) and an empty string is returned. Otherwise the reason for the user,
// "path:line: reason", and the built-in image stays active. A FIFO that nobody writes within a
// second calls `whileWaiting` once, then the read goes on waiting. Whatever may keep the read
// waiting (a pipe, a FIFO, a terminal) is waited for beside `stop` (a descriptor, or -1): once
// that is readable the read gives up, with a reason that the caller has no need to show.
std::string UseImageFile(const std::string& path, std::optional<int> version,
                         const std::function<void()>& whileWaiting = {}, int stop = -1);
