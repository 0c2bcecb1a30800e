// The wizard as a user goes through it, in Debian's chromium: a new project, a template, two
// sources (one trimmed and deinterlaced), a fit to a size, the output name with its questions, the
// encode; the stream must then pass the authoring tool of its disc. A screenshot of every page is
// kept in WIZARD_SCREENSHOTS.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(process.env.WIZARD_NODE_MODULES + '/');
const { chromium } = require('playwright-core');

const work = process.env.WIZARD_WORK;
const sources = process.env.WIZARD_SOURCES;
const shots = process.env.WIZARD_SCREENSHOTS;
fs.mkdirSync(path.join(work, 'media'), { recursive: true });
fs.mkdirSync(shots, { recursive: true });
for (const name of ['interlaced.mkv', 'holiday.mp4'])
  fs.copyFileSync(path.join(sources, name), path.join(work, 'media', name));

const flows = [
  {
    name: 'dvd',
    category: 'DVD / NTSC',
    template: 'DVD (NTSC 4_3) - MPEG2 720x480 CBR 4Mbps MPA.mcf',
    fit: '3MB',
    output: path.join(work, 'out', 'dvd', 'movie'),
    check: (file) => authorDVD(file),
  },
  {
    name: 'vcd',
    category: 'Video-CD / NTSC',
    template: 'VideoCD (NTSC) - MPEG1 352x240 CBR 1150kbps.mcf',
    fit: null, // the Video-CD rate is fixed
    output: path.join(work, 'out', 'vcd', 'movie'),
    check: (file) => imageVCD(file),
  },
];

// The tool's complaints: its WARN and ERR lines and a failed exit.
function complaints(command, cwd, patterns) {
  const run = spawnSync('/bin/sh', ['-c', command], { cwd, encoding: 'utf8' });
  const lines = (run.stdout + run.stderr).split('\n').filter((l) => patterns.some((p) => l.includes(p)));
  if (run.status !== 0) lines.push(`exit status ${run.status}`);
  return lines.join('\n');
}

function authorDVD(file) {
  const folder = path.join(work, 'dvd-author');
  fs.rmSync(folder, { recursive: true, force: true });
  return complaints(`dvdauthor -o '${folder}' -t -v ntsc '${file}' && VIDEO_FORMAT=NTSC dvdauthor -o '${folder}' -T`,
                    work, ['WARN:', 'ERR:']);
}

function imageVCD(file) {
  const folder = path.join(work, 'vcd-image');
  fs.mkdirSync(folder, { recursive: true });
  return complaints(`vcdimager -v -t vcd2 -c img.cue -b img.bin '${file}'`, folder, ['++ WARN', '**']);
}

// The wizard, with its own home and settings inside the work folder.
function startWizard() {
  const home = path.join(work, 'home');
  fs.mkdirSync(home, { recursive: true });
  const wizard = spawn(process.env.QUILLSET_PROGRAM,
                       ['wizard', '--no-browser', '--allow', path.join(work), '--idle-minutes', '5'],
                       { env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), BROWSER: '' },
                         stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let text = '';
    wizard.stdout.on('data', (chunk) => {
      text += chunk;
      const found = text.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/);
      if (found) resolve({ wizard, address: found[0] });
    });
    wizard.on('exit', (code) => reject(new Error(`the wizard ended (${code}) before printing its address`)));
  });
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(shots, name + '.png'), fullPage: true });
}

async function step(page, name) {
  await page.click(`#steps a[href="#${name}"]`);
  await page.waitForSelector(`body[data-page="${name}"]`);
}

