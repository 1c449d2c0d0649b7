// The dashboard in Debian's chromium: a manifest of hostile names must stay inert text, the
// page's own script runs under its policy, the event stream connects, every card keeps its
// text inside it at a desktop and a phone width; and a content provider's page with a script
// stays inert.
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
const failures = [];
function check(ok, what) { if (!ok) failures.push(what); }

// The address an `orvane web` child logs once it listens.
function listeningOn(child) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('no listening line:\n' + text)), 20000);
    child.stderr.on('data', (chunk) => {
      text += chunk;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(text);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.on('exit', () => reject(new Error('ended:\n' + text)));
  });
}

// A page whose HTML comes from a content provider runs no script of its own.
async function providerPageIsInert() {
  const fake = path.join(__dirname, '..', '..', '..', 'tests', 'e2e', 'content_provider_fake.py');
  const pdir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-provider-'));
  fs.mkdirSync(path.join(pdir, 'root'));
  fs.mkdirSync(path.join(pdir, 'rt'));
  fs.writeFileSync(path.join(pdir, 'root', 'page.html'),
    '<p id="p">provider page</p><script>window.__ran = 1</script><img src="x" onerror="window.__ran = 2">');
  const seed = 'browser family seed';
  const sock = path.join(pdir, 'p.sock');
  const provider = spawn('/usr/bin/python3', [fake, sock, path.join(pdir, 'root'), path.join(pdir, 'log')],
    { env: { PATH: '/usr/bin:/bin', MIRL_FAMILY_SEED: seed }, stdio: ['ignore', 'ignore', 'pipe'] });
  let web, browser;
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the fake provider did not start')), 20000);
      provider.stderr.on('data', (c) => { if (String(c).includes('listening')) { clearTimeout(timer); resolve(); } });
    });
    const wenv = { HOME: pdir, XDG_RUNTIME_DIR: path.join(pdir, 'rt'), XDG_DATA_HOME: path.join(pdir, 'data'),
      XDG_CONFIG_HOME: path.join(pdir, 'cfg'), QUENMAR_RUNTIME_DIR: path.join(pdir, 'rt'), PATH: process.env.PATH,
      CONTENT_BACKEND_SOCKET: sock, MIRL_FAMILY_SEED: seed };
    web = spawn(binary, ['web', '--bind', '127.0.0.1:0', '--backend', 'content-provider'],
      { cwd: pdir, env: wenv, stdio: ['ignore', 'ignore', 'pipe'] });
    const base = await listeningOn(web);
    browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
    const page = await browser.newPage();
    await page.goto(base + '/page.html');
    await page.waitForSelector('#p');
    await page.waitForTimeout(300);
    check((await page.textContent('#p')) === 'provider page', 'the provider page is shown');
    check(!(await page.evaluate(() => window.__ran)), 'no script of the provider page ran');
  } finally {
    if (browser) await browser.close();
    if (web) web.kill('SIGINT');
    provider.kill('SIGINT');
    fs.rmSync(pdir, { recursive: true, force: true });
  }
}

(async () => {
  let browser;
  try {
    const base = await listeningOn(server);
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
    for (const id of ['heads', 'depot']) {
      await page.waitForFunction((i) => !document.getElementById(i).textContent.includes('Loading'), id, { timeout: 10000 });
      const card = await page.evaluate((i) => document.getElementById(i).closest('.card').textContent, id);
      check(!card.includes('Loading'), 'the ' + id + ' card has no text left outside its table: ' + card);
    }
    for (const width of [1400, 390]) {
      await page.setViewportSize({ width, height: 900 });
      await page.waitForTimeout(200);
      const layout = await page.evaluate(() => {
        const view = document.documentElement.clientWidth;
        const out = [...document.querySelectorAll('.card')]
          .filter((c) => c.getBoundingClientRect().right > view + 0.5)
          .map((c) => (c.querySelector('h3') || c).textContent.slice(0, 40));
        return { scroll: document.documentElement.scrollWidth, view, out };
      });
      check(layout.scroll <= layout.view, 'no horizontal scroll at ' + width + ' px: ' + layout.scroll + ' > ' + layout.view);
      check(layout.out.length === 0, 'every card fits at ' + width + ' px: ' + layout.out.join(', '));
    }
  } catch (e) {
    failures.push(String(e && e.stack || e));
  } finally {
    if (browser) await browser.close();
    server.kill('SIGINT');
    fs.rmSync(dir, { recursive: true, force: true });
  }
  try {
    await providerPageIsInert();
  } catch (e) {
    failures.push(String(e && e.stack || e));
  }
  if (failures.length) {
    console.error('FAIL\n' + failures.join('\n'));
    process.exit(1);
  }
  console.log('PASS: dashboard in chromium');
})();
