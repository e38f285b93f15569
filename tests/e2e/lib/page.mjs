// Small helpers for reading and driving the page by its data-testid values.
import { By } from 'selenium-webdriver';
import { explained, explainFailure, waitFor } from './app.mjs';

// The page takes its first language from the system's: these pin it to
// English for tests that read English texts (pass as startApp's `env`).
export const ENGLISH_ENV = { LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', LANGUAGE: '' };

export const byTestId = (id) => By.css(`[data-testid="${id}"]`);

// A probe that tries again when an element went away while the driver was
// looking at it (the page re-renders as it pleases).
const retryStale = (probe) => async () => {
  try {
    return await probe();
  } catch (error) {
    if (error?.name === 'StaleElementReferenceError') return null;
    throw error;
  }
};

// The first element with this test id, once it exists.
export async function waitForTestId(driver, id, { timeoutMs = 20000, explain } = {}) {
  return waitFor(`[data-testid="${id}"]`, retryStale(async () => (await driver.findElements(byTestId(id)))[0]), {
    timeoutMs,
    driver,
    explain,
  });
}

// Every element with this test id, once there are at least `count`.
export async function waitForAll(driver, id, count, { timeoutMs = 20000 } = {}) {
  return waitFor(
    `${count} × [data-testid="${id}"]`,
    retryStale(async () => {
      const found = await driver.findElements(byTestId(id));
      return found.length >= count ? found : null;
    }),
    { timeoutMs, driver },
  );
}

// Asked inside the page, so an element removed while the driver looks at it
// cannot fail the probe.
export async function waitGone(driver, id, { timeoutMs = 20000 } = {}) {
  await waitFor(
    `[data-testid="${id}"] to go away`,
    () => driver.executeScript('return !document.querySelector(`[data-testid="${arguments[0]}"]`)', id),
    { timeoutMs, driver },
  );
}

// An element still moving into place (a bar appearing above it, a panel
// opening) refuses the click for a moment on a busy machine: press again
// until it takes it, as a user would, for a few seconds at most.
const SETTLING = new Set(['ElementNotInteractableError', 'ElementClickInterceptedError', 'StaleElementReferenceError']);

// A click refused past that (or failing otherwise) says what the page showed
// and what lay over the element; `driver` names the application.
export async function clickWhenSettled(find, { timeoutMs = 5000, driver, explain = true } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const element = await find();
    try {
      await element.click();
      return element;
    } catch (error) {
      if (!SETTLING.has(error?.name) || Date.now() > deadline) {
        throw explain ? await explainFailure(error, { driver, element }) : error;
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

export function clickTestId(driver, id, { explain } = {}) {
  return clickWhenSettled(() => waitForTestId(driver, id, { explain }), { driver, explain });
}

// An attribute of the first element with this test id, once it has `expected`.
export async function waitForAttribute(driver, id, attribute, expected, { timeoutMs = 20000 } = {}) {
  return waitFor(
    `[data-testid="${id}"] ${attribute}=${expected}`,
    retryStale(async () => {
      const [element] = await driver.findElements(byTestId(id));
      if (!element) return null;
      return (await element.getAttribute(attribute)) === expected ? element : null;
    }),
    { timeoutMs, driver },
  );
}

// The texts of the host's standard error lines equal to `line`.
export function countLines(text, line) {
  return text.split('\n').filter((l) => l === line).length;
}

// The element's rendered text. (WebElement.getText answers "" under this
// driver, so ask the page.)
export function textOf(driver, element) {
  return driver.executeScript('return arguments[0].innerText.trim()', element);
}

const THEME_CYCLE = ['system', 'light', 'dark'];

// Presses the theme button until its setting is `setting` (it cycles system →
// light → dark), waiting for each press to take effect before the next.
export async function chooseTheme(driver, setting) {
  for (let presses = 0; presses < THEME_CYCLE.length; presses += 1) {
    const toggle = await waitForTestId(driver, 'theme-switch');
    const current = await explained(toggle.getAttribute('data-theme-setting'), { driver });
    if (current === setting) return;
    await clickWhenSettled(async () => toggle, { driver });
    const next = THEME_CYCLE[(THEME_CYCLE.indexOf(current) + 1) % THEME_CYCLE.length];
    await waitForAttribute(driver, 'theme-switch', 'data-theme-setting', next);
  }
  await waitForAttribute(driver, 'theme-switch', 'data-theme-setting', setting);
}

// Switches the page to `language` ("en", "zh-CN") from the language menu.
export async function chooseLanguage(driver, language) {
  await clickTestId(driver, 'language-switch');
  await clickTestId(driver, `language-option-${language}`);
  await waitForAttribute(driver, 'language-switch', 'data-language', language);
}

// Opens the project at `root` from its card on the home screen, with one
// press as a user makes it. The card takes the press at once (it shows that it
// is opening); the project may then take a while to load.
export async function openProjectFromHome(driver, root, { timeoutMs = 60000 } = {}) {
  await waitGone(driver, 'loading-screen', { timeoutMs: 30000 });
  const card = `[...document.querySelectorAll('[data-testid="project-card"]')].find((e) => e.dataset.path === arguments[0])`;
  await waitFor('the project card', () => driver.executeScript(`return !!${card}`, root), { timeoutMs: 30000, driver });
  await explained(driver.executeScript(`${card}.querySelector('[data-testid="project-list-item"]').click()`, root), { driver });
  await waitFor(
    'the card to take the press',
    () =>
      driver.executeScript(
        `const c = ${card}; return !!document.querySelector('[data-testid="workspace"], [data-testid="workspace-loading"]') || c?.querySelector('[data-testid="project-list-item"]').getAttribute('aria-busy') === 'true'`,
        root,
      ),
    { timeoutMs: 5000, intervalMs: 20, driver },
  );
  await waitFor('the workspace', () => driver.executeScript('return !!document.querySelector(\'[data-testid="workspace"]\')'), { timeoutMs, driver });
}

// The texts of the chat's messages of one kind ("agent", "user", "activity",
// "notice"), in order, white space folded.
export function chatTexts(driver, type) {
  return driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="chat-message"][data-type="' + arguments[0] + '"]')].map((m) => m.innerText.replace(/\\s+/g, ' ').trim())`,
    type,
  );
}

// The state of the chat's proposal in the review panel, or null without one.
export function proposalState(driver) {
  return driver.executeScript(`return document.querySelector('[data-testid="proposal-review"]')?.dataset.state ?? null`);
}

// Types a prompt into the chat and sends it once the send button takes it.
export async function sendPrompt(driver, prompt) {
  const input = await waitForTestId(driver, 'chat-input');
  await input.sendKeys(prompt);
  await waitFor('the send button', async () => (await driver.findElement(byTestId('chat-send'))).isEnabled(), { timeoutMs: 30000, driver });
  await clickTestId(driver, 'chat-send');
}
