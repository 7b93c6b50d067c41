/*
 * Drives ReadDevicePacket with bytes scripted on a fake COM1 and checks its return value, the
 * global gDevicePacket it fills and what it leaves in the receive ring. The fixture opens the port
 * and fills the packet with marker values first, so a field the reader did not write still shows
 * its marker. Table cases cover framing, escape pairs, payload lengths and the 8-bit count. The
 * tests after them schedule bytes on the fake clock to pin down how long a read waits and what a
 * packet cut short leaves behind.
 */
#include "protocol/device_packet.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/serial/serial_fixture.h"

namespace {

std::string Repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// What `bytes` of a packet hold after storing `payload` with the 8-bit wrapping count.
std::vector<std::uint8_t> Stored(const std::string& payload) {
  // The same 0xEE fill as in SetUp, so positions the reader must not touch compare equal as well.
  std::vector<std::uint8_t> bytes(256, 0xEE);
  std::uint8_t count = 0;
  // The 8-bit index goes from 255 back to 0 and later bytes overwrite earlier ones: of 511 bytes
  // the last lands at index 254 and count ends at 255.
  for (char c : payload) bytes[count++] = std::uint8_t(c);
  return bytes;
}

class PacketTest : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    port_ = &OpenCom1();
    // A packet left over from before, so that untouched fields show.
    gDevicePacket.code = 0x55;
    gDevicePacket.count = 0x66;
    std::memset(gDevicePacket.bytes, 0xEE, sizeof gDevicePacket.bytes);
    // Taken after the port is open, so the elapsed times below leave out anything the opening
    // cost.
    start_ = fake::ClockNow();
  }

  fake::FakePort* port_ = nullptr;
  std::uint32_t start_ = 0;
};

struct PacketCase {
  const char* label;
  std::string input;
  // The packet code when a packet was read, otherwise a negative result: -1 for a wait that ran
  // out, -3 for a code the reader does not know.
  int expected;
  int code;             // gDevicePacket.code afterwards
  int count;            // gDevicePacket.count afterwards
  std::string payload;  // every byte stored, in order (wrapping applied when compared)
  // That 0 is not part of count. With five bytes stored, count is 5 and bytes[5] is 0.
  bool zeroAfter;       // a 0 follows the stored bytes
  std::string left;     // bytes left in the ring for the next read
};

class ReadPacketTest : public PacketTest, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(ReadPacketTest, ReadsOnePacket) {
  const PacketCase& c = GetParam();
  port_->Send(c.input);
  EXPECT_EQ(ReadDevicePacket(7000), c.expected);
  EXPECT_EQ(gDevicePacket.code, c.code);
  EXPECT_EQ(gDevicePacket.count, c.count);
  std::vector<std::uint8_t> expected = Stored(c.payload);
  // The cast wraps the position just as the reader's count does: a 511-byte payload puts the 0 at
  // index 255.
  if (c.zeroAfter) expected[std::uint8_t(c.payload.size())] = 0;
  EXPECT_EQ(std::vector<std::uint8_t>(gDevicePacket.bytes, gDevicePacket.bytes + 256), expected);
  std::string left;
  // RxGetByte gives a negative value once the ring is empty. The loop drains the ring, so it has
  // to come after the read under test.
  for (int byte = RxGetByte(); byte >= 0; byte = RxGetByte()) left.push_back(char(byte));
  EXPECT_EQ(fake::Escape(left), fake::Escape(c.left));
}

// A std::string, so that + char(code) appends a byte, even a 0; with a plain literal it would be
// pointer arithmetic.
const std::string kEsc = "\x1B";
// 255 items for a length byte, yet 510 bytes in the packet.
const std::string kPairs255 = Repeat("\x1B\xA0", 255);
// 27 is 0x1B, the escape byte itself, so a length of 27 arrives as an ESC ESC pair.
const std::string k27Items = Repeat("a", 27);

