// Runs browser steps, given as a JSON array on standard input, in Debian's Chromium and
// prints a JSON array with one result per step. Steps act on the page, or on the frame
// chosen by the last {"frame": NAME} step ({"frame": null} goes back to the page).
//
//   {"goto": URL}                     load the page, result: HTTP status
//   {"frame": NAME}                   act on that frame from now on
//   {"fill": SELECTOR, "value": V}    replace a field's text
//   {"type": SELECTOR, "value": V}    focus the field, clear it, type V, then leave it (Tab)
//   {"check": SELECTOR} / {"uncheck": SELECTOR} / {"select": SELECTOR, "value": V}
//   {"submit": SELECTOR}              click and wait for the frame to load the answer
//   {"click": SELECTOR}               click without waiting
//   {"focus": SELECTOR}               move the keyboard focus to the element
//   {"press": KEY}                    press KEY (e.g. "Enter") where the focus is and wait for the
//                                     frame to load the answer
//   {"value": SELECTOR}               result: the field's value
//   {"checked": SELECTOR}             result: whether the box or radio is ticked
//   {"text": SELECTOR}                result: the element's visible text
//   {"eval": EXPRESSION}              result: the expression's value in the frame
//   {"until": EXPRESSION}             wait up to 20 s for the expression to hold in the frame;
//                                     result: whether it did
//   {"wait": MILLISECONDS}
//   {"screenshot": PATH}              the whole page, frames and all
//   {"device": {"width": W, "height": H, "mobile": BOOL}}
//                                     a fresh page of that size; a mobile one lays out as a phone
//                                     does, 980 px wide unless the page asks for its device's width
//   {"axe": null}                     audit the frame with axe-core; result: its violations as
//                                     {id, impact, help, targets}
const { chromium } = require('playwright-core');

const AXE_SCRIPT = require.resolve('axe-core/axe.min.js');

async function audit(target) {
  await target.addScriptTag({ path: AXE_SCRIPT });
  return target.evaluate(async () => {
    const report = await window.axe.run(document, { resultTypes: ['violations'] });
    return report.violations.map((v) => ({
      id: v.id, impact: v.impact, help: v.help, targets: v.nodes.map((n) => n.target.join(' ')),
    }));
  });
}

async function run(steps) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--ignore-certificate-errors'],
  });
  const results = [];
  try {
    let context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    let page = await context.newPage();
    let target = page;
    for (const step of steps) {
      let result = null;
      if ('device' in step) {
        await context.close();
        const { width, height, mobile } = step.device;
        context = await browser.newContext({
          viewport: { width, height }, isMobile: Boolean(mobile), hasTouch: Boolean(mobile),
        });
        page = await context.newPage();
        target = page;
      } else if ('axe' in step) {
        result = await audit(target);
      } else if ('goto' in step) {
        const response = await page.goto(step.goto, { waitUntil: 'load' });
        target = page;
        result = response ? response.status() : null;
      } else if ('frame' in step) {
        target = step.frame === null ? page : page.frame({ name: step.frame });
        if (!target) throw new Error('no frame named ' + step.frame);
        await target.waitForLoadState('load');
      } else if ('fill' in step) {
        await target.fill(step.fill, step.value);
      } else if ('type' in step) {
        await target.click(step.type);
        await target.fill(step.type, '');
        await target.type(step.type, step.value);
        await target.press(step.type, 'Tab');
      } else if ('check' in step) {
        await target.check(step.check);
      } else if ('uncheck' in step) {
        await target.uncheck(step.uncheck);
      } else if ('select' in step) {
        await target.selectOption(step.select, step.value);
      } else if ('submit' in step) {
        await Promise.all([target.waitForNavigation({ waitUntil: 'load' }), target.click(step.submit)]);
      } else if ('click' in step) {
        await target.click(step.click);
      } else if ('focus' in step) {
        await target.focus(step.focus);
      } else if ('press' in step) {
        await Promise.all([target.waitForNavigation({ waitUntil: 'load' }), page.keyboard.press(step.press)]);
      } else if ('value' in step) {
        result = await target.inputValue(step.value);
      } else if ('checked' in step) {
        result = await target.isChecked(step.checked);
      } else if ('text' in step) {
        result = await target.innerText(step.text);
      } else if ('eval' in step) {
        result = await target.evaluate(step.eval);
      } else if ('until' in step) {
        result = await target.waitForFunction(step.until, null, { timeout: 20000 }).then(() => true, () => false);
      } else if ('wait' in step) {
        await page.waitForTimeout(step.wait);
      } else if ('screenshot' in step) {
        await page.screenshot({ path: step.screenshot });
      } else {
        throw new Error('unknown step ' + JSON.stringify(step));
      }
      results.push(result);
    }
  } finally {
    await browser.close();
  }
  return results;
}

let input = '';
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', () => {
  run(JSON.parse(input))
    .then((results) => { process.stdout.write(JSON.stringify(results) + '\n'); })
    .catch((error) => { process.stderr.write(String(error.stack || error) + '\n'); process.exit(1); });
});
