// The capture page's meeting mode in the real program, as a person reaches it: signed in (the session as
// the backend client keeps it in page storage) and the meeting mode chosen.
import en from '../../src/i18n/catalogs/en.json';
import type { AppDriver } from './appDriver';

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

/**
 * Signs the page in as `session` unless it kept its session from an earlier run. A reload starts a new
 * page life, so a page that is signed in already is left as it is.
 */
export async function signIn(app: AppDriver, session: Record<string, unknown>, options: { reload?: boolean } = {}): Promise<void> {
  const view = () => app.eval<string | null>('main', `return document.querySelector('[data-view]')?.dataset.view ?? null`).catch(() => null);
  let deadline = Date.now() + 30_000;
  let shown: string | null;
  // While the stored session is still being checked the answer can still become "signed-in"; deciding then
  // would reload a page that is already signing in (and running its launch work).
  while (!(shown = await view()) || shown === 'session-check') {
    if (Date.now() > deadline) throw new Error(`no view\n${app.log()}`);
    await sleep(100);
  }
  if (shown !== 'signed-in' || options.reload) {
    // Onboarding counts as finished, as for someone who has used the program before.
    await app.eval('main', `
      localStorage.setItem('sb-localhost-auth-token', ${JSON.stringify(JSON.stringify(session))});
      localStorage.setItem('quillnote.desktop.onboarding.v5', 'done');
      setTimeout(() => location.reload(), 0);`);
    // The old page may still answer for a moment; wait for the new one.
    await sleep(500);
    deadline = Date.now() + 30_000;
    // Evaluations fail while the page reloads.
    while ((await view()) !== 'signed-in') {
      if (Date.now() > deadline) throw new Error(`never signed in\n${app.log()}`);
      await sleep(100);
    }
  }
}

/** Signs in as `signIn` does and opens meeting capture. */
export async function signInToMeetings(app: AppDriver, session: Record<string, unknown>, options: { reload?: boolean } = {}): Promise<void> {
  await signIn(app, session, options);
  await app.waitFor('main', `
    const mode = [...document.querySelectorAll('.capture-mode-switch button')].find((b) => b.textContent === ${JSON.stringify(en.capture.modeMeeting)});
    mode?.click();
    return document.querySelector('.meeting-card') !== null;`, 60_000);
}

export const click = (selector: string) => `document.querySelector(${JSON.stringify(selector)}).click();`;

/** Clicks a recording's Continue in the meeting recordings panel. */
export const CONTINUE = `[...document.querySelectorAll('.meeting-recovery-row button')].find((b) => b.textContent === ${JSON.stringify(en.meetingRecovery.continue)}).click();`;
