// Starts the real program with private storage, speaks to its automation socket (one JSON object per line:
// eval, windows, snapshot, exit) and stops it by PID.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { join } from 'node:path';

import { storedSessionScript } from '../storedSession';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export interface WindowInfo {
  label: string;
  xid: number;
  visible: boolean;
  ready: boolean;
}

type Answer = { id: number; ok: boolean; error?: string; value?: unknown; png?: string; windows?: WindowInfo[] };

export function requireSession(): { app: string; runtimeDir: string } {
  const app = process.env.QUILLNOTE_APP;
  const runtimeDir = process.env.XDG_RUNTIME_DIR;
  if (!app || !existsSync(app)) throw new Error('QUILLNOTE_APP must name the test build of the program');
  if (!runtimeDir || !process.env.DISPLAY) throw new Error('run inside tests/rig/session.sh');
  return { app, runtimeDir };
}

/** A private home for the program: its data, cache and configuration folders. */
export function newAppHome(): string {
  const { runtimeDir } = requireSession();
  return mkdtempSync(join(process.env.QUILLNOTE_SESSION_DIR ?? runtimeDir, 'app-home-'));
}

/** The environment the program (and anything launching it for the desktop) runs with for `home`. */
export function appEnvironment(home: string): NodeJS.ProcessEnv {
  return {
    ...process.env,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    // GTK and WebKit keep caches for the life of the process; leak reports on them say nothing of ours.
    ASAN_OPTIONS: 'detect_leaks=0',
  };
}

export class AppDriver {
  private readonly child: ChildProcess;
  /** The private folder holding the program's XDG data, cache and config folders. */
  readonly home: string;
  private socket?: net.Socket;
  private buffer = '';
  private nextId = 1;
  private readonly waiting = new Map<number, (answer: Answer) => void>();
  private output = '';

  /**
   * `home` keeps the program's storage across runs (a restart); `args` are its command line, as a desktop
   * handler passes a link.
   */
  constructor(options: { home?: string; args?: string[] } = {}) {
    const { app, runtimeDir } = requireSession();
    this.home = options.home ?? newAppHome();
    rmSync(join(runtimeDir, 'quillnote-automation.sock'), { force: true });
    this.child = spawn(app, options.args ?? [], { env: appEnvironment(this.home), stdio: ['ignore', 'pipe', 'pipe'] });
    this.child.stdout!.on('data', (chunk) => (this.output += chunk));
    this.child.stderr!.on('data', (chunk) => (this.output += chunk));
  }

  /** The program's process id (benchmarks read its CPU time). */
  pid(): number {
    return this.child.pid!;
  }

  /** The program's own output so far, for failure messages. */
  log(): string {
    return this.output;
  }

  // A failed script often means the page itself went away (a crashed or reloaded web process): the program's
  // own last diagnostics say which.
  private diagnostics(): string {
    const lines = this.output.split('\n').filter((line) => line.startsWith('[QuillNote]')).slice(-12);
    return lines.length > 0 ? `\nprogram's last diagnostics:\n${lines.join('\n')}` : '';
  }

  /** Connects once the program has made its socket, then waits until both pages said they are ready. */
  // A sanitizer build of the program on a busy two-core machine can take more than a minute to paint both pages.
  async start(limitMs = 150_000): Promise<void> {
    const path = join(requireSession().runtimeDir, 'quillnote-automation.sock');
    const deadline = Date.now() + limitMs;
    // The socket appears during start-up; poll for it rather than guess a delay.
    while (!existsSync(path)) {
      if (Date.now() > deadline || this.child.exitCode !== null) throw new Error(`no automation socket\n${this.output}`);
      await sleep(50);
    }
    const socket = net.createConnection(path);
    await new Promise<void>((resolve, reject) =>
      socket.once('connect', resolve).once('error', (error) => reject(new Error(`${error.message}\n${this.output}`))));
    socket.setEncoding('utf8');
    socket.on('data', (chunk: string) => {
      this.buffer += chunk;
      for (let end = this.buffer.indexOf('\n'); end >= 0; end = this.buffer.indexOf('\n')) {
        const answer = JSON.parse(this.buffer.slice(0, end)) as Answer;
        this.buffer = this.buffer.slice(end + 1);
        this.waiting.get(answer.id)?.(answer);
        this.waiting.delete(answer.id);
      }
    });
    this.socket = socket;
    while (true) {
      const windows = await this.windows();
      if (windows.length === 2 && windows.every((window) => window.ready)) return;
      if (Date.now() > deadline) throw new Error(`pages not ready: ${JSON.stringify(windows)}\n${this.output}`);
      await sleep(100);
    }
  }

