// quorin-server's pages: send the form as JSON to the API, and follow a job until
// it ends: its sequences' states, its place in the queue and the time left. Every
// text from the server is set as text, never as markup.
"use strict";

function submitForm(event) {
  event.preventDefault();
  const message = document.getElementById("submit-error");
  const button = document.getElementById("submit");
  message.hidden = true;
  button.disabled = true;
  fetch("/api/jobs", {
    method: "POST",
    headers: {"Content-Type": "application/json"},
    body: JSON.stringify({
      fasta: document.getElementById("fasta").value,
      program: document.getElementById("program").value,
    }),
  }).then(response => response.json().then(answer => {
    if (response.status === 202) {
      window.location.assign(answer.url);
      return;
    }
    message.textContent = answer.error || ("the server answered " + response.status);
    message.hidden = false;
    button.disabled = false;
  })).catch(failure => {
    message.textContent = "the server could not be reached: " + failure;
    message.hidden = false;
    button.disabled = false;
  });
}

function readUpload(event) {
  const file = event.target.files[0];
  if (file) file.text().then(text => { document.getElementById("fasta").value = text; });
}

function followJob(status) {
  const id = status.dataset.job;
  fetch("/api/jobs/" + id).then(response => response.json()).then(job => {
    for (const sequence of job.sequences || []) {
      for (const shown of document.querySelectorAll("span.status[data-name]")) {
        if (shown.dataset.name === sequence.name) {
          shown.textContent = sequence.status;
          shown.className = "status " + sequence.status;
        }
      }
    }
    const waiting = document.getElementById("job-waiting");
    if (waiting && job.waiting) waiting.textContent = job.waiting;
    if (job.status === "done" || job.status === "failed") {
      window.location.reload();
      return;
    }
    status.textContent = job.status;
    status.className = "status " + job.status;
    window.setTimeout(() => followJob(status), 1500);
  }).catch(() => window.setTimeout(() => followJob(status), 5000));
}

document.addEventListener("DOMContentLoaded", () => {
  const form = document.getElementById("submit-form");
  if (form) {
    form.addEventListener("submit", submitForm);
    document.getElementById("upload").addEventListener("change", readUpload);
  }
  const status = document.getElementById("job-status");
  if (status && (status.textContent === "queued" || status.textContent === "running")) {
    window.setTimeout(() => followJob(status), 1000);
  }
});