async function runFlow(page, flow) {
  await step(page, 'start');
  await page.click('#new-project');
  await page.waitForSelector('body[data-page="template"]');
  await page.click(`#categories button:text-is("${flow.category}")`);
  await page.click(`#template-list button[data-file="${flow.template}"]`);
  await page.waitForSelector(`#template-list button.selected[data-file="${flow.template}"]`);
  assert.notEqual(await page.textContent('#template-description'), '');
  await shot(page, `${flow.name}-2-template`);

  await step(page, 'sources');
  // The folder list starts at the allowed folders, later where it was left.
  const media = path.join(fs.realpathSync(work), 'media');
  if (await page.textContent('#folder-path') !== media) {
    await page.click(`#folder button[data-path="${fs.realpathSync(work)}"]`);
    await page.click('#folder button:text-is("media/")');
  }
  await page.waitForSelector('#folder button:text-is("interlaced.mkv")');
  await page.click('#folder button:text-is("interlaced.mkv")');
  await page.waitForSelector('#tracks li:nth-child(1)');
  await page.click('#folder button:text-is("holiday.mp4")');
  await page.waitForSelector('#tracks li:nth-child(2)');
  await shot(page, `${flow.name}-3-sources`);

  // The first track: a trim and a deinterlace.
  await page.click('#tracks li:nth-child(1) button:text-is("Edit")');
  await page.waitForSelector('#setting-Range');
  // A later frame, then both pictures: the source's and the filtered one. The slider moving may
  // bring a quick picture first; the exact one must follow once it rests.
  await page.fill('#time-slider', '20');
  await page.dispatchEvent('#time-slider', 'input');
  await page.waitForFunction(() => ['preview-raw', 'preview-filtered'].every((id) => {
    const img = document.getElementById(id);
    return img.complete && img.naturalWidth > 0 && img.dataset.asked === '20' && img.dataset.exact === '1';
  }));
  await page.fill('#setting-Range', '00:00:00.300-00:00:01.700');
  await page.selectOption('#setting-Deinterlace', 'TopFieldEx');
  await page.click('#track-apply');
  await page.waitForSelector('#message:not([hidden])');
  assert.equal(await page.getAttribute('#message', 'class'), 'info', await page.textContent('#message'));
  assert.match(await page.textContent('#track-description'), /range: 00:00:00\.300 - 00:00:01\.700/);
  await shot(page, `${flow.name}-4-track`);

  await step(page, 'rate');
  if (flow.fit) {
    // A press on the gauge asks for that size (here far more than the clip can fill: its highest).
    const before = await page.inputValue('#video-rate');
    await page.click('#gauge', { position: { x: 320, y: 6 } });
    await page.waitForFunction((rate) => document.getElementById('video-rate').value !== rate, before);
    assert.equal(await page.inputValue('#video-rate'), '8000');
    await page.fill('#fit', flow.fit);
    // The page shows the fitted plan when the answer comes: until then it still shows the size
    // at the highest rate, so the wait is for that size to change.
    const highest = await page.inputValue('#size');
    await page.click('#fit-apply');
    await page.waitForFunction((size) => document.getElementById('size').value !== size &&
                                         document.getElementById('auto-state').textContent === '' &&
                                         !document.getElementById('message').textContent, highest);
    const size = Number(await page.inputValue('#size'));
    assert.ok(size > 0 && size <= 3e6 / 1048576 + 0.01, `the planned size ${size} MiB fits 3 MB`);
  }
  await shot(page, `${flow.name}-5-rate`);

  await step(page, 'output');
  await page.fill('#output-name', flow.output);
  await page.click('#output-apply');
  await page.waitForFunction((name) => document.getElementById('output-name').value.startsWith(name), flow.output);
  await shot(page, `${flow.name}-6-output`);

  // Save the project at this step, as a user may at any step.
  await page.fill('#save-path', path.join(work, `${flow.name}.qsp`));
  await page.click('#save');
  await page.waitForSelector('#message:not([hidden])');
  assert.equal(await page.getAttribute('#message', 'class'), 'info', await page.textContent('#message'));
  assert.ok(fs.existsSync(path.join(work, `${flow.name}.qsp`)));

  await step(page, 'encode');
  await page.click('#encode-start');
  // The questions before the encode (a folder to make, a file to write): answered OK / Yes.
  for (;;) {
    const state = await page.evaluate(() => document.body.dataset.encode);
    if (state === 'finished' || state === 'failed') break;
    if (await page.isVisible('#question'))
      await page.click('#question-buttons button:first-child');
    await page.waitForTimeout(200);
  }
  await shot(page, `${flow.name}-7-encode`);
  assert.equal(await page.evaluate(() => document.body.dataset.encode), 'finished',
               await page.textContent('#encode-log'));
  assert.ok(await page.evaluate(() => {
    const img = document.getElementById('encode-picture');
    return !img.hidden && img.complete && img.naturalWidth > 0;
  }), 'the latest coded picture is shown');
  const file = flow.output + '.mpg';
  assert.ok(fs.statSync(file).size > 0, `${file} was written`);
  assert.equal(flow.check(file), '', `${flow.name}: the authoring tool's complaints`);
}

