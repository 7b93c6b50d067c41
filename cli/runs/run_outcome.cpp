/*
 * Turns a finished run into JSON and back, and gives the names, time stamp and exit code that go
 * with it. ToJson and FromJson mirror each other key by key: a value that means "none" (an empty
 * text, code 0, negative stage seconds) goes out as null or is left out, and a missing key reads
 * back as that same "none". The enum names written by ResultName and FirmwareName are what
 * FromJson compares with, so both directions have to change together. Nothing is shared between
 * calls.
 */
#include "cli/runs/run_outcome.h"

#include <nlohmann/json.hpp>

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "cli/texts/valid_utf8.h"

namespace cli {
namespace {

// Text as every record keeps it (the log, the events, the store): valid UTF-8; null when empty.
nlohmann::json TextOrNull(const std::string& text) {
  if (text.empty()) return nullptr;
  return ValidUtf8(text);
}

// A negative number means the stage was not reached; it becomes null, which SecondsFrom turns back
// into -1. A stage that took 0 seconds stays 0.
nlohmann::json Seconds(double seconds) {
  if (seconds < 0) return nullptr;
  return seconds;
}

// Takes integers as well as reals, since JSON may carry 2.0 as 2. Null or another type gives -1.
double SecondsFrom(const nlohmann::json& value) {
  return value.is_number() ? value.get<double>() : -1;
}

}  // namespace

const char* ResultName(RunResult result) {
  switch (result) {
    case RunResult::kOk:
      return "ok";
    case RunResult::kFailed:
      return "failed";
    case RunResult::kNoDevice:
      return "no-device";
    case RunResult::kInterrupted:
      return "interrupted";
  }
  // Reached only by a value outside the enum, which then counts as a failure.
  return "failed";
}

const char* FirmwareName(DeviceFirmware firmware) {
  switch (firmware) {
    case DeviceFirmware::kUnchanged:
      return "unchanged";
    case DeviceFirmware::kIncomplete:
      return "incomplete";
    case DeviceFirmware::kComplete:
      return "complete";
    case DeviceFirmware::kNotTold:
      break;
  }
  // kNotTold has no name, so a caller has to test for null before making a string of the result.
  return nullptr;
}

std::string NowIso8601() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &local);
  char zone[8];
  // "+0900" is split after three characters below, giving "+09" and "00", joined as "+09:00". Date
  // and zone come from the same tm, so they agree across a clock change.
  std::strftime(zone, sizeof zone, "%z", &local);  // +0900
  const std::string z = zone;
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03d%s:%s", base, static_cast<int>(now.tv_usec / 1000),
                z.substr(0, 3).c_str(), z.substr(3).c_str());
  return text;
}

nlohmann::json ToJson(const RunOutcome& o) {
  nlohmann::json j;
  j["time"] = ValidUtf8(o.time);
  j["port"] = TextOrNull(o.port);
  // Set before the loop, so a run without candidates still has an empty array here and not null.
  j["candidates"] = nlohmann::json::array();
  for (const std::string& candidate : o.candidates) j["candidates"].push_back(ValidUtf8(candidate));
  j["ident"] = TextOrNull(o.ident);
  j["info"] = TextOrNull(o.info);
  j["records_total"] = o.recordsTotal;
  j["records_sent"] = o.recordsSent;
  j["result"] = ResultName(o.result);
  // Both arms are made json because the conditional needs one common type.
  j["failure_code"] = o.failureCode != 0 ? nlohmann::json(o.failureCode) : nlohmann::json(nullptr);
  if (o.signalNumber != 0) j["signal"] = o.signalNumber;
  if (const char* firmware = FirmwareName(o.firmware)) j["firmware"] = firmware;
  if (!o.note.empty()) j["note"] = ValidUtf8(o.note);
  if (!o.slot.empty()) j["slot"] = ValidUtf8(o.slot);
  if (!o.label.empty()) j["label"] = ValidUtf8(o.label);
  if (!o.runId.empty()) j["run_id"] = ValidUtf8(o.runId);
  j["seconds"] = {{"detection", Seconds(o.detectionSeconds)},
                  {"transfer", Seconds(o.transferSeconds)},
                  {"completion", Seconds(o.completionSeconds)},
                  {"total", o.totalSeconds}};
  return j;
}

// Only a missing or non-string result refuses the object, and then the outcome is untouched. Other
// fields that are missing or of the wrong type get their defaults.
bool FromJson(const nlohmann::json& j, RunOutcome* o) {
  if (!j.is_object() || !j.contains("result") || !j["result"].is_string()) return false;
  const auto text = [&j](const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
  };
  const auto number = [&j](const char* key) {
    return j.contains(key) && j[key].is_number_integer() ? j[key].get<int>() : 0;
  };
  o->time = text("time");
  o->port = text("port");
  o->candidates.clear();
  if (j.contains("candidates") && j["candidates"].is_array()) {
    for (const auto& c : j["candidates"]) {
      if (c.is_string()) o->candidates.push_back(c.get<std::string>());
    }
  }
  o->ident = text("ident");
  o->info = text("info");
  o->recordsTotal = number("records_total");
  o->recordsSent = number("records_sent");
  const std::string result = text("result");
  if (result == "ok") {
    o->result = RunResult::kOk;
  } else if (result == "no-device") {
    o->result = RunResult::kNoDevice;
  } else if (result == "interrupted") {
    o->result = RunResult::kInterrupted;
  } else {
    // "failed" and any name not known here end up as a failure.
    o->result = RunResult::kFailed;
  }
  o->failureCode = number("failure_code");
  o->signalNumber = number("signal");
  o->firmware = DeviceFirmware::kNotTold;
  // kNotTold is not in the list: its name is null, and comparing a string with null is undefined.
  for (const DeviceFirmware firmware :
       {DeviceFirmware::kUnchanged, DeviceFirmware::kIncomplete, DeviceFirmware::kComplete}) {
    if (text("firmware") == FirmwareName(firmware)) o->firmware = firmware;
  }
  o->note = text("note");
  o->slot = text("slot");
  o->label = text("label");
  o->runId = text("run_id");
  if (j.contains("seconds") && j["seconds"].is_object()) {
    const auto& s = j["seconds"];
    o->detectionSeconds = SecondsFrom(s.value("detection", nlohmann::json()));
    o->transferSeconds = SecondsFrom(s.value("transfer", nlohmann::json()));
    o->completionSeconds = SecondsFrom(s.value("completion", nlohmann::json()));
    // A missing total would read as -1; unlike a stage it is raised to 0.
    o->totalSeconds = std::max(0.0, SecondsFrom(s.value("total", nlohmann::json())));
  }
  return true;
}

int ExitCodeOf(const RunOutcome& outcome) {
  switch (outcome.result) {
    case RunResult::kOk:
      return 0;
    case RunResult::kInterrupted:
      // The shell's convention: SIGINT (2) gives 130.
      return 128 + outcome.signalNumber;
    case RunResult::kFailed:
    case RunResult::kNoDevice:
      break;
  }
  return 1;
}

}  // namespace cli
