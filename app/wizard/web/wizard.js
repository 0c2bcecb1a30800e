// The wizard's pages: one page per step, shown by the address's #step; every change goes to the
// server's JSON API, which answers with what the page shows next.
'use strict';

const $ = (id) => document.getElementById(id);
const pages = ['start', 'template', 'sources', 'track', 'rate', 'output', 'encode'];
let state = null;
let currentTrack = 0;

function element(tag, text, attributes) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = text;
  for (const [name, value] of Object.entries(attributes || {})) e.setAttribute(name, value);
  return e;
}

function showMessage(text, info) {
  const box = $('message');
  box.textContent = text || '';
  box.hidden = !text;
  box.className = info ? 'info' : '';
}

async function api(path, body) {
  const options = body === undefined ? {} : {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
  const response = await fetch('/api/' + path, options);
  const answer = await response.json().catch(() => ({ error: 'The wizard did not answer (' + response.status + ').' }));
  if (!response.ok || answer.error) {
    showMessage(answer.error || ('Error ' + response.status));
    throw new Error(answer.error);
  }
  return answer;
}

function showState(newState) {
  state = newState;
  $('project-name').textContent = state.project;
  $('project-changed').hidden = !state.changed;
  if (state.path && document.activeElement !== $('save-path')) $('save-path').value = state.path;
  if (document.activeElement !== $('output-name')) $('output-name').value = state.output || '';
  $('job-summary').textContent = state.summary;
  showTracks();
  showMissing();
  showAfterEncode();
}

// Steps ------------------------------------------------------------------------------------

async function showPage() {
  const name = pages.includes(location.hash.slice(1)) ? location.hash.slice(1) : 'start';
  showMessage('');
  for (const page of pages) $('page-' + page).classList.toggle('current', page === name);
  for (const link of document.querySelectorAll('#steps a'))
    link.classList.toggle('current', link.getAttribute('href') === '#' + name);
  document.body.dataset.page = name;
  // A track's form is made afresh each time its page opens: no stale fields meanwhile.
  if (name !== 'track') $('track-settings').replaceChildren();
  try {
    if (name === 'start') await loadRecent();
    if (name === 'template') await loadTemplates();
    if (name === 'sources') await loadFolder(folderPath);
    if (name === 'track') await loadTrack(currentTrack);
    if (name === 'rate') showPlan(await api('plan'));
    if (name === 'output') showOutput(await api('output', {}));
  } catch (e) { /* the message shows it */ }
}

// Start ------------------------------------------------------------------------------------

async function loadRecent() {
  const list = $('recent');
  list.replaceChildren();
  const { recent } = await api('recent');
  if (recent.length === 0) list.append(element('li', '(none yet)'));
  for (const project of recent) {
    const button = element('button', project.path);
    button.disabled = !project.exists;
    button.addEventListener('click', () => openProject(project.path));
    const item = element('li');
    item.append(button);
    list.append(item);
  }
}

async function openProject(path) {
  const answer = await api('project/open', { path });
  showState(answer);
  // Missing sources are found again on the sources page; other notes (skipped settings) stay
  // on this page to be read.
  if (answer.missing.length) location.hash = '#sources';
  else if (answer.notes && answer.notes.length) showMessage(answer.notes.join('\n'));
  else location.hash = '#sources';
}

// Template ---------------------------------------------------------------------------------

let templates = [];
let chosenCategory = '';

function categoryOf(t) { return t.category.split('\\').join(' / '); }

async function loadTemplates() {
  const answer = await api('templates');
  templates = answer.templates;
  const chosen = templates.find((t) => t.fileName === answer.chosen);
  if (chosen && !chosenCategory) chosenCategory = categoryOf(chosen);
  const categories = [...new Set(templates.map(categoryOf))];
  const box = $('categories');
  box.replaceChildren();
  for (const category of categories) {
    const button = element('button', category, { role: 'treeitem' });
    if (category === chosenCategory) button.classList.add('selected');
    button.addEventListener('click', () => { chosenCategory = category; loadTemplates(); });
    box.append(button);
  }
  const list = $('template-list');
  list.replaceChildren();
  for (const t of templates.filter((t) => categoryOf(t) === chosenCategory)) {
    const button = element('button', t.caption + ' — ' + t.subFormat, { role: 'option', 'data-file': t.fileName });
    if (t.fileName === answer.chosen) {
      button.classList.add('selected');
      showTemplate(t);
    }
    button.addEventListener('click', async () => {
      showMessage('');
      showState(await api('template', { fileName: t.fileName }));
      await loadTemplates();
    });
    list.append(button);
  }
}

function showTemplate(t) {
  $('template-caption').textContent = t.caption;
  $('template-subformat').textContent = t.subFormat;
  $('template-description').textContent = t.description;
}

// Sources ----------------------------------------------------------------------------------

let folderPath = '';
let folderParent = '';

async function loadFolder(path) {
  const answer = await api('files?path=' + encodeURIComponent(path || ''));
  folderPath = answer.path;
  folderParent = answer.parent;
  $('folder-path').textContent = folderPath || '(allowed folders)';
  $('folder-up').disabled = !folderPath;
  const list = $('folder');
  list.replaceChildren();
  for (const entry of answer.entries) {
    const item = element('li');
    const button = element('button', entry.folder ? entry.name + '/' : entry.name, { 'data-path': entry.path });
    button.addEventListener('click', async () => {
      showMessage('');
      if (entry.folder) return loadFolder(entry.path);
      if (relinkIndex !== null) return relink(entry.path);
      if (entry.name.toLowerCase().endsWith('.qsp')) return openProject(entry.path);
      showState(await api('tracks/add', { path: entry.path }));
    });
    item.append(button);
    list.append(item);
  }
}

function showTracks() {
  const list = $('tracks');
  list.replaceChildren();
  const choice = $('track-choice');
  choice.replaceChildren();
  state.tracks.forEach((track, index) => {
    const item = element('li', null, { 'data-index': index });
    item.append(element('strong', track.caption), ' ' + track.start + ' – ' + (track.end || 'end') + ' ');
    const buttons = [
      ['Edit', () => { currentTrack = index; location.hash = '#track'; }],
      ['Up', async () => showState(await api('tracks/move', { index, to: index - 1 })), index === 0],
      ['Down', async () => showState(await api('tracks/move', { index, to: index + 1 })), index === state.tracks.length - 1],
      ['Remove', async () => showState(await api('tracks/remove', { index }))],
    ];
    for (const [label, action, disabled] of buttons) {
      const button = element('button', label, { 'aria-label': label + ' ' + track.caption });
      button.disabled = !!disabled;
      button.addEventListener('click', () => { showMessage(''); Promise.resolve(action()).catch(() => {}); });
      item.append(button, ' ');
    }
    item.append(element('div', track.description.join('\n'), { class: 'lines' }));
    list.append(item);
    choice.append(element('option', (index + 1) + ': ' + track.caption, { value: index }));
  });
  choice.value = currentTrack;
}

// The tracks whose source moved: each one's new place is chosen in the file list.
let relinkIndex = null;

function showMissing() {
  const list = $('missing-list');
  list.replaceChildren();
  $('missing').hidden = state.missing.length === 0;
  if (!state.missing.some((m) => m.index === relinkIndex)) relinkIndex = null;
  for (const m of state.missing) {
    const item = element('li', null, { 'data-index': m.index });
    item.append(element('strong', (m.index + 1) + ': ' + m.caption), ' ' + m.source + ' ');
    const button = element('button', 'Find', { 'aria-label': 'Find ' + m.caption });
    button.addEventListener('click', () => {
      relinkIndex = m.index;
      showMissing();
    });
    item.append(button);
    list.append(item);
  }
  const chosen = state.missing.find((m) => m.index === relinkIndex);
  $('relink-hint').textContent = chosen ? 'Choose the new place of "' + chosen.source + '" in the file list.' : '';
}

async function relink(path) {
  const index = relinkIndex;
  showState(await api('tracks/relink', { index, path }));
  showMessage('Track ' + (index + 1) + ' now reads "' + path + '". Save the project to keep it.', true);
}

// Track editing ----------------------------------------------------------------------------

let trackFrames = 1;
let frameRate = 30000 / 1001;

async function loadTrack(index) {
  if (!state || state.tracks.length === 0) {
    $('track-title').textContent = '(no tracks yet)';
    $('track-settings').replaceChildren();
    return;
  }
  currentTrack = Math.min(index, state.tracks.length - 1);
  $('track-choice').value = currentTrack;
  showTrack(await api('tracks/' + currentTrack));
}

let trackStart = 0;

function showTrack(track) {
  frameRate = track.frameRate || frameRate;
  trackStart = track.startSeconds || 0;
  $('track-title').textContent = (track.index + 1) + ': ' + track.caption;
  $('track-description').textContent = track.description.join('\n');
  // The slider moves by the track's frames (at the template's rate): every picture can be shown.
  trackFrames = Math.max(1, track.frames);
  const slider = $('time-slider');
  slider.max = trackFrames - 1;
  slider.step = 1;
  if (Number(slider.value) > trackFrames - 1) slider.value = 0;
  const table = $('track-settings');
  table.replaceChildren();
  // The range and the picture settings first, then the rest by name.
  const first = ['Caption', 'Range', 'SubRanges', 'FieldOrder', 'Deinterlace'];
  const names = Object.keys(track.settings).sort((a, b) =>
    (first.includes(a) ? first.indexOf(a) : first.length) - (first.includes(b) ? first.indexOf(b) : first.length) ||
    a.localeCompare(b));
  for (const name of names) {
    const value = track.settings[name];
    const id = 'setting-' + name.replace(/\./g, '-');
    let field;
    if (track.choices[name]) {
      field = element('select', null, { id, name });
      for (const choice of track.choices[name]) field.append(element('option', choice, { value: choice }));
    } else if (value === 'True' || value === 'False') {
      field = element('select', null, { id, name });
      for (const choice of ['True', 'False']) field.append(element('option', choice, { value: choice }));
    } else {
      field = element('input', null, { id, name, size: 30 });
    }
    field.value = value;
    field.dataset.initial = value;
    const row = element('tr');
    const label = element('td');
    label.append(element('label', name, { for: id }));
    const cell = element('td');
    cell.append(field);
    row.append(label, cell);
    table.append(row);
  }
  showPreview();
}

function timeCode(seconds) {
  const ms = Math.round(seconds * 1000);
  const pad = (n, w) => String(n).padStart(w, '0');
  return pad(Math.floor(ms / 3600000), 2) + ':' + pad(Math.floor(ms / 60000) % 60, 2) + ':' +
         pad(Math.floor(ms / 1000) % 60, 2) + '.' + pad(ms % 1000, 3);
}

// The picture at the slider's frame, as the source gives it and after the track's filters. While
// the slider moves each view asks for a quick picture (one at hand, or the key picture of the
// frame's group, marked as such), and for the exact one when the slider stops: at its change
// event, or when it has rested a moment. A request aborts the one of its view still loading.
const previewLoads = {};
let exactTimer = null;
const kExactDelay = 250; // ms the slider rests before the exact picture is asked for

async function loadPreview(id, kind, frame, mode) {
  if (previewLoads[id]) previewLoads[id].abort();
  const load = new AbortController();
  previewLoads[id] = load;
  const img = $(id);
  try {
    const response = await fetch('/api/preview?track=' + currentTrack + '&frame=' + frame + '&kind=' + kind +
                                 '&width=480&height=360&mode=' + mode, { signal: load.signal });
    if (response.status === 409) return; // a later request of this view replaced it
    if (!response.ok) throw new Error('no picture');
    const exact = response.headers.get('X-Quillset-Exact') !== '0';
    const shown = response.headers.get('X-Quillset-Frame');
    const picture = await response.blob();
    if (previewLoads[id] !== load) return;
    if (img.src.startsWith('blob:')) URL.revokeObjectURL(img.src);
    img.src = URL.createObjectURL(picture);
    img.classList.toggle('approximate', !exact);
    img.title = exact ? 'frame ' + frame : 'quick picture: frame ' + shown + ', the exact frame ' + frame + ' follows';
    img.dataset.frame = shown;
    img.dataset.asked = String(frame);
    img.dataset.exact = exact ? '1' : '0';
    $('preview-note').textContent = exact ? '' : 'Quick picture (frame ' + shown + '); the exact frame follows.';
  } catch (error) {
    if (error.name === 'AbortError' || previewLoads[id] !== load) return;
    $('preview-note').textContent = 'No preview picture at this frame.';
  }
}

function showPreview(mode = 'exact') {
  const frame = Number($('time-slider').value);
  $('time-text').textContent = 'frame ' + frame + ', ' + timeCode(frame / frameRate) + ' into the track';
  clearTimeout(exactTimer);
  if (mode === 'quick') exactTimer = setTimeout(() => showPreview('exact'), kExactDelay);
  for (const [id, kind] of [['preview-raw', 'raw'], ['preview-filtered', 'filtered']]) loadPreview(id, kind, frame, mode);
}

function setRangeBound(which) {
  const field = $('setting-Range');
  const [start, end] = field.value.split('-');
  const here = timeCode(trackStart + Number($('time-slider').value) / frameRate);
  field.value = which === 'start' ? here + '-' + (end || '') : (start || '00:00:00.000') + '-' + here;
}

async function applyTrack(event) {
  event.preventDefault();
  const settings = {};
  for (const field of $('track-settings').querySelectorAll('input, select'))
    if (field.value !== field.dataset.initial) settings[field.name] = field.value;
  try {
    showTrack(await api('tracks/' + currentTrack, { settings }));
    showState(await api('state'));
    showMessage('The track is changed.', true);
  } catch (e) { /* shown */ }
}

// Bit rate ---------------------------------------------------------------------------------

function showPlan(plan) {
  $('rate-duration').textContent = 'Length: ' + timeCode(plan.duration) + '. ' + (state ? state.summary : '');
  $('video-rate-label').textContent = plan.texts.videoRateLabel.replace('&', '');
  $('size-label').textContent = plan.texts.sizeLabel.replace('&', '');
  $('video-rate').value = Math.round(plan.videoRate / 1000);
  $('video-rate').disabled = !plan.videoRateEditable;
  $('video-rate-range').textContent = '(' + plan.videoRateLowest / 1000 + ' to ' + plan.videoRateHighest / 1000 + ')';
  $('size').value = (plan.size / 1048576).toFixed(2);
  $('size').disabled = !plan.sizePlanning || !plan.videoRateEditable;
  $('percent').value = plan.fillPercent.toFixed(2);
  $('percent').classList.toggle('overfull', plan.texts.overfull);
  $('percent').disabled = !plan.videoRateEditable || plan.medium.capacity <= 0;
  $('medium-name').textContent = plan.medium.name;
  $('fit').value = plan.fit;
  $('auto-state').textContent = plan.autoRate ? '(on)' : '';
  const audio = $('audio-rate');
  audio.replaceChildren();
  for (const rate of plan.audioRates) audio.append(element('option', rate / 1000, { value: rate }));
  audio.value = plan.audioRate;
  audio.disabled = !plan.audioRateEditable;
  const files = $('plan-files');
  files.replaceChildren();
  for (const file of plan.files)
    files.append(element('li', file.name + ' (' + file.kind + '): ' + (file.estimatedSize / 1048576).toFixed(2) + ' MiB'));
  drawGauge(plan);
}

// The fill gauge: ticks every minor step, labelled ticks, the capacity line and the bar (blue up to
// the capacity, red beyond).
function drawGauge(plan) {
  gaugePlan = plan;
  const canvas = $('gauge');
  const g = canvas.getContext('2d');
  const m = plan.medium;
  const width = canvas.width;
  g.clearRect(0, 0, width, canvas.height);
  if (m.gaugeRange <= 0 || m.capacity <= 0) return;
  const x = (s) => Math.floor(s * width / m.gaugeRange);
  const filled = Math.ceil(m.capacity * plan.fillPercent / 100);
  const blue = Math.ceil(m.capacity * Math.min(100, plan.fillPercent) / 100);
  g.fillStyle = 'rgb(64,64,255)';
  g.fillRect(0, 0, x(blue), 12);
  g.fillStyle = 'rgb(255,64,64)';
  g.fillRect(x(blue), 0, x(filled) - x(blue), 12);
  g.fillStyle = '#000';
  g.font = '10px sans-serif';
  g.textAlign = 'center';
  if (m.minorTick > 0)
    for (let s = 0; s <= m.gaugeRange; s += m.minorTick) g.fillRect(x(s), 14, 1, 4);
  if (m.labelTick > 0)
    for (let s = 0; s <= m.gaugeRange; s += m.labelTick) {
      g.fillRect(x(s), 14, 1, 9);
      const label = m.labelFormat.replace('%d', Math.floor(s / m.labelUnit));
      const half = g.measureText(label).width / 2;
      g.fillText(label, Math.min(Math.max(x(s), half), width - half), 34);
    }
  g.fillRect(x(m.capacity), 0, 1, canvas.height);
}

// Pressing or dragging on the gauge sets the size to the place pressed.
let gaugePlan = null;
function gaugeSize(event) {
  const canvas = $('gauge');
  const x = Math.max(0, Math.min(canvas.width, Math.round(event.offsetX * canvas.width / canvas.clientWidth)));
  return Math.floor(gaugePlan.medium.gaugeRange * x / canvas.width);
}
function gaugePress(event) {
  if (!gaugePlan || gaugePlan.medium.gaugeRange <= 0 || $('size').disabled) return;
  if (event.type === 'mousemove' && !(event.buttons & 1)) return;
  const size = gaugeSize(event);
  $('size').value = (size / 1048576).toFixed(2);
  if (event.type === 'mouseup') setRate({ size });
}

async function setRate(body) {
  try { showPlan(await api('plan', body)); } catch (e) { /* shown */ }
}

// Output -----------------------------------------------------------------------------------

function showOutput(answer) {
  showState(answer);
  $('output-kind').textContent = 'Output type: ' + answer.outputKind;
  $('separate-streams').disabled = !answer.canSeparate;
  const files = $('output-files');
  files.replaceChildren();
  for (const line of answer.files) files.append(element('li', line));
}

// Options ----------------------------------------------------------------------------------

let optionsShown = null;

async function openOptions() {
  const o = await api('options');
  optionsShown = o;
  $('option-temp').value = o.tempDir;
  $('option-temp').placeholder = o.systemTempDir;
  $('option-cache').checked = o.enableCache;
  $('option-cache-size').value = o.maxCacheMB;
  $('option-cache-auto').checked = o.cacheAutomatic;
  $('option-cache-max').checked = !o.cacheAutomatic;
  $('option-thread-title').textContent = o.multithreadTitle;
  $('option-threads-on').checked = o.enableMultithread;
  $('option-threads-off').checked = !o.enableMultithread;
  $('option-idle').checked = o.idlePriority;
  $('option-browser').value = o.browser;
  $('option-after').value = o.afterEncodeCommand;
  $('options-error').textContent = '';
  cacheFields();
  $('options').showModal();
}

function cacheFields() {
  for (const id of ['option-cache-size', 'option-cache-auto', 'option-cache-max']) $(id).disabled = !$('option-cache').checked;
}

async function saveOptions(event) {
  if (event.submitter && event.submitter.value === 'cancel') return;
  event.preventDefault();
  const size = $('option-cache-size').value;
  const body = {
    enableCache: $('option-cache').checked,
    maxCacheMB: /^\d+$/.test(size) ? Number(size) : size,
    cacheAutomatic: $('option-cache-auto').checked,
    enableMultithread: $('option-threads-on').checked,
    idlePriority: $('option-idle').checked,
    browser: $('option-browser').value,
    afterEncodeCommand: $('option-after').value,
  };
  // The temporary folder is stored only when it was edited.
  if ($('option-temp').value !== optionsShown.tempDir) body.tempDir = $('option-temp').value;
  try {
    await api('options', body);
    $('options').close();
    showState(await api('state'));
  } catch (e) {
    $('options-error').textContent = e.message;
  }
}

// Encode -----------------------------------------------------------------------------------

function ask(question) {
  return new Promise((resolve) => {
    $('question-caption').textContent = question.caption;
    $('question-text').textContent = question.text;
    const buttons = $('question-buttons');
    buttons.replaceChildren();
    for (const answer of question.buttons) {
      const button = element('button', answer === 'ok' ? 'OK' : answer[0].toUpperCase() + answer.slice(1),
                             { 'data-answer': answer });
      button.addEventListener('click', () => { $('question').close(); resolve(answer); });
      buttons.append(button, ' ');
    }
    $('question').showModal();
    buttons.firstChild.focus();
  });
}

async function startEncode() {
  const answers = {};
  const before = document.body.dataset.encode;
  document.body.dataset.encode = 'starting';
  try {
    for (;;) {
      const answer = await api('encode/start', { answers });
      if (!answer.question) {
        if (!answer.started) document.body.dataset.encode = before;
        return;
      }
      answers[answer.question.topic] = await ask(answer.question);
    }
  } catch (e) {
    document.body.dataset.encode = before;
  }
}

// The command after a finished encode: offered only when the options name one.
function showAfterEncode() {
  const box = $('after-encode');
  box.checked = state.afterEncode.enabled;
  box.disabled = !state.afterEncode.available;
  $('after-tip').textContent = state.afterEncode.available
    ? '(runs "' + state.afterEncode.command + '" 30 s after a finished encode)'
    : '(set the command to run in Options: "Command after a finished encode")';
}

async function tickAfterEncode() {
  const box = $('after-encode');
  const wanted = box.checked;
  if (wanted && state.changed) {
    const answer = await ask({ caption: 'Confirm', text: 'The project has changed. Do you wish to save it?',
                               buttons: ['yes', 'no', 'cancel'] });
    if (answer === 'cancel') { box.checked = false; return; }
    if (answer === 'yes') {
      try {
        showState(await api('project/save', { path: $('save-path').value }));
      } catch (e) { box.checked = false; return; }
    }
  }
  try { showState(await api('encode/after', { enabled: wanted })); } catch (e) { box.checked = !wanted; }
}

function showCountdown(status) {
  const dialog = $('after-countdown');
  if (status.after !== 'waiting') {
    if (dialog.open) dialog.close();
    return;
  }
  $('after-command').textContent = status.afterCommand;
  $('after-remaining').textContent = 'Remaining ' + status.afterRemaining + ' sec';
  if (!dialog.open) {
    $('after-progress').max = status.afterRemaining;
    dialog.showModal();
  }
  $('after-progress').value = $('after-progress').max - status.afterRemaining;
}

function showEncode(status) {
  $('encode-state').textContent = status.status || status.state;
  document.body.dataset.encode = status.state;
  $('encode-start').disabled = status.state === 'running';
  $('encode-cancel').disabled = status.state !== 'running';
  $('encode-pass').textContent = status.pass;
  const total = status.total > 0 ? status.total : 0;
  $('encode-count').textContent = status.done + (total ? ' / ' + total : '');
  $('encode-progress').max = total || 1;
  $('encode-progress').value = total ? Math.min(status.done, total) : 0;
  $('encode-fps').textContent = status.picturesPerSecond.toFixed(1);
  $('encode-elapsed').textContent = timeCode(status.elapsed).slice(0, 8);
  $('encode-remaining').textContent = status.remaining >= 0 ? timeCode(status.remaining).slice(0, 8) : '';
  const picture = $('encode-picture');
  picture.hidden = status.picture < 0;
  if (status.picture >= 0 && picture.dataset.number !== String(status.picture)) {
    picture.dataset.number = status.picture;
    picture.src = '/api/encode/picture?number=' + status.picture;
  }
  const log = $('encode-log');
  if (status.logFrom === 0) log.textContent = '';
  if (status.log.length) log.textContent += status.log.join('\n') + '\n';
  log.scrollTop = log.scrollHeight;
  if (status.state === 'failed') showMessage(status.message);
  $('options-open').disabled = status.state === 'running';
  showCountdown(status);
}

function listen() {
  const events = new EventSource('/api/events');
  events.onmessage = (event) => showEncode(JSON.parse(event.data));
}

// Wiring -----------------------------------------------------------------------------------

// A user's action: the last message goes, the action's own shows.
function on(id, event, action) {
  $(id).addEventListener(event, (e) => {
    showMessage('');
    Promise.resolve(action(e)).catch(() => {});
  });
}

window.addEventListener('DOMContentLoaded', async () => {
  on('new-project', 'click', async () => { showState(await api('project/new', {})); location.hash = '#template'; });
  on('open-project', 'click', () => openProject($('open-path').value));
  on('save', 'click', async () => {
    showState(await api('project/save', { path: $('save-path').value }));
    showMessage('Saved as ' + state.path + '.', true);
  });
  on('folder-up', 'click', () => loadFolder(folderParent));
  on('track-choice', 'change', () => loadTrack(Number($('track-choice').value)));
  on('track-form', 'submit', applyTrack);
  on('time-slider', 'input', () => showPreview('quick'));
  on('time-slider', 'change', () => showPreview('exact'));
  on('set-start', 'click', () => setRangeBound('start'));
  on('set-end', 'click', () => setRangeBound('end'));
  on('video-rate', 'change', () => setRate({ videoRate: Math.round(Number($('video-rate').value) * 1000) }));
  on('audio-rate', 'change', () => setRate({ audioRate: Number($('audio-rate').value) }));
  on('size', 'change', () => setRate({ size: Math.floor(Number($('size').value) * 1048576) }));
  on('percent', 'change', () => setRate({ percent: Number($('percent').value) }));
  on('fit-apply', 'click', () => setRate({ fit: $('fit').value }));
  on('auto-rate', 'click', () => setRate({ auto: true }));
  for (const type of ['mousedown', 'mousemove', 'mouseup']) $('gauge').addEventListener(type, gaugePress);
  on('output-apply', 'click', async () => showOutput(await api('output', { name: $('output-name').value })));
  on('separate-streams', 'change', async () =>
    showOutput(await api('output', { separateStreams: $('separate-streams').checked })));
  on('encode-start', 'click', startEncode);
  on('encode-cancel', 'click', () => api('encode/cancel', {}));
  on('after-encode', 'change', tickAfterEncode);
  on('after-cancel', 'click', () => api('encode/after/cancel', {}));
  on('options-open', 'click', openOptions);
  on('option-cache', 'change', cacheFields);
  $('options-form').addEventListener('submit', saveOptions);
  window.addEventListener('hashchange', showPage);
  showState(await api('state'));
  listen();
  await showPage();
});