  request(request: Record<string, unknown>, limitMs = 30_000): Promise<Answer> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer to ${JSON.stringify(request)}`)), limitMs);
      this.waiting.set(id, (answer) => {
        clearTimeout(timer);
        resolve(answer);
      });
      this.socket!.write(`${JSON.stringify({ ...request, id })}\n`);
    });
  }

  async windows(): Promise<WindowInfo[]> {
    return (await this.request({ op: 'windows' })).windows ?? [];
  }

  /** Runs `script` as the body of an async function in a window's page and answers its value. */
  async eval<T = unknown>(window: string, script: string): Promise<T> {
    const answer = await this.request({ op: 'eval', window, script });
    if (!answer.ok) throw new Error(`${window}: ${answer.error}${this.diagnostics()}`);
    return answer.value as T;
  }

  /** Polls a page until `script` answers true. */
  async waitFor(window: string, script: string, limitMs = 10_000): Promise<void> {
    const deadline = Date.now() + limitMs;
    while (!(await this.eval<boolean>(window, script))) {
      if (Date.now() > deadline) throw new Error(`${window} never met: ${script}`);
      await sleep(50);
    }
  }

  /** Picks a language preference ("system" or a locale) in the main window's picker, as a person does. */
  chooseLanguage(value: string): Promise<unknown> {
    return this.eval('main', `
      const select = document.querySelector('.language-select select');
      select.value = ${JSON.stringify(value)};
      select.dispatchEvent(new Event('change', { bubbles: true }));`);
  }

  /**
   * Stores a signed-in session in the main page and reloads it, for tests of the signed-in views. The test
   * build's backend is https://localhost:47801, so the client keeps its session under "sb-localhost-…".
   */
  async useStoredSession(): Promise<void> {
    await this.eval('main', `${storedSessionScript('localhost')} setTimeout(() => location.reload(), 0);`);
    // A reload on a loaded two-core machine can take most of a minute to paint the signed-in view.
    const deadline = Date.now() + 60_000;
    const signedIn = `return document.querySelector('[data-view="signed-in"]') !== null`;
    // Evaluations fail while the page reloads; keep asking until the signed-in view is there.
    while (!(await this.eval<boolean>('main', signedIn).catch(() => false))) {
      if (Date.now() > deadline) throw new Error(`the signed-in view never appeared\n${this.output}`);
      await sleep(100);
    }
  }

  /** The web view's own picture, with a transparent background where the page draws none. */
  async snapshot(window: string): Promise<Buffer> {
    const answer = await this.request({ op: 'snapshot', window });
    if (!answer.ok || !answer.png) throw new Error(`snapshot of ${window}: ${answer.error}`);
    return Buffer.from(answer.png, 'base64');
  }

  async stop(): Promise<void> {
    if (this.child.exitCode === null && this.socket) {
      await this.request({ op: 'exit', code: 0 }, 5_000).catch(() => undefined);
      await Promise.race([new Promise((resolve) => this.child.once('exit', resolve)), sleep(10_000)]);
    }
    if (this.child.exitCode === null && this.child.signalCode === null) {
      // Gone for certain before the next launch: a program still alive holds the single-instance name, and the
      // next one would hand its start to it and exit.
      const exited = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.kill('SIGKILL');
      await Promise.race([exited, sleep(10_000)]);
    }
    this.socket?.destroy();
    // The private home stays in the session folder, which the session removes when every process is gone
    // (the web view's helper processes outlive the program by a moment).
  }
}
