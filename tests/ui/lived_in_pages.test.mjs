// The pages after weeks of use: a lived-in data folder (hundreds of zibs over three weeks, to-dos,
// moments, words, fixes, house rules), each look checked by a rule on the drawn boxes at both window
// sizes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { pageProblems, startTovik } from './ui_support.mjs';
import { SIZES, box, fill, inView, openAt, rgb, showPage, styleOf, token } from './lived_in_fixture.mjs';

let tovik;
before(async () => {
  tovik = await startTovik();
  await fill(tovik.host);
});
after(async () => { await tovik?.close(); });


for (const size of SIZES) {
  const at = `${size[0]}x${size[1]}`;

  test(`Insights overview draws a bar for every day (${at})`, async () => {
    const page = await openAt(tovik, size, 'insights', 'insights');
    const chart = await box(page, '#insights .bars');
    assert.ok(chart.width > 200, `chart ${chart.width}px wide`);
    assert.equal(chart.height, 150);
    const bars = await page.locator('#insights .bar-col').evaluateAll((els) => els.map((e) => e.getBoundingClientRect()));
    assert.equal(bars.length, 14);
    // 14 bars 3px apart fill the chart's width; none is a sliver, and the busiest day reaches high.
    for (const b of bars) assert.ok(b.width >= (chart.width - 13 * 3) / 14 - 1, `a bar ${b.width}px wide`);
    assert.ok(Math.max(...bars.map((b) => b.height)) > 60);
    assert.ok(bars.every((b) => Math.abs(b.bottom - chart.bottom) <= 1.5), 'bars stand on the baseline');
    assert.deepEqual(pageProblems(page), []);
    await page.close();
  });

  test(`the X draft of a moment is a full-width box that takes typing (${at})`, async () => {
    const page = await openAt(tovik, size, 'home');
    await page.waitForSelector('section.moments textarea.mo-draft');
    await page.click('[data-mo-control="platform"][data-key="x"]');
    const draft = page.locator('textarea.mo-draft.x');
    await draft.waitFor();
    const outer = await box(page, '.mo-box');
    const inner = await box(page, 'textarea.mo-draft.x');
    assert.ok(inner.width >= outer.width - 1, `X draft ${inner.width}px of ${outer.width}px`);
    assert.equal(Math.round(inner.height), 130);
    // The Dictionary's round remove button does not reach into Home.
    const look = await styleOf(page, 'textarea.mo-draft.x', ['border-radius', 'background-color']);
    assert.equal(look['border-radius'], '14px');
    await draft.click();
    await page.keyboard.press('End');
    await page.keyboard.type(' #launch');
    assert.match(await draft.inputValue(), /#launch$/);
    assert.deepEqual(pageProblems(page), []);
    await page.close();
  });

  test(`the Today card has its padding, the to-do rows their look (${at})`, async () => {
    const page = await openAt(tovik, size, 'home');
    await page.waitForSelector('.day-card .day-buttons');
    // The card and its parts measured at one moment: Home redraws when the to-dos' answers come.
    const { card, parts } = await page.evaluate((names) => {
      const rect = (el) => { const r = el.getBoundingClientRect(); return { x: r.x, y: r.y, right: r.right }; };
      const day = document.querySelector('.day-card');
      return { card: rect(day), parts: names.map((name) => rect(day.querySelector(name))) };
    }, ['.panel-title', '.dstats', '.day-buttons']);
    for (const [i, part] of ['.day-card .panel-title', '.day-card .dstats', '.day-card .day-buttons'].entries()) {
      const b = parts[i];
      assert.ok(b.x - card.x >= 23 && card.right - b.right >= 0, `${part} sits ${b.x - card.x}px from the card's edge`);
    }
    const title = parts[0];
    assert.ok(title.y - card.y >= 23, 'the title keeps the top padding');
    // The side column stacks Today and the tip with the card column's gap.
    assert.deepEqual(await styleOf(page, '.todo-side', ['display', 'flex-direction', 'row-gap']),
      { display: 'flex', 'flex-direction': 'column', 'row-gap': '24px' });
    // The round check draws its tick, and a ticked row fades and slides out with its check filled.
    const tick = await styleOf(page, '.trow .tcheck', ['content'], '::after');
    assert.notEqual(tick.content, 'none');
    await page.waitForTimeout(700);   // the to-dos' and moments' answers have redrawn Home
    const gone = await page.locator('.trow').first().evaluate(async (el) => {
      el.classList.add('ticked');
      await new Promise((resolve) => setTimeout(resolve, 300));
      const check = el.querySelector('.tcheck');
      return { opacity: getComputedStyle(el).opacity, transform: getComputedStyle(el).transform,
        fill: getComputedStyle(check).backgroundColor, tick: getComputedStyle(check, '::after').opacity };
    });
    assert.equal(gone.opacity, '0');
    assert.notEqual(gone.transform, 'none');
    assert.equal(gone.fill, rgb(await token(page, '--success-text')));
    assert.equal(gone.tick, '1');
    // The empty and off messages have their look.
    await page.evaluate(() => document.querySelector('.todo-card').insertAdjacentHTML('beforeend', '<div class="tempty" id="probe">x</div>'));
    assert.deepEqual(await styleOf(page, '#probe', ['font-size', 'display']), { 'font-size': '14px', display: 'flex' });
    assert.deepEqual(pageProblems(page), []);
    await page.close();
  });

  test(`Profile's step numbers, avatar and the Dictionary chip's leave (${at})`, async () => {
    const page = await openAt(tovik, size, 'profile', 'work');
    await page.waitForSelector('.step-n');
    const n = await styleOf(page, '.step-n', ['width', 'height', 'background-color', 'color']);
    assert.equal(n.width, '26px');
    assert.equal(n.height, '26px');
    assert.equal(n['background-color'], rgb(await token(page, '--ink')));
    assert.equal(n.color, rgb(await token(page, '--cream')));
    await showPage(page, 'profile', 'basics');
    const avatar = await styleOf(page, '.avatar', ['width', 'background-color', 'font-size', 'font-weight']);
    assert.deepEqual(avatar, { width: '56px', 'background-color': rgb(await token(page, '--accent1')), 'font-size': '21px', 'font-weight': '800' });
    assert.equal(await page.locator('#profile-signin').evaluate((el) => el.getBoundingClientRect().height), 0);
    await showPage(page, 'dictionary');
    const scale = await page.locator('.chip').first().evaluate((el) => {
      el.style.transition = 'none';
      el.classList.add('leaving');
      return new DOMMatrix(getComputedStyle(el).transform).a;
    });
    assert.equal(scale, 0.8);
    assert.deepEqual(pageProblems(page), []);
    await page.close();
  });

  test(`Styles and Help speak of Linux (${at})`, async () => {
    const page = await openAt(tovik, size, 'styles');
    const apps = (await page.locator('.st-apps').allInnerTexts()).join(', ');
    for (const name of ['Thunderbird', 'Slack', 'VS Code', 'GNOME Terminal', 'LibreOffice Writer', 'Firefox']) assert.ok(apps.includes(name), name);
    for (const name of ['Outlook', 'Teams', 'Visual Studio', 'Windows Terminal', 'Word,', 'Notepad', 'OneNote']) assert.ok(!apps.includes(name), name);
    // House rules show and offer the process names Linux gives; a rule stored with ".exe" shows bare.
    const keys = await page.locator('.pair-app').evaluateAll((els) => els.map((e) => e.value));
    assert.deepEqual(keys, ['slack', 'thunderbird']);
    const offered = await page.locator('#known-apps option').evaluateAll((els) => els.map((e) => e.value));
    assert.ok(offered.includes('slack') && offered.includes('soffice.bin') && offered.includes('gnome-terminal-server'));
    assert.ok(offered.every((v) => !v.endsWith('.exe')), offered.join(' '));
    assert.equal(await page.locator('.pair-app').first().getAttribute('placeholder'), 'slack');
    // The × buttons stand level with their fields.
    const field = await box(page, '.pair .pair-app');
    const remove = await box(page, '.pair .remove');
    assert.ok(Math.abs((field.y + field.height / 2) - (remove.y + remove.height / 2)) <= 1, 'the × is centred on its row');

    await showPage(page, 'help');
    const help = await page.locator('#help').innerText();
    assert.ok(!/administrator/i.test(help));
    await page.locator('.q summary', { hasText: 'Nothing got pasted' }).click();
    assert.match(await page.locator('.q[open] p').innerText(), /X11/);
    // The chip examples use the pages' own font and stay on one line.
    const chip = page.locator('.mini-chip.warn');
    const font = await chip.evaluate((el) => getComputedStyle(el).fontFamily);
    assert.equal(font, await page.evaluate(() => getComputedStyle(document.body).fontFamily));
    const words = await chip.locator('span').last().evaluate((el) => el.getBoundingClientRect().height);
    assert.ok(words <= 18, `"Can't hear you" is ${words}px tall`);
    // "Run setup again" lines up with the buttons above it.
    const run = await box(page, '#run-setup');
    const card = await box(page, '.help-card:has(#run-setup)');
    assert.ok(run.x - card.x <= 25 && run.width < card.width / 2);
    assert.deepEqual(pageProblems(page), []);
    await page.close();
  });

  test(`small slips: the mic name, link fields, the update dot, the sign-in line (${at})`, async () => {
    const page = await openAt(tovik, size, 'insights', 'zibs');
    // The fixture's first row has the long mic name. A narrow window shows the chosen zib's details only
    // once its row is opened.
    const mic = page.locator('.hdetail .fact', { hasText: 'Mic' });
    if (!(await mic.isVisible())) {
      const chosen = page.locator('.hrow.on');
      await (await chosen.count() ? chosen : page.locator('.hrow').nth(1)).first().click();
    }
    const name = await mic.locator('span').evaluate((el) => el.getBoundingClientRect());
    const value = await mic.locator('b').evaluate((el) => el.getBoundingClientRect());
    assert.ok(value.left - name.right >= 12, `the mic name starts ${value.left - name.right}px after its label`);

    await showPage(page, 'profile', 'basics');
    // The link fields form one column: every field starts at the same x.
    const lefts = await page.locator('.profile-about .prow-control .field').evaluateAll(
      (els) => els.map((e) => Math.round(e.getBoundingClientRect().left)));
    assert.ok(lefts.length >= 2 && new Set(lefts).size === 1, `link fields start at ${lefts.join(', ')}`);
    // Accounts are off in this build: nothing tells the user to log in.
    assert.ok(!(await page.locator('#profile').innerText()).includes('Log in at the top'));

    // The update dot is not the mint of the new-page dots.
    const dots = await page.evaluate(() => {
      const probe = (cls) => { const d = document.createElement('span'); d.className = cls; document.body.appendChild(d); const c = getComputedStyle(d).backgroundColor; d.remove(); return c; };
      return [probe('badge-dot'), probe('new-dot')];
    });
    assert.notEqual(dots[0], dots[1]);
    assert.deepEqual(pageProblems(page), []);
    await page.close();
  });
}

test('every rule of the page stylesheets is scoped under its page or layer', async () => {
  const page = await openAt(tovik, SIZES[0]);
  const loose = await page.evaluate(() => {
    // Page roots, and the layers that live outside the pages with names of their own.
    const scoped = /^(#(home|insights|styles|dictionary|profile|settings|help|setup)\b|\.reduce #|\.gs-|\.login-|\.license\b|\.new-dot\b|body\.gs-pill-on )/;
    const out = [];
    const walk = (rules, file) => {
      for (const r of rules) {
        if (r instanceof CSSStyleRule) {
          for (const sel of r.selectorText.split(',').map((x) => x.trim())) if (!scoped.test(sel)) out.push(`${file}: ${sel}`);
        } else if (r.cssRules && !(r instanceof CSSKeyframesRule)) {
          walk(r.cssRules, file);
        }
      }
    };
    for (const sheet of document.styleSheets) {
      const file = (sheet.href || '').split('/').pop();
      if (['pages.css', 'styles.css', 'help.css', 'setup.css'].includes(file)) walk(sheet.cssRules, file);
    }
    return out;
  });
  assert.deepEqual(loose, []);
  await page.close();
});

test('the first-run fine print keeps its distance from the card above', async () => {
  const page = await openAt(tovik, SIZES[1]);
  await page.evaluate(() => T.page('setup').open());
  await page.waitForSelector('#setup:not([hidden])');
  for (const step of [1, 3, 4]) {
    await page.evaluate((s) => {
      for (const p of document.querySelectorAll('.setup-pane')) p.hidden = Number(p.dataset.step) !== s;
    }, step);
    const paper = await box(page, `.setup-pane[data-step="${step}"] .paper`);
    const fine = await box(page, `.setup-pane[data-step="${step}"] .setup-fine`);
    assert.ok(fine.y - paper.bottom >= 10, `step ${step}: ${fine.y - paper.bottom}px`);
  }
  await page.close();
});

test('the first-zib sticker leaves the practice line readable', async () => {
  const fresh = await startTovik();
  try {
    await fresh.invokeFromNode('update_config', { patch: { onboarded: true, tourSeen: true } });
    const page = await openAt(fresh, SIZES[1], 'home');
    await page.waitForSelector('#practice');
    await page.fill('#practice', 'hello there');
    await page.waitForSelector('.sticker');
    await page.waitForTimeout(1200);
    const sticker = await box(page, '.sticker');
    const line = await box(page, '.try-line');
    assert.ok(sticker.y >= line.bottom || sticker.bottom <= line.y, 'the sticker is clear of the line to read');
    assert.ok(await inView(page, '.try-line'));
    await page.close();
  } finally {
    await fresh.close();
  }
});
