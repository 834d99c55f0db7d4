// Stand-in for the web application's entry module, embedded until the real pages are built.
const root = document.getElementById("root");
const host = window.__corvane__;
const title = document.createElement("h1");
title.textContent = "Corvane";
const note = document.createElement("p");
note.id = "host-state";
note.textContent = host ? "The companion is running." : "Open this page in the companion.";
root.replaceChildren(title, note);
document.documentElement.dataset.ready = "yes";
