// The codec's remote page. It shows what the codec reports and nothing else: a switch lights
// when the codec's status says so, never because it was clicked.
//
// From GET /api/status and the "status" events it reads the status list ("Rows"), the alarm
// ("AlarmState", "LevelAlarm", "OnBackup"), the indicators ("Indicators"), "StatusText",
// "Stream", and the live screen's facts in "Instance":
//   State ("idle", "connecting", "connected", "transmitting"), Station {Name, Index},
//   Switches {Connect, Connecting, Transmit, Play, Record} (the buttons as the window lights
//   them), Title (the event title), Recording {Name, Seconds} (the take being recorded),
//   Play {Loaded, Name, PlayedSec, LengthSec} (the loaded file or clip).
// The "levels" events carry InputL, InputR, OutputL, OutputR in dBFS.
"use strict";

(function () {
  const kMeterFloor = -60;       // dBFS at the left end of a meter
  const kSilence = -120;         // what the codec sends for no signal
  const kPeakHoldMs = 1500;
  const kStallMs = 4000;         // no message for this long: the codec does not answer
  const kRetryMs = [1000, 2000, 4000, 8000];
  const kMeters = ["InputL", "InputR", "OutputL", "OutputR"];

  const $ = (id) => document.getElementById(id);

  const state = {
    events: null,
    status: null,
    stations: [],
    stationsKey: "",
    stationsAt: 0,
    lastMessage: 0,
    lastLevels: 0,
    retry: 0,
    retryTimer: 0,
    stallTimer: 0,
    online: false,
    pending: new Set(),
    peaks: {},
  };

  // ------------------------------------------------------------ requests

  async function call(method, path, body) {
    const init = {
      method: method,
      credentials: "same-origin",
      cache: "no-store",
      headers: { "Accept": "application/json" },
    };
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(path, init);
    } catch (e) {
      return { status: 0, body: { error: "the codec does not answer" } };
    }
    let data = null;
    try {
      data = await response.json();
    } catch (e) {
      data = null;
    }
    return { status: response.status, body: data || {} };
  }

  function errorText(result) {
    if (result.body && typeof result.body.error === "string") return result.body.error;
    if (result.status === 0) return "the codec does not answer";
    return "request failed (HTTP " + result.status + ")";
  }

  // ------------------------------------------------------------ views

  function showLogin(problem) {
    stopEvents();
    $("console").hidden = true;
    $("logout").hidden = true;
    $("link").hidden = true;
    $("login").hidden = false;
    const noPassword = problem === "no-password";
    $("no-password").hidden = !noPassword;
    $("login-form").hidden = noPassword;
    $("login-title").textContent = noPassword ? "Set a password" : "Log in";
    const error = $("login-error");
    if (problem && !noPassword) {
      error.textContent = problem;
      error.hidden = false;
    } else {
      error.hidden = true;
    }
    if (!noPassword) $("password").focus();
  }

  function showConsole() {
    $("login").hidden = true;
    $("password").value = "";
    $("console").hidden = false;
    $("logout").hidden = false;
    $("link").hidden = false;
    setOnline(false, "connecting…");
    startEvents();
  }

  function setOnline(online, text) {
    state.online = online;
    const link = $("link");
    link.textContent = text || (online ? "live" : "connection lost");
    link.classList.toggle("down", !online);
    $("console").classList.toggle("offline", !online);
    $("lost").hidden = online || text === "connecting…";
    for (const el of document.querySelectorAll("#console button, #console select, #console input"))
      el.disabled = !online || state.pending.has(el.dataset.switch);
  }

  function refused(text) {
    const el = $("refused");
    el.textContent = text;
    el.hidden = !text;
    clearTimeout(refused.timer);
    if (text) refused.timer = setTimeout(() => { el.hidden = true; }, 8000);
  }

  // ------------------------------------------------------------ the event stream

  function stopEvents() {
    if (state.events) {
      state.events.close();
      state.events = null;
    }
    clearTimeout(state.retryTimer);
    clearInterval(state.stallTimer);
    state.stallTimer = 0;
  }

  function startEvents() {
    stopEvents();
    const events = new EventSource("/api/events");
    state.events = events;
    state.lastMessage = Date.now();
    events.addEventListener("status", (e) => {
      heard(false);
      let s;
      try {
        s = JSON.parse(e.data);
      } catch (err) {
        return;
      }
      renderStatus(s);
    });
    events.addEventListener("levels", (e) => {
      heard(true);
      try {
        renderLevels(JSON.parse(e.data));
      } catch (err) {
        // a damaged message: the next one comes within 100 ms
      }
    });
    events.onerror = () => {
      if (state.events !== events) return;
      lost();
      // A refused stream (a session that ended, a codec closing) is not retried by the
      // browser: look why, then start again.
      if (events.readyState === EventSource.CLOSED) retryLater();
    };
    // A codec that stops answering may leave the connection open: the levels stop coming.
    state.stallTimer = setInterval(() => {
      if (Date.now() - state.lastMessage > kStallMs) {
        lost();
        retryLater();
      }
    }, 1000);
  }

  // The codec answers when the levels come one after another: a stream that opens, or a status
  // the server kept from before, says only that the server is there.
  function heard(levels) {
    const now = Date.now();
    state.lastMessage = now;
    if (levels) {
      if (!state.online && now - state.lastLevels < 1000) {
        state.retry = 0;
        setOnline(true);
      }
      state.lastLevels = now;
    }
    // A status without the live facts says nothing of the station: the table tells it.
    if (state.status && !state.status.Instance && now - state.stationsAt > 3000) loadStations();
  }

  function lost() {
    if (state.online || $("lost").hidden) setOnline(false);
    for (const name of kMeters) setMeter(name, kSilence);
  }

  function retryLater() {
    if (state.events) {
      state.events.close();
      state.events = null;
    }
    clearTimeout(state.retryTimer);
    clearInterval(state.stallTimer);
    state.stallTimer = 0;
    const wait = kRetryMs[Math.min(state.retry, kRetryMs.length - 1)];
    state.retry++;
    state.retryTimer = setTimeout(async () => {
      const result = await call("GET", "/api/status");
      if (result.status === 401) return showLogin("");
      if (result.status === 403) return showLogin("no-password");
      if (result.status === 200) renderStatus(result.body);
      startEvents();
      if (result.status !== 200) lost();
    }, wait);
  }

  // ------------------------------------------------------------ status

  function text(value, fallback) {
    return typeof value === "string" && value !== "" ? value : fallback;
  }

  function flag(value) {
    return value === true || value === 1;
  }

  function number(value) {
    return typeof value === "number" && isFinite(value) ? value : 0;
  }

  function two(n) {
    return (n < 10 ? "0" : "") + n;
  }

  // As the window shows them: "05m:07s" for the take, "05:07" for the play.
  function recTime(seconds) {
    seconds = Math.max(0, Math.floor(seconds));
    return two(Math.floor(seconds / 60)) + "m:" + two(seconds % 60) + "s";
  }

  function playTime(seconds) {
    seconds = Math.max(0, Math.floor(seconds));
    return two(Math.floor(seconds / 60)) + ":" + two(seconds % 60);
  }

  function object(value) {
    return value && typeof value === "object" ? value : {};
  }

  // The live screen's facts from the status' "Instance" block, flat; {} when there is none.
  function liveOf(s) {
    if (!s || !s.Instance || typeof s.Instance !== "object") return {};
    const i = s.Instance;
    const station = object(i.Station);
    const switches = object(i.Switches);
    const recording = object(i.Recording);
    const play = object(i.Play);
    return {
      Station: station.Name,
      StationIndex: station.Index,
      State: i.State,
      Connect: switches.Connect,
      Connecting: switches.Connecting,
      Transmit: switches.Transmit,
      Play: switches.Play,
      Record: switches.Record,
      Title: i.Title,
      TakeName: recording.Name,
      RecordedSeconds: recording.Seconds,
      PlayLoaded: play.Loaded,
      PlayedSeconds: play.PlayedSec,
      PlaySeconds: play.LengthSec,
      PlayName: play.Name,
    };
  }

  function renderStatus(s) {
    if (!s || typeof s !== "object") return;
    state.status = s;
    const live = liveOf(s);

    // Station and state.
    const selected = state.stations.find((st) => st.selected);
    const station = text(live.Station, selected ? selected.name : "–");
    $("station-name").textContent = station;
    const transmit = flag(live.Transmit);
    const connect = flag(live.Connect);
    const connecting = flag(live.Connecting);
    let word = text(live.State, "");
    if (!word) word = transmit ? "transmitting" : connecting ? "connecting" : connect ? "connected" : "idle";
    const stateEl = $("state");
    stateEl.textContent = word;
    stateEl.className = "state " + word.replace(/[^a-z]/g, "");

    // The four buttons.
    lightSwitch("connect", connect, connecting && !connect);
    lightSwitch("transmit", transmit, false);
    lightSwitch("play", flag(live.Play), false);
    lightSwitch("record", flag(live.Record), false);

    // The chooser follows the station the codec holds; a new station table is fetched.
    const key = String(live.StationIndex) + "\u0000" + station;
    if (key !== state.stationsKey) {
      state.stationsKey = key;
      loadStations();
    } else {
      syncChooser();
    }

    // Title: left alone while the user edits it.
    const title = $("title");
    const shownTitle = typeof live.Title === "string" ? live.Title : "";
    if (document.activeElement !== title && !title.dataset.dirty) title.value = shownTitle;
    title.dataset.codec = shownTitle;

    // Times.
    $("rec-time").textContent = recTime(number(live.RecordedSeconds));
    $("rec-name").textContent = text(live.TakeName, "");
    const loaded = flag(live.PlayLoaded);
    $("play-time").textContent = loaded ? playTime(number(live.PlayedSeconds)) : "--:--";
    $("play-length").textContent =
      loaded && number(live.PlaySeconds) > 0 ? "/ " + playTime(number(live.PlaySeconds)) : "";
    $("play-name").textContent = text(live.PlayName, "No file loaded.");
    const length = number(live.PlaySeconds);
    const done = flag(live.Play) && length > 0 ? Math.min(number(live.PlayedSeconds) / length, 1) : 0;
    $("play").querySelector(".wipe").style.height = (done * 100).toFixed(1) + "%";

    // Alarm and indicators.
    const alarm = $("alarm");
    const alarmState = number(s.AlarmState);
    const parts = [];
    if (alarmState === 1) parts.push("Alarm: link time-out");
    else if (alarmState === 2 || flag(s.LevelAlarm)) parts.push("Alarm: level");
    else if (alarmState !== 0) parts.push("Alarm " + alarmState);
    if (flag(s.OnBackup)) parts.push("on backup");
    alarm.textContent = parts.length ? parts.join(", ") : "No alarm";
    alarm.classList.toggle("on", parts.length > 0);
    const ind = s.Indicators && typeof s.Indicators === "object" ? s.Indicators : {};
    // Input: 0 nothing, 1 input, 2 error. Failover lights: 1 unlit, 2 lit.
    setLight("light-receive", number(ind.Receive) === 1 ? "on" : number(ind.Receive) === 2 ? "bad" : "");
    setLight("light-primary", number(ind.Primary) === 2 ? "on" : "");
    setLight("light-backup", number(ind.Backup) === 2 ? "on" : "");
    setLight("light-fifo", number(ind.Fifo) === 2 ? "on" : "");

    $("status-text").textContent = text(s.StatusText, "");
    const stream = $("stream");
    if (s.Stream && typeof s.Stream === "object") {
      let line = "Stream: " + text(s.Stream.State, "?");
      if (number(s.Stream.ReconnectAttempts) > 0) line += " · attempts " + number(s.Stream.ReconnectAttempts);
      if (text(s.Stream.LastFailure, "")) line += " · last failure: " + s.Stream.LastFailure;
      stream.textContent = line;
      stream.hidden = false;
    } else {
      stream.hidden = true;
    }
    renderRows(Array.isArray(s.Rows) ? s.Rows : []);
    if (s.Levels && typeof s.Levels === "object") renderLevels(s.Levels);
  }

  function lightSwitch(name, lit, connecting) {
    const button = $(name);
    button.classList.toggle("lit", lit);
    button.classList.toggle("connecting", connecting);
    button.setAttribute("aria-pressed", lit ? "true" : "false");
  }

  function setLight(id, look) {
    const el = $(id);
    el.classList.toggle("on", look === "on");
    el.classList.toggle("bad", look === "bad");
  }

  function renderRows(rows) {
    const body = document.querySelector("#rows tbody");
    while (body.rows.length > rows.length) body.deleteRow(-1);
    while (body.rows.length < rows.length) {
      const tr = body.insertRow(-1);
      tr.insertCell(-1);
      tr.insertCell(-1);
    }
    rows.forEach((row, i) => {
      const cells = body.rows[i].cells;
      const type = row && typeof row.Type === "string" ? row.Type : "";
      const value = row && typeof row.Status === "string" ? row.Status : "";
      if (cells[0].textContent !== type) cells[0].textContent = type;
      if (cells[1].textContent !== value) cells[1].textContent = value;
    });
  }

  // ------------------------------------------------------------ stations

  async function loadStations() {
    state.stationsAt = Date.now();
    const result = await call("GET", "/api/stations");
    if (result.status === 401) return showLogin("");
    if (result.status !== 200 || !Array.isArray(result.body)) return;
    state.stations = result.body.filter((st) => st && typeof st.index === "number");
    const select = $("stations");
    select.textContent = "";
    for (const st of state.stations) {
      const option = document.createElement("option");
      option.value = String(st.index);
      const name = typeof st.name === "string" ? st.name : "";
      const server = typeof st.server === "string" && st.server ? " (" + st.server + ")" : "";
      option.textContent = (st.index + 1) + ". " + name + server;
      select.appendChild(option);
    }
    syncChooser();
    // The name came from the table when the status has none.
    if (state.status && !liveOf(state.status).Station) {
      const sel = state.stations.find((st) => st.selected);
      if (sel) $("station-name").textContent = sel.name;
    }
  }

  function syncChooser() {
    const select = $("stations");
    if (document.activeElement === select && state.pending.has("station")) return;
    const live = liveOf(state.status);
    let index = typeof live.StationIndex === "number" ? live.StationIndex : -1;
    if (index < 0) {
      const sel = state.stations.find((st) => st.selected);
      if (sel) index = sel.index;
    }
    if (index >= 0 && select.value !== String(index)) select.value = String(index);
  }

  async function chooseStation() {
    const select = $("stations");
    const index = Number(select.value);
    state.pending.add("station");
    select.disabled = true;
    const result = await call("POST", "/api/station", { select: index });
    state.pending.delete("station");
    select.disabled = !state.online;
    if (result.status === 401) return showLogin("");
    if (result.status !== 200) {
      refused(errorText(result));
      syncChooser();
      return;
    }
    refused("");
    // The table's "selected" follows the codec: fetched again once it has taken the choice.
    state.stationsKey = "";
    setTimeout(loadStations, 500);
  }

  // ------------------------------------------------------------ switches and title

  async function pressSwitch(button) {
    const name = button.dataset.switch;
    if (state.pending.has(name)) return;
    const on = !button.classList.contains("lit") && !button.classList.contains("connecting");
    state.pending.add(name);
    button.disabled = true;
    button.classList.add("pending");
    const result = await call("POST", "/api/" + name, { on: on });
    state.pending.delete(name);
    button.classList.remove("pending");
    button.disabled = !state.online;
    if (result.status === 401) return showLogin("");
    if (result.status !== 200) refused(name + ": " + errorText(result));
    else refused("");
  }

  async function setTitle(event) {
    event.preventDefault();
    const input = $("title");
    const result = await call("POST", "/api/title", { title: input.value });
    if (result.status === 401) return showLogin("");
    if (result.status !== 200) {
      refused("title: " + errorText(result));
      return;
    }
    refused("");
    delete input.dataset.dirty;
    input.blur();
  }

  // ------------------------------------------------------------ meters

  function fraction(db) {
    if (!(db > kMeterFloor)) return 0;
    if (db >= 0) return 1;
    return (db - kMeterFloor) / -kMeterFloor;
  }

  function setMeter(name, db) {
    const meter = $("meter-" + name);
    if (!meter) return;
    if (typeof db !== "number" || !isFinite(db)) db = kSilence;
    const f = fraction(db);
    meter.dataset.db = db.toFixed(1);
    meter.querySelector(".fill").style.clipPath = "inset(0 " + ((1 - f) * 100).toFixed(2) + "% 0 0)";
    meter.querySelector(".db").textContent = db <= kMeterFloor ? "–" : db.toFixed(1);
    const now = Date.now();
    const peak = state.peaks[name] || { f: 0, at: 0 };
    if (f >= peak.f || now - peak.at > kPeakHoldMs) {
      peak.f = f;
      peak.at = now;
      state.peaks[name] = peak;
      const mark = meter.querySelector(".peak");
      mark.style.left = "calc(" + (f * 100).toFixed(2) + "% - 2px)";
      mark.style.opacity = f > 0 ? "1" : "0";
    }
  }

  function renderLevels(levels) {
    if (!levels || typeof levels !== "object") return;
    for (const name of kMeters) setMeter(name, levels[name]);
  }

  // ------------------------------------------------------------ start

  async function login(event) {
    event.preventDefault();
    const button = $("login-button");
    button.disabled = true;
    const result = await call("POST", "/login", { password: $("password").value });
    button.disabled = false;
    if (result.status === 200) return showConsole();
    $("password").value = "";
    if (result.status === 403) return showLogin("no-password");
    showLogin(errorText(result));
  }

  async function logout() {
    stopEvents();
    await call("POST", "/logout", {});
    state.status = null;
    state.stations = [];
    state.stationsKey = "";
    showLogin("");
  }

  async function start() {
    $("login-form").addEventListener("submit", login);
    $("logout").addEventListener("click", logout);
    for (const button of document.querySelectorAll("[data-switch]"))
      button.addEventListener("click", () => pressSwitch(button));
    $("stations").addEventListener("change", chooseStation);
    $("chooser").addEventListener("submit", (e) => e.preventDefault());
    $("title-form").addEventListener("submit", setTitle);
    $("title").addEventListener("input", (e) => { e.target.dataset.dirty = "1"; });
    $("title").addEventListener("keydown", (e) => {
      if (e.key === "Escape") {
        delete e.target.dataset.dirty;
        e.target.value = e.target.dataset.codec || "";
        e.target.blur();
      }
    });

    // A session cookie from before: straight to the console.
    const result = await call("GET", "/api/status");
    if (result.status === 200) {
      showConsole();
      renderStatus(result.body);
    } else if (result.status === 403) {
      showLogin("no-password");
    } else {
      showLogin("");
    }
  }

  document.addEventListener("DOMContentLoaded", start);
})();
