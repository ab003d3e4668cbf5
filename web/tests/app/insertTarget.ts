// Helpers of the real-program tests that type into another program: the insert_target editor, driven one
// command and one answer line at a time, and a bounded wait for a condition.
import { execFile, execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** The editor of another program. */
export class Editor {
  private readonly child: ChildProcess;
  private readonly answers: string[] = [];
  private waiting?: (line: string) => void;
  /** its window's X id, once it shows */
  readonly ready: Promise<string>;

  /** the program has ended (its window closed) */
  exited = false;

  /** `name` ends the window's title ("QuillNote insert target <name>"), to tell two editors apart. */
  constructor(binary: string, name?: string) {
    this.child = spawn(binary, name ? [name] : [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.child.once('exit', () => (this.exited = true));
    let ready!: (xid: string) => void;
    this.ready = new Promise((done) => (ready = done));
    createInterface({ input: this.child.stdout! }).on('line', (line) => {
      if (line.startsWith('ready ')) return ready(line.slice(6).trim());
      if (this.waiting) {
        const deliver = this.waiting;
        this.waiting = undefined;
        deliver(line);
      } else {
        this.answers.push(line);
      }
    });
  }

  ask(command: string): Promise<string> {
    const answer = new Promise<string>((done) => {
      const queued = this.answers.shift();
      if (queued !== undefined) done(queued);
      else this.waiting = done;
    });
    this.child.stdin!.write(`${command}\n`);
    return answer;
  }

  async text(): Promise<string> {
    return JSON.parse(await this.ask('text')) as string;
  }

  async clipboard(): Promise<string | null> {
    return JSON.parse(await this.ask('read-text')) as string | null;
  }

  /** The whole clipboard image as the editor reads it, or null. */
  async clipboardImage(): Promise<unknown> {
    return JSON.parse(await this.ask('read-image')) as unknown;
  }

  kill(): void {
    this.child.kill();
  }
}

/** Starts the insert_target editor (QUILLNOTE_INSERT_TARGET) and brings it to the front, as a person clicks it. */
export async function openEditor(name?: string): Promise<{ editor: Editor; xid: string }> {
  const binary = process.env.QUILLNOTE_INSERT_TARGET;
  if (!binary) throw new Error('QUILLNOTE_INSERT_TARGET must name the insert_target program');
  const editor = new Editor(binary, name);
  const xid = await editor.ready;
  execFileSync('xdotool', ['windowactivate', '--sync', xid]);
  return { editor, xid };
}

/**
 * Samples the X server's active window (as xdotool reads _NET_ACTIVE_WINDOW) every 100 ms, so a test sees a
 * window that took the focus for a moment, not only where the focus ended up.
 */
export class ActiveWindowWatch {
  private seen: string[] = [];
  private readonly timer = setInterval(() => {
    execFile('xdotool', ['getactivewindow'], (error, out) => this.seen.push(error ? 'none' : String(Number(out))));
  }, 100);

  /** The distinct windows seen in front since the last call (X ids in decimal, "none" for no window). */
  take(): string[] {
    const seen = [...new Set(this.seen)];
    this.seen = [];
    return seen;
  }

  stop(): void {
    clearInterval(this.timer);
  }
}

/** Polls until `read` answers what `done` accepts; the last answer shows in the failure. */
export async function until<T>(what: string, read: () => Promise<T>, done: (value: T) => boolean, limitMs: number): Promise<T> {
  const deadline = Date.now() + limitMs;
  let last: T | undefined;
  let failure = '';
  while (Date.now() < deadline) {
    // Evaluations fail while the page reloads; keep asking.
    last = await read().catch((error: unknown) => ((failure = String(error)), undefined));
    if (last !== undefined && done(last)) return last;
    await sleep(100);
  }
  throw new Error(`${what}: never met, last ${JSON.stringify(last)} ${failure}`);
}
