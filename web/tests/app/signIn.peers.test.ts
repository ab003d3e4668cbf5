// Signing in with the real program against the backend stand-in, the way a person does it on a Linux
// desktop: "Continue with Google" opens the sign-in address in the user's browser (here a recording
// stand-in registered as the desktop's https handler); the browser's return link reaches the program
// through the desktop's quillnote: handler, registered by the same script the run command uses.
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import { startFixedPeers } from './dictatingUser';
import { AppDriver, appEnvironment, newAppHome, requireSession } from './appDriver';

interface Peers {
  backendUrl: string;
  control: {
    fetch: typeof fetch;
    providerSignsInAs(provider: string, outcome: { email: string }): Promise<unknown>;
    mailbox(to?: string): Promise<{ link: string }[]>;
    fault(spec: Record<string, unknown>): Promise<unknown>;
    calls(filter?: { path?: string; method?: string; since?: number }): Promise<{ seq: number; query: Record<string, string>; status: number; json?: unknown }[]>;
  };
  close(): Promise<void>;
}

const repo = resolve(import.meta.dirname, '../../..');
let peers: Peers;
const running: AppDriver[] = [];

beforeAll(async () => {
  peers = await startFixedPeers<Peers>();
}, 320_000);

afterEach(async () => {
  for (const app of running.splice(0)) await app.stop();
});

afterAll(async () => {
  await peers?.close();
});

