// The station's metrics from its events, as Prometheus reads them: the units by slot, result and
// code equal to the tally; the durations' buckets; each slot's state as the board has it, and
// its series gone with it; the slots a suspect watch holds; the losses, the line's backlog, the
// build; labels that are never a unit's serial or information line, and always UTF-8.
#include "cli/metrics/station_metrics.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/events/slot_board.h"
#include "run/run_activity.h"

namespace cli::metrics {
namespace {

// Every sample of the text, by its name and labels as written.
std::map<std::string, double> Samples(const std::string& text) {
  // Keyed by the whole series text, so a lookup must give the labels in the order and with the
  // escapes the text uses. A series written twice would keep its last value only.
  std::map<std::string, double> samples;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Blank lines and the lines starting with # (help and type) carry no sample.
    if (line.empty() || line[0] == '#') continue;
    // The last space, not the first, parts the series from its value, since a label's value may
    // hold spaces: label="Bay 1"...} 2 must split before the 2. This holds as long as no timestamp
    // follows the value.
    const std::size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

// A slot's state as the station's events carry it.
events::SlotState In(events::SlotPhase phase) {
  // The other fields keep their defaults; callers set result, writing or pulled themselves where
  // the phase alone does not say enough.
  events::SlotState state;
  state.phase = phase;
  return state;
}

// The station's board and its metrics, fed the same events in the station's order, each with the
// state the station gives its slot.
struct Station {
  // The board is handed over already built but still empty; the start event in the body is the
  // first that either of the two takes.
  explicit Station(const yield::SuspectWatch* watch = nullptr) : metrics(board, "1.2.3", watch) {
    events::StationStarted started;
    started.folder = "/dev/serial/by-path";
    started.context.imageVersion = "1.10";
    started.context.imageSha256 = "ab12";
    Emit(started);
  }
  void Emit(const events::Event& event) {
    // The board goes first, so that whatever the metrics look up on it already includes this
    // event.
    board.Take(event);
    metrics.Take(event);
  }
  void Add(const std::string& slot, const std::string& label = {}) {
    events::SlotAdded added;
    added.slot = slot;
    added.label = label;
    added.state = In(events::SlotPhase::kEmpty);
    Emit(added);
  }
  void Plug(const std::string& slot) {
    events::Plugged plugged;
    plugged.slot = slot;
    // Looked up on the board, so Add must come before: a slot the board does not have gets an
    // empty label here, and its series would then not match.
    plugged.label = Label(slot);
    plugged.state = In(events::SlotPhase::kWaiting);
    Emit(plugged);
  }
  void Start(const std::string& slot) {
    events::Started started;
    started.slot = slot;
    started.label = Label(slot);
    // One count for the whole station, not one for each slot, so every run started here has its
    // own number.
    started.unit = ++units;
    started.state = In(events::SlotPhase::kRunning);
    Emit(started);
  }
  // Ends the slot's run, started first unless it is under way: the unit has to go, unless it was
  // pulled (the slot is then `pulled`).
  void End(const std::string& slot, RunResult result, int code = 0, double seconds = 48,
           std::optional<events::SlotPhase> pulled = std::nullopt) {
    // Asks the board, so a test that has called Start itself does not get a second run, while a
    // bare End on an idle slot emits Started and then Ended.
    if (!Running(slot)) Start(slot);
    events::Ended ended;
    // The phase and the result are set apart: a pulled unit's end can say the slot is empty and
    // still carry the failed result.
    ended.state = In(pulled.value_or(events::SlotPhase::kEnded));
    ended.state.result = result;
    ended.slot = slot;
    ended.label = Label(slot);
    // The last number handed out, whichever slot got it. A test therefore ends one run before it
    // starts the next.
    ended.unit = units;
    ended.outcome.result = result;
    ended.outcome.failureCode = code;
    ended.outcome.totalSeconds = seconds;
    // Sent with every end, so that the identity and the serial are there to be leaked when the
    // text is searched for them.
    ended.outcome.ident = "Q-VARD Q-57TM3";
    ended.outcome.info = "Q57TM3 FW 1.00 SN 57000123";
    Emit(ended);
  }
  // False also for a slot the board does not know.
  bool Running(const std::string& slot) const {
    for (const events::BoardSlot& s : board.Slots()) {
      if (s.slot == slot) return s.state.phase == events::SlotPhase::kRunning;
    }
    return false;
  }
  std::string Label(const std::string& slot) const {
    for (const events::BoardSlot& s : board.Slots()) {
      if (s.slot == slot) return s.label;
    }
    return {};
  }
  // Builds the text anew at each call, so a map taken earlier does not follow later events. The
  // number of clients is an argument because no event here carries it.
  std::map<std::string, double> Scrape(int clients = 0) { return Samples(metrics.Text(clients)); }

  // Must stay declared before metrics: members are built in the order of declaration, and the
  // constructor of metrics is given this board.
  events::SlotBoard board;
  StationMetrics metrics;
  int units = 0;
};

// Gives the labels in alphabetical order, as the text has them. Nothing is escaped here: callers
// pass values as they read in the text, such as 50%25 for the slot 50%.
std::string Units(const std::string& slot, const std::string& label, const std::string& result,
                  const std::string& code) {
  return "q57tm3dl_units_total{code=\"" + code + "\",label=\"" + label + "\",result=\"" + result +
         "\",slot=\"" + slot + "\"}";
}

// The label is fixed as empty, so this and StateOf find only slots that were added without one.
std::string State(const std::string& slot, const std::string& state) {
  return "q57tm3dl_slot_state{label=\"\",slot=\"" + slot + "\",state=\"" + state + "\"}";
}

// The state a slot's series say it is in; "" when it has none, "several" for more than one.
std::string StateOf(const std::map<std::string, double>& samples, const std::string& slot) {
  std::string found;
  int series = 0;
  // Each slot has one series for every state word, 1 for the state it is in and 0 for the others,
  // so all the words have to be looked up.
  for (const char* word : StateWords()) {
    const auto at = samples.find(State(slot, word));
    if (at == samples.end()) continue;
    ++series;
    if (at->second == 1) found = found.empty() ? word : "several";
  }
  // A slot has either the full set or nothing. A part of the set is reported as its own text,
  // which matches no expected state and so fails the comparison.
  if (series != 0 && series != static_cast<int>(StateWords().size())) return "some series missing";
  return found;
}

TEST(StationMetrics, CountUnitsBySlotResultAndCodeAsTheTallyDoes) {
  Station station;
  station.Add("a", "Bay 1");
  station.Add("b");
  station.Add("c");
  // No run is under way at any of these ends, so End starts each one first. Slot c never runs and
  // shows what a slot has before its first unit.
  station.End("a", RunResult::kOk, 0, 48.2);
  station.End("a", RunResult::kOk, 0, 47.9);
  station.End("b", RunResult::kFailed, 9, 12);
  station.End("b", RunResult::kFailed, 12, 20);  // a unit pulled mid-run
  station.End("b", RunResult::kFailed, 0, 3);    // a failure without a code
  station.End("a", RunResult::kNoDevice, 0, 7);
  station.End("a", RunResult::kInterrupted, 0, 1.5);

  const std::map<std::string, double> samples = station.Scrape();
  // The whole family is compared, so a series too many fails as well as a wrong count. Codes are
  // written with three digits, 9 as 009, and code 0 becomes none. Slot b's three failures thus
  // make three series of 1 each.
  const std::map<std::string, double> expected = {
      {Units("a", "Bay 1", "ok", "none"), 2},
      {Units("a", "Bay 1", "no-device", "none"), 1},
      {Units("a", "Bay 1", "interrupted", "none"), 1},
      {Units("b", "", "ok", "none"), 0},  // there, so that a slot failing every unit reads 0
      {Units("b", "", "failed", "009"), 1},
      {Units("b", "", "failed", "012"), 1},
      {Units("b", "", "failed", "none"), 1},
      {Units("c", "", "ok", "none"), 0},
  };
  std::map<std::string, double> units;
  for (const auto& [series, value] : samples) {
    // The other families, such as the durations and the states, would otherwise count as
    // unexpected series.
    if (series.starts_with("q57tm3dl_units_total")) units[series] = value;
  }
  EXPECT_EQ(units, expected);

  // The same as the shift's tally, result by result.
  const views::Tally& tally = station.board.tally();
  std::map<std::string, double> byResult;
  for (const auto& [series, value] : units) {
    // The 8 skips result=" itself (six letters, the equals sign and the quote), which leaves the
    // position at the first character of the value; the value runs to the next quote.
    const std::size_t at = series.find("result=\"") + 8;
    // Adds up over slots, labels and codes: failed gets 1 + 1 + 1 = 3 from slot b, and ok gets 2
    // from a and 0 from b and c.
    byResult[series.substr(at, series.find('"', at) - at)] += value;
  }
  EXPECT_EQ(byResult["ok"], tally.ok);
  EXPECT_EQ(byResult["failed"], tally.Failed());
  EXPECT_EQ(byResult["no-device"], tally.noAnswer);
  EXPECT_EQ(byResult["interrupted"], tally.interrupted);

  // Durations by result, in buckets that tell a paced run of 48 s from one of 45.
  const auto bucket = [&](const char* result, const char* le) {
    // A missing bucket makes at() throw, which fails the test rather than reading as 0.
    return samples.at(std::string("q57tm3dl_run_duration_seconds_bucket{result=\"") + result +
                      "\",le=\"" + le + "\"}");
  };
  // Buckets are cumulative, each counting the runs of at most le seconds. The good runs took 48.2
  // and 47.9 s, so none is within 45 and both are within 50.
  EXPECT_EQ(bucket("ok", "45"), 0);
  EXPECT_EQ(bucket("ok", "50"), 2);
  // The failed runs took 12, 20 and 3 s: only the 3 is within 5, the 3 and the 12 are within 15,
  // and +Inf holds all three.
  EXPECT_EQ(bucket("failed", "5"), 1);
  EXPECT_EQ(bucket("failed", "15"), 2);
  EXPECT_EQ(bucket("failed", "+Inf"), 3);
  // 48.2 + 47.9 = 96.1, compared with a tolerance for rounding because the sum is built in
  // floating point.
  EXPECT_DOUBLE_EQ(samples.at("q57tm3dl_run_duration_seconds_sum{result=\"ok\"}"), 96.1);
  EXPECT_EQ(samples.at("q57tm3dl_run_duration_seconds_count{result=\"interrupted\"}"), 1);
}

TEST(StationMetrics, NeverLabelAUnitsSerialOrInformationLine) {
  Station station;
  station.Add("a");
  events::Arrived arrived;
  arrived.slot = "a";
  arrived.ident = "Q-VARD Q-57TM3";
  arrived.info = "Q57TM3 FW 1.00 SN 57000123";
  arrived.state = In(events::SlotPhase::kRunning);
  station.Emit(arrived);
  station.End("a", RunResult::kFailed, 9);
  // The search covers the whole text, help lines included, after two events that both carried the
  // identity and the information line.
  const std::string text = station.metrics.Text(0);
  EXPECT_EQ(text.find("57000123"), std::string::npos) << text;
  EXPECT_EQ(text.find("Q-VARD"), std::string::npos) << text;
  // Every label is one of a bounded set.
  const std::vector<std::string> allowed = {
      "slot", "label", "result", "code", "state", "le", "version", "image_version", "image_sha256"};
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#' || line.find('{') == std::string::npos) continue;
    // Walks the name="value" pairs up to the closing brace. For code="009",label="" it checks
    // code, jumps over the quoted 009 and goes on at label.
    std::size_t at = line.find('{') + 1;
    while (at < line.size() && line[at] != '}') {
      const std::size_t equals = line.find('=', at);
      const std::string name = line.substr(at, equals - at);
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << line;
      // Past the quoted value (escaped quotes inside it included).
      at = equals + 2;
      while (line[at] != '"') at += line[at] == '\\' ? 2 : 1;
      // Here the position is on the closing quote. With a comma next, two steps lead to the next
      // name; otherwise one step leads to the brace, which ends the loop.
      at += line[at + 1] == ',' ? 2 : 1;
    }
  }
}

TEST(StationMetrics, FollowEachSlotsStateAsTheBoardHasIt) {
  Station station;
  station.Add("a");
  station.Add("b");
  station.Add("pass-through");
  // The steps share one station and run in order, each from where the last one left it, so moving
  // one changes what the later ones see. A step names just the slots it checks.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::map<std::string, std::string> states;  // slot -> its one state; "" for no series
  };
  const auto progress = [&](const char* slot, int step) {
    events::Progress p;
    p.slot = slot;
    p.status.step = step;
    p.state = In(events::SlotPhase::kRunning);
    // Compares activity numbers, so it relies on their order: download mode and every later step
    // count as writing.
    p.state.writing = step >= ACTIVITY_DOWNLOAD_MODE;
    station.Emit(p);
  };
  const auto removed = [&](const char* slot, bool duringRun) {
    events::Removed r;
    r.slot = slot;
    r.duringRun = duringRun;
    // A unit pulled mid-run leaves its slot in the running phase, marked as pulled, until the
    // run's own end arrives. A unit taken out after its run empties the slot at once.
    r.state = In(duringRun ? events::SlotPhase::kRunning : events::SlotPhase::kEmpty);
    r.state.pulled = duringRun;
    station.Emit(r);
  };
  // The first step does nothing and checks what the three Add calls left behind.
  const std::vector<Step> steps = {
      {"added", [] {}, {{"a", "empty"}, {"b", "empty"}, {"pass-through", "empty"}}},
      {"plugged", [&] { station.Plug("a"); }, {{"a", "waiting"}, {"b", "empty"}}},
      {"started", [&] { station.Start("a"); }, {{"a", "identifying"}}},
      {"writing", [&] { progress("a", ACTIVITY_DOWNLOAD_MODE); }, {{"a", "writing"}}},
      {"failed", [&] { station.End("a", RunResult::kFailed, 9); }, {{"a", "failed"}}},
      {"gone", [&] { removed("a", false); }, {{"a", "empty"}}},
      {"pulled mid-run",
       [&] {
         // The end carries a failed result together with the empty phase. The slot then reads
         // empty and not failed: the result shows only in the ended phase.
         station.Plug("b");
         station.Start("b");
         removed("b", true);
         station.End("b", RunResult::kFailed, 12, 20, events::SlotPhase::kEmpty);
       },
       {{"b", "empty"}}},
      {"dropped",
       [&] {
         // Dropping takes the slot itself away, so its state series disappear, whereas removing a
         // unit leaves the slot there as empty.
         events::SlotDropped dropped;
         dropped.slot = "pass-through";
         station.Emit(dropped);
       },
       {{"pass-through", ""}, {"a", "empty"}}},
      {"renamed",
       [&] {
         // The event goes by the new name and gives the old one in from. The state series move
         // along: none may remain under a.
         events::SlotRenamed renamed;
         renamed.slot = "a2";
         renamed.from = "a";
         renamed.state = In(events::SlotPhase::kEmpty);
         station.Emit(renamed);
       },
       {{"a", ""}, {"a2", "empty"}}},
  };
  for (const Step& step : steps) {
    step.act();
    const std::map<std::string, double> samples = station.Scrape();
    for (const auto& [slot, state] : step.states) {
      EXPECT_EQ(StateOf(samples, slot), state) << step.what << ": " << slot;
      const bool suspectSeries =
          samples.count("q57tm3dl_slot_suspect{label=\"\",slot=\"" + slot + "\"}") != 0;
      // The suspect series comes and goes with the state series, and it is there even though this
      // station was given no watch.
      EXPECT_EQ(suspectSeries, !state.empty()) << step.what << ": " << slot;
    }
  }
  // A name that counted units keeps its counts when it goes (counters never go back); one that
  // counted nothing leaves no series.
  const std::map<std::string, double> samples = station.Scrape();
  // The failed run was counted before the rename and stays under a; a2 begins at 0 instead of
  // taking the count over.
  EXPECT_EQ(samples.at(Units("a", "", "failed", "009")), 1);
  EXPECT_EQ(samples.at(Units("a", "", "ok", "none")), 0);
  EXPECT_EQ(samples.at(Units("a2", "", "ok", "none")), 0);
  EXPECT_EQ(samples.count(Units("pass-through", "", "ok", "none")), 0u);
}

TEST(StationMetrics, EveryStateWordHasItsSeries) {
  // Holds one state for each word: five phases that speak for themselves, two for a running slot
  // and four for an ended one, 11 in all.
  std::vector<events::SlotState> states;
  for (const auto phase :
       {events::SlotPhase::kEmpty, events::SlotPhase::kNotAPort, events::SlotPhase::kWaiting,
        events::SlotPhase::kUnavailable, events::SlotPhase::kAlias}) {
    states.push_back(In(phase));
  }
  for (const bool writing : {false, true}) {
    events::SlotState state = In(events::SlotPhase::kRunning);
    state.writing = writing;
    states.push_back(state);
  }
  for (const auto result :
       {RunResult::kOk, RunResult::kFailed, RunResult::kNoDevice, RunResult::kInterrupted}) {
    events::SlotState state = In(events::SlotPhase::kEnded);
    state.result = result;
    states.push_back(state);
  }
  std::vector<std::string> words;
  for (const events::SlotState& state : states) words.push_back(events::StateWord(state));
  std::vector<std::string> series(StateWords().begin(), StateWords().end());
  // Sorted because order does not matter, but duplicates are kept: two states sharing a word, a
  // word without a series or a series without a word all make the lists differ.
  std::sort(words.begin(), words.end());
  std::sort(series.begin(), series.end());
  EXPECT_EQ(words, series);
}

TEST(StationMetrics, MarkTheSlotsTheWatchHoldsSuspect) {
  // With 2, one failure leaves a slot clear and the second in a row marks it. Declared before the
  // station, which keeps a pointer to it, so that it is destroyed after it.
  yield::SuspectWatch watch(2);
  Station station(&watch);
  for (const char* slot : {"a", "b"}) station.Add(slot);
  // Runs go straight to the watch and no event is emitted, so the series can change only because
  // the metrics ask the watch when the text is made.
  const auto run = [&](const char* slot, RunResult result, int start) {
    yield::RunEnd end;
    end.slot = slot;
    end.result = result;
    end.failureCode = 8;
    end.started = yield::Time(std::chrono::seconds(start));
    end.ended = yield::Time(std::chrono::seconds(start + 7));
    watch.RunEnded(end);
  };
  const auto suspect = [&](const char* slot) {
    return station.Scrape().at(std::string("q57tm3dl_slot_suspect{label=\"\",slot=\"") + slot +
                               "\"}");
  };
  run("b", RunResult::kOk, 0);
  run("a", RunResult::kFailed, 1);
  EXPECT_EQ(suspect("a"), 0);
  run("a", RunResult::kFailed, 10);
  EXPECT_EQ(suspect("a"), 1);
  EXPECT_EQ(suspect("b"), 0);
  // A single good run clears the mark.
  run("a", RunResult::kOk, 20);
  EXPECT_EQ(suspect("a"), 0);
}

TEST(StationMetrics, SayTheLossesTheLinesBacklogTheBuildAndTheWatchers) {
  Station station;
  std::map<std::string, double> samples = station.Scrape(3);
  // The loss counters are there at 0 before anything is lost, so that the first loss shows as a
  // rise and not as a new series.
  EXPECT_EQ(samples.at("q57tm3dl_records_lost_total"), 0);
  EXPECT_EQ(samples.at("q57tm3dl_log_lines_lost_total"), 0);
  EXPECT_EQ(samples.count("q57tm3dl_line_store_waiting_runs"), 0u);  // no line's store
  EXPECT_EQ(samples.at("q57tm3dl_dashboard_clients"), 3);
  // The program's version comes from the metrics' constructor, the image's version and hash from
  // the start event. The value is a constant 1; the labels carry the information.
  EXPECT_EQ(
      samples.at(
          "q57tm3dl_build_info{image_sha256=\"ab12\",image_version=\"1.10\",version=\"1.2.3\"}"),
      1);
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The start lies between a minute ago and now, which also shows that it is in seconds since the
  // epoch and not in milliseconds.
  EXPECT_LE(samples.at("q57tm3dl_station_start_time_seconds"), now);
  EXPECT_GT(samples.at("q57tm3dl_station_start_time_seconds"), now - 60);

  station.Emit(events::RecordLost{});
  station.Emit(events::RecordLost{});
  station.Emit(events::LogLineLost{});
  events::LineStore line;
  line.waiting = 17;
  station.Emit(line);
  samples = station.Scrape();
  EXPECT_EQ(samples.at("q57tm3dl_records_lost_total"), 2);
  EXPECT_EQ(samples.at("q57tm3dl_log_lines_lost_total"), 1);
  EXPECT_EQ(samples.at("q57tm3dl_line_store_waiting_runs"), 17);
  EXPECT_EQ(samples.at("q57tm3dl_dashboard_clients"), 0);
  // The backlog can fall again, unlike the counters. Once a line's store has reported, 0 is
  // written as a value, while before its first report there is no series.
  line.waiting = 0;
  station.Emit(line);
  EXPECT_EQ(station.Scrape().at("q57tm3dl_line_store_waiting_runs"), 0);
}

TEST(StationMetrics, WriteEveryNameAndLabelAsUtf8WithoutMergingTwo) {
  Station station;
  // The bytes FE and FF are never valid in UTF-8. Replacing both by one substitute character would
  // give these two slots the same series, so names write them as %FE and %FF.
  station.Add("x\xfe");
  station.Add("x\xff");
  // The percent sign is itself encoded, as %25, so a slot whose name really contains the text %FE
  // cannot be taken for one with that byte.
  station.Add("50%");
  // A label takes the other way: quotes, backslash and line feed are escaped as the Prometheus
  // format asks, and the invalid byte becomes U+FFFD (EF BF BD). Losing the byte merges nothing,
  // as the slot name still tells the series apart.
  station.Add("q", "Bay \"1\"\\\n\xff");
  for (const char* slot : {"x\xfe", "x\xff", "50%", "q"}) station.End(slot, RunResult::kOk);
  const std::map<std::string, double> samples = station.Scrape();
  EXPECT_EQ(samples.at(Units("x%FE", "", "ok", "none")), 1);
  EXPECT_EQ(samples.at(Units("x%FF", "", "ok", "none")), 1);
  EXPECT_EQ(samples.at(Units("50%25", "", "ok", "none")), 1);
  EXPECT_EQ(samples.at(Units("q", "Bay \\\"1\\\"\\\\\\n\xef\xbf\xbd", "ok", "none")), 1);
  // The state series encode the slot's name in the same way as the unit counts.
  EXPECT_EQ(StateOf(samples, "x%FE"), "ok");
}

}  // namespace
}  // namespace cli::metrics
