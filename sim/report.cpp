/*
 * Turns what a run left behind into one JSON text. ReportJson takes whole-run facts from RunRecord
 * and the latest download's from DownloadRecord, and changes neither. Keys come out in the order
 * they are first assigned, so moving an assignment moves the field in the report.
 */
#include "sim/report.h"

#include <nlohmann/json.hpp>

namespace q57sim {
namespace {

constexpr std::size_t kMaxListedBadLines = 1000;
constexpr std::uint64_t kMaxHashedFlatBytes = std::uint64_t{1} << 28;

// The report carries received bytes as they came; each byte becomes the code point of the same
// value, so that any byte sequence is valid JSON text and reads back byte for byte.
std::string AsJsonText(const std::string& bytes) {
  std::string text;
  // The unsigned type keeps bytes above 0x7F positive for the comparison and the shift. Byte 0xE9
  // becomes 0xC3 0xA9, the UTF-8 form of U+00E9.
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

nlohmann::ordered_json JsonTime(Millis from, Millis to) {
  // A negative reading means the event has not happened, so the span is null rather than a
  // misleading number.
  if (from < 0 || to < 0) return nullptr;
  return to - from;
}

}  // namespace

std::string ReportJson(const RunRecord& run, const DownloadRecord& download) {
  using Json = nlohmann::ordered_json;
  Json r;
  // An ordered_json object keeps its members in a vector, so adding a key to r can invalidate
  // references into it. Each array or object is therefore filled before the next key is added.
  Json& commands = r["commands"] = Json::array();
  for (const auto& command : run.commands) {
    commands.push_back({{"text", AsJsonText(command.text)}, {"reply", AsJsonText(command.reply)}});
  }
  r["download_mode"] = run.downloadSessions > 0;
  r["download_sessions"] = run.downloadSessions;
  r["host_closes"] = run.hostCloses;
  r["lines_received"] = download.linesReceived;
  r["bytes_received"] = download.bytes;
  r["good_lines"] = download.goodLines;
  r["bad_line_count"] = download.badLines.size();
  Json& bad = r["bad_lines"] = Json::array();
  // Only the list is capped: with 1500 bad lines, bad_line_count says 1500 and the list holds the
  // first 1000.
  for (std::size_t i = 0; i < download.badLines.size() && i < kMaxListedBadLines; ++i) {
    bad.push_back({{"line", download.badLines[i].number},
                   {"reason", AsJsonText(download.badLines[i].reason)}});
  }
  digest::Sha256 records = download.recordsHash;
  r["records_sha256"] = records.FinishHex();
  r["data_records"] = download.dataRecords;
  r["header"] = AsJsonText(download.header);
  r["start_address"] = download.startAddress ? Json(*download.startAddress) : Json(nullptr);

  const MemoryImage& memory = download.image;
  Json& image = r["image"];
  image["bytes"] = memory.ByteCount();
  // Lowest and Highest return 0 for an empty image, which would read as a real address, hence the
  // nulls.
  if (memory.Empty()) {
    image["lowest"] = nullptr;
    image["highest"] = nullptr;
    image["flat_size"] = 0;
    image["flat_sha256"] = nullptr;
  } else {
    // Widened before the arithmetic: an image from 0 to 0xFFFFFFFF spans 2^32 bytes, which would
    // wrap to 0 in 32 bits.
    const std::uint64_t flatSize = std::uint64_t{memory.Highest()} - memory.Lowest() + 1;
    image["lowest"] = memory.Lowest();
    image["highest"] = memory.Highest();
    image["flat_size"] = flatSize;
    // Hashing costs time for the gaps too, so the span decides, not the bytes stored. Two bytes at
    // 0 and 0x10000000 span 0x10000001 bytes, one over the limit, and give null.
    image["flat_sha256"] =
        flatSize <= kMaxHashedFlatBytes ? Json(FlatImageSha256(memory)) : Json(nullptr);
  }
  image["overlapping_bytes"] = download.overlapBytes;

  Json& packets = r["packets_sent"] = Json::array();
  for (const auto& packet : download.packetsSent) packets.push_back(AsJsonText(packet));
  const DownloadTimes& times = download.times;
  r["data_end_sent"] = times.dataEndSent >= 0;
  r["done_sent"] = times.doneSent >= 0;
  r["ack_received"] = times.ackReceived >= 0;
  r["completions"] = run.completions;
  Json& host = r["unexpected_host_packets"] = Json::array();
  for (const auto& packet : download.hostPackets) host.push_back(AsJsonText(packet));
  r["total_bytes_in"] = run.bytesIn;
  r["total_bytes_out"] = run.bytesOut;
  r["timings_ms"] = {
      {"command_phase", JsonTime(run.firstCommand, times.modeOk)},
      {"lines", JsonTime(times.firstLine, times.lastLine)},
      {"first_line_to_data_end", JsonTime(times.firstLine, times.dataEndSent)},
      {"completion", JsonTime(times.dataEndSent, times.ackReceived)},
  };
  Json& power = r["power"] = Json::array();
  for (const auto& event : run.power) {
    // Relative to the device's setup, not a raw clock reading.
    power.push_back({{"at_ms", event.at - run.start},
                     {"state", event.on ? "on" : "off"},
                     {"cause", event.cause}});
  }
  r["bytes_while_off"] = run.bytesWhileOff;
  // ASCII only: every byte above 0x7F is written as an escape, as the report always was.
  return r.dump(2, ' ', true) + "\n";
}

}  // namespace q57sim
