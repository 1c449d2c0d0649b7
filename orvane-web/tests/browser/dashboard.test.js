// The dashboard in Debian's chromium: a manifest of hostile names must stay inert text, the
// page's own script runs under its policy, and the event stream connects.
//   node dashboard.test.js path/to/orvane
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (e) {
  console.log('SKIP: node_modules missing here (run scripts/setup): ' + e.message);
  process.exit(0);
}
const browserPath = '/usr/bin/chromium';
if (!fs.existsSync(browserPath)) {
  console.log('SKIP: ' + browserPath + ' is not installed');
  process.exit(0);
}
const binary = process.argv[2] && path.resolve(process.argv[2]);
if (!binary || !fs.existsSync(binary)) {
  console.error('usage: node dashboard.test.js path/to/orvane');
  process.exit(2);
}

const hostile = '<img src=x onerror="window.__pwned=1">';
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-dash-'));
fs.mkdirSync(path.join(dir, 'rt'));
fs.writeFileSync(path.join(dir, 'ecosystem_manifest.toml'),
  '[ecosystem]\nwave = 2\nposture = ' + JSON.stringify(hostile) + '\n' +
  '[gates."' + hostile.replace(/"/g, '\\"') + '"]\nenrollment = "enrolled"\nrole = ' + JSON.stringify('<b>CI</b>') + '\n' +
  'zone = "lab"\nvashtel_layer = "cytoplasm"\n');

const env = { HOME: dir, XDG_RUNTIME_DIR: path.join(dir, 'rt'), XDG_DATA_HOME: path.join(dir, 'data'),
  XDG_CONFIG_HOME: path.join(dir, 'cfg'), QUENMAR_RUNTIME_DIR: path.join(dir, 'rt'), PATH: process.env.PATH,
  ECOSYSTEM_MANIFEST_PATH: path.join(dir, 'ecosystem_manifest.toml') };
const server = spawn(binary, ['web', '--bind', '127.0.0.1:0'], { cwd: dir, env, stdio: ['ignore', 'ignore', 'pipe'] });
let log = '';
const failures = [];
function check(ok, what) { if (!ok) failures.push(what); }

function listening() {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no listening line:\n' + log)), 20000);
    server.stderr.on('data', (chunk) => {
      log += chunk;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(log);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    server.on('exit', () => reject(new Error('server ended:\n' + log)));
  });
}

(async () => {
  let browser;
  try {
    const base = await listening();
    browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
    const page = await browser.newPage();
    const violations = [];
    page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) violations.push(m.text()); });
    page.on('dialog', (d) => { failures.push('a dialog opened: ' + d.message()); d.dismiss(); });
    await page.goto(base + '/');
    await page.waitForFunction(() => !document.getElementById('gate-rows').textContent.includes('Loading'), null, { timeout: 10000 });
    await page.waitForFunction(() => document.getElementById('conn').textContent === 'live', null, { timeout: 10000 });
    const gateText = await page.textContent('#gate-rows');
    check(gateText.includes(hostile), 'the hostile gate name is shown as text: ' + gateText);
    check(await page.$('#gate-rows img') === null, 'no element was made from a gate name');
    check(await page.$('#gate-rows b') === null, 'no element was made from a role');
    check(!(await page.evaluate(() => window.__pwned)), 'no injected handler ran');
    const halvessa = await page.textContent('#halvessa');
    check(halvessa.includes('Wave 2 — ' + hostile), 'the posture is shown as text: ' + halvessa);
    const viz = await page.textContent('#mesh-viz');
    check(viz.includes("visualization 'gate-mesh' not found") || (await page.$('#mesh-viz svg')) !== null,
      'the picture card shows the plain-text answer or the SVG: ' + viz);
    check(violations.length === 0, 'the page ran under its policy: ' + violations.join('; '));
    check((await page.textContent('#st-mode')) === 'mode: web', 'the status bar shows the mode');
  } catch (e) {
    failures.push(String(e && e.stack || e));
  } finally {
    if (browser) await browser.close();
    server.kill('SIGINT');
    fs.rmSync(dir, { recursive: true, force: true });
  }
  if (failures.length) {
    console.error('FAIL\n' + failures.join('\n'));
    process.exit(1);
  }
  console.log('PASS: dashboard in chromium');
})();