// Lengths count items and count counts stored bytes; an escape pair is one item but two bytes.
// CountedWithPairs has length 3 for 61, 1B 1B and 62, which with the length byte makes 5. A length
// sent as ESC A0 is 160, so 2 + 160 = 162 bytes are stored. LeadCountedWraps stores 1 + 1 + 510 =
// 512 bytes and its count ends at 0. Before a packet, pairs are skipped whole: 1B 1B 1B 94 is a
// pair and then code 94, while in 1B 1B 94 the 94 is plain data and no packet follows.
INSTANTIATE_TEST_SUITE_P(
    Packets, ReadPacketTest,
    ::testing::Values(
        PacketCase{"Done", "\x1B\x94", 0x94, 0x94, 0, "", false, ""},
        PacketCase{"TextBeforeIsSkipped", "OK\r\n\x1B\x72", 0x72, 0x72, 0, "", false, ""},
        PacketCase{"EscEscEscCode", "\x1B\x1B\x1B\x94", 0x94, 0x94, 0, "", false, ""},
        PacketCase{"PairThenPacket", "\x1B\xA0\x1B\x72", 0x72, 0x72, 0, "", false, ""},
        PacketCase{"XoffPairThenPacket", "\x1B\xA1\x1B\x20", 0x20, 0x20, 0, "", false, ""},
        PacketCase{"OneItemHidesADone", "\x1B\x41\x1B\x94", 0x41, 0x41, 2, "\x1B\x94", false, ""},
        PacketCase{"OneItemPlain", "\x1B\x41\x07\x1B\x72", 0x41, 0x41, 1, "\x07", false,
                   "\x1B\x72"},
        PacketCase{"CountedWithPairs", "\x1B\x75\x03\x61\x1B\x1B\x62", 0x75, 0x75, 5,
                   "\x03\x61\x1B\x1B\x62", true, ""},
        PacketCase{"CountedEmpty", std::string("\x1B\x75\x00", 3), 0x75, 0x75, 1,
                   std::string("\x00", 1), true, ""},
        PacketCase{"LengthFromAnEscEscPair", "\x1B\x75\x1B\x1B" + k27Items + "z", 0x75, 0x75, 29,
                   "\x1B\x1B" + k27Items, true, "z"},
        PacketCase{"LengthFromAnXonPairIs160", "\x1B\x75\x1B\xA0" + Repeat("b", 160), 0x75, 0x75,
                   162, "\x1B\xA0" + Repeat("b", 160), true, ""},
        PacketCase{"ErrorEmpty", std::string("\x1B\xC1\x05\x00", 4), 0xC1, 0xC1, 2,
                   std::string("\x05\x00", 2), false, ""},
        PacketCase{"ErrorWithItems", "\x1B\xC1\x05\x02\x41\x1B\xA1!", 0xC1, 0xC1, 5,
                   "\x05\x02\x41\x1B\xA1", false, "!"},
        PacketCase{"LeadItemIsAPair", "\x1B\xC0\x1B\x1B\x01\x42", 0xC0, 0xC0, 4, "\x1B\x1B\x01\x42",
                   false, ""},
        PacketCase{"ErrorCutShort", "\x1B\xC1\x05\x02\x41", -1, 0xC1, 3, "\x05\x02\x41", false, ""},
        PacketCase{"PairThenCodeIsData", "\x1B\x1B\x94", -1, 0x55, 0x66, Repeat("\xEE", 0x66),
                   false, ""},
        PacketCase{"Nothing", "", -1, 0x55, 0x66, Repeat("\xEE", 0x66), false, ""},
        PacketCase{"AckCodeIsUnknown", "\x1B\x91\x1B\x94", -3, 0x91, 0, "", false, "\x1B\x94"},
        PacketCase{"CrCodeIsUnknown", "\x1B\x0D", -3, 0x0D, 0, "", false, ""},
        PacketCase{"NextPacketStays", "\x1B\x72\x1B\x94", 0x72, 0x72, 0, "", false, "\x1B\x94"},
        // 1 length byte and 255 pairs: 511 bytes stored with wrapping, the count ends at 255.
        PacketCase{"WrapsAfter255Pairs", "\x1B\x75\xFF" + kPairs255, 0x75, 0x75, 255,
                   "\xFF" + kPairs255, true, ""},
        PacketCase{"LeadCountedWraps", "\x1B\xC0L\xFF" + kPairs255 + "\x1B\x94", 0xC0, 0xC0, 0,
                   "L\xFF" + kPairs255, false, "\x1B\x94"}),
    LabelOf());

