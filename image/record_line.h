// The text line in which each record goes to the device.
#pragma once

#include <cstdint>

// '0'..'9', 'A'..'F' for 0..15; -1 for anything else.
int HexDigit(int value);

// Forms the line for a record in the given framing into `line` (at least 256 bytes): the bytes
// to send, then a NUL that is not sent. Returns the number of bytes to send and points `toSend`
// at them. Binary S-record: "S", the type digit from the third byte (so `record` holds at least 3
// bytes, even for a shorter record), the other bytes in hex with ESC ESC as 1B, CR LF.
// Text S-record: CR (no LF) is appended to `record` in place (it must hold recordLength + 2
// bytes) and `line` is not used. Intel HEX text passes through with CR LF; binary Intel HEX
// becomes ':' and its bytes in hex with CR LF. A length outside 0..127 is clamped; an unknown
// framing gives 0 bytes.
int FormRecordLine(std::uint8_t* record, std::int32_t recordLength, int framing, char* line,
                   const std::uint8_t** toSend);

// Forms the line for a record the reader delivered (by the reader's framing) and writes it with
// one WriteBytes call. `record` must hold RECORD_BUFFER_SIZE bytes. Returns WriteBytes' result
// (WRITE_OK once the whole line is written and flushed; WRITE_OK too when there is nothing to
// send).
int SendRecordLine(std::uint8_t* record, std::int32_t recordLength);