/** A home whose desktop sends https addresses to a recording browser and quillnote: links to the program. */
function desktopHome(): { home: string; browserLog: string } {
  const home = newAppHome();
  const env = appEnvironment(home);
  const applications = join(env.XDG_DATA_HOME!, 'applications');
  mkdirSync(applications, { recursive: true });
  mkdirSync(env.XDG_CONFIG_HOME!, { recursive: true });
  const browserLog = join(home, 'browser.log');
  const browser = join(home, 'recording-browser');
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${browserLog}'\n`);
  chmodSync(browser, 0o755);
  writeFileSync(
    join(applications, 'recording-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recording browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;\n`,
  );
  writeFileSync(join(env.XDG_CONFIG_HOME!, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/https=recording-browser.desktop\n');
  execFileSync(join(repo, 'scripts/register-scheme.sh'), [dirname(requireSession().app)], { env, stdio: 'pipe' });
  return { home, browserLog };
}

async function launch(home: string, args: string[] = []): Promise<AppDriver> {
  const app = new AppDriver({ home, args });
  running.push(app);
  await app.start();
  return app;
}

async function stop(app: AppDriver): Promise<void> {
  await app.stop();
  running.splice(running.indexOf(app), 1);
}

/** Opens a link the way a browser hands it to the desktop. */
function openLink(home: string, link: string): void {
  execFileSync('gio', ['open', link], { env: appEnvironment(home), stdio: 'pipe' });
}

async function followToCallback(url: string): Promise<string> {
  let next = url;
  for (let hop = 0; hop < 5 && !next.startsWith('quillnote:'); hop++) {
    const location = (await peers.control.fetch(next, { redirect: 'manual' })).headers.get('location');
    if (!location) throw new Error(`no redirect from ${next}`);
    next = new URL(location, next).href;
  }
  return next;
}

async function browserOpened(log: string, count: number): Promise<string[]> {
  const deadline = Date.now() + 15_000;
  while (Date.now() < deadline) {
    const lines = existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
    if (lines.length >= count) return lines;
    await new Promise((done) => setTimeout(done, 100));
  }
  throw new Error(`the browser was not opened ${count} time(s)`);
}

const SIGN_IN_VIEW = `return document.querySelector('[data-view="sign-in"]') !== null`;
const SIGNED_IN_VIEW = `return document.querySelector('[data-view="signed-in"]') !== null`;

function click(app: AppDriver, text: string): Promise<unknown> {
  return app.eval('main', `
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)});
    if (!button) throw new Error('no button ' + ${JSON.stringify(text)});
    button.click();`);
}

async function pkceExchanges(since = 0) {
  return (await peers.control.calls({ path: '/auth/v1/token', method: 'POST', since })).filter((call) => call.query.grant_type === 'pkce');
}

let serial = 0;
const email = (tag: string) => `${tag}.${process.pid}.${++serial}@quillnote.test`;

describe('signing in', () => {
  it('"Continue with Google" opens the browser; its return link signs the running program in', async () => {
    const { home, browserLog } = desktopHome();
    await peers.control.providerSignsInAs('google', { email: email('google') });
    const app = await launch(home);
    await app.waitFor('main', SIGN_IN_VIEW);

    // The opener hands the browser nothing but https, mailto and tel.
    await expect(app.eval('main', `return await window.__QUILLNOTE__.invoke('plugin:opener|open_url', { url: 'http://example.com/' })`))
      .rejects.toThrow('QuillNote does not open this kind of address.');

    await click(app, 'Continue with Google');
    const [authorize] = await browserOpened(browserLog, 1);
    expect(authorize!.startsWith(`${peers.backendUrl}/auth/v1/authorize?`)).toBe(true);
    const link = await followToCallback(authorize!);
    expect(link).toMatch(/^quillnote:\/\/auth\/callback\?code=/);

    openLink(home, link);
    await app.waitFor('main', SIGNED_IN_VIEW, 20_000);
    const [exchange] = await pkceExchanges();
    expect(exchange?.status).toBe(200);
    expect(exchange?.json).toEqual({ auth_code: expect.any(String), code_verifier: expect.stringMatching(/^[A-Za-z0-9._~-]{43,128}$/) });
    expect(await browserOpened(browserLog, 1)).toHaveLength(1);
  });

  it('an e-mail link from the mailbox signs in the same way', async () => {
    const { home } = desktopHome();
    const who = email('mail');
    const app = await launch(home);
    await app.waitFor('main', SIGN_IN_VIEW);
    await app.eval('main', `
      const input = document.querySelector('input[type="email"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, ${JSON.stringify(who)});
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.form.requestSubmit();`);
    await app.waitFor('main', `return document.querySelector('.auth-card [role="status"]') !== null`);
    const [message] = await peers.control.mailbox(who);
    openLink(home, await followToCallback(message!.link));
    await app.waitFor('main', SIGNED_IN_VIEW, 20_000);
  });

  it('a link that starts the program signs it in; the session survives a restart; sign-out does not wait for slow statistics', async () => {
    const { home, browserLog } = desktopHome();
    await peers.control.providerSignsInAs('google', { email: email('cold') });
    const first = await launch(home);
    await first.waitFor('main', SIGN_IN_VIEW);
    await click(first, 'Continue with Google');
    const [authorize] = await browserOpened(browserLog, 1);
    await stop(first); // the person closed QuillNote while signing in in the browser

    const link = await followToCallback(authorize!);
    const cold = await launch(home, [link]);
    await cold.waitFor('main', SIGNED_IN_VIEW, 20_000);
    await stop(cold);

    const since = (await peers.control.calls()).at(-1)?.seq ?? 0;
    const restarted = await launch(home);
    await restarted.waitFor('main', SIGNED_IN_VIEW, 20_000);
    expect(await pkceExchanges(since)).toEqual([]); // the stored session, not the old link again

    // Statistics waiting from earlier work; the backend takes 15 s to answer them.
    await restarted.eval('main', `localStorage.setItem('quillnote.analytics.buffer.v1', JSON.stringify([
      { event: 'desktop_first_dictation', occurred_at: new Date().toISOString(), platform: 'linux', props: {} }]));`);
    await peers.control.fault({ method: 'POST', path: '/rest/v1/rpc/track_events', action: 'delay', delayMs: 15_000 });
    const started = Date.now();
    await click(restarted, 'Sign out');
    await restarted.waitFor('main', SIGN_IN_VIEW, 20_000);
    const took = Date.now() - started;
    expect(took).toBeLessThan(10_000); // bounded by the 1.5 s flush limit, far below the 15 s answer, even on a loaded machine
    // The stand-in logs a call once its answer has gone out, a moment after the client may have read it.
    await expect
      .poll(async () => (await peers.control.calls({ path: '/auth/v1/logout', method: 'POST', since })).map((call) => call.query.scope))
      .toEqual(['local']);
    expect(await restarted.eval('main', `return Object.keys(localStorage).filter((key) => key.endsWith('-auth-token') || key === 'quillnote.analytics.buffer.v1')`)).toEqual([]);
    // Three launches of the program: generous on a loaded two-core machine.
  }, 180_000);
});
