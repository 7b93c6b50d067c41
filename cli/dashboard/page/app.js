// The station's dashboard: draws every slot from the snapshot and the `tile` and `tally` events
// of /events. It only watches: nothing here can change what the station does.
"use strict";

const T = JSON.parse(document.getElementById("texts").textContent);
const SYMBOLS = {
  waiting: "\u25cb", identifying: "\u25d4", writing: "\u25b6", ok: "\u2713", failed: "\u2717",
  "no-device": "?", interrupted: "\u25a0", "not-a-port": "\u2298", empty: "\u2013",
  unavailable: "!", alias: "\u21aa", suspect: "\u26a0",
};
const ENDED = new Set(["ok", "failed", "no-device", "interrupted"]);

const grid = document.getElementById("tiles");
const tiles = new Map();  // slot key -> element
let station = null;
let tally = null;
let startedAt = 0;  // performance.now() at the station's start, by the last snapshot
let source = null;
let reconnect = 0;
let polling = 0;
const POLL_MS = 2000;  // /state, while the station has no stream to spare for this page
const RETRY_STREAM_MS = 10000;

const code3 = (n) => String(n).padStart(3, "0");
const word = (key) => T.words[key] || key;

function clock(seconds) {
  seconds = Math.max(0, Math.floor(seconds));
  const h = Math.floor(seconds / 3600), m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  const mm = String(m).padStart(h > 0 ? 2 : 1, "0"), ss = String(s).padStart(2, "0");
  return h > 0 ? `${h}:${mm}:${ss}` : `${mm}:${ss}`;
}

// The failure's code and what it means, and what to do, in plain words.
function failure(run) {
  const code = run.failure_code == null ? null : code3(run.failure_code);
  const reason = code == null ? "" : (T.reasons[code] || T.reasons.unknown);
  return {
    meaning: [code, reason].filter(Boolean).join(" "),
    action: T.actions[(code && T.code_actions[code]) || "failed"],
  };
}

// What the tile says under its unit: [meaning, action].
function outcome(run) {
  switch (run.result) {
    case "ok": return ["", T.actions.ok];
    case "failed": {
      const f = failure(run);
      return [f.meaning, f.action];
    }
    case "no-device": return [T.states["no-device"], T.actions["no-device"]];
    case "interrupted": return [T.states.interrupted, T.actions.interrupted];
  }
  return ["", ""];
}

function element(tag, className) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  return e;
}

function newTile(key) {
  const e = element("section", "tile");
  e.dataset.key = key;
  const head = element("div", "head");
  head.append(element("span", "name"), element("span", "state"));
  const bar = element("div", "bar");
  bar.append(element("span"));
  const numbers = element("div", "numbers");
  numbers.append(element("span", "percent"), element("span", "left"));
  e.append(head, element("div", "beside"), bar, numbers, element("div", "info"),
           element("div", "result"), element("div", "yield"), element("div", "action"));
  return e;
}

// Whether the tile cuts what must be read whole: the state word and the action.
function cut(e) {
  if (e.scrollHeight > e.clientHeight + 1) return true;
  for (const c of e.querySelectorAll(".state, .action")) {
    if (c.scrollWidth > c.clientWidth) return true;
  }
  return false;
}

// The label gives way by itself (an ellipsis); then the unit's line and the result's second
// line go; then the tile's text shrinks until nothing that must be read is cut.
function fit(e) {
  e.classList.remove("tight");
  e.style.fontSize = "";
  if (!cut(e)) return;
  e.classList.add("tight");
  for (let scale = 1; cut(e) && scale > 0.45; scale -= 0.05) {
    e.style.fontSize = `${scale.toFixed(2)}em`;
  }
}

function keyOf(tile) {
  return tile.key || tile.slot;
}

