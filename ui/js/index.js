// The launcher page: starts the self-update, decides once whether we are
// online, then lets the player press Play and follows the game's download,
// unpacking and start-up. Plain classic script, loaded with `defer`, so the
// document is complete when it runs.
"use strict";

// The shell's bridge and the elements the script drives, taken once.
const { invoke, Channel } = window.__SHELL__.core;
const { listen } = window.__SHELL__.event;
const playButton = document.getElementById("playButton");
const progressBar = document.getElementById("progressBar");
const progressInfo = progressBar.querySelector(".progress-info");
const progress = progressBar.querySelector("progress");

// Decided once per run from the first is_online answer and passed to every
// play, so an offline launcher starts the installed game without a check.
let offline = false;

// Short texts for the kinds of error that play answers with.
const errorText = {
  offline: "No Internet Connection",
  download: "Failed to download update!",
  install: "Failed to install update!",
  notInstalled: "No game files detected!",
  launch: "Failed to start the game!",
};
const unknownErrorText = "Something went wrong!";

// An empty inline display lets the stylesheets decide how the element shows.
function show(element, visible) {
  element.style.display = visible ? "" : "none";
}

function setProgress(value) {
  progress.value = value == null ? 0 : value;
}

// Lines go in as text nodes, never as markup: they may carry back-end text.
function setProgressText(...lines) {
  const nodes = [];
  lines.forEach((line, index) => {
    if (index > 0) nodes.push(document.createElement("br"));
    nodes.push(document.createTextNode(line));
  });
  progressInfo.replaceChildren(...nodes);
}

function showProgress() {
  setProgress(0);
  show(progressBar, true);
  show(playButton, false);
}

// The figures are bytes per second in multiples of 1024, whatever the units say.
function formatSpeed(speed) {
  if (typeof speed !== "number" || Number.isNaN(speed) || speed === 0) return "";
  if (speed > 1024 * 1024) return (speed / 1024 / 1024).toFixed(2) + "Mb/s";
  if (speed > 1024) return (speed / 1024).toFixed(2) + "kb/s";
  return Math.round(speed) + "b/s";
}

function onProgress(message) {
  switch (message.event) {
    case "status":
      setProgressText(message.text);
      setProgress(message.percent);
      break;
    case "download": {
      // remaining is null while the back end cannot estimate it.
      const remaining = message.remaining == null ? 0 : Math.ceil(message.remaining);
      const line = "Downloading... " + formatSpeed(message.speed);
      if (remaining !== 0 && remaining <= 1) {
        setProgressText("Finalizing...");
      } else if (remaining !== 0) {
        setProgressText(line, remaining + "s Remaining");
      } else {
        setProgressText(line);
      }
      // The last bytes come with the unpacking; show a full bar meanwhile.
      setProgress(message.percent > 98 ? 100 : Math.floor(message.percent));
      break;
    }
    case "extract":
      // The bar keeps the download's value while the files are written.
      setProgressText("Extracting file " + (message.file + 1) + " of " + message.count);
      break;
    default:
      // Events the page does not know are not its business.
      break;
  }
}

function progressChannel() {
  const channel = new Channel();
  channel.onmessage = onProgress;
  return channel;
}

// A play link while start-up or a Play runs stays stored in the back end;
// start() or the next Play picks it up.
function playIfIdle() {
  if (!playButton.hasAttribute("disabled") && playButton.style.display !== "none") {
    playButton.click();
  }
}

async function onPlayClick() {
  if (playButton.hasAttribute("disabled")) return;
  showProgress();
  setProgressText("Initializing...");
  try {
    // Answers only once the game has exited.
    await invoke("play", { offline, onProgress: progressChannel() });
    playButton.textContent = "Play Again?";
    show(progressBar, false);
  } catch (error) {
    // Another Play runs (started elsewhere): its own flow owns the page.
    if (error != null && error.kind === "busy") return;
    console.error(error);
    if (offline) {
      // Offline, every failure means the installed game could not start.
      playButton.textContent = errorText.notInstalled;
      show(progressBar, false);
    } else {
      // Only known kinds; a rejection text from the shell has no kind at all.
      const kind = error != null ? error.kind : undefined;
      setProgressText(Object.hasOwn(errorText, kind) ? errorText[kind] : unknownErrorText);
      setProgress(0);
    }
  }
  show(playButton, true);
}

async function start() {
  show(progressBar, false);

  // Self-update progress takes over the page while it lasts.
  const updateChannel = new Channel();
  updateChannel.onmessage = (message) => {
    show(progressBar, true);
    show(playButton, false);
    onProgress(message);
  };
  try {
    // Never settles when an update installs: the launcher restarts.
    await invoke("update_launcher", { onProgress: updateChannel });
  } catch (error) {
    // A failed self-update must not keep the player from the game.
    console.error(error);
  }
  show(progressBar, false);
  show(playButton, true);

  offline = !(await invoke("is_online"));
  if (offline) playButton.textContent = errorText.offline;
  playButton.removeAttribute("disabled");

  // A play link that arrived before the page was ready.
  if (await invoke("has_play_request")) playIfIdle();
}

playButton.addEventListener("click", onPlayClick);
// A launcher, not a web page: no context menu anywhere.
document.addEventListener("contextmenu", (event) => event.preventDefault());
listen("play-requested", playIfIdle);
// Not awaited; should is_online or has_play_request ever reject, start-up
// stops where it is and the console says why.
start().catch((error) => console.error(error));