class ShapeTest : public PacketTest, public ::testing::WithParamInterface<int> {};

TEST_P(ShapeTest, NoPayloadCodes) {
  // The two extra bytes would be swallowed if the reader took a payload for this code; they must
  // still be in the ring afterwards.
  port_->Send(kEsc + char(GetParam()) + "\x01\x02");
  EXPECT_EQ(ReadDevicePacket(7000), GetParam());
  EXPECT_EQ(gDevicePacket.count, 0);
  EXPECT_EQ(RxCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Codes, ShapeTest,
                         ::testing::Values(0x20, 0x21, 0x31, 0x32, 0x34, 0x60, 0x61, 0x71, 0x72,
                                           0x92, 0x93, 0x94));

TEST_F(PacketTest, EveryOtherCodeIsUnrecognised) {
  // 1B, A0 and A1 are here because after an ESC they form a pair, which the reader skips instead
  // of reporting. The others are codes it accepts.
  const std::vector<int> known = {0x1B, 0xA0, 0xA1, 0x20, 0x21, 0x31, 0x32, 0x34, 0x41, 0x60,
                                  0x61, 0x71, 0x72, 0x75, 0x92, 0x93, 0x94, 0xC0, 0xC1};
  for (int code = 0; code < 256; ++code) {
    if (std::find(known.begin(), known.end(), code) != known.end()) continue;
    // One open port serves the whole loop, so an unrecognised packet must be consumed completely
    // or the next code would be misread.
    port_->Send(kEsc + char(code));
    EXPECT_EQ(ReadDevicePacket(7000), PACKET_UNRECOGNISED) << code;
    EXPECT_EQ(gDevicePacket.code, code);
  }
}

TEST_F(PacketTest, SilenceEndsAfterMs) {
  EXPECT_EQ(ReadDevicePacket(7000), PACKET_LATE);
  EXPECT_EQ(fake::ClockNow() - start_, 7000u);
}

TEST_F(PacketTest, EachByteHasItsOwnTimeOut) {
  // Bytes 6 s apart: 36 s in all, yet no single wait reaches 7 s.
  const std::string bytes = "OK\r\n\x1B\x75\x01z";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Byte i is due at 6000 * (i + 1) ms: the first after 6 s, the eighth and last after 48 s. A
    // limit on the whole packet would end the read long before that.
    port_->SendAt(bytes.substr(i, 1), start_ + 6000 * std::uint32_t(i + 1));
  }
  EXPECT_EQ(ReadDevicePacket(7000), 0x75);
  EXPECT_EQ(fake::ClockNow() - start_, 6000u * bytes.size());
}

TEST_F(PacketTest, LateByteInsideAPacket) {
  // The literal is split because a hex escape takes every hex digit that follows: "\x02a" would be
  // the single byte 2A.
  port_->Send(
      "\x1B\x75\x02"
      "a");
  // The length byte and "a" are stored at once, then the wait for the second item passes 7000 ms.
  // The partial packet keeps its code and a count of 2.
  port_->SendAt("b", start_ + 7500);
  EXPECT_EQ(ReadDevicePacket(7000), PACKET_LATE);
  EXPECT_EQ(gDevicePacket.code, 0x75);
  EXPECT_EQ(gDevicePacket.count, 2);
}

TEST_F(PacketTest, APacketCutShortIsNotResumed) {
  port_->Send("\x1B\xC1\x05\x03\x41");
  // The first read gives up at 7 s, so this arrives 2 s into the second one. That read looks for a
  // new ESC and code; had it gone on with the two missing items, it would have stored these bytes
  // as data.
  port_->SendAt("\x1B\x72", start_ + 9000);
  EXPECT_EQ(ReadDevicePacket(7000), PACKET_LATE);
  EXPECT_EQ(ReadDevicePacket(7000), PKT_DATA_END);
  EXPECT_EQ(gDevicePacket.count, 0);
}

TEST_F(PacketTest, AnEscapeAtTheEndOfAnItemWaitsForItsPair) {
  port_->Send("\x1B\x41\x1B");
  EXPECT_EQ(ReadDevicePacket(7000), PACKET_LATE);
  // The ESC is stored and counted before its second byte is awaited.
  EXPECT_EQ(gDevicePacket.count, 1);
}

}  // namespace