function draw(tile, fitting = true) {
  const key = keyOf(tile);
  let e = tiles.get(key);
  if (!e) {
    e = newTile(key);
    tiles.set(key, e);
    grid.append(e);
  }
  e.dataset.slot = tile.slot;
  const running = tile.state === "writing" || tile.state === "identifying";
  // A suspect socket is a state of its own while no unit is written there.
  const suspect = tile.suspect && !running;
  const state = suspect ? "suspect" : tile.state;
  e.dataset.state = state;
  e.dataset.suspect = tile.suspect ? "1" : "";
  e.dataset.percent = running && tile.percent != null ? tile.percent : state === "ok" ? 100 : "";
  e.dataset.last = tile.last ? tile.last.result : "";
  e.dataset.code = tile.last && tile.last.failure_code != null ? code3(tile.last.failure_code) : "";
  e.title = tile.port || tile.slot;
  e.querySelector(".name").textContent = tile.label || tile.slot;
  // What the record shows beside the result of the unit whose result the tile shows (its serial).
  e.querySelector(".beside").textContent =
    ENDED.has(state) && tile.beside_result ? tile.beside_result.join(" · ") : "";
  e.querySelector(".state").textContent = `${SYMBOLS[state] || ""} ${T.states[state] || state}`;
  const percent = running && tile.percent != null ? tile.percent : state === "ok" ? 100 : 0;
  e.querySelector(".bar > span").style.width = `${percent}%`;
  e.querySelector(".percent").textContent = running
    ? (tile.percent != null ? `${tile.percent}%` : "") + (tile.unit ? `  ${word("unit")} ${tile.unit}` : "")
    : "";
  e.querySelector(".left").textContent =
    running && tile.seconds_left != null ? `${word("left")} ${clock(tile.seconds_left)}` : "";
  e.querySelector(".info").textContent = tile.info || tile.ident || "";
  let result = "", action = "";
  if (suspect) {
    result = suspectDetail(tile.suspect);
    action = T.actions.suspect;
  } else if (running) {
    if (tile.pulled) action = word("pulled");
  } else if (ENDED.has(state) && tile.last) {
    [result, action] = outcome(tile.last);
  } else if (state === "unavailable") {
    result = [tile.reason, tile.detail].filter(Boolean).join(": ");
    action = T.actions.unavailable;
  } else if (state === "alias") {
    result = tile.reason || "";
    action = T.actions.alias;
  } else if (tile.last && tile.last.result === "failed") {
    // The unit that failed here has gone: it still has to be put aside.
    const f = failure(tile.last);
    result = `${word("last")}: ${f.meaning}`;
    action = f.action;
  } else {
    action = T.actions[state] || "";
  }
  e.querySelector(".result").textContent = result;
  e.querySelector(".yield").textContent = yieldText(tile.yield);
  e.querySelector(".action").textContent = action;
  if (fitting) fit(e);
}

// The failures since the socket's last ok and the units to retest: "012: 3 (SN 57000123, unit 7)".
function suspectDetail(s) {
  const codes = Object.entries(s.failed_by_code || {}).map(([c, n]) => `${c}: ${n}`).join(", ");
  const units = (s.units || []).map((u) => u.info || `${word("unit_named")}${u.unit}`).join(", ");
  return units ? `${codes} (${units})` : codes;
}

// The slot's yield for the shift: "5 ok · 3 failed (012: 3)"; nothing before its first unit.
function yieldText(y) {
  if (!y || y.ok + y.failed === 0) return "";
  const codes = Object.entries(y.failed_by_code || {}).map(([c, n]) => `${c}: ${n}`).join(", ");
  return `${y.ok} ${word("ok")} \u00b7 ${y.failed} ${word("failed")}${codes ? ` (${codes})` : ""}`;
}

// The station's verdict when every slot fails: the image or the line, not a socket.
let everySlotFails = false;
function drawVerdict() {
  document.getElementById("verdict").textContent = everySlotFails ? word("every_slot_fails") : "";
}

