// Exported HTML pages in Debian's chromium: for each page and window size, the size its SVG is
// shown at and the size the SVG was drawn for, one JSON line each.
//   node export_page_size.js WIDTHxHEIGHT[,WIDTHxHEIGHT...] page.html... [--shots DIR]
'use strict';
const fs = require('fs');
const path = require('path');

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
const args = process.argv.slice(2);
const shotsAt = args.indexOf('--shots');
const shots = shotsAt >= 0 ? args.splice(shotsAt, 2)[1] : null;
const [sizes, ...pages] = args;
if (!sizes || pages.length === 0) {
  console.error('usage: node export_page_size.js WIDTHxHEIGHT[,...] page.html... [--shots DIR]');
  process.exit(2);
}

(async () => {
  const browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
  try {
    for (const size of sizes.split(',')) {
      const [width, height] = size.split('x').map(Number);
      const page = await browser.newPage({ viewport: { width, height } });
      for (const file of pages) {
        await page.goto('file://' + path.resolve(file));
        const shown = await page.evaluate(() => {
          const svg = document.querySelector('body > svg');
          const box = svg.getBoundingClientRect();
          const own = svg.viewBox.baseVal;
          const texts = [...svg.querySelectorAll('text')].map((t) => t.getBoundingClientRect().height);
          return { width: box.width, height: box.height, own_width: own.width, own_height: own.height,
            page_width: document.documentElement.scrollWidth, tallest_text: Math.max(0, ...texts) };
        });
        if (shots) await page.screenshot({ path: path.join(shots, path.basename(file, '.html') + '-' + width + '.png') });
        console.log(JSON.stringify({ file: path.basename(file), viewport: width, ...shown }));
      }
      await page.close();
    }
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