// After the flows: the options name a command to run after an encode; the saved Video-CD project
// is opened with a source moved away, the source is found again, and the box for the command after
// the encode (which asks to save the changed project first) brings the countdown, cancelled there.
async function dialogsFlow(page) {
  const mark = path.join(work, 'after-ran');
  await page.click('#options-open');
  await page.waitForSelector('#options[open]');
  await page.fill('#option-after', `touch '${mark}'`);
  await shot(page, 'dialogs-1-options');
  await page.click('#options-ok');
  await page.waitForSelector('#options', { state: 'hidden' });

  const moved = path.join(work, 'moved');
  fs.mkdirSync(moved, { recursive: true });
  fs.renameSync(path.join(work, 'media', 'holiday.mp4'), path.join(moved, 'holiday.mp4'));
  await step(page, 'start');
  await page.fill('#open-path', path.join(work, 'vcd.qsp'));
  await page.click('#open-project');
  await page.waitForSelector('body[data-page="sources"]');
  await page.waitForSelector('#missing:not([hidden]) #missing-list li');
  await page.click('#missing-list button:text-is("Find")');
  await page.click('#folder-up');
  await page.click('#folder button:text-is("moved/")');
  await page.click('#folder button:text-is("holiday.mp4")');
  await page.waitForSelector('#missing', { state: 'hidden' });
  await shot(page, 'dialogs-2-relinked');

  await step(page, 'encode');
  assert.equal(await page.isDisabled('#after-encode'), false);
  await page.check('#after-encode');
  await page.waitForSelector('#question[open]');
  await page.click('#question-buttons button[data-answer="yes"]'); // save the project first
  await page.waitForSelector('#project-changed[hidden]', { state: 'attached' });
  await page.click('#encode-start');
  const deadline = Date.now() + 120000;
  while (!(await page.isVisible('#after-countdown'))) {
    const encode = await page.evaluate(() => document.body.dataset.encode);
    if (encode === 'failed' || Date.now() > deadline) {
      await shot(page, 'dialogs-3-no-countdown');
      assert.fail(`no countdown (the encode: ${encode}): ${await page.textContent('#encode-log')}`);
    }
    if (await page.isVisible('#question')) await page.click('#question-buttons button:first-child');
    await page.waitForTimeout(200);
  }
  assert.match(await page.textContent('#after-remaining'), /^Remaining \d+ sec$/);
  await shot(page, 'dialogs-3-countdown');
  await page.click('#after-cancel');
  await page.waitForSelector('#after-countdown', { state: 'hidden' });
  assert.match(await page.textContent('#encode-log'), /The command after the encode was cancelled\./);
  assert.ok(!fs.existsSync(mark), 'the command after the encode did not run');
}

const { wizard, address } = await startWizard();
const browser = await chromium.launch({
  executablePath: process.env.QUILLSET_CHROMIUM,
  // Chromium's sandbox cannot start as root in a container.
  args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
});
let failed = false;
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  page.on('pageerror', (error) => { failed = true; console.error('page error:', error.message); });
  await page.goto(address);
  await page.waitForSelector('body[data-page="start"]');
  await shot(page, '1-start');
  for (const flow of flows) {
    await runFlow(page, flow);
    console.log(`${flow.name}: encoded and accepted by the authoring tool`);
  }
  await dialogsFlow(page);
  console.log('dialogs: relinked, countdown cancelled');
  // The page's cookie lets it in; the same requests without it are refused.
  const refused = await (await fetch(new URL('/api/state', address))).status;
  assert.equal(refused, 403);
  await page.evaluate(() => fetch('/api/quit', { method: 'POST' }));
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  await browser.close();
  wizard.kill('SIGTERM');
}
process.exit(failed ? 1 : 0);