function drawTally() {
  const t = tally;
  if (!t) return;
  const codes = Object.entries(t.failed_by_code || {}).map(([c, n]) => `${c}: ${n}`).join(", ");
  const tallyElement = document.getElementById("tally");
  tallyElement.textContent =
    `${t.ok} ${word("ok")} \u00b7 ${t.failed} ${word("failed")}${codes ? ` (${codes})` : ""}` +
    ` \u00b7 ${t.no_answer} ${word("no_answer")}`;
  tallyElement.className = t.failed > 0 ? "bad" : "";
  // With the line's store: the runs not yet there.
  const line = document.getElementById("line");
  line.textContent = t.line_waiting == null ? "" : `${t.line_waiting} ${word("line_waiting")}`;
  line.className = t.line_waiting > 0 ? "bad" : "";
  document.getElementById("rate").textContent =
    t.units_per_hour == null ? "" : `${t.units_per_hour.toFixed(1)} ${word("units_per_hour")}`;
}

function drawClock() {
  // A station that stopped runs no more.
  if (station && document.body.dataset.station !== "stopped") {
    document.getElementById("clock").textContent =
      `${word("running_for")} ${clock((performance.now() - startedAt) / 1000)}`;
  }
}

function drawHeader() {
  document.getElementById("title").textContent = word("title");
  if (!station) return;
  const sha = station.image_sha256 ? ` \u00b7 ${station.image_sha256.slice(0, 12)}` : "";
  document.getElementById("image").textContent = `${word("image")} ${station.version}${sha}`;
  document.getElementById("host").textContent = `${word("host")} ${station.host}`;
  drawTally();
  drawClock();
}

// What the station did comes before what the connection does: a station that stopped has
// gone, and says so, rather than "lost".
function setBanner() {
  const body = document.body;
  const banner = document.getElementById("banner");
  if (body.dataset.station === "stopped") banner.textContent = word("stopped");
  else if (body.dataset.station === "stopping") banner.textContent = word("stopping");
  else if (body.dataset.connection === "lost") banner.textContent = word("lost");
  else if (body.dataset.connection === "polling") banner.textContent = word("too_many");
  else if (body.dataset.connection === "connecting") banner.textContent = word("connecting");
  else banner.textContent = "";
  const empty = document.getElementById("empty");
  empty.textContent = word("no_slots");
  empty.hidden = !station || tiles.size > 0;
}

// As many columns as make the tiles largest, the header and banner left out.
function layout() {
  const n = Math.max(1, tiles.size);
  const width = grid.clientWidth - 8, height = grid.clientHeight - 8;
  let best = { size: 0, columns: 1, rows: 1 };
  for (let columns = 1; columns <= n; columns++) {
    const rows = Math.ceil(n / columns);
    const w = (width - 4 * (columns - 1)) / columns, h = (height - 4 * (rows - 1)) / rows;
    const size = Math.min(w / 2.2, h);  // a tile reads best about twice as wide as high
    if (size > best.size) best = { size, columns, rows, w, h };
  }
  grid.style.gridTemplateColumns = `repeat(${best.columns}, minmax(0, 1fr))`;
  grid.style.gridTemplateRows = `repeat(${best.rows}, minmax(0, 1fr))`;
  const font = Math.max(7, Math.min(best.h / 6.6, best.w / 14, 48));
  grid.style.setProperty("--font", `${font.toFixed(1)}px`);
  for (const e of tiles.values()) fit(e);
}

function snapshot(state) {
  station = state.station;
  tally = state.tally;
  startedAt = performance.now() - station.seconds * 1000;
  document.body.dataset.station = station.stopping ? "stopping" : "running";
  const seen = new Set();
  for (const tile of state.slots) {
    seen.add(keyOf(tile));
    draw(tile, false);  // fitted by layout(), once the grid has its shape
  }
  for (const [key, e] of tiles) {
    if (!seen.has(key)) {
      e.remove();
      tiles.delete(key);
    }
  }
  // The board's order.
  for (const tile of state.slots) grid.append(tiles.get(keyOf(tile)));
  drawHeader();
  recordingFromSnapshot(state);
  everySlotFails = !!station.every_slot_fails;
  drawVerdict();
  layout();
  setBanner();
}

function stopPolling() {
  clearInterval(polling);
  polling = 0;
}

// At the station's cap of streams (503) the page polls /state, says why, and asks for a stream
// again now and then.
function poll() {
  fetch("/state", { cache: "no-store" })
    .then((r) => {
      if (!r.ok) throw new Error(String(r.status));
      return r.json();
    })
    .then((state) => {
      if (!polling) return;  // a stream came meanwhile
      document.body.dataset.connection = "polling";
      snapshot(state);
    })
    .catch(() => {
      if (!polling) return;
      document.body.dataset.connection = "lost";
      setBanner();
    });
}

function startPolling() {
  if (!polling) polling = setInterval(poll, POLL_MS);
  poll();
  clearTimeout(reconnect);
  reconnect = setTimeout(connect, RETRY_STREAM_MS);
}

function connect() {
  if (source) source.close();
  source = new EventSource("/events");
  watchRecording(source);
  source.addEventListener("snapshot", (m) => {
    stopPolling();
    document.body.dataset.connection = "live";
    snapshot(JSON.parse(m.data));
  });
  source.addEventListener("tile", (m) => draw(JSON.parse(m.data)));
  source.addEventListener("tally", (m) => {
    tally = JSON.parse(m.data).tally;
    drawTally();
  });
  for (const [name, failing] of [["every_slot_fails", true], ["every_slot_fails_ended", false]]) {
    source.addEventListener(name, () => {
      everySlotFails = failing;
      drawVerdict();
    });
  }
  source.addEventListener("stopping", () => {
    document.body.dataset.station = "stopping";
    setBanner();
  });
  source.addEventListener("stopped", () => {
    document.body.dataset.station = "stopped";
    setBanner();
  });
  source.onopen = () => {
    stopPolling();
    document.body.dataset.connection = "live";
    setBanner();
  };
  source.onerror = () => {
    // The browser tries again by itself unless the stream was refused.
    if (source.readyState !== EventSource.CLOSED) {
      if (!polling) document.body.dataset.connection = "lost";
      setBanner();
      return;
    }
    // Refused while the station answers: too many pages watch it.
    fetch("/state", { cache: "no-store", method: "HEAD" })
      .then((r) => {
        if (!r.ok) throw new Error(String(r.status));
        startPolling();
      })
      .catch(() => {
        stopPolling();
        document.body.dataset.connection = "lost";
        setBanner();
        clearTimeout(reconnect);
        reconnect = setTimeout(connect, 2000);
      });
  };
}

// Whether the station takes units, and the runs that wait for the log or the store: the
// `recording` event (and the snapshot's station and tally), and the last run or line that could
// not be recorded (`record_lost`, `log_line_lost`), shown while any waits.
let recording = { taking_units: true, reason: null, store_waiting: 0, log_waiting: 0 };
let lastLost = "";

function drawRecording() {
  const waiting = [];
  if (recording.store_waiting > 0) waiting.push(`${recording.store_waiting} ${word("store_waiting")}`);
  if (recording.log_waiting > 0) waiting.push(`${recording.log_waiting} ${word("log_waiting")}`);
  const records = document.getElementById("records");
  records.textContent = waiting.join(" \u00b7 ");
  records.className = waiting.length ? "bad" : "";
  let alert = "";
  if (!recording.taking_units) {
    alert = word("not_taking") + (recording.reason ? ` (${recording.reason})` : "");
  } else if (waiting.length) {
    alert = lastLost;
  }
  document.getElementById("recording").textContent = alert;
}

function recordingFromSnapshot(state) {
  recording = {
    taking_units: state.station.taking_units !== false,
    reason: state.station.not_taking_reason,
    store_waiting: state.tally.store_waiting || 0,
    log_waiting: state.tally.log_waiting || 0,
  };
  drawRecording();
}

function watchRecording(events) {
  events.addEventListener("recording", (m) => {
    recording = JSON.parse(m.data);
    drawRecording();
  });
  for (const [name, key] of [["record_lost", "record_lost"], ["log_line_lost", "log_line_lost"]]) {
    events.addEventListener(name, (m) => {
      const lost = JSON.parse(m.data);
      lastLost = `${lost.label || lost.slot}: ${word(key)} (${lost.reason})`;
      drawRecording();
    });
  }
}

document.title = word("title");
drawHeader();
setBanner();
window.addEventListener("resize", layout);
setInterval(drawClock, 1000);
connect();
